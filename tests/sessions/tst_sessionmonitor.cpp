// The monitor end to end: the real socket server and hook script feed the
// store on its own thread; answers go back through the socket or into a
// private tmux server's pane.
#include "manualclock.h"
#include "privatetmux.h"
#include "storefixture.h"

#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "sessions/analytics.h"
#include "sessions/sessionmonitor.h"
#include "transcripts/interruptwatcher.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

using namespace halcyra;

namespace {

class RecordingAnalytics final : public sessions::AnalyticsSink
{
public:
    QList<std::pair<QString, QMap<QString, QString>>> sent;
    QMap<QString, QString> context;
    void send(const QString &event, const QMap<QString, QString> &properties) override
    {
        sent.append({event, properties});
    }
    void setContextProperty(const QString &key, const QString &value) override { context.insert(key, value); }
};

QList<QJsonObject> fixture(const QString &name)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/sessions/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    QList<QJsonObject> lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Everything a monitor needs, real except the monitor's own clock.
struct MonitorFixture
{
    QTemporaryDir dir;
    QString socket = dir.filePath(QStringLiteral("h.sock"));
    testing::ManualClock monitorClock;
    sessions::SessionFocusCache focusCache{dir.filePath(QStringLiteral("focus.json"))};
    sessions::SummaryCache summaries{dir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser;
    sessions::SessionStoreThread store{sessions::SessionStoreServices{
        platform::systemClock(), platform::processTable(), focusCache, summaries, parser}};
    hooks::HookActivityTracker tracker;
    std::unique_ptr<hooks::HookSocketServer> server;
    transcripts::InterruptWatcherManager watchers;
    platform::ProcessRunner runner;
    terminal::TmuxPathFinder tmuxPaths{{QStringLiteral("/usr/bin/tmux")}};
    RecordingAnalytics analytics;
    std::unique_ptr<sessions::SessionMonitor> monitor;

    explicit MonitorFixture(QStringList tmuxServerArgs = {})
    {
        qputenv("HALCYRA_SOCKET_PATH", socket.toUtf8());
        server = std::make_unique<hooks::HookSocketServer>(platform::systemClock(), tracker);
        monitor = std::make_unique<sessions::SessionMonitor>(sessions::SessionMonitor::Services{
            store, *server, watchers, monitorClock, runner, platform::processTable(), tmuxPaths, analytics,
            std::move(tmuxServerArgs)});
    }
    ~MonitorFixture() { monitor.reset(); }

    std::optional<model::SessionState> session(const QString &id) const
    {
        for (const auto &s : monitor->instances())
            if (s.sessionId == id)
                return s;
        return std::nullopt;
    }

    // The hook script of the source tree, pointed at this fixture's socket.
    QString hookScript() const
    {
        QFile source(QStringLiteral(HALCYRA_SOURCE_ROOT "/src/resources/halcyra-state.py"));
        if (!source.open(QIODevice::ReadOnly))
            qFatal("no hook script");
        const QString path = dir.filePath(QStringLiteral("halcyra-state.py"));
        QFile target(path);
        if (!target.open(QIODevice::WriteOnly))
            qFatal("cannot write the hook script");
        target.write(source.readAll().replace("__HALCYRA_SOCKET__", socket.toUtf8()));
        return path;
    }
    std::unique_ptr<QProcess> runHook(const QJsonObject &payload) const
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("/usr/bin/python3"), {hookScript()});
        process->write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        process->closeWriteChannel();
        return process;
    }
};

} // namespace

class TestSessionMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::temporaryHome();
        qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    }

    void permissionRequestEndToEnd()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());

        const QList<QJsonObject> flow = fixture(QStringLiteral("permission_flow.jsonl"));
        const QJsonObject pre = flow.at(0).value(QStringLiteral("payload")).toObject();
        const QJsonObject ask = flow.at(1).value(QStringLiteral("payload")).toObject();
        const QString sessionId = pre.value(QStringLiteral("session_id")).toString();
        const QString toolUseId = pre.value(QStringLiteral("tool_use_id")).toString();

        auto preRun = f.runHook(pre);
        QVERIFY(preRun->waitForFinished(20000));
        QCOMPARE(preRun->readAllStandardOutput(), QByteArray());
        QTRY_VERIFY(f.session(sessionId).has_value());
        QTRY_VERIFY(f.watchers.isRegistered(sessionId)); // an active session's transcript is watched
        QCOMPARE(f.analytics.sent.value(0).first, QStringLiteral("app.session_detected"));
        QCOMPARE(f.analytics.context.value(QStringLiteral("session_count")), QStringLiteral("1"));

        auto askRun = f.runHook(ask);
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 1, 20000);
        const model::SessionState waiting = f.monitor->pendingInstances().first();
        QCOMPARE(waiting.sessionId, sessionId);
        QCOMPARE(waiting.phase.kind(), model::SessionPhase::Kind::waitingForApproval);
        QCOMPARE(waiting.phase.permissionContext()->toolUseId, toolUseId); // paired with the PreToolUse
        QCOMPARE(waiting.chatItems.first().toolCall()->status, model::ToolStatus::waitingForApproval);
        QVERIFY(askRun->state() == QProcess::Running); // Claude Code still waits for the user

        f.monitor->approvePermission(sessionId, toolUseId);
        QVERIFY(askRun->waitForFinished(20000));
        const QJsonObject answer = QJsonDocument::fromJson(askRun->readAllStandardOutput()).object();
        QCOMPARE(answer.value(QStringLiteral("hookSpecificOutput"))
                     .toObject()
                     .value(QStringLiteral("decision"))
                     .toObject()
                     .value(QStringLiteral("behavior"))
                     .toString(),
                 QStringLiteral("allow"));

        QTRY_VERIFY(f.monitor->pendingInstances().isEmpty());
        const model::SessionState after = *f.session(sessionId);
        QCOMPARE(after.phase, model::SessionPhase::processing());
        QCOMPARE(after.chatItems.first().toolCall()->status, model::ToolStatus::running);
    }

    void socketFailureReachesTheStore()
    {
        MonitorFixture f;
        model::HookEvent e = testing::toolHook(QStringLiteral("PermissionRequest"),
                                               QStringLiteral("waiting_for_approval"), QStringLiteral("A"));
        f.monitor->receiveHookEvent(e);
        QTRY_COMPARE(f.monitor->pendingInstances().size(), 1);
        f.monitor->receivePermissionFailure(QStringLiteral("s1"), QStringLiteral("A"));
        QTRY_VERIFY(f.monitor->pendingInstances().isEmpty());
        QCOMPARE(f.session(QStringLiteral("s1"))->phase, model::SessionPhase::idle());
    }

    void pendingListKeepsOrderAndWaitingPhases()
    {
        MonitorFixture f;
        const QList<std::pair<QString, QString>> events{
            {QStringLiteral("a-idle"), QStringLiteral("unknown")},
            {QStringLiteral("b-processing"), QStringLiteral("processing")},
            {QStringLiteral("c-approval"), QStringLiteral("waiting_for_approval")},
            {QStringLiteral("d-input"), QStringLiteral("waiting_for_input")},
            {QStringLiteral("e-compacting"), QStringLiteral("compacting")}};
        for (const auto &[id, status] : events) {
            model::HookEvent e = testing::toolHook(status == QStringLiteral("waiting_for_approval")
                                                       ? QStringLiteral("PermissionRequest")
                                                       : QStringLiteral("Notification"),
                                                   status, QStringLiteral("t-") + id, QStringLiteral("Bash"), id);
            f.monitor->receiveHookEvent(e);
        }
        QTRY_COMPARE(f.monitor->instances().size(), 5);
        QStringList pending;
        for (const auto &s : f.monitor->pendingInstances())
            pending.append(s.sessionId);
        QCOMPARE(pending, (QStringList{QStringLiteral("c-approval"), QStringLiteral("d-input")}));
    }

    void answerIsTypedIntoTheSessionsPane()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        const QString paneId = tmux.newSession(QStringLiteral("w"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        const QString tty = tmux.paneFormat(paneId, QStringLiteral("#{pane_tty}"));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();

        MonitorFixture f(tmux.serverArgs());
        QSignalSpy failures(f.monitor.get(), &sessions::SessionMonitor::inputRequestSendFailed);
        model::HookEvent e = testing::toolHook(QStringLiteral("PermissionRequest"),
                                               QStringLiteral("waiting_for_approval"), QStringLiteral("Q"),
                                               QStringLiteral("AskUserQuestion"));
        e.pid = pid;
        e.tty = tty;
        f.monitor->receiveHookEvent(e);
        model::HookEvent ttyless = e;
        ttyless.sessionId = QStringLiteral("no-tty");
        ttyless.pid.reset();
        ttyless.tty.reset();
        f.monitor->receiveHookEvent(ttyless);
        QTRY_COMPARE(f.monitor->pendingInstances().size(), 2);

        f.monitor->respondToInputRequest(QStringLiteral("s1"), QStringLiteral("Q"), QStringLiteral("2 -R $(x)"));
        f.monitor->respondToInputRequest(QStringLiteral("no-tty"), QStringLiteral("Q"), QStringLiteral("1"));
        QTRY_VERIFY(f.monitor->pendingInstances().isEmpty());
        QCOMPARE(readFile(out), QString()); // nothing before the typing delay
        f.monitorClock.advance(sessions::SessionMonitor::TypingDelay);
        QTRY_COMPARE(readFile(out), QStringLiteral("2 -R $(x)\n"));
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("no-tty"));

        // The pane is replaced: the next answer is not typed anywhere.
        tmux.tmux({QStringLiteral("kill-pane"), QStringLiteral("-t"), paneId});
        const QString out2 = dir.filePath(QStringLiteral("typed2"));
        tmux.newSession(QStringLiteral("x"), QStringLiteral("cat > '") + out2 + QLatin1Char('\''));
        QTRY_VERIFY(!platform::processSnapshot().contains(pid));
        f.monitor->respondToInputRequest(QStringLiteral("s1"), QStringLiteral("Q"), QStringLiteral("3"));
        f.monitorClock.advance(sessions::SessionMonitor::TypingDelay);
        QTRY_COMPARE(failures.size(), 2);
        QCOMPARE(readFile(out2), QString());
    }
};

QTEST_GUILESS_MAIN(TestSessionMonitor)
#include "tst_sessionmonitor.moc"
