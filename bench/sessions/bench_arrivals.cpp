// The store's own thread when sessions come in numbers, wired as the
// application wires it (the write-ahead log on its thread, the publications
// taken on the main thread by the chat-history mirror):
//
// sessionsArrive: N sessions start at once (N SessionStart hook events, each
// with its process and its terminal's tty as the hook script sends them),
// over a stand-in process table of 2,000 rows (a /proc copy in a temporary
// folder, read by the real /proc reader). Reported: how long until the store
// is idle again, the CPU time the store's and the log's threads took
// meanwhile, and how often the focus cache was written. The goal: 2,000
// sessions within 10 s. Also: how many lists the main thread took meanwhile
// (lists_taken; publications reach it at most once a frame) and its CPU time
// (main_cpu_s: the chat-history mirror following them).
//
// idleWatchers: N sessions' transcripts followed by the interrupt watchers
// (the real files in a temporary home), then nothing written for a few
// seconds. Reported: the watcher thread's CPU time a second. The goal: 2,000
// within 2× of 100.
//
// restoreThenPermission: the start-up restore brings back N logged sessions,
// each with a real process of its own that looks like Claude Code; as soon as
// the first of them is published, a PermissionRequest arrives for a new
// session. Reported: how long until its card's state reaches the main
// thread (the median and the longest of the iterations), and how long the
// whole restore took (median). The goal: 300 sessions, the card within 0.3 s.
#include "../benchmain.h"
#include "manualclock.h"
#include "model/hookevent.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionlifecycle.h"
#include "sessions/sessionpersistence.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "threadcpu.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "transcripts/interruptwatcher.h"
#include "transcripts/transcriptfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using namespace halcyra;

namespace {

constexpr int TableRows = 2000;

// A /proc copy: a terminal (pid 50) with `rows - 1` Claude Code processes
// under it, pids from 1000 on.
void writeProcTable(const QString &root, int rows)
{
    const auto add = [&](qint64 pid, qint64 ppid, const QByteArray &name, const QByteArray &cmdline) {
        const QString dir = root + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(dir);
        QFile stat(dir + QStringLiteral("/stat"));
        (void)stat.open(QIODevice::WriteOnly);
        stat.write(QByteArray::number(pid) + " (" + name + ") S " + QByteArray::number(ppid) + " " +
                   QByteArray::number(pid) + " " + QByteArray::number(pid) +
                   " 34817 0 0 0 0 0 0 0 0 0 0 20 0 1 0 0 0 0\n");
        QFile cmd(dir + QStringLiteral("/cmdline"));
        (void)cmd.open(QIODevice::WriteOnly);
        cmd.write(cmdline);
        QFile::link(QDir::tempPath(), dir + QStringLiteral("/cwd"));
    };
    add(50, 1, "kitty", QByteArray("/usr/bin/kitty\0", 15));
    for (int i = 1; i < rows; ++i)
        add(1000 + i, 50, "claude", QByteArray("claude\0", 7));
}

// The store, its caches and its log as SessionRuntime builds them.
struct Runtime
{
    // `realClock`: the store's delayed work (the focus cache's writes) runs
    // on the system clock, as in the app.
    explicit Runtime(platform::ProcessTable &processes, bool realClock = false)
        : clock(realClock ? static_cast<platform::Clock &>(platform::systemClock()) : storeClock),
          parser{clock}, store{
                             sessions::SessionStoreServices{clock, processes, focusCache, summaries, parser}}
    {
        store.invoke([this](sessions::SessionStore &s) { s.setPublicationSink(&log); });
        mailbox = store.subscribe(&context, [this](const sessions::SessionPublication &p) {
            ++taken;
            if (p.changes.everything || p.changes.reordered)
                histories.updateFromSessions(p.sessions);
            else
                histories.updateSessions(p.sessions, *p.places, p.changes.ids());
            if (receive)
                receive(p);
        });
    }
    ~Runtime() { QCoreApplication::sendPostedEvents(); }

    // Waits, taking publications meanwhile, until everything queued on the
    // store's thread before has run.
    void drain()
    {
        auto done = std::make_shared<QSemaphore>();
        store.invoke([done](sessions::SessionStore &) { done->release(); });
        while (!done->tryAcquire(1, 5))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    testing::ManualClock storeClock;
    platform::Clock &clock;
    sessions::SessionFocusCache focusCache{dir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{dir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser;
    sessions::SessionPersistence log{dir.filePath(QStringLiteral("sessions.wal"))};
    sessions::SessionStoreThread store;
    QObject context;
    transcripts::ChatHistoryManager histories;
    std::function<void(const sessions::SessionPublication &)> receive;
    std::shared_ptr<sessions::PublicationMailbox> mailbox;
    int taken = 0; // lists the main thread took
};

model::HookEvent hookOf(const QString &session, const char *event, const char *status)
{
    model::HookEvent e;
    e.sessionId = session;
    e.cwd = QStringLiteral("/home/u/") + session;
    e.setName(QString::fromLatin1(event));
    e.status = QString::fromLatin1(status);
    return e;
}

void sessionsArrive(benchmark::State &state)
{
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    const int arrivals = int(state.range(0));
    QTemporaryDir procRoot;
    writeProcTable(procRoot.path(), TableRows);
    platform::ProcProcessTable table(procRoot.path());
    for (auto _ : state) {
        Runtime runtime(table, true);
        runtime.drain();
        const qint64 storeCpu = bench::threadCpuNs("SessionStore");
        const qint64 logCpu = bench::threadCpuNs("session-persistence");
        const qint64 mainCpu = bench::mainThreadCpuNs();
        const int taken = runtime.taken;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < arrivals; ++i) {
            model::HookEvent e =
                hookOf(QStringLiteral("arrival-%1").arg(i), "SessionStart", "waiting_for_input");
            e.pid = 1000 + 1 + i % (TableRows - 1);
            e.tty = QStringLiteral("/dev/pts/%1").arg(i); // as the hook script sends it
            runtime.store.post(model::events::HookReceived{e});
        }
        runtime.drain();
        // Quiet: the focus cache's file written too (it is written behind).
        while (runtime.focusCache.isBehind()) {
            QThread::msleep(5);
            runtime.drain();
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["store_busy_s"] = double(timer.nsecsElapsed()) / 1e9;
        state.counters["store_cpu_s"] = double(bench::threadCpuNs("SessionStore") - storeCpu) / 1e9;
        state.counters["log_cpu_s"] = double(bench::threadCpuNs("session-persistence") - logCpu) / 1e9;
        state.counters["focus_writes"] = runtime.focusCache.writes();
        state.counters["lists_taken"] = runtime.taken - taken;
        state.counters["main_cpu_s"] = double(bench::mainThreadCpuNs() - mainCpu) / 1e9;
        runtime.log.flush();
    }
}

void restoreThenPermission(benchmark::State &state)
{
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    const int logged = int(state.range(0));
    // A process named "claude" behind each logged session, as N sessions of
    // Claude Code have; a shell starts them and says their ids.
    QTemporaryDir bin, home;
    const QString claude = bin.filePath(QStringLiteral("claude"));
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), claude);
    QProcess starter;
    starter.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("i=0; while [ $i -lt %1 ]; do \"$0\" 600 & echo $!; i=$((i+1)); done; wait")
                       .arg(logged),
                   claude});
    QList<qint64> pids;
    while (pids.size() < logged && starter.waitForReadyRead(10000)) {
        while (starter.canReadLine())
            pids.append(starter.readLine().trimmed().toLongLong());
    }
    if (pids.size() < logged)
        qFatal("started %lld of %d processes", static_cast<long long>(pids.size()), logged);
    platform::ProcProcessTable table;
    testing::ManualClock clock;
    std::vector<double> cards, restores;

    for (auto _ : state) {
        Runtime runtime(table);
        {
            QFile wal(runtime.dir.filePath(QStringLiteral("sessions.wal")));
            (void)wal.open(QIODevice::WriteOnly);
            for (int i = 0; i < logged; ++i)
                wal.write("{\"op\":\"set\",\"sid\":\"logged-" + QByteArray::number(i) +
                          "\",\"cwd\":\"/home/u/p" + QByteArray::number(i) +
                          "\",\"pid\":" + QByteArray::number(pids.at(i)) + "}\n");
        }
        QElapsedTimer timer, sinceRequest;
        bool asked = false;
        double latencyMs = -1;
        runtime.receive = [&](const sessions::SessionPublication &p) {
            if (!asked && p.sessions.size() > 0) {
                asked = true;
                sinceRequest.start();
                model::HookEvent e =
                    hookOf(QStringLiteral("asker"), "PermissionRequest", "waiting_for_approval");
                e.tool = QStringLiteral("Bash");
                e.toolUseId = QStringLiteral("toolu_asker");
                runtime.store.post(model::events::HookReceived{e});
            } else if (asked && latencyMs < 0) {
                if (const model::SessionState *s = p.find(QStringLiteral("asker"));
                    s && s->phase.kind() == model::SessionPhase::Kind::waitingForApproval)
                    latencyMs = double(sinceRequest.nsecsElapsed()) / 1e6;
            }
        };
        sessions::SessionLifecycle lifecycle({runtime.store, runtime.log, table, clock, home.path()});
        bool finished = false;
        QObject::connect(&lifecycle, &sessions::SessionLifecycle::restoreFinished, [&] { finished = true; });
        timer.start();
        lifecycle.start();
        while (!finished || latencyMs < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // both come as events
        runtime.drain();
        const double restoreMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(restoreMs / 1e3);
        cards.push_back(latencyMs);
        restores.push_back(restoreMs);
        runtime.receive = {};
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.at(v.size() / 2);
    };
    state.counters["card_ms"] = median(cards);
    state.counters["card_max_ms"] = cards.empty() ? 0.0 : *std::max_element(cards.begin(), cards.end());
    state.counters["restore_ms"] = median(restores);
    for (const qint64 pid : std::as_const(pids))
        ::kill(pid_t(pid), SIGKILL);
    starter.waitForFinished();
}

void idleWatchers(benchmark::State &state)
{
    const int sessions = int(state.range(0));
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QStringList ids;
    for (int i = 0; i < sessions; ++i) {
        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        const QString path =
            transcripts::sessionTranscriptPath(QStringLiteral("/home/u/p%1").arg(i % 50), id);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        (void)file.open(QIODevice::WriteOnly);
        file.write("{\"type\":\"user\"}\n");
        ids.append(id);
    }
    testing::ManualClock clock;
    for (auto _ : state) {
        transcripts::InterruptWatcherManager watchers(clock);
        for (int i = 0; i < sessions; ++i)
            watchers.startWatching(ids.at(i), QStringLiteral("/home/u/p%1").arg(i % 50));
        // Every watcher has started once a change to the last one is reported.
        bool reported = false;
        QObject::connect(&watchers, &transcripts::InterruptWatcherManager::fileChangeDetected,
                         [&](const QString &id) { reported = reported || id == ids.last(); });
        const QString last = transcripts::sessionTranscriptPath(
            QStringLiteral("/home/u/p%1").arg((sessions - 1) % 50), ids.last());
        QElapsedTimer waited;
        waited.start();
        while (!reported && waited.elapsed() < 60000) {
            QFile file(last);
            (void)file.open(QIODevice::Append);
            file.write("{\"type\":\"assistant\"}\n");
            file.close();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        QThread::sleep(1);
        const qint64 cpu = bench::threadCpuNs("InterruptWatcher");
        QElapsedTimer timer;
        timer.start();
        QThread::sleep(5);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["watcher_cpu_ms_per_s"] =
            double(bench::threadCpuNs("InterruptWatcher") - cpu) / 1e6 / seconds;
    }
}

} // namespace

BENCHMARK(idleWatchers)->Arg(100)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sessionsArrive)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(restoreThenPermission)->Arg(300)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return halcyra::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
