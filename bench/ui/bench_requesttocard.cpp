// A held permission request until its approval card, in the real `halcyra`
// executable on a private X server (Xvfb) in a temporary home: the app installs
// its hook script there, and each request is Claude Code's, made by that script
// started through the installed hook command (its PreToolUse hook first,
// untimed), for one of ten sessions, while busy processes (state.range(0))
// load every core. The card's moment is the app's own log line for it
// ("Card: ..."), stamped on the monotonic clock as this program's are; so is
// the hook server's "Received" and the store's "Processing" of the request.
// After each card the hook script is killed (Claude Code moves on) and the
// card goes (untimed).
//
// Counters, median and longest over the requests: "request" from the server
// taking the message to the card (what the app does with a request), "script"
// from the hook command's start to the card (python's start-up under load
// included), "to_store" from "Received" to the store running the event.
#include "hooks/claudesettings.h"
#include "hooks/hookinstaller.h"

#include "../busyprocesses.h"
#include "../hookcommand.h"
#include "../latencies.h"
#include "../privatehome.h"
#include "privatedesktop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace halcyra;

// Seconds on the clock the app's log stamps with ("%{time boot}").
double monotonicSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

using halcyra::bench::BusyProcesses;
using halcyra::bench::countOver;
using halcyra::bench::reap;
using halcyra::bench::recordedPayload;
using halcyra::bench::reportLatencies;
using halcyra::bench::startHookCommand;

// A program's merged output, read as it comes (no event loop runs here).
class Output
{
public:
    explicit Output(QProcess &process) : m_process(process) {}

    // The first match of `pattern` from `from` on, waiting up to `seconds`.
    std::optional<QRegularExpressionMatch> waitFor(const QRegularExpression &pattern, qsizetype from,
                                                   int seconds = 20)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const QRegularExpressionMatch match = pattern.match(m_text, from);
            if (match.hasMatch())
                return match;
            if (timer.elapsed() > seconds * 1000 || m_process.state() != QProcess::Running)
                return std::nullopt;
            m_process.waitForReadyRead(10);
            m_text += QString::fromUtf8(m_process.readAll());
        }
    }
    qsizetype size() const { return m_text.size(); }
    // The stamp of the first line from `from` on whose text starts with `prefix`, or 0.
    double stampOf(const QString &prefix, qsizetype from) const
    {
        static const QRegularExpression line(QStringLiteral("^@\\s*([\\d.]+) (.*)$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(m_text, from); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(2).startsWith(prefix))
                return match.captured(1).toDouble();
        }
        return 0;
    }

private:
    QProcess &m_process;
    QString m_text;
};

void heldRequestToCard(benchmark::State &state)
{
    const QString python = hooks::HookInstaller().findPython().value_or(QString());
    if (python.isEmpty()) {
        state.SkipWithError("no python3");
        return;
    }
    QTemporaryDir dir;
    const auto path = [&dir](const QString &name) { return dir.filePath(name); };

    // A bare X server: no window manager nor compositor.
    testing::PrivateDesktop x;
    if (!x.start({.windowManager = false, .compositor = false})) {
        state.SkipWithError(x.failure().toStdString().c_str());
        return;
    }

    QProcessEnvironment env = bench::privateAppHome(dir.path(), x.displayName());
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("halcyra.Hooks.debug=true;halcyra.Session.debug=true"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("@%{time boot} %{message}"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(HALCYRA_APP_PATH), {});
    app.waitForStarted();
    Output log(app);
    const QString script = path(QStringLiteral("home/.claude/hooks/halcyra-state.py"));
    if (!log.waitFor(QRegularExpression(QStringLiteral("Listening on")), 0)) {
        state.SkipWithError("halcyra's hook socket did not open");
        return;
    }
    for (int i = 0; i < 200 && !QFile::exists(script); ++i)
        QThread::msleep(50);
    QThread::sleep(1); // the install finishes, the panel settles
    // The sessions' Claude Code: a stand-in the liveness check takes for it.
    QFile::link(QStringLiteral("/bin/sleep"), path(QStringLiteral("claude")));
    QProcess claude;
    claude.start(path(QStringLiteral("claude")), {QStringLiteral("3600")});
    claude.waitForStarted();

    const std::string command = hooks::ClaudeSettings::hookCommand(python, script).toStdString();
    const std::vector<std::string> environment{"PATH=" + qEnvironmentVariable("PATH").toStdString(),
                                               "HOME=" + path(QStringLiteral("home")).toStdString(),
                                               "CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli",
                                               "CLAUDE_PID=" + std::to_string(claude.processId())};
    constexpr int sessions = 10;
    const auto sessionId = [](int i) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    };
    const auto cwd = [](int i) { return QStringLiteral("/home/dev/project-%1").arg(i); };
    for (int i = 0; i < sessions; ++i) {
        QJsonObject prompt = recordedPayload(QStringLiteral("UserPromptSubmit"));
        prompt.insert(QStringLiteral("session_id"), sessionId(i));
        prompt.insert(QStringLiteral("cwd"), cwd(i));
        reap(startHookCommand(command, environment, prompt));
    }

    BusyProcesses busy(int(state.range(0)));
    QJsonObject preToolUse = recordedPayload(QStringLiteral("PreToolUse"));
    QJsonObject request = recordedPayload(QStringLiteral("PermissionRequest"));
    preToolUse.insert(QStringLiteral("permission_mode"), request.value(u"permission_mode"));
    static const QRegularExpression card(QStringLiteral("^@\\s*[\\d.]+ Card: "),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression noCard(QStringLiteral("^@\\s*[\\d.]+ No card"),
                                           QRegularExpression::MultilineOption);
    std::vector<double> requestMs, scriptMs, toStoreMs;
    int serial = 0;
    for (auto _ : state) {
        const int at = serial % sessions;
        const QJsonObject input{
            {QStringLiteral("command"), QStringLiteral("rm -rf ./build-cache-%1").arg(++serial)},
            {QStringLiteral("description"), QStringLiteral("Remove a build cache")}};
        for (QJsonObject *payload : {&preToolUse, &request}) {
            payload->insert(QStringLiteral("session_id"), sessionId(at));
            payload->insert(QStringLiteral("cwd"), cwd(at));
            payload->insert(QStringLiteral("tool_input"), input);
        }
        preToolUse.insert(QStringLiteral("tool_use_id"),
                          QStringLiteral("toolu_bench%1").arg(serial, 6, 10, QLatin1Char('0')));
        qsizetype from = log.size();
        reap(startHookCommand(command, environment, preToolUse));
        if (!log.waitFor(QRegularExpression(QStringLiteral("Processing: hookReceived\\(PreToolUse")), from)) {
            state.SkipWithError("the app did not take the PreToolUse hook");
            break;
        }
        from = log.size();
        const double start = monotonicSeconds();
        const pid_t asking = startHookCommand(command, environment, request);
        const auto shown = log.waitFor(card, from);
        const double end = monotonicSeconds();
        ::kill(-asking, SIGKILL);
        reap(asking);
        if (!shown) {
            state.SkipWithError("no card for the request");
            break;
        }
        const double shownAt = log.stampOf(QStringLiteral("Card: "), from);
        const double received = log.stampOf(QStringLiteral("Received: PermissionRequest"), from);
        const double ran = log.stampOf(QStringLiteral("Processing: hookReceived(PermissionRequest"), from);
        state.SetIterationTime(end - start);
        requestMs.push_back((shownAt - received) * 1e3);
        scriptMs.push_back((shownAt - start) * 1e3);
        toStoreMs.push_back((ran - received) * 1e3);
        if (!log.waitFor(noCard, shown->capturedEnd())) {
            state.SkipWithError("the card did not go");
            break;
        }
    }
    reportLatencies(state, "request", requestMs);
    reportLatencies(state, "script", scriptMs);
    reportLatencies(state, "to_store", toStoreMs);
    state.counters["request_over_100ms"] = countOver(requestMs, 100.0);
    state.counters["busy"] = double(state.range(0));
    app.terminate();
    app.waitForFinished(5000);
    claude.kill();
    claude.waitForFinished();
}
BENCHMARK(heldRequestToCard)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
