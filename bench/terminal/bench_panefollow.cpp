// Following Claude Code's dialog in 1, 10 and 30 tmux panes (the pane
// stand-in showing a recorded dialog, still or redrawn four times a second):
// the processes started and the CPU a second (this process with the tmux
// runs it reaped, the tmux server and any client attached), and how often
// each pane is looked at and captured, against the same panes with no
// dialog followed (the cost of none), all in one run.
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

#include <algorithm>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

using namespace halcyra;

namespace {

constexpr int WindowMs = 5000;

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

// The CPU time of this process, of the children it reaped (the tmux runs)
// and of the tmux server.
struct Cpu
{
    double self = 0, children = 0, server = 0;
};
Cpu cpuNow(qint64 serverPid)
{
    return {ownCpuSeconds(RUSAGE_SELF), ownCpuSeconds(RUSAGE_CHILDREN), cpuSecondsOfPid(serverPid)};
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// args: panes; 1 = their dialogs followed, 0 = none followed; 1 = redrawn
void BM_FollowPanes(benchmark::State &state)
{
    const int panes = int(state.range(0));
    const bool followed = state.range(1) != 0;
    const bool redrawn = state.range(2) != 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        Server server;
        const QString standIn = QStringLiteral("python3 '" HALCYRA_SOURCE_ROOT
                                               "/tests/sessions/terminaldialog.py' '" HALCYRA_SOURCE_ROOT
                                               "/tests/data/terminal/dialogs/plain-bash.txt' '%1'")
                                    .arg(dir.filePath(QStringLiteral("answers")));
        const QString command =
            redrawn ? QStringLiteral(
                          // Signalled only once it shows its dialog (its handler is set then).
                          "t=$(tty); %1 <$t & p=$!; until tmux capture-pane -p -t \"$TMUX_PANE\" | "
                          "grep -q 'esc to cancel'; do sleep 0.2; done; "
                          "while sleep 0.25; do kill -USR1 $p || exit; done")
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

        // Every pane shows its dialog (and a redrawn one is redrawn) before anything is measured.
        const auto allShown = [&] {
            return std::all_of(ids.cbegin(), ids.cend(), [&](const QString &id) {
                return server
                    .tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), id})
                    .contains(QStringLiteral("esc to cancel"));
            });
        };
        for (QDeadlineTimer ready(60000); !allShown() && !ready.hasExpired();)
            spin(200);

        terminal::TmuxPathFinder paths({QStringLiteral("/usr/bin/tmux")});
        int seen = 0;
        sessions::DialogFollower follower(
            {[&](const sessions::DialogFollower::Key &, const terminal::TerminalDialog &) { ++seen; },
             [](const sessions::DialogFollower::Key &) {},
             [](const sessions::DialogFollower::Key &, bool) {}},
            paths);
        for (int i = 0; i < panes && followed; ++i)
            follower.follow({QStringLiteral("s%1").arg(i), QStringLiteral("toolu_%1").arg(i)},
                            [args = server.args(), id = ids.at(i)] {
                                return std::optional(sessions::DialogFollower::Pane{args, id});
                            });
        for (QDeadlineTimer ready(20000); followed && seen < panes && !ready.hasExpired();)
            spin(50);
        if (followed && seen < panes) {
            const terminal::PaneReader::Counts counts = follower.paneReader().counts();
            const std::string why =
                QStringLiteral("%1 of %2 dialogs read; reader: %3 runs, %4 answered, %5 captured, %6 late, "
                               "%7 dropped")
                    .arg(seen)
                    .arg(panes)
                    .arg(counts.runs)
                    .arg(counts.answered)
                    .arg(counts.captured)
                    .arg(counts.late)
                    .arg(counts.dropped)
                    .toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        spin(1500); // past the reads of the start

        const qint64 serverPid =
            server.tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")})
                .toLongLong();
        const terminal::PaneReader::Counts before = follower.paneReader().counts();
        const Cpu cpuBefore = cpuNow(serverPid);
        QElapsedTimer window;
        window.start();
        spin(WindowMs);
        const double seconds = double(window.elapsed()) / 1000;
        const Cpu cpuAfter = cpuNow(serverPid);
        const terminal::PaneReader::Counts after = follower.paneReader().counts();
        const double cpu = cpuAfter.self + cpuAfter.children + cpuAfter.server - cpuBefore.self -
                           cpuBefore.children - cpuBefore.server;

        state.counters["processes_per_s"] = double(after.runs - before.runs) / seconds;
        state.counters["cpu_pct_of_core"] = 100 * cpu / seconds;
        // Its parts: the follower's own work, the tmux runs, the server.
        state.counters["self_pct"] = 100 * (cpuAfter.self - cpuBefore.self) / seconds;
        state.counters["runs_pct"] = 100 * (cpuAfter.children - cpuBefore.children) / seconds;
        state.counters["server_pct"] = 100 * (cpuAfter.server - cpuBefore.server) / seconds;
        // Clients attached to the server once it was followed: none.
        state.counters["clients"] =
            double(server.tmux({QStringLiteral("list-clients")}).split(u'\n', Qt::SkipEmptyParts).size());
        state.counters["looks_per_pane_s"] =
            panes ? double(after.answered - before.answered) / panes / seconds : 0;
        state.counters["captures_per_pane_s"] =
            panes ? double(after.captured - before.captured) / panes / seconds : 0;
        // Runs past their limit, replies dropped: none, on a sound server.
        state.counters["late_or_dropped"] = double(after.late + after.dropped - before.late - before.dropped);
    }
}

void followArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"panes", "followed", "redrawn"});
    for (int redrawn : {0, 1})
        for (int panes : {1, 10, 30})
            for (int followed : {0, 1})
                b->Args({panes, followed, redrawn});
}
BENCHMARK(BM_FollowPanes)->Apply(followArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

// What one start of tmux (`tmux -V`) and of /bin/true costs this machine,
// in CPU of the child and its start: the unit the runs above are made of,
// which differs many times over between machines (and with their load).
void BM_ProcessStart(benchmark::State &state)
{
    const char *program = state.range(0) ? "/usr/bin/tmux" : "/bin/true";
    constexpr int Starts = 40;
    for (auto _ : state) {
        const double before = ownCpuSeconds(RUSAGE_CHILDREN) + ownCpuSeconds(RUSAGE_SELF);
        for (int i = 0; i < Starts; ++i) {
            char *argv[] = {const_cast<char *>(program), const_cast<char *>("-V"), nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0)
                ::waitpid(pid, nullptr, 0);
        }
        const double cpu = ownCpuSeconds(RUSAGE_CHILDREN) + ownCpuSeconds(RUSAGE_SELF) - before;
        state.counters["cpu_ms_per_start"] = 1000 * cpu / Starts;
    }
}
BENCHMARK(BM_ProcessStart)->ArgName("tmux")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
