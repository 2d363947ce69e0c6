// What the running app costs, measured on the real `halcyra` executable in a
// temporary home on a private desktop (Xvfb, openbox, picom; software scene
// graph), following the app's log through a pipe read on a thread of its own,
// each line stamped when it arrives:
//
// - start-up: the time from starting the program to its first log line, and
//   to its hook socket accepting a connection, tried every 0.1 ms (counter
//   "ratio", goal: at most 2);
// - a hook message to the session list's row: from connecting to the socket
//   with a message shaped as the hook script sends it, to the app's debug line
//   "List: … <session>=<phase>" (the row's phase as the list model has it),
//   against a bare echo of the same message over a Unix socket in the same run,
//   samples interleaved (counter "over_echo_us", goal: at most 1000).
//
// Sessions carry the pid of a stand-in process whose command is ".../claude",
// as Claude Code's do. HALCYRA_APP_SAMPLES sets the samples per event (200);
// HALCYRA_APP_LOG names a file that gets the app's log with each line's arrival
// (ms), HALCYRA_APP_LOG_RULES adds logging rules (e.g.
// "qt.scenegraph.time.renderloop=true" for the frames' times). The hook
// message to the row is measured with the software scene graph and with
// OpenGL (Mesa's llvmpipe, the "_gl" runs). HALCYRA_APP_PROGRAM runs another
// build of the executable (the build before a change, in the same run).
#include "privatedesktop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

int samples()
{
    const int n = qEnvironmentVariableIntValue("HALCYRA_APP_SAMPLES");
    return n > 0 ? n : 200;
}

int connectUnix(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange as the hook script makes it: connect, send, end the sending
// side, read the reply until the other side closes.
bool exchange(const QByteArray &path, const QByteArray &message)
{
    const int fd = connectUnix(path);
    if (fd < 0)
        return false;
    bool ok = ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size();
    ::shutdown(fd, SHUT_WR);
    char reply[4096];
    while (ok && ::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    ::close(fd);
    return ok;
}

// A bare echo over a Unix socket: the floor of any exchange.
class EchoServer
{
public:
    EchoServer()
    {
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("echo.sock")));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, m_path.constData(), sizeof(address.sun_path));
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 16) != 0)
            qFatal("echo socket");
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 || m_stop)
                    break;
                QByteArray data;
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                    data.append(buffer, n);
                (void)::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
    }
    ~EchoServer()
    {
        m_stop = true;
        ::close(connectUnix(m_path));
        m_thread.join();
        ::close(m_listener);
    }
    const QByteArray &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The real app in a temporary home; its log lines stamped as they arrive.
class App
{
public:
    struct Line
    {
        Clock::time_point at;
        QString text;
    };

    App(const QString &display) : m_root(m_dir.path())
    {
        for (const char *dir : {"home", "config/Halcyra", "data", "cache"})
            QDir().mkpath(path(QLatin1String(dir)));
        QDir().mkpath(path(QStringLiteral("runtime")));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A user who has launched it before: the notch only flashes open.
        QFile settings(path(QStringLiteral("config/Halcyra/Halcyra.conf")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\nhasLaunchedBefore=true\nhasCompletedOnboarding=true\n"
                           "telemetryFirstLaunchPromptShown=true\n");
        const QList<std::pair<QString, QString>> env = {
            {QStringLiteral("PATH"), qEnvironmentVariable("PATH")},
            {QStringLiteral("HOME"), path(QStringLiteral("home"))},
            {QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config"))},
            {QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data"))},
            {QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache"))},
            {QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime"))},
            {QStringLiteral("SHELL"), QStringLiteral("/bin/bash")},
            {QStringLiteral("DISPLAY"), display},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
            {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")},
            {QStringLiteral("QT_LOGGING_RULES"),
             QStringLiteral("halcyra.NotchRoot.debug=true\nhalcyra.Hooks.debug=true\n") +
                 qEnvironmentVariable("HALCYRA_APP_LOG_RULES")},
            {QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1")},
            {QStringLiteral("HALCYRA_DISABLE_DISCOVERY"), QStringLiteral("1")},
        };
        for (const auto &[name, value] : env)
            m_env.push_back(QString(name + u'=' + value).toStdString());
    }

    ~App()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(100ms);
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        if (m_reader.joinable())
            m_reader.join();
        // The app's log, each line with its arrival in ms, for a look at where the time goes.
        if (const QString dump = qEnvironmentVariable("HALCYRA_APP_LOG");
            !dump.isEmpty() && !m_lines.empty()) {
            QFile file(dump);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                for (const Line &line : m_lines)
                    file.write(QByteArray::number(microseconds(line.at - m_lines.front().at) / 1000, 'f', 3) +
                               ' ' + line.text.toUtf8() + '\n');
            }
        }
    }

    QString path(const QString &name) const { return QString(m_root + u'/' + name); }
    // Sets (or, given no value, unsets) a variable of the app's environment before start().
    void setEnvironment(const QString &name, const QString &value = {})
    {
        const std::string prefix = QString(name + u'=').toStdString();
        std::erase_if(m_env, [&](const std::string &entry) { return entry.starts_with(prefix); });
        if (!value.isEmpty())
            m_env.push_back(prefix + value.toStdString());
    }
    // Where the app listens in this home (its default path).
    QByteArray socketPath() const
    {
        return QFile::encodeName(path(QStringLiteral("cache/com.halcyra/halcyra.sock")));
    }

    // Starts the program; returns when it runs, stamped just before.
    std::optional<Clock::time_point> start()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const std::string program =
            qEnvironmentVariable("HALCYRA_APP_PROGRAM", QStringLiteral(HALCYRA_APP_PATH)).toStdString();
        std::vector<char *> argv{const_cast<char *>(program.c_str()), nullptr};
        std::vector<char *> envp;
        for (std::string &entry : m_env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const Clock::time_point at = Clock::now();
        const int spawned =
            ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            m_pid = -1;
            return std::nullopt;
        }
        m_reader = std::thread([this, fd = out[0]] { readLog(fd); });
        return at;
    }

    // The first line after line `from` that matches, waiting up to `timeout`.
    std::optional<std::pair<qsizetype, Line>> waitFor(const QRegularExpression &pattern, qsizetype from,
                                                      std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        const Clock::time_point until = Clock::now() + timeout;
        for (qsizetype i = from;; ++i) {
            while (i >= qsizetype(m_lines.size())) {
                if (m_ended || m_arrived.wait_until(lock, until) == std::cv_status::timeout)
                    return std::nullopt;
            }
            if (pattern.match(m_lines[size_t(i)].text).hasMatch())
                return std::pair{i, m_lines[size_t(i)]};
        }
    }
    qsizetype lineCount()
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_lines.size());
    }
    QString tail()
    {
        std::lock_guard lock(m_mutex);
        QStringList last;
        for (size_t i = m_lines.size() > 20 ? m_lines.size() - 20 : 0; i < m_lines.size(); ++i)
            last << m_lines[i].text;
        return last.join(u'\n');
    }

private:
    void readLog(int fd)
    {
        QByteArray pending;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            const Clock::time_point at = Clock::now();
            pending.append(buffer, n);
            std::lock_guard lock(m_mutex);
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
                m_lines.push_back(Line{at, QString::fromUtf8(pending.left(end))});
            m_arrived.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_arrived.notify_all();
    }

    QTemporaryDir m_dir;
    QString m_root;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Line> m_lines;
    bool m_ended = false;
};

QByteArray hookMessage(const QString &sessionId, qint64 pid, const QString &event, const QString &status,
                       const QString &toolUseId = {})
{
    QJsonObject message{{QStringLiteral("session_id"), sessionId},
                        {QStringLiteral("cwd"), QStringLiteral("/home/dev/halcyra")},
                        {QStringLiteral("event"), event},
                        {QStringLiteral("status"), status},
                        {QStringLiteral("pid"), pid},
                        {QStringLiteral("tty"), QStringLiteral("/dev/pts/3")},
                        {QStringLiteral("halcyra_terminal_id"), QStringLiteral("0123456789abcdef")},
                        {QStringLiteral("schema_version"), 1}};
    if (!toolUseId.isEmpty()) {
        message.insert(QStringLiteral("tool"), QStringLiteral("Bash"));
        message.insert(QStringLiteral("tool_use_id"), toolUseId);
        message.insert(QStringLiteral("tool_input"),
                       QJsonObject{{QStringLiteral("command"), QStringLiteral("make test")}});
    }
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

void skip(benchmark::State &state, const char *why, const QString &log)
{
    state.SkipWithError((why + ("\n" + log.toStdString())).c_str());
}

halcyra::testing::PrivateDesktop *gDesktop = nullptr;

bool desktopReady(benchmark::State &state)
{
    if (gDesktop)
        return true;
    static halcyra::testing::PrivateDesktop desktop;
    static const bool started = desktop.start();
    if (!started) {
        state.SkipWithError(desktop.failure().toStdString().c_str());
        return false;
    }
    gDesktop = &desktop;
    return true;
}

// Start-up: the first log line and the socket accepting a connection.
void startup(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    std::vector<double> firstLine, connectable, ratio;
    for (auto _ : state) {
        App app(gDesktop->displayName());
        const QByteArray socket = app.socketPath();
        std::atomic<bool> stop{false};
        std::optional<Clock::time_point> accepted;
        std::optional<Clock::time_point> started;
        std::thread prober([&] {
            while (!stop) {
                const int fd = connectUnix(socket);
                if (fd >= 0) {
                    accepted = Clock::now();
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(100us);
            }
        });
        started = app.start();
        const auto first = started ? app.waitFor(QRegularExpression(QStringLiteral(".")), 0) : std::nullopt;
        const auto listening = app.waitFor(QRegularExpression(QStringLiteral("Listening on ")), 0);
        for (int i = 0; i < 200 && !accepted; ++i)
            std::this_thread::sleep_for(10ms);
        stop = true;
        prober.join();
        if (!started || !first || !listening || !accepted) {
            skip(state, "the app did not start or listen:", app.tail());
            return;
        }
        firstLine.push_back(microseconds(first->second.at - *started) / 1000);
        state.SetLabel("first line: " + first->second.text.left(60).toStdString());
        connectable.push_back(microseconds(*accepted - *started) / 1000);
        ratio.push_back(connectable.back() / firstLine.back());
        app.waitFor(QRegularExpression(QStringLiteral("Halcyra started")), 0);
    }
    state.counters["first_log_ms"] = percentile(firstLine, 0.5);
    state.counters["connectable_ms"] = percentile(connectable, 0.5);
    state.counters["ratio"] = percentile(ratio, 0.5);
    state.counters["ratio_max"] = percentile(ratio, 1);
}

// The messages of one exchange, in turn: a turn's tool calls (the list row
// stays "processing"), or a turn that ends and the next prompt (the row
// changes phase, and the prompt's card comes and goes with it).
enum class Traffic { ToolCalls, Turns };

struct Step
{
    QString event, status, rowPhase;
    bool tool = false;
};

QList<Step> stepsOf(Traffic traffic)
{
    if (traffic == Traffic::ToolCalls)
        return {{QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("processing"),
                 true},
                {QStringLiteral("PostToolUse"), QStringLiteral("processing"), QStringLiteral("processing"),
                 true}};
    return {{QStringLiteral("Stop"), QStringLiteral("waiting_for_input"), QStringLiteral("waitingForInput")},
            {QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"), QStringLiteral("processing")}};
}

// The scene graph the app draws with: software on the main thread, or OpenGL
// (Mesa's llvmpipe) on the threaded render loop.
enum class SceneGraph { Software, OpenGl };

// A hook message to the list's row, beside a bare echo, interleaved.
void hookToRow(benchmark::State &state, Traffic traffic, SceneGraph sceneGraph)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        App app(gDesktop->displayName());
        if (sceneGraph == SceneGraph::OpenGl) {
            app.setEnvironment(QStringLiteral("QT_QUICK_BACKEND"));
            app.setEnvironment(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
            app.setEnvironment(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        }
        EchoServer echo;
        // The session's process: a stand-in the liveness check takes for Claude Code.
        QFile::link(QStringLiteral("/bin/sleep"), app.path(QStringLiteral("claude")));
        QProcess standIn;
        standIn.start(app.path(QStringLiteral("claude")), {QStringLiteral("3600")});
        if (!app.start() || !standIn.waitForStarted(5000)) {
            state.SkipWithError("the app or the session's process did not start");
            return;
        }
        const auto listening = app.waitFor(QRegularExpression(QStringLiteral("Listening on (\\S+)")), 0);
        const auto closed = app.waitFor(QRegularExpression(QStringLiteral("Panel closed")), 0);
        if (!listening || !closed) {
            skip(state, "the app did not come up:", app.tail());
            return;
        }
        const QByteArray socket = app.socketPath();
        const QString session = QStringLiteral("b3ec4a00-0000-4000-8000-000000000001");
        const QString shown = session.left(8);
        const qint64 pid = standIn.processId();
        // The session appears first; its first rows are not counted.
        exchange(socket,
                 hookMessage(session, pid, QStringLiteral("UserPromptSubmit"), QStringLiteral("processing")));
        if (!app.waitFor(QRegularExpression(QStringLiteral("List: .*%1=processing").arg(shown)), 0)) {
            skip(state, "the session did not reach the list:", app.tail());
            return;
        }
        std::this_thread::sleep_for(500ms);

        const QList<Step> steps = stepsOf(traffic);
        std::vector<double> toRow, toReceived, echoed;
        const int n = samples();
        for (int i = 0; i < n * int(steps.size()); ++i) {
            const Step &step = steps.at(i % steps.size());
            const QByteArray message =
                hookMessage(session, pid, step.event, step.status,
                            step.tool ? QStringLiteral("toolu_bench_%1").arg(i / steps.size()) : QString());
            const QRegularExpression row(QStringLiteral("List: .*%1=%2\\b").arg(shown, step.rowPhase));
            const qsizetype from = app.lineCount();
            const Clock::time_point sent = Clock::now();
            if (!exchange(socket, message)) {
                state.SkipWithError("the app's socket refused the message");
                return;
            }
            const auto line = app.waitFor(row, from, 5s);
            if (!line) {
                skip(state, "no list row for the message:", app.tail());
                return;
            }
            toRow.push_back(microseconds(line->second.at - sent));
            // The socket thread's line for the message, on its way.
            if (const auto received =
                    app.waitFor(QRegularExpression(QStringLiteral("Received: ")), from, 0ms);
                received && received->first < line->first)
                toReceived.push_back(microseconds(received->second.at - sent));
            const Clock::time_point echoStart = Clock::now();
            exchange(echo.path(), message);
            echoed.push_back(microseconds(Clock::now() - echoStart));
            // Hook events come apart: one at a time, with the app idle between.
            std::this_thread::sleep_for(20ms);
        }
        standIn.kill();
        standIn.waitForFinished(2000);
        const double echoMedian = percentile(echoed, 0.5);
        state.counters["echo_us"] = echoMedian;
        state.counters["received_us"] = percentile(toReceived, 0.5);
        state.counters["row_us"] = percentile(toRow, 0.5);
        state.counters["row_p90_us"] = percentile(toRow, 0.9);
        state.counters["row_max_us"] = percentile(toRow, 1);
        state.counters["over_echo_us"] = percentile(toRow, 0.5) - echoMedian;
        state.counters["over_echo_p90_us"] = percentile(toRow, 0.9) - percentile(echoed, 0.9);
    }
}

} // namespace

BENCHMARK(startup)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, tool_calls, Traffic::ToolCalls, SceneGraph::Software)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, turns, Traffic::Turns, SceneGraph::Software)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, tool_calls_gl, Traffic::ToolCalls, SceneGraph::OpenGl)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, turns_gl, Traffic::Turns, SceneGraph::OpenGl)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // QProcess and the private desktop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
