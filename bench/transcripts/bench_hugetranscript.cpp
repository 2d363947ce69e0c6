// One session names a huge sparse transcript (its prompt at the head, its
// last turn at the end, a hole of the given size between) and another
// session's request arrives right after: how long until the store publishes
// that request, the card's source. Each round also times the same request
// beside a session with a small transcript, the baseline; reported are both
// medians (ms) and their ratio ("x_small"). The goal: the request within
// 0.1 s beside a 10 GB transcript. A second run names a dense transcript of
// the recorded transcripts' lines instead (150 MB: a long real session's
// size), linked anew for each round.
#include "../benchmain.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <vector>

#include <unistd.h>

using namespace halcyra;

namespace {

const QString kCwd = QStringLiteral("/home/dev/huge");

QByteArray promptLine(const QString &uuid, const QString &text)
{
    return QStringLiteral(R"({"type":"user","message":{"role":"user","content":"%1"},"uuid":"%2",)"
                          R"("timestamp":"2026-01-01T10:00:00.000Z"})")
               .arg(text, uuid)
               .toUtf8() +
           '\n';
}

// A transcript of `size` bytes for `sessionId`: a prompt, a hole, a prompt.
QString writeTranscript(const QString &sessionId, qint64 size)
{
    const QString path = transcripts::transcriptPath(kCwd, sessionId + QStringLiteral(".jsonl"));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(promptLine(QStringLiteral("u1"), QStringLiteral("opening words")));
    const QByteArray last = '\n' + promptLine(QStringLiteral("u2"), QStringLiteral("latest words"));
    if (size > file.size() + last.size() && !file.resize(size - last.size()))
        qFatal("cannot grow %s", qPrintable(path));
    file.seek(file.size());
    file.write(last);
    return path;
}

// A dense transcript of about `size` bytes: the recorded Claude Code
// transcripts' lines (every record kind, in their proportions) again and
// again, their ids made unique each time.
QString writeDense(const QString &path, qint64 size)
{
    QList<QByteArray> lines;
    const QString root = QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/transcripts/claude-code");
    QStringList files;
    for (QDirIterator it(root, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        files << it.next();
    files.sort();
    for (const QString &name : std::as_const(files)) {
        QFile f(name);
        if (name.contains(QLatin1String("/subagents/")) || !f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.isEmpty() && !line.contains("<command-name>/clear</command-name>"))
                lines << line;
        }
    }
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    for (int round = 0; file.size() < size; ++round) {
        const QByteArray tag = "r" + QByteArray::number(round) + "-";
        QByteArray chunk;
        for (QByteArray line : std::as_const(lines)) {
            line.replace("\"toolu_", QByteArray("\"toolu_" + tag));
            line.replace("\"uuid\":\"", QByteArray("\"uuid\":\"" + tag));
            line.replace("\"uuid\": \"", QByteArray("\"uuid\": \"" + tag));
            chunk += line + '\n';
        }
        file.write(chunk);
    }
    return path;
}

struct Store
{
    QTemporaryDir home;
    QTemporaryDir stateDir;
    platform::SystemClock clock;
    platform::ProcProcessTable processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{clock};
    std::unique_ptr<sessions::SessionStoreThread> store;
    QObject receiver;
    std::atomic<int> seenRequest{-1};

    Store()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
        store = std::make_unique<sessions::SessionStoreThread>(
            sessions::SessionStoreServices{clock, processes, focusCache, summaries, parser});
        store->subscribe(&receiver, [this](const sessions::SessionPublication &p) {
            for (const model::SessionState &session : p.sessions) {
                if (session.sessionId.startsWith(u"asker-") &&
                    session.phase.kind() == model::SessionPhase::Kind::waitingForApproval)
                    seenRequest = std::max(seenRequest.load(), session.sessionId.mid(6).toInt());
            }
        });
    }

    // Milliseconds from a session naming a transcript of `size` bytes (or
    // the file `dense`), then another's request, to the publication of that
    // request.
    double requestBeside(qint64 size, int round, const QString &dense = {})
    {
        const QString named =
            QStringLiteral("6e1e0000-0000-4000-8000-%1").arg(round, 12, 10, QLatin1Char('0'));
        QString path;
        if (dense.isEmpty()) {
            path = writeTranscript(named, size);
        } else {
            // A hard link: the same regular file under the session's name.
            path = transcripts::transcriptPath(kCwd, named + QStringLiteral(".jsonl"));
            QDir().mkpath(QFileInfo(path).path());
            if (::link(QFile::encodeName(dense).constData(), QFile::encodeName(path).constData()) != 0)
                qFatal("cannot link %s", qPrintable(path));
        }
        model::HookEvent stop;
        stop.sessionId = named;
        stop.cwd = kCwd;
        stop.setName(QStringLiteral("Stop"));
        stop.status = QStringLiteral("waiting_for_input");
        stop.transcriptPath = path;
        model::HookEvent request;
        request.sessionId = QStringLiteral("asker-%1").arg(round);
        request.cwd = kCwd;
        request.setName(QStringLiteral("PermissionRequest"));
        request.status = QStringLiteral("waiting_for_approval");
        request.toolUseId = QStringLiteral("toolu_%1").arg(round);
        request.tool = QStringLiteral("Bash");
        QElapsedTimer timer;
        timer.start();
        store->post(model::events::HookReceived{stop});
        store->post(model::events::HookReceived{request});
        while (seenRequest.load() < round)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        for (const QString &id : {named, request.sessionId})
            store->post(model::events::SessionEnded{id});
        QFile::remove(path);
        return ms;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RequestBesideHugeTranscript(benchmark::State &state)
{
    Store store;
    const qint64 huge = state.range(0) << 30;
    std::vector<double> small, beside;
    int round = 0;
    for (auto _ : state) {
        small.push_back(store.requestBeside(4096, ++round));
        beside.push_back(store.requestBeside(huge, ++round));
        state.SetIterationTime(beside.back() / 1000);
    }
    state.counters["small_ms"] = median(small);
    state.counters["huge_ms"] = median(beside);
    state.counters["x_small"] = median(beside) / std::max(median(small), 1e-3);
}

void BM_RequestBesideDenseTranscript(benchmark::State &state)
{
    Store store;
    const QString dense =
        writeDense(store.stateDir.filePath(QStringLiteral("dense.jsonl")), state.range(0) << 20);
    std::vector<double> small, beside;
    int round = 0;
    for (auto _ : state) {
        small.push_back(store.requestBeside(4096, ++round));
        beside.push_back(store.requestBeside(0, ++round, dense));
        state.SetIterationTime(beside.back() / 1000);
    }
    state.counters["small_ms"] = median(small);
    state.counters["huge_ms"] = median(beside);
    state.counters["x_small"] = median(beside) / std::max(median(small), 1e-3);
}

} // namespace

BENCHMARK(BM_RequestBesideDenseTranscript)
    ->Arg(150)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestBesideHugeTranscript)
    ->Arg(2)
    ->Arg(10)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return halcyra::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
