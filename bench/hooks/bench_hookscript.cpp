// What Claude Code waits for on every hook event: the installed hook command
// run through /bin/sh -c with the event on standard input, delivering to a real
// hook socket server, against a bare `python3 -c pass` in the same run (the
// "ratio" counter, in rounds; the goal is at most 1.1). Also the script without its
// start-up flags, and compiled ahead, for comparison.
#include "../latencies.h"
#include "../ratios.h"
#include "hooks/claudesettings.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hookinstaller.h"
#include "hooks/hooksocketserver.h"
#include "platform/clock.h"
#include "privatetmux.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using halcyra::hooks::HookSocketServer;

// Runs `argv` with `input` on standard input and its output discarded; true on exit status 0.
bool run(const std::vector<std::string> &argv, const QByteArray &input)
{
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        return false;
    }
    (void)::write(in[1], input.constData(), size_t(input.size()));
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray payload(const QString &event)
{
    QFile file(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/hooks/") + event + QStringLiteral(".jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
    return QJsonDocument(line.value(QStringLiteral("payload")).toObject()).toJson(QJsonDocument::Compact);
}

std::string python()
{
    static const std::string path =
        halcyra::hooks::HookInstaller().findPython().value_or(QString()).toStdString();
    return path;
}

struct Bridge
{
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/bench.sock");
    halcyra::hooks::HookActivityTracker tracker;
    std::atomic<qint64> handled{0};
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> arrivals; // messages per session, in arrival order
    std::unique_ptr<HookSocketServer> server;
    QString script = dir.path() + QStringLiteral("/halcyra-state.py");

    Bridge()
    {
        qputenv("HALCYRA_SOCKET_PATH", path.toUtf8());
        server = std::make_unique<HookSocketServer>(halcyra::platform::systemClock(), tracker);
        server->start([this](const halcyra::model::HookEvent &e) {
            {
                std::lock_guard lock(mutex);
                arrivals[e.sessionId.toStdString()].push_back(e.message.value_or(QString()).toStdString());
            }
            handled.fetch_add(1, std::memory_order_release);
        });
        while (!server->isListening())
            std::this_thread::yield();
        write(script, QStringLiteral(HALCYRA_SOURCE_ROOT "/src/resources/halcyra-state.py"));
    }
    void write(const QString &to, const QString &from)
    {
        QFile source(from);
        if (!source.open(QIODevice::ReadOnly))
            return;
        const auto text = halcyra::hooks::templateHookScript(QString::fromUtf8(source.readAll()), path);
        QFile out(to);
        if (text && out.open(QIODevice::WriteOnly))
            out.write(text->toUtf8());
    }
    // The command as Claude Code runs it: settings.json's text through the shell.
    std::vector<std::string> shellCommand(const QString &command) const
    {
        return {"/bin/sh", "-c", command.toStdString()};
    }
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double timedRun(const std::vector<std::string> &argv, const QByteArray &input = {})
{
    const auto start = std::chrono::steady_clock::now();
    run(argv, input);
    return msSince(start);
}

// Each iteration runs the hook, a bare `python3 -c pass` and the interpreter
// with the hook command's flags doing nothing (`python3 -I -S -c pass`), in
// turns (which goes first moves round); a round is eight iterations and its
// ratio the hook's median over the bare run's, so the load of the moment
// weighs on both sides alike. "ratio" is the median of the rounds' ratios
// (with "ratio_min" and "ratio_max"); "x_isolated" the same against the
// interpreter with the flags: the script's own cost.
void runHook(benchmark::State &state, Bridge &b, const std::vector<std::string> &argv,
             const QByteArray &input)
{
    const std::vector<std::string> bare{python(), "-c", "pass"};
    const std::vector<std::string> isolated{python(), "-I", "-S", "-c", "pass"};
    constexpr int kPerRound = 8;
    std::vector<double> hookMs, bareMs, isolatedMs;
    std::vector<double> ratios, isolatedRatios;
    std::vector<double> roundHook, roundBare, roundIsolated;
    int iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((iteration + turn) % 3) {
            case 0: {
                const qint64 next = b.handled.load() + 1;
                const auto start = std::chrono::steady_clock::now();
                if (!run(argv, input)) {
                    state.SkipWithError("the hook command failed");
                    return;
                }
                roundHook.push_back(msSince(start));
                while (b.handled.load(std::memory_order_acquire) < next)
                    std::this_thread::yield();
                break;
            }
            case 1:
                roundBare.push_back(timedRun(bare));
                break;
            default:
                roundIsolated.push_back(timedRun(isolated));
                break;
            }
        }
        if (++iteration % kPerRound == 0) {
            ratios.push_back(halcyra::bench::medianOf(roundHook) / halcyra::bench::medianOf(roundBare));
            isolatedRatios.push_back(halcyra::bench::medianOf(roundHook) /
                                     halcyra::bench::medianOf(roundIsolated));
            hookMs.insert(hookMs.end(), roundHook.begin(), roundHook.end());
            bareMs.insert(bareMs.end(), roundBare.begin(), roundBare.end());
            isolatedMs.insert(isolatedMs.end(), roundIsolated.begin(), roundIsolated.end());
            roundHook.clear();
            roundBare.clear();
            roundIsolated.clear();
        }
    }
    state.counters["hook_ms"] = halcyra::bench::medianOf(hookMs);
    state.counters["bare_python_ms"] = halcyra::bench::medianOf(bareMs);
    state.counters["isolated_python_ms"] = halcyra::bench::medianOf(isolatedMs);
    halcyra::bench::reportRatios(state, "ratio", ratios);
    std::sort(isolatedRatios.begin(), isolatedRatios.end());
    if (!isolatedRatios.empty())
        state.counters["x_isolated"] = isolatedRatios[isolatedRatios.size() / 2];
}

void BM_InstalledHookCommand(benchmark::State &state, const char *event)
{
    Bridge b;
    const QString command =
        halcyra::hooks::ClaudeSettings::hookCommand(QString::fromStdString(python()), b.script);
    runHook(state, b, b.shellCommand(command), payload(QString::fromLatin1(event)));
}
BENCHMARK_CAPTURE(BM_InstalledHookCommand, PreToolUse, "PreToolUse")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);
BENCHMARK_CAPTURE(BM_InstalledHookCommand, Notification, "Notification")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);

// The same inside tmux: the hook's environment names a tmux server and
// pane (a private server of the bench's, with one session), as Claude
// Code's does in a tmux pane. The script asks tmux for its client only on
// SessionStart; every other event starts no process.
struct PrivateTmuxServer
{
    halcyra::testing::PrivateTmux server;
    QString socket;
    QByteArray savedTmux = qgetenv("TMUX"), savedPane = qgetenv("TMUX_PANE");

    PrivateTmuxServer()
    {
        const QString pane = server.newSession(QStringLiteral("bench"), QStringLiteral("sleep 600"));
        socket = server.tmux(
            {QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{socket_path}")});
        const QString pid =
            server.tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")});
        if (pane.isEmpty() || socket.isEmpty()) {
            socket.clear();
            return;
        }
        qputenv("TMUX", (socket + u',' + pid + QStringLiteral(",0")).toUtf8());
        qputenv("TMUX_PANE", pane.toUtf8());
    }
    ~PrivateTmuxServer()
    {
        for (const auto &[variable, saved] :
             {std::pair{"TMUX", savedTmux}, std::pair{"TMUX_PANE", savedPane}}) {
            if (saved.isNull())
                qunsetenv(variable);
            else
                qputenv(variable, saved);
        }
    }
};

void BM_InstalledHookCommandInTmux(benchmark::State &state, const char *event)
{
    PrivateTmuxServer tmux;
    if (tmux.socket.isEmpty()) {
        state.SkipWithError("no tmux server");
        return;
    }
    Bridge b;
    const QString command =
        halcyra::hooks::ClaudeSettings::hookCommand(QString::fromStdString(python()), b.script);
    runHook(state, b, b.shellCommand(command), payload(QString::fromLatin1(event)));
}
BENCHMARK_CAPTURE(BM_InstalledHookCommandInTmux, PreToolUse, "PreToolUse")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);
BENCHMARK_CAPTURE(BM_InstalledHookCommandInTmux, Notification, "Notification")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);
BENCHMARK_CAPTURE(BM_InstalledHookCommandInTmux, SessionStart, "SessionStart")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);

void BM_ScriptWithoutStartFlags(benchmark::State &state)
{
    Bridge b;
    const QString command = halcyra::hooks::ClaudeSettings::shellQuote(QString::fromStdString(python())) +
                            QLatin1Char(' ') + halcyra::hooks::ClaudeSettings::shellQuote(b.script);
    runHook(state, b, b.shellCommand(command), payload(QStringLiteral("PreToolUse")));
}
BENCHMARK(BM_ScriptWithoutStartFlags)->Unit(benchmark::kMillisecond)->Iterations(48);

// The installed command with the script compiled ahead (its bytecode, as
// Python keeps it for a module it imports, run through the same flags): an
// interpreter compiles the script it is given to run anew each time, and
// this is the hook without that compilation.
void BM_ScriptCompiledAhead(benchmark::State &state, const char *event)
{
    Bridge b;
    const QString compiled = b.dir.path() + QStringLiteral("/halcyra-state.pyc");
    const std::string compile = "import py_compile; py_compile.compile('" + b.script.toStdString() +
                                "', cfile='" + compiled.toStdString() + "', doraise=True)";
    if (!run({python(), "-I", "-S", "-c", compile}, {})) {
        state.SkipWithError("the script did not compile");
        return;
    }
    const QString command =
        halcyra::hooks::ClaudeSettings::hookCommand(QString::fromStdString(python()), compiled);
    runHook(state, b, b.shellCommand(command), payload(QString::fromLatin1(event)));
}
BENCHMARK_CAPTURE(BM_ScriptCompiledAhead, PreToolUse, "PreToolUse")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);

// What Claude Code's "async": true would do: it starts the hook and goes on
// without waiting, so a session's next event may start before the last one
// reached the socket. Five events per session, 2 ms apart (a quick tool call
// and its follow-ups); "reordered" is the share of sessions whose events
// arrived out of order.
void BM_AsyncHooksKeepOrder(benchmark::State &state)
{
    Bridge b;
    const QString command =
        halcyra::hooks::ClaudeSettings::hookCommand(QString::fromStdString(python()), b.script);
    const std::vector<std::string> argv = b.shellCommand(command);
    const QJsonObject base = QJsonDocument::fromJson(payload(QStringLiteral("Notification"))).object();
    int sessions = 0;
    int reordered = 0;
    for (auto _ : state) {
        const std::string session = "async-" + std::to_string(sessions++);
        std::vector<std::thread> hooks;
        for (int n = 0; n < 5; ++n) {
            QJsonObject p = base;
            p.insert(QStringLiteral("session_id"), QString::fromStdString(session));
            p.insert(QStringLiteral("message"), QString::number(n));
            const QByteArray input = QJsonDocument(p).toJson(QJsonDocument::Compact);
            hooks.emplace_back([argv, input] { run(argv, input); });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::thread &t : hooks)
            t.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<std::string> got;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(b.mutex);
                got = b.arrivals[session];
            }
            if (got.size() == 5)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (got != std::vector<std::string>{"0", "1", "2", "3", "4"})
            ++reordered;
    }
    state.counters["reordered"] = sessions ? double(reordered) / sessions : 0;
}
BENCHMARK(BM_AsyncHooksKeepOrder)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "halcyra.*.info=false;halcyra.*.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
