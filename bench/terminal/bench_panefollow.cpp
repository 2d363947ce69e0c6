// Following Claude Code's dialog in 1, 10 and 30 tmux panes (the pane
// stand-in showing a recorded dialog, still or redrawn four times a second):
// the processes started and the CPU a second (this process, the tmux
// clients it started and the tmux server), and how often each pane is
// looked at and captured. Through one control client per server, against
// one capture process per read (the follower's former way, kept as the
// reader's fallback), and against the same panes not followed, all in one
// run.
#include "../benchmain.h"
#include "../procfiles.h"
#include "platform/processrunner.h"
#include "sessions/dialogfollower.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

#include <sys/resource.h>

using namespace halcyra;

namespace {

constexpr int WindowMs = 5000;

// Counts the processes a runner starts.
class CountingRunner final : public platform::ProcessExecuting
{
public:
    void runWithResult(const QString &program, const QStringList &arguments, QObject *context,
                       std::function<void(platform::ProcessOutcome)> done,
                       std::chrono::milliseconds timeLimit) override
    {
        ++started;
        m_runner.runWithResult(program, arguments, context, std::move(done), timeLimit);
    }
    platform::ProcessOutcome runSync(const QString &program, const QStringList &arguments,
                                     std::chrono::milliseconds timeLimit) override
    {
        ++started;
        return m_runner.runSync(program, arguments, timeLimit);
    }
    std::atomic<quint64> started{0};

private:
    platform::ProcessRunner m_runner;
};

// A tmux server of the bench's own, killed when this goes.
class Server
{
public:
    Server() : m_name(QStringLiteral("halcyra-bench-%1").arg(QCoreApplication::applicationPid())) {}
    ~Server() { tmux({QStringLiteral("kill-server")}); }
    QStringList args() const { return {QStringLiteral("-L"), m_name}; }
    QString tmux(const QStringList &arguments) const
    {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"),
                      args() + QStringList{QStringLiteral("-f"), QStringLiteral("/dev/null")} + arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private:
    QString m_name;
};

double cpuSecondsOfPid(qint64 pid)
{
    return bench::cpuSecondsOf(bench::procStatFields(QStringLiteral("/proc/%1/stat").arg(pid))).value_or(0);
}

double ownCpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process, its reaped children, the server and the clients attached.
double rigCpuSeconds(const Server &server)
{
    double total =
        ownCpuSeconds(RUSAGE_SELF) + ownCpuSeconds(RUSAGE_CHILDREN) +
        cpuSecondsOfPid(
            server.tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")})
                .toLongLong());
    for (const QString &pid :
         server.tmux({QStringLiteral("list-clients"), QStringLiteral("-F"), QStringLiteral("#{client_pid}")})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        total += cpuSecondsOfPid(pid.toLongLong());
    return total;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// args: panes; 1 = through a control client, 0 = a capture process a read,
// 2 = the panes not followed; 1 = redrawn
void BM_FollowPanes(benchmark::State &state)
{
    const int panes = int(state.range(0));
    const auto mode =
        state.range(1) ? terminal::PaneReader::Mode::Control : terminal::PaneReader::Mode::CaptureEach;
    const bool followed = state.range(1) != 2;
    const bool redrawn = state.range(2) != 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        Server server;
        const QString standIn = QStringLiteral("python3 '" HALCYRA_SOURCE_ROOT
                                               "/tests/sessions/terminaldialog.py' '" HALCYRA_SOURCE_ROOT
                                               "/tests/data/terminal/dialogs/plain-bash.txt' '%1'")
                                    .arg(dir.filePath(QStringLiteral("answers")));
        const QString command =
            redrawn
                ? QStringLiteral(
                      "t=$(tty); %1 <$t & p=$!; sleep 2; while sleep 0.25; do kill -USR1 $p || exit; done")
                      .arg(standIn)
                : standIn;
        QStringList ids;
        // A session that stays when no pane is followed, for the server to live.
        server.tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                     QStringLiteral("idle"), QStringLiteral("sleep 3600")});
        for (int i = 0; i < panes; ++i)
            ids << server.tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-P"),
                                QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-s"),
                                QStringLiteral("s%1").arg(i), QStringLiteral("-x"), QStringLiteral("120"),
                                QStringLiteral("-y"), QStringLiteral("40"), command});

        CountingRunner runner;
        terminal::TmuxPathFinder paths({QStringLiteral("/usr/bin/tmux")});
        int seen = 0;
        sessions::DialogFollower follower(
            {[&](const sessions::DialogFollower::Key &, const terminal::TerminalDialog &) { ++seen; },
             [](const sessions::DialogFollower::Key &) {},
             [](const sessions::DialogFollower::Key &, bool) {}},
            runner, paths, mode);
        for (int i = 0; i < panes && followed; ++i)
            follower.follow({QStringLiteral("s%1").arg(i), QStringLiteral("toolu_%1").arg(i)},
                            [args = server.args(), id = ids.at(i)] {
                                return std::optional(sessions::DialogFollower::Pane{args, id});
                            });
        for (QDeadlineTimer ready(20000); followed && seen < panes && !ready.hasExpired();)
            spin(50);
        if (followed && seen < panes) {
            const std::string why = QStringLiteral("%1 of %2 dialogs read; reader: %3 answered, %4 captured")
                                        .arg(seen)
                                        .arg(panes)
                                        .arg(follower.paneReader().counts().answered)
                                        .arg(follower.paneReader().counts().captured)
                                        .toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        spin(1500); // past the reads of the start

        const terminal::PaneReader::Counts before = follower.paneReader().counts();
        const quint64 startedBefore = runner.started;
        const double cpuBefore = rigCpuSeconds(server);
        QElapsedTimer window;
        window.start();
        spin(WindowMs);
        const double seconds = double(window.elapsed()) / 1000;
        const double cpu = rigCpuSeconds(server) - cpuBefore;
        const terminal::PaneReader::Counts after = follower.paneReader().counts();

        const double processes =
            double(runner.started - startedBefore + after.clientsStarted - before.clientsStarted);
        state.counters["processes_per_s"] = processes / seconds;
        state.counters["cpu_pct_of_core"] = 100 * cpu / seconds;
        state.counters["looks_per_pane_s"] =
            panes ? double(after.answered - before.answered) / panes / seconds : 0;
        state.counters["captures_per_pane_s"] = panes ? double(after.captured + after.captureProcesses -
                                                               before.captured - before.captureProcesses) /
                                                            panes / seconds
                                                      : 0;
    }
}

void followArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"panes", "control", "redrawn"});
    for (int redrawn : {0, 1})
        for (int panes : {1, 10, 30})
            for (int control : {2, 0, 1})
                b->Args({panes, control, redrawn});
}
BENCHMARK(BM_FollowPanes)->Apply(followArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
