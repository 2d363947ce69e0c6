// Memory of the session store as the application runs it: N sessions created
// by hook events, each with a transcript (ten or a hundred turns) that the store reads,
// under hook traffic that arrives faster than the main thread takes the
// publications (it is not running while they arrive); the write-ahead log
// and a main-thread receiver holding the last list, as the monitor does.
//
// Counters: the resident set's growth while the sessions live (rss_MB), the
// text they hold as published (data_MB: ids, texts, inputs and results of
// their chats, in UTF-16 as Qt holds it), their ratio (goal: at most 1.5),
// and the growth left once every session has ended (after_end_MB; and
// after_end_untrimmed_MB as the application is left, with no trim but the
// store's own after sessions end). heap_MB is
// what the allocator has handed out over the same span: RSS above it is memory
// the allocator keeps in pieces it cannot give back. file_MB is the part of
// rss_MB that is code and other file pages (shared, clean, not the sessions').
//
// One session lives and ends before the baseline, so that what is counted is
// what the sessions cost, not the first run of the code that reads them (its
// pages, the JSON parser's buffers, the first slots of the store's tables).
#include "../benchmain.h"
#include "sessions/sessionpersistence.h"
#include "storerig.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

using namespace halcyra;

namespace {

struct Resident
{
    qint64 total = 0;
    qint64 file = 0; // file-backed pages: code, mapped libraries
};

enum class Trim { First, AsLeft };

Resident resident(Trim trim = Trim::First)
{
    if (trim == Trim::First)
        malloc_trim(0); // what the allocator holds but does not use is not the store's
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const qint64 page = sysconf(_SC_PAGESIZE);
    return {fields.value(1).toLongLong() * page, fields.value(2).toLongLong() * page};
}

qint64 residentBytes()
{
    return resident().total;
}

// What the allocator has handed out and not been given back, every arena.
qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 textBytes(const QString &s)
{
    return s.size() * qint64(sizeof(QChar));
}

// The text a session holds as published.
qint64 heldText(const model::SessionState &s)
{
    qint64 bytes = textBytes(s.sessionId) + textBytes(s.cwd) + textBytes(s.projectName);
    for (const model::ChatHistoryItem &item : s.chatItems) {
        bytes += textBytes(item.id);
        if (const auto *call = item.toolCall()) {
            bytes += textBytes(call->name) + textBytes(call->result.value_or(QString()));
            for (auto it = call->input.cbegin(); it != call->input.cend(); ++it)
                bytes += textBytes(it.key()) + textBytes(it.value());
        } else if (const auto *user = item.type.get<model::UserChatText>()) {
            bytes += textBytes(user->text);
        } else if (const auto *assistant = item.type.get<model::AssistantChatText>()) {
            bytes += textBytes(assistant->text);
        }
    }
    return bytes;
}

// Sessions start, their transcripts are read, then steady traffic.
void startAndWork(bench::StoreRig &rig, const QStringList &ids, const QString &cwd)
{
    for (const QString &id : ids)
        rig.store.post(model::events::HookReceived{
            bench::hookEvent(id, cwd, QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
    rig.runDueSyncs();
    for (int round = 0; round < 5; ++round) {
        for (const QString &id : ids) {
            rig.store.post(model::events::HookReceived{bench::hookEvent(id, cwd, QStringLiteral("PreToolUse"),
                                                                        QStringLiteral("running_tool"),
                                                                        QStringLiteral("toolu_live"))});
            rig.store.post(model::events::HookReceived{
                bench::hookEvent(id, cwd, QStringLiteral("PostToolUse"), QStringLiteral("processing"),
                                 QStringLiteral("toolu_live"))});
        }
    }
    rig.runDueSyncs();
}

void endAll(bench::StoreRig &rig, const QStringList &ids, const QString &cwd)
{
    for (const QString &id : ids)
        rig.store.post(model::events::HookReceived{
            bench::hookEvent(id, cwd, QStringLiteral("SessionEnd"), QStringLiteral("ended"))});
    rig.settle();
}

void storeMemory(benchmark::State &state)
{
    bench::benchHome();
    const int count = int(state.range(0));
    const qint64 transcriptBytes = state.range(1) << 10;
    const QString cwd = QStringLiteral("/home/dev/memory");
    const auto writeSession = [&](const QString &id, const QString &prefix) {
        bench::TranscriptWriter writer(prefix);
        bench::writeTranscript(cwd, id, writer.turns(transcriptBytes));
    };
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids << QStringLiteral("5e55%1-0000-4000-8000-000000000000").arg(i, 4, 10, QLatin1Char('0'));
        writeSession(ids.last(), QStringLiteral("m%1").arg(i));
    }
    const QStringList warmUp{QStringLiteral("3a77aaaa-0000-4000-8000-000000000000")};
    writeSession(warmUp.first(), QStringLiteral("w"));

    for (auto _ : state) {
        QTemporaryDir logDir;
        auto rig = std::make_unique<bench::StoreRig>();
        auto log =
            std::make_unique<sessions::SessionPersistence>(logDir.filePath(QStringLiteral("sessions.wal")));
        rig->run([&log](sessions::SessionStore &s) { s.setPublicationSink(log.get()); });
        QObject receiver;
        sessions::SessionList held;
        const auto mailbox = rig->store.subscribe(
            &receiver, [&held](const sessions::SessionPublication &p) { held = p.sessions; });
        // The main thread takes what waits, as the next frame would (a list
        // within a frame of the one before waits for the frame's end).
        const auto taken = [&mailbox] {
            QCoreApplication::processEvents();
            mailbox->deliver();
        };
        startAndWork(*rig, warmUp, cwd);
        endAll(*rig, warmUp, cwd);
        taken();
        log->flush();
        const Resident baseline = resident();
        const qint64 heapBaseline = heapBytes();

        startAndWork(*rig, ids, cwd);
        const Resident busy = resident(); // lists waiting for the main thread count too
        const qint64 busyHeap = heapBytes();
        taken();
        log->flush();
        qint64 data = 0;
        for (const model::SessionState &s : std::as_const(held))
            data += heldText(s);
        const Resident settled = resident();
        const Resident &peak = busy.total >= settled.total ? busy : settled;
        const qint64 live = peak.total - baseline.total;
        const qint64 liveFile = peak.file - baseline.file;
        const qint64 liveHeap = std::max(busyHeap, heapBytes()) - heapBaseline;
        const qsizetype heldSessions = held.size();

        endAll(*rig, ids, cwd);
        taken();
        log->flush();
        held = {};
        // As the application is left: nothing trims but the store, once
        // the ended sessions' memory was let go.
        rig->run([&rig](sessions::SessionStore &) {
            rig->storeClock.advance(sessions::SessionStore::MemoryTrimDelay);
        });
        const qint64 endedAsLeft = resident(Trim::AsLeft).total - baseline.total;
        const qint64 ended = residentBytes() - baseline.total;

        state.counters["sessions"] = count;
        state.counters["held"] = double(heldSessions);
        state.counters["data_MB"] = double(data) / (1 << 20);
        state.counters["rss_MB"] = double(live) / (1 << 20);
        state.counters["file_MB"] = double(liveFile) / (1 << 20);
        state.counters["heap_MB"] = double(liveHeap) / (1 << 20);
        state.counters["ratio"] = data > 0 ? double(live) / double(data) : 0;
        state.counters["after_end_MB"] = double(ended) / (1 << 20);
        state.counters["after_end_untrimmed_MB"] = double(endedAsLeft) / (1 << 20);
        rig->run([](sessions::SessionStore &s) { s.setPublicationSink(nullptr); });
    }
}

} // namespace

// Ten-turn transcripts (40 KB) at three session counts, and one of a hundred
// turns: what each session costs beside its text is then spread over more.
BENCHMARK(storeMemory)
    ->ArgNames({"sessions", "transcript_KB"})
    ->Args({20, 40})
    ->Args({200, 40})
    ->Args({2000, 40})
    ->Args({200, 400})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return halcyra::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
