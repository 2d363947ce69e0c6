// What the running app costs, measured on the real `halcyra` executable in a
// temporary home on a private desktop (Xvfb, openbox, picom; software scene
// graph), following the app's log through a pipe read on a thread of its own,
// each line stamped when it arrives:
//
// - start-up, with the software scene graph, with OpenGL (Mesa's llvmpipe) and
//   with none named (the app choosing its own; the bare window on Qt's default):
//   the time from starting the program to its first frame on screen (the
//   app's debug line "First frame swapped") and its CPU time in its first 2 s,
//   beside a bare QtQuick window of the panel's kind doing the same
//   (bench_barewindow), in turns (counters "first_frame_ratio", goal: at most
//   1.3, and "cpu_2s_ratio"); and the time to its first log line and to its
//   hook socket accepting a connection, tried every 0.1 ms (counter "ratio",
//   goal: at most 2);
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
#include "../scenegraphs.h"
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

using halcyra::bench::Backend;
using halcyra::bench::backendEnvironment;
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

// The executable the app benches start: the build's own, or another build
// (HALCYRA_APP_PROGRAM) for a before and after in one run.
std::string appProgram()
{
    return qEnvironmentVariable("HALCYRA_APP_PROGRAM", QStringLiteral(HALCYRA_APP_PATH)).toStdString();
}

// The real app in a temporary home; its log lines stamped as they arrive.
class App
{
public:
    struct Line
    {
        Clock::time_point at;
        QString text;
    };

    // `overrides` replace entries of the environment (an empty value drops one).
    explicit App(const QString &display, const QList<std::pair<QString, QString>> &overrides = {})
        : m_root(m_dir.path())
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
             QStringLiteral(
                 "halcyra.NotchRoot.debug=true\nhalcyra.Hooks.debug=true\nhalcyra.Window.debug=true\n") +
                 qEnvironmentVariable("HALCYRA_APP_LOG_RULES")},
            {QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1")},
            {QStringLiteral("HALCYRA_DISABLE_DISCOVERY"), QStringLiteral("1")},
        };
        for (const auto &[name, value] : env) {
            const auto replaced = std::find_if(overrides.begin(), overrides.end(),
                                               [&](const auto &entry) { return entry.first == name; });
            if (replaced == overrides.end())
                m_env.push_back(QString(name + u'=' + value).toStdString());
        }
        for (const auto &[name, value] : overrides) {
            if (!value.isEmpty())
                m_env.push_back(QString(name + u'=' + value).toStdString());
        }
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
    pid_t pid() const { return m_pid; }
    // Where the app listens in this home (its default path).
    QByteArray socketPath() const
    {
        return QFile::encodeName(path(QStringLiteral("cache/com.halcyra/halcyra.sock")));
    }

    // Starts the program (the app, or another in its place); returns when it
    // runs, stamped just before.
    // HALCYRA_APP_PROGRAM runs another build of the app in its place.
    std::optional<Clock::time_point> start(const std::string &program = appProgram())
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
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

// CPU time (user + system, every thread) a process has used so far, in ms.
double cpuMilliseconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return 1000.0 * double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

constexpr auto kLaunchWindow = 2s;

// A session bus of its own, as every desktop session has one: without it the
// first D-Bus client in a program (Qt's accessibility bridge, for one) tries
// to start a bus and waits for that to fail.
class SessionBus
{
public:
    SessionBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_address.contains('\n') && m_daemon.waitForReadyRead(5000))
            m_address += m_daemon.readAllStandardOutput();
        m_address = m_address.trimmed();
    }
    ~SessionBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(2000))
            m_daemon.kill();
    }
    QString address() const { return QString::fromUtf8(m_address); }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

struct Launch
{
    bool drawn = false;
    double firstFrameMs = 0;
    double cpuMs = 0; // in the first kLaunchWindow
};

// The program's first frame, and the CPU time it took in its first 2 s
// (read at 2 s, whether the frame came before or not).
Launch followLaunch(App &program, Clock::time_point started)
{
    const QRegularExpression firstFrame(QStringLiteral("First frame swapped"));
    const auto untilWindowEnd = [&] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(started + kLaunchWindow - Clock::now()),
            0ms);
    };
    auto frame = program.waitFor(firstFrame, 0, untilWindowEnd());
    std::this_thread::sleep_until(started + kLaunchWindow);
    const double cpu = cpuMilliseconds(program.pid());
    if (!frame)
        frame = program.waitFor(firstFrame, 0);
    if (!frame || cpu < 0)
        return {};
    return Launch{true, microseconds(frame->second.at - started) / 1000, cpu};
}

// One launch of `program` in a fresh home.
Launch launchOnce(const QList<std::pair<QString, QString>> &env, const std::string &program)
{
    App launched(gDesktop->displayName(), env);
    const auto started = launched.start(program);
    return started ? followLaunch(launched, *started) : Launch{};
}

// Start-up on the real app beside a bare QtQuick window of the panel's kind,
// both on a session bus of the bench's own, in turns (which goes first alternates): the time from starting
// the program to its first frame on screen, and its CPU time in its first 2 s. For the app also its first log
// line and its hook socket accepting a connection. HALCYRA_APP_EARLIER names an earlier build of the app to
// launch in the same rounds (counters "earlier_…"), for a before and after in one run.
void startup(benchmark::State &state, Backend backend)
{
    if (!desktopReady(state))
        return;
    static SessionBus bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError("no session bus (dbus-daemon)");
        return;
    }
    QList<std::pair<QString, QString>> env = backendEnvironment(backend);
    env.append({QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()});
    const std::string earlierApp = qEnvironmentVariable("HALCYRA_APP_EARLIER").toStdString();
    std::vector<double> firstLine, connectable, ratio, frame, bareFrame, frameRatio, cpu, bareCpu, cpuRatio;
    std::vector<double> earlierFrame, earlierRatio, earlierCpu;
    int round = 0;
    for (auto _ : state) {
        Launch bare, earlier;
        const bool bareFirst = round++ % 2 == 0;
        if (bareFirst)
            bare = launchOnce(env, HALCYRA_BARE_WINDOW_PATH);
        if (!earlierApp.empty() && !bareFirst)
            earlier = launchOnce(env, earlierApp);
        App app(gDesktop->displayName(), env);
        const QByteArray socket = app.socketPath();
        std::atomic<bool> stop{false};
        std::optional<Clock::time_point> accepted;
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
        const std::optional<Clock::time_point> started = app.start();
        const auto first = started ? app.waitFor(QRegularExpression(QStringLiteral(".")), 0) : std::nullopt;
        const Launch launch = started ? followLaunch(app, *started) : Launch{};
        for (int i = 0; i < 200 && !accepted; ++i)
            std::this_thread::sleep_for(10ms);
        stop = true;
        prober.join();
        if (!started || !first || !launch.drawn || !accepted) {
            skip(state, "the app did not start, listen or draw:", app.tail());
            return;
        }
        if (!bareFirst)
            bare = launchOnce(env, HALCYRA_BARE_WINDOW_PATH);
        if (!earlierApp.empty() && bareFirst)
            earlier = launchOnce(env, earlierApp);
        if (!bare.drawn || (!earlierApp.empty() && !earlier.drawn)) {
            state.SkipWithError("the bare window or the earlier build did not draw");
            return;
        }
        firstLine.push_back(microseconds(first->second.at - *started) / 1000);
        connectable.push_back(microseconds(*accepted - *started) / 1000);
        ratio.push_back(connectable.back() / firstLine.back());
        frame.push_back(launch.firstFrameMs);
        bareFrame.push_back(bare.firstFrameMs);
        frameRatio.push_back(frame.back() / bareFrame.back());
        cpu.push_back(launch.cpuMs);
        bareCpu.push_back(bare.cpuMs);
        cpuRatio.push_back(cpu.back() / std::max(bareCpu.back(), 1.0));
        if (earlier.drawn) {
            earlierFrame.push_back(earlier.firstFrameMs);
            earlierRatio.push_back(earlier.firstFrameMs / bareFrame.back());
            earlierCpu.push_back(earlier.cpuMs);
        }
    }
    state.counters["first_log_ms"] = percentile(firstLine, 0.5);
    state.counters["connectable_ms"] = percentile(connectable, 0.5);
    state.counters["ratio"] = percentile(ratio, 0.5);
    state.counters["ratio_max"] = percentile(ratio, 1);
    state.counters["first_frame_ms"] = percentile(frame, 0.5);
    state.counters["bare_first_frame_ms"] = percentile(bareFrame, 0.5);
    state.counters["first_frame_ratio"] = percentile(frameRatio, 0.5);
    state.counters["first_frame_ratio_max"] = percentile(frameRatio, 1);
    state.counters["cpu_2s_ms"] = percentile(cpu, 0.5);
    state.counters["bare_cpu_2s_ms"] = percentile(bareCpu, 0.5);
    state.counters["cpu_2s_ratio"] = percentile(cpuRatio, 0.5);
    if (!earlierFrame.empty()) {
        state.counters["earlier_first_frame_ms"] = percentile(earlierFrame, 0.5);
        state.counters["earlier_first_frame_ratio"] = percentile(earlierRatio, 0.5);
        state.counters["earlier_cpu_2s_ms"] = percentile(earlierCpu, 0.5);
    }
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

// A hook message to the list's row, beside a bare echo, interleaved.
void hookToRow(benchmark::State &state, Traffic traffic, Backend backend)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        App app(gDesktop->displayName(), backendEnvironment(backend));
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

BENCHMARK_CAPTURE(startup, software, Backend::Software)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, opengl, Backend::OpenGL)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, as_chosen, Backend::AsChosen)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, tool_calls, Traffic::ToolCalls, Backend::Software)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, turns, Traffic::Turns, Backend::Software)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, tool_calls_gl, Traffic::ToolCalls, Backend::OpenGL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hookToRow, turns_gl, Traffic::Turns, Backend::OpenGL)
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
