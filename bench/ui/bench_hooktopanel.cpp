// From a hook message written to the app's socket until the panel's session
// list shows the session's new phase: the real socket server, the store on its
// own thread, the monitor and the list model, on the real clock and the real
// process table. Beside it, the floor (a bare Unix-socket echo) and the two
// things the store does for every event that carries a pid before it
// publishes: a /proc read and a durable write of the focus cache.
//
// Each iteration sends one recorded hook-script message of a single session,
// alternately its prompt (phase "processing") and its stop ("waitingForInput"),
// and spins the main thread's event loop until the session's row reports the
// new phase; once with the messages as recorded, once without their pid.
// Between iterations, untimed, the queued work of the message is
// drained so that none of it falls into the next one.
#include "hooks/claudesettings.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hookinstaller.h"
#include "hooks/hooksocketserver.h"
#include "hooks/socketio.h"
#include "model/terminalidentity.h"
#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "services/analyticstracker.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionmonitor.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"
#include "transcripts/interruptwatcher.h"
#include "ui/notch/sessionlistmodel.h"

#include "../busyprocesses.h"
#include "../hookcommand.h"
#include "../latencies.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace halcyra;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto GiveUpAfter = std::chrono::seconds(5);

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
        .count();
}

struct HookMessage
{
    QByteArray body; // as the hook script writes it
    QString phase;   // the phase the session's row shows after it
};

// The recorded prompt and stop messages of one session, with or without the
// pid of the Claude Code process.
struct RecordedSession
{
    QString sessionId;
    HookMessage prompt;
    HookMessage stop;
};

RecordedSession recordedSession(bool withPid = true)
{
    QFile file(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/model/hook_messages.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded hook messages");
    RecordedSession session;
    for (const QByteArray &line : file.readAll().split('\n')) {
        QJsonObject message = QJsonDocument::fromJson(line).object();
        const QString event = message.value(QStringLiteral("event")).toString();
        HookMessage *slot = event == QStringLiteral("UserPromptSubmit") ? &session.prompt
                            : event == QStringLiteral("Stop")           ? &session.stop
                                                                        : nullptr;
        if (!slot || !slot->body.isEmpty())
            continue;
        const QString id = message.value(QStringLiteral("session_id")).toString();
        if (!session.sessionId.isEmpty() && id != session.sessionId)
            continue;
        session.sessionId = id;
        if (withPid) {
            slot->body = line.trimmed();
        } else {
            message.remove(QStringLiteral("pid"));
            slot->body = QJsonDocument(message).toJson(QJsonDocument::Compact);
        }
    }
    if (session.prompt.body.isEmpty() || session.stop.body.isEmpty())
        qFatal("no prompt and stop messages of one session in the recorded hook messages");
    session.prompt.phase = QStringLiteral("processing");
    session.stop.phase = QStringLiteral("waitingForInput");
    return session;
}

// Writes one message as the hook script does (whole, then ends the sending
// side) and returns the connection, or -1.
int writeHookMessage(const QString &path, const QByteArray &message)
{
    const int fd = hooks::socketio::connectTo(path);
    if (fd < 0)
        return -1;
    if (!hooks::socketio::writeAll(fd, message)) {
        ::close(fd);
        return -1;
    }
    ::shutdown(fd, SHUT_WR);
    return fd;
}

// Everything between the socket and the session list, wired as the app wires it.
struct PanelPath
{
    QTemporaryDir dir;
    QString socket = dir.filePath(QStringLiteral("halcyra.sock"));
    sessions::SessionFocusCache focusCache{dir.filePath(QStringLiteral("focus.json"))};
    sessions::SummaryCache summaries{dir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser;
    sessions::SessionStoreThread store{sessions::SessionStoreServices{
        platform::systemClock(), platform::processTable(), focusCache, summaries, parser}};
    hooks::HookActivityTracker tracker;
    std::unique_ptr<hooks::HookSocketServer> server;
    transcripts::InterruptWatcherManager watchers;
    platform::ProcessRunner runner;
    terminal::TmuxPathFinder tmuxPaths;
    services::AnalyticsRelay analytics; // no target: events go nowhere
    std::unique_ptr<sessions::SessionMonitor> monitor;
    ui::notch::SessionListModel model;

    std::atomic<qint64> published{0};        // publications of the store (its thread)
    std::atomic<qint64> firstPublishedNs{0}; // the first one since the last reset

    PanelPath()
    {
        qputenv("HALCYRA_SOCKET_PATH", socket.toUtf8());
        QObject::connect(
            store.store(), &sessions::SessionStore::sessionsPublished, store.store(),
            [this] {
                qint64 none = 0;
                firstPublishedNs.compare_exchange_strong(none, nowNs());
                published.fetch_add(1);
            },
            Qt::DirectConnection);
        server = std::make_unique<hooks::HookSocketServer>(platform::systemClock(), tracker);
        monitor = std::make_unique<sessions::SessionMonitor>(
            sessions::SessionMonitor::Services{store, *server, watchers, platform::systemClock(), runner,
                                               platform::processTable(), tmuxPaths, analytics});
        QObject::connect(monitor.get(), &sessions::SessionMonitor::instancesChanged, &model,
                         [this] { model.setInstances(monitor->instances()); });
        monitor->startMonitoring();
    }
    ~PanelPath() { monitor.reset(); }

    QString phaseOf(const QString &sessionId) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (model.data(index, ui::notch::SessionListModel::SessionIdRole).toString() == sessionId)
                return model.data(index, ui::notch::SessionListModel::PhaseRole).toString();
        }
        return {};
    }

    // Spins the event loop until `done`; false after GiveUpAfter.
    template <typename Done> static bool spinUntil(Done done)
    {
        const auto deadline = SteadyClock::now() + GiveUpAfter;
        while (!done()) {
            if (SteadyClock::now() > deadline)
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // Waits until the store has finished everything queued so far, then
    // hands the model the newest list it published if the main thread has not
    // taken it yet. Lists are not counted: the monitor's mailbox keeps only
    // the newest of those waiting, and its first one is the list at
    // subscription, which is no publication. Then lets a frame interval go
    // by, so that the next message comes after a quiet spell, as a hook does
    // (one within a frame of the last list taken waits for the frame's end).
    bool drain()
    {
        auto storeIdle = std::make_shared<std::atomic_bool>(false);
        store.invoke([storeIdle](sessions::SessionStore &) { storeIdle->store(true); });
        if (!spinUntil([&] { return storeIdle->load(); }))
            return false;
        monitor->takeWaitingPublication();
        auto quiet = SteadyClock::now() + sessions::PublicationMailbox::FrameInterval;
        qint64 seen = published.load();
        return spinUntil([&] {
            if (const qint64 now = published.load(); now != seen) { // a late one (a sync, a hang-up)
                seen = now;
                quiet = SteadyClock::now() + sessions::PublicationMailbox::FrameInterval;
            }
            return SteadyClock::now() >= quiet;
        });
    }
};

void hookMessageToPanelRow(benchmark::State &state)
{
    const RecordedSession session = recordedSession(state.range(0) != 0);
    PanelPath path;
    if (!PanelPath::spinUntil([&] { return path.server->isListening(); })) {
        state.SkipWithError("the hook socket server did not start");
        return;
    }
    // The session's first message creates it; that is not what is measured.
    const int first = writeHookMessage(path.socket, session.prompt.body);
    const bool created =
        PanelPath::spinUntil([&] { return path.phaseOf(session.sessionId) == session.prompt.phase; });
    ::close(first);
    if (!created || !path.drain()) {
        state.SkipWithError("the session never reached the panel");
        return;
    }

    const qint64 publishedBefore = path.published.load();
    double toStoreUs = 0;
    bool sendStop = true;
    for (auto _ : state) {
        const HookMessage &message = sendStop ? session.stop : session.prompt;
        sendStop = !sendStop;
        path.firstPublishedNs.store(0);

        const qint64 startNs = nowNs();
        const int fd = writeHookMessage(path.socket, message.body);
        const bool seen =
            fd >= 0 && PanelPath::spinUntil([&] { return path.phaseOf(session.sessionId) == message.phase; });
        const qint64 endNs = nowNs();

        if (fd >= 0)
            ::close(fd);
        if (!seen) {
            state.SkipWithError("the panel never showed the new phase");
            return;
        }
        state.SetIterationTime(double(endNs - startNs) / 1e9);
        toStoreUs += double(path.firstPublishedNs.load() - startNs) / 1e3;
        if (!path.drain()) {
            state.SkipWithError("the store or the main thread did not settle");
            return;
        }
    }
    // Averages per message: the time until the store's first publication (the
    // rest is the hop to the main thread, the monitor and the model), and how
    // many publications each message caused.
    state.counters["store_us"] = benchmark::Counter(toStoreUs, benchmark::Counter::kAvgIterations);
    state.counters["publications"] = benchmark::Counter(double(path.published.load() - publishedBefore),
                                                        benchmark::Counter::kAvgIterations);
}
BENCHMARK(hookMessageToPanelRow)
    ->ArgName("pid")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

using halcyra::bench::BusyProcesses;
using halcyra::bench::countOver;
using halcyra::bench::medianOf;
using halcyra::bench::recordedPayload;
using halcyra::bench::reportLatencies;
using halcyra::bench::startHookCommand;

// When the hook server logged each message it took ("Received: ..."), on its
// thread, and when the store began to apply a held request's hook event, on
// its own (its "Processing: ..." line, logged where the benchmark asks for it).
std::atomic<qint64> g_receivedNs{0};
std::atomic<qint64> g_storeRunNs{0};
constexpr const char *HookLogRules = "halcyra.*.info=false\nhalcyra.*.debug=false\nhalcyra.Hooks.debug=true";
QtMessageHandler g_defaultHandler = nullptr;
void noteReceived(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(u"Received:")) {
        g_receivedNs.store(nowNs());
        return;
    }
    if (text.startsWith(u"Processing: hookReceived(PermissionRequest")) {
        g_storeRunNs.store(nowNs());
        return;
    }
    if (text.startsWith(u"Processing:"))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg && g_defaultHandler)
        g_defaultHandler(type, context, text);
}

// Runs the main thread's event loop (not a spin: a queued event that is not
// woken for waits as it would in the app) until `done`, checked whenever the
// session list changes; false after GiveUpAfter.
template <typename Done> bool runUntil(ui::notch::SessionListModel &model, Done done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    const auto check = [&] {
        if (done())
            loop.exit(0);
    };
    const QList<QMetaObject::Connection> connections{
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &loop, check),
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, check),
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &loop, check),
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &loop, check),
        QObject::connect(&model, &QAbstractItemModel::modelReset, &loop, check),
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &loop, check)};
    giveUp.start(std::chrono::duration_cast<std::chrono::milliseconds>(GiveUpAfter));
    const int result = loop.exec();
    for (const QMetaObject::Connection &c : connections)
        QObject::disconnect(c);
    return result == 0;
}

// A held permission request (a hook that waits for its answer, as the hook
// script sends it: the whole message, its sending side ended, the connection
// kept) until the session's row in the panel's list waits for approval, while
// busy processes (state.range(0)) load every core. The main thread runs its
// event loop as the app does. Reported beside the total: median and longest
// over the iterations, and the median of each hop (the socket thread taking
// the message, the store publishing it, the main thread's row). After each
// request the hook hangs up and the session goes idle again (untimed).
void heldRequestToPanelRow(benchmark::State &state)
{
    QFile file(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/model/hook_messages.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded hook messages");
    QJsonObject request;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (QJsonDocument::fromJson(line).object().value(u"event").toString() == u"PermissionRequest")
            request = QJsonDocument::fromJson(line).object();
    // This process asks: the server holds no request of a process that is gone.
    request.insert(QStringLiteral("pid"), qint64(::getpid()));
    request.insert(QStringLiteral("ppid_chain"), QJsonArray{qint64(::getpid())});
    const QString sessionId = request.value(u"session_id").toString();

    BusyProcesses busy(int(state.range(0)));
    PanelPath path;
    if (!PanelPath::spinUntil([&] { return path.server->isListening(); })) {
        state.SkipWithError("the hook socket server did not start");
        return;
    }
    const auto phase = [&] { return path.phaseOf(sessionId); };
    std::vector<double> totalMs, socketMs, storeMs, mainMs;
    int serial = 0;
    for (auto _ : state) {
        request.insert(QStringLiteral("tool_use_id"),
                       QStringLiteral("toolu_bench%1").arg(++serial, 6, 10, QLatin1Char('0')));
        const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
        g_receivedNs.store(0);
        path.firstPublishedNs.store(0);
        const qint64 startNs = nowNs();
        const int fd = writeHookMessage(path.socket, body);
        const bool seen =
            fd >= 0 && runUntil(path.model, [&] { return phase() == QStringLiteral("waitingForApproval"); });
        const qint64 endNs = nowNs();
        if (!seen) {
            if (fd >= 0)
                ::close(fd);
            state.SkipWithError("the panel never showed the request");
            return;
        }
        state.SetIterationTime(double(endNs - startNs) / 1e9);
        const qint64 received = g_receivedNs.load(), published = path.firstPublishedNs.load();
        totalMs.push_back(double(endNs - startNs) / 1e6);
        socketMs.push_back(double(received - startNs) / 1e6);
        storeMs.push_back(double(published - received) / 1e6);
        mainMs.push_back(double(endNs - published) / 1e6);
        // The hook gives up: the request ends, the session no longer waits.
        ::close(fd);
        if (!runUntil(path.model, [&] { return phase() != QStringLiteral("waitingForApproval"); }) ||
            !path.drain()) {
            state.SkipWithError("the request did not end");
            return;
        }
    }
    state.counters["median_ms"] = medianOf(totalMs);
    state.counters["longest_ms"] = totalMs.empty() ? 0.0 : *std::max_element(totalMs.begin(), totalMs.end());
    state.counters["over_100ms"] = countOver(totalMs, 100.0);
    state.counters["socket_median_ms"] = medianOf(socketMs);
    state.counters["store_median_ms"] = medianOf(storeMs);
    state.counters["main_median_ms"] = medianOf(mainMs);
    state.counters["busy"] = double(state.range(0));
}
BENCHMARK(heldRequestToPanelRow)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Claude Code's held permission request as it comes: its PreToolUse hook
// (untimed), then its PermissionRequest hook, each the real python3 hook
// script installed for the benchmark's socket and started through the shell,
// until the session's row waits for approval, while busy processes
// (state.range(0)) load every core. The approval card is made from the same
// publication, in the same turn of the main thread, as the row. Each request
// is a new call (its own tool_use_id and command); after it the hook script is
// killed, as when Claude Code moves on, and the session goes idle (untimed).
//
// Reported, median and longest over the iterations: "request" from the hook
// server taking the message to the row (what the app does with a request),
// "script" from the hook command's start to the row (what the user waits for,
// python's start-up under load included), and each hop: "socket" (the hook
// command's start to the server's thread taking the message), "to_store" (the
// server's thread posting the event to the store's thread running it),
// "store" (the store applying it and publishing) and "to_main" (the
// publication posted to the main thread until the row shows it).
void heldRequestFromHookScript(benchmark::State &state)
{
    const QString python = hooks::HookInstaller().findPython().value_or(QString());
    if (python.isEmpty()) {
        state.SkipWithError("no python3");
        return;
    }
    BusyProcesses busy(int(state.range(0)));
    PanelPath path;
    if (!PanelPath::spinUntil([&] { return path.server->isListening(); })) {
        state.SkipWithError("the hook socket server did not start");
        return;
    }
    QFile source(QStringLiteral(HALCYRA_SOURCE_ROOT "/src/resources/halcyra-state.py"));
    const QString scriptPath = path.dir.filePath(QStringLiteral("halcyra-state.py"));
    QFile script(scriptPath);
    const QString text = source.open(QIODevice::ReadOnly) ? QString::fromUtf8(source.readAll()) : QString();
    const auto templated = hooks::templateHookScript(text, path.socket);
    if (text.isEmpty() || !templated || !script.open(QIODevice::WriteOnly) ||
        script.write(templated->toUtf8()) < 0) {
        state.SkipWithError("the hook script could not be installed");
        return;
    }
    script.close();
    const std::string command = hooks::ClaudeSettings::hookCommand(python, scriptPath).toStdString();
    // As Claude Code starts its hooks: an attended session of this process.
    std::vector<std::string> environment{"PATH=" + qEnvironmentVariable("PATH").toStdString(),
                                         "HOME=" + qEnvironmentVariable("HOME").toStdString(), "CLAUDECODE=1",
                                         "CLAUDE_CODE_ENTRYPOINT=cli",
                                         "CLAUDE_PID=" + std::to_string(::getpid())};

    QJsonObject preToolUse = recordedPayload(QStringLiteral("PreToolUse"));
    QJsonObject request = recordedPayload(QStringLiteral("PermissionRequest"));
    const QString sessionId = request.value(u"session_id").toString();
    preToolUse.insert(QStringLiteral("session_id"), sessionId);
    preToolUse.insert(QStringLiteral("permission_mode"), request.value(u"permission_mode"));
    const auto phase = [&] { return path.phaseOf(sessionId); };
    const auto runHook = [&](const QJsonObject &payload) {
        return startHookCommand(command, environment, payload);
    };
    const auto waitFor = [](pid_t pid) {
        while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    };

    QLoggingCategory::setFilterRules(QString::fromLatin1(HookLogRules) +
                                     QStringLiteral("\nhalcyra.Session.debug=true"));
    std::vector<double> requestMs, scriptMs, socketMs, toStoreMs, storeMs, toMainMs;
    int serial = 0;
    for (auto _ : state) {
        // The call Claude Code is about to ask for: its PreToolUse hook first.
        const QJsonObject input{
            {QStringLiteral("command"), QStringLiteral("rm -rf ./build-cache-%1").arg(++serial)},
            {QStringLiteral("description"), QStringLiteral("Remove a build cache")}};
        preToolUse.insert(QStringLiteral("tool_use_id"),
                          QStringLiteral("toolu_bench%1").arg(serial, 6, 10, QLatin1Char('0')));
        preToolUse.insert(QStringLiteral("tool_input"), input);
        request.insert(QStringLiteral("tool_input"), input);
        g_receivedNs.store(0);
        waitFor(runHook(preToolUse));
        // Taken by the server's thread, then applied by the store.
        if (!PanelPath::spinUntil([] { return g_receivedNs.load() != 0; }) || !path.drain()) {
            state.SkipWithError("the store did not settle");
            break;
        }
        g_receivedNs.store(0);
        g_storeRunNs.store(0);
        path.firstPublishedNs.store(0);
        const qint64 startNs = nowNs();
        const pid_t asking = runHook(request);
        const bool seen = asking > 0 && runUntil(path.model, [&] {
                              return phase() == QStringLiteral("waitingForApproval");
                          });
        const qint64 endNs = nowNs();
        if (asking > 0)
            ::kill(-asking, SIGKILL);
        waitFor(asking);
        if (!seen) {
            state.SkipWithError("the panel never showed the request");
            break;
        }
        state.SetIterationTime(double(endNs - startNs) / 1e9);
        const qint64 received = g_receivedNs.load(), storeRun = g_storeRunNs.load(),
                     published = path.firstPublishedNs.load();
        requestMs.push_back(double(endNs - received) / 1e6);
        scriptMs.push_back(double(endNs - startNs) / 1e6);
        socketMs.push_back(double(received - startNs) / 1e6);
        toStoreMs.push_back(double(storeRun - received) / 1e6);
        storeMs.push_back(double(published - storeRun) / 1e6);
        toMainMs.push_back(double(endNs - published) / 1e6);
        // The hook is gone: the request ends, the session no longer waits.
        if (!runUntil(path.model, [&] { return phase() != QStringLiteral("waitingForApproval"); }) ||
            !path.drain()) {
            state.SkipWithError("the request did not end");
            break;
        }
    }
    QLoggingCategory::setFilterRules(QString::fromLatin1(HookLogRules));
    reportLatencies(state, "request", requestMs);
    reportLatencies(state, "script", scriptMs);
    reportLatencies(state, "socket", socketMs);
    reportLatencies(state, "to_store", toStoreMs);
    reportLatencies(state, "store", storeMs);
    reportLatencies(state, "to_main", toMainMs);
    state.counters["request_over_100ms"] = countOver(requestMs, 100.0);
    state.counters["busy"] = double(state.range(0));
}
BENCHMARK(heldRequestFromHookScript)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor: a thread that reads one message per connection to its end, as
// the hook server does, and writes it back.
void bareUnixSocketEcho(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("echo.sock"));
    sockaddr_un address{};
    hooks::socketio::makeAddress(path, address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        ::close(listener);
        state.SkipWithError("cannot listen on the echo socket");
        return;
    }
    std::thread echo([listener] {
        // Ends when the listener is shut down.
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            (void)hooks::socketio::writeAll(fd, hooks::socketio::readMessage(fd));
            ::close(fd);
        }
    });

    const QByteArray message = recordedSession().stop.body;
    for (auto _ : state) {
        const qint64 startNs = nowNs();
        const int fd = writeHookMessage(path, message);
        QByteArray reply;
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, n);
        const qint64 endNs = nowNs();
        if (fd >= 0)
            ::close(fd);
        if (reply != message) {
            state.SkipWithError("the echo came back different");
            break;
        }
        state.SetIterationTime(double(endNs - startNs) / 1e9);
    }
    ::shutdown(listener, SHUT_RDWR);
    echo.join();
    ::close(listener);
}
BENCHMARK(bareUnixSocketEcho)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Read by the store on its thread for every hook event that carries a pid.
void processTableSnapshot(benchmark::State &state)
{
    qsizetype processes = 0;
    for (auto _ : state) {
        const platform::ProcessSnapshot snapshot = platform::processTable().snapshot();
        processes = snapshot.size();
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = double(processes);
}
BENCHMARK(processTableSnapshot)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Written by the store on its thread, after the publication, when a session's
// tab changed: every iteration here is such a change (another tty).
void focusCacheWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    sessions::SessionFocusCache cache(dir.filePath(QStringLiteral("focus.json")));
    const auto event = model::HookEvent::decode(recordedSession().stop.body);
    const auto focus =
        event ? model::EnrichedFocus::fromHookEvent(*event, QDateTime::currentDateTimeUtc()) : std::nullopt;
    if (!focus) {
        state.SkipWithError("the recorded stop message has no focus");
        return;
    }
    model::EnrichedFocus changing = *focus;
    int tty = 0;
    for (auto _ : state) {
        changing.tty = QStringLiteral("/dev/pts/%1").arg(tty++ % 64);
        cache.set(changing, event->sessionId);
    }
}
BENCHMARK(focusCacheWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // A private home: the store's caches, the transcripts the interrupt
    // watchers look for and the settings all stay out of the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    // No transcript reads after hook events: only the hook path is measured.
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    // The hook server's "Received" line marks when its thread took a message.
    // (Set here, not in QT_LOGGING_RULES, which would outrank a benchmark's own rules.)
    QLoggingCategory::setFilterRules(QString::fromLatin1(HookLogRules));
    g_defaultHandler = qInstallMessageHandler(noteReceived);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
