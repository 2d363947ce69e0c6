// The store's intake: hook events, publication order, interrupts, subagent
// events, discovery and end, tab titles.
#include "livestore.h"
#include "randomruns.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace halcyra;
using namespace Qt::StringLiterals;
using model::SessionPhase;
using model::ToolStatus;
using testing::hook;
using testing::StoreFixture;
using testing::toolHook;

namespace {

QSet<QString> idsOf(const sessions::SessionList &list)
{
    QSet<QString> ids;
    for (const model::SessionState &s : list)
        ids.insert(s.sessionId);
    return ids;
}

// Whether `p` names every session that differs from `older`: the others are
// the same in both lists.
bool coversEveryChange(const sessions::SessionList &older, const sessions::SessionPublication &p)
{
    // Receivers patch rows in place when the changes say places are kept.
    if (p.changes.keepsPlaces()) {
        for (qsizetype i = 0; i < older.size(); ++i) {
            if (older.size() != p.sessions.size() || older.at(i).sessionId != p.sessions.at(i).sessionId) {
                qWarning() << "Places moved while the changes keep them, at" << i;
                return false;
            }
        }
    }
    const QSet<QString> named = p.changes.ids();
    for (const model::SessionState &s : older) {
        if (named.contains(s.sessionId))
            continue;
        const model::SessionState *now = p.find(s.sessionId);
        if (!now || !(*now == s)) {
            qWarning() << "Unnamed change of" << s.sessionId;
            return false;
        }
    }
    for (const model::SessionState &s : p.sessions) {
        if (!named.contains(s.sessionId) && !idsOf(older).contains(s.sessionId)) {
            qWarning() << "Unnamed arrival of" << s.sessionId;
            return false;
        }
    }
    return true;
}

} // namespace

class TestSessionStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::temporaryHome();
        qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1"); // transcript syncs have their own test
    }

    void firstEventCreatesAndPublishesOnce()
    {
        StoreFixture f;
        f.processes.add(300, 1, QStringLiteral("/usr/bin/kitty"));
        f.processes.add(400, 300, QStringLiteral("-bash"), QStringLiteral("pts/4"));
        f.processes.add(500, 400,
                        QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"),
                        QStringLiteral("pts/4"));
        model::HookEvent e = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        e.pid = 500;
        e.tty = QStringLiteral("/dev/pts/4");
        f.store.process(model::events::HookReceived{e});

        QCOMPARE(f.publications.size(), 1);
        QCOMPARE(f.publications.first().size(), 1);
        QCOMPARE(f.processes.snapshots, 1);      // the terminal and tmux answers come from one read
        QCOMPARE(f.processes.wholeSnapshots, 0); // of the process and its ancestors only
        QCOMPARE(f.detections, (QList<std::pair<QString, int>>{{QStringLiteral("kitty"), 1}}));
        const model::SessionState s = f.state();
        QCOMPARE(s.projectName, QStringLiteral("s1"));
        QCOMPARE(s.tty, std::optional(QStringLiteral("pts/4")));
        QCOMPARE(s.phase, SessionPhase::processing());
        QVERIFY(s.enrichedFocus);
        QCOMPARE(s.enrichedFocus->tty, QStringLiteral("/dev/pts/4"));
        f.clock.advance(sessions::SessionStore::FocusWriteDelay);
        QCOMPARE(sessions::SessionFocusCache(f.stateDir.filePath(QStringLiteral("session-focus-cache.json")))
                     .get(QStringLiteral("s1")),
                 std::optional<model::EnrichedFocus>(s.enrichedFocus));

        // Later events for the same session report nothing new.
        f.store.process(
            model::events::HookReceived{hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))});
        QCOMPARE(f.detections.size(), 1);
    }

    void eventWithoutPidKeepsTheLastOne()
    {
        StoreFixture f;
        f.processes.add(700, 600, QStringLiteral("claude"));
        f.processes.add(600, 1, QStringLiteral("tmux new -s w"));
        model::HookEvent e = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        e.pid = 700;
        f.store.process(model::events::HookReceived{e});
        QVERIFY(f.state().isInTmux);
        const int snapshots = f.processes.snapshots;

        f.store.process(model::events::HookReceived{
            hook(QStringLiteral("Notification"), QStringLiteral("waiting_for_input"))});
        QCOMPARE(f.state().pid, std::optional<qint64>(700));
        QVERIFY(f.state().isInTmux);
        QCOMPARE(f.processes.snapshots, snapshots); // no pid, no process-table read

        model::HookEvent bad = hook(QStringLiteral("Notification"), QStringLiteral("waiting_for_input"));
        bad.pid = 0;
        f.store.process(model::events::HookReceived{bad});
        QCOMPARE(f.state().pid, std::optional<qint64>(700));
        QCOMPARE(f.processes.snapshots, snapshots);
    }

    // The tmux server a session's environment named, refused (not a socket
    // of this user's own): the session keeps why, for its card, and the log
    // says so once for the session, not at each event; another socket
    // refused is told anew, and one taken clears it.
    void refusedTmuxSocketIsLoggedOnce_data()
    {
        QTest::addColumn<QString>("kind"); // what the named path is
        QTest::addColumn<QString>("why");  // how the refusal ends; empty: taken
        QTest::newRow("a regular file") << u"file"_s << u" is not a socket"_s;
        QTest::newRow("a link to a socket") << u"link"_s << u" is a symbolic link"_s;
        QTest::newRow("nothing there")
            << u"missing"_s << u" cannot be looked at: No such file or directory"_s;
        QTest::newRow("a socket of this user's") << u"socket"_s << QString();
    }
    void refusedTmuxSocketIsLoggedOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString socket = dir.filePath(u"sock"_s);
        QLocalServer listening;
        QVERIFY(listening.listen(socket));
        QString named = dir.filePath(kind);
        if (kind == u"file")
            QVERIFY(QFile(named).open(QIODevice::WriteOnly));
        else if (kind == u"link")
            QVERIFY(QFile::link(socket, named));
        else if (kind == u"socket")
            named = socket;

        static QStringList told;
        told.clear();
        const QtMessageHandler before =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
                if (message.contains(u"is not used"_s))
                    told << message;
            });
        auto restore = qScopeGuard([&] { qInstallMessageHandler(before); });
        StoreFixture f;
        f.processes.add(700, 1, u"claude"_s);
        const auto event = [&](const QString &socketPath) {
            model::HookEvent e = hook(u"UserPromptSubmit"_s, u"processing"_s);
            e.pid = 700;
            e.tmux = socketPath + u",4242,0"_s;
            f.store.process(model::events::HookReceived{e});
        };
        event(named);
        event(named);
        QCOMPARE(f.state().tmuxSocket, std::optional(named));
        QCOMPARE(f.state().tmuxSocketRefusal, why.isEmpty() ? QString() : u"its socket "_s + named + why);
        QCOMPARE(told.size(), why.isEmpty() ? 0 : 1);
        if (!why.isEmpty()) {
            QVERIFY2(told.first().contains(f.state().tmuxSocketRefusal), qPrintable(told.first()));
            // Another socket refused is told; the socket taken clears it.
            event(dir.filePath(u"elsewhere"_s));
            QCOMPARE(told.size(), 2);
            event(socket);
            QCOMPARE(f.state().tmuxSocketRefusal, QString());
            QCOMPARE(told.size(), 2);
        }
    }

    void processTableReadOnlyWhenTheProcessChanges()
    {
        StoreFixture f;
        f.processes.add(600, 1, QStringLiteral("tmux new -s w"));
        f.processes.add(700, 600, QStringLiteral("claude"), QStringLiteral("pts/1"));
        f.processes.add(710, 1, QStringLiteral("claude"), QStringLiteral("pts/2"));
        struct Step
        {
            std::optional<qint64> pid;
            std::optional<QString> tty;
            int snapshots; // taken so far
            bool inTmux;
        };
        const QList<Step> steps{
            {700, QStringLiteral("/dev/pts/1"), 1, true}, // new session
            {700, QStringLiteral("/dev/pts/1"), 1, true},
            {700, std::nullopt, 1, true}, // the tty stays the last one
            {std::nullopt, std::nullopt, 1, true},
            {710, QStringLiteral("pts/1"), 2, false}, // another process
            {710, QStringLiteral("pts/2"), 3, false}, // another terminal
            {710, QStringLiteral("/dev/pts/2"), 3, false},
            {700, QStringLiteral("pts/2"), 4, true},
        };
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps.at(i);
            model::HookEvent e = hook(QStringLiteral("Notification"), QStringLiteral("waiting_for_input"));
            e.pid = step.pid;
            e.tty = step.tty;
            f.store.process(model::events::HookReceived{e});
            const QByteArray where = "step " + QByteArray::number(i);
            QVERIFY2(f.processes.snapshots == step.snapshots, where);
            QVERIFY2(f.state().isInTmux == step.inTmux, where);
        }

        // A session that ended and comes back is new again.
        f.store.process(
            model::events::HookReceived{hook(QStringLiteral("SessionEnd"), QStringLiteral("ended"))});
        model::HookEvent again = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        again.pid = 700;
        again.tty = QStringLiteral("pts/2");
        f.store.process(model::events::HookReceived{again});
        QCOMPARE(f.processes.snapshots, 5);
        QVERIFY(f.state().isInTmux);
    }

    void oneHookEventOnePublication_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<model::HookEvent>("event");
        model::HookEvent withTerminal =
            hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        withTerminal.pid = 700;
        withTerminal.tty = QStringLiteral("pts/1");
        QTest::newRow("new session") << false << withTerminal;
        QTest::newRow("known session") << true << withTerminal;
        QTest::newRow("tool start") << true
                                    << toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"),
                                                QStringLiteral("A"));
        QTest::newRow("permission request")
            << true
            << toolHook(QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"),
                        QStringLiteral("A"));
    }
    void oneHookEventOnePublication()
    {
        QFETCH(bool, known);
        QFETCH(model::HookEvent, event);
        StoreFixture f;
        f.processes.add(700, 1, QStringLiteral("claude"), QStringLiteral("pts/1"));
        if (known) {
            f.store.process(model::events::HookReceived{
                toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("A"))});
            f.clock.advance(std::chrono::seconds(1));
        }
        f.publications.clear();
        f.store.process(model::events::HookReceived{event});
        QCOMPARE(f.publications.size(), 1);
        QCOMPARE(f.publications.first(), f.store.sortedSessions()); // published once the event was applied
    }

    // The focus cache's file is written behind the changes: once a second
    // at most, however many sessions arrive, only when a tab changed, and
    // what is left at quit.
    void focusCacheWrittenBehindOnlyWhenATabChanges()
    {
        using namespace std::chrono_literals;
        constexpr auto delay = sessions::SessionStore::FocusWriteDelay;
        StoreFixture f;
        const QString path = f.stateDir.filePath(QStringLiteral("session-focus-cache.json"));
        const auto cached = [&](const QString &id) { return sessions::SessionFocusCache(path).get(id); };
        model::HookEvent e = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        e.pid = 700;
        e.tty = QStringLiteral("pts/1");
        e.kittyWindowId = QStringLiteral("3");
        f.store.process(model::events::HookReceived{e});
        QVERIFY(f.state().enrichedFocus);
        QVERIFY(!QFile::exists(path)); // behind the change
        f.clock.advance(delay - 1ms);
        QVERIFY(!QFile::exists(path));
        f.clock.advance(1ms);
        QCOMPARE(cached(QStringLiteral("s1"))->kittyWindowId, e.kittyWindowId);
        QCOMPARE(f.focusCache.writes(), 1);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("untouched"); // any rewrite replaces this
        }

        f.clock.advance(5s); // a new record, made later, of the same tab
        e.setName(QStringLiteral("Stop"));
        e.status = QStringLiteral("waiting_for_input");
        f.store.process(model::events::HookReceived{e});
        QCOMPARE(f.state().enrichedFocus->enrichedAt, f.clock.now());
        f.clock.advance(5s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        file.close();

        // Fifty sessions arriving within the second: one write with them all.
        for (int i = 2; i <= 50; ++i) {
            model::HookEvent other = e;
            other.sessionId = QStringLiteral("s%1").arg(i);
            other.pid = 700 + i;
            other.tty = QStringLiteral("pts/%1").arg(i);
            other.kittyWindowId = QString::number(i);
            f.store.process(model::events::HookReceived{other});
            f.clock.advance(10ms);
        }
        f.clock.advance(delay - 491ms);
        QCOMPARE(f.focusCache.writes(), 1);
        f.clock.advance(1ms);
        QCOMPARE(f.focusCache.writes(), 2);
        QCOMPARE(cached(QStringLiteral("s50"))->kittyWindowId, QStringLiteral("50"));

        e.kittyWindowId = QStringLiteral("4"); // moved to another window
        f.store.process(model::events::HookReceived{e});
        f.clock.advance(delay);
        QCOMPARE(cached(QStringLiteral("s1"))->kittyWindowId, e.kittyWindowId);

        e.status = QStringLiteral("ended");
        f.store.process(model::events::HookReceived{e});
        f.clock.advance(delay);
        QCOMPARE(cached(QStringLiteral("s1")), std::nullopt);
        QCOMPARE(f.focusCache.writes(), 4);
    }

    void focusCacheWrittenAtQuit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session-focus-cache.json"));
        {
            testing::ManualClock clock;
            testing::FakeProcessTable processes;
            sessions::SessionFocusCache focusCache(path);
            sessions::SummaryCache summaries(dir.filePath(QStringLiteral("summaries")));
            transcripts::ConversationParser parser(clock);
            sessions::SessionStoreThread store({clock, processes, focusCache, summaries, parser});
            model::HookEvent e = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
            e.pid = 700;
            e.tty = QStringLiteral("pts/1");
            e.kittyWindowId = QStringLiteral("3");
            store.post(model::events::HookReceived{e});
            QTRY_VERIFY_WITH_TIMEOUT(focusCache.get(QStringLiteral("s1")).has_value(), 20000);
            QVERIFY(!QFile::exists(path));
        } // quit before the write was due
        QCOMPARE(sessions::SessionFocusCache(path).get(QStringLiteral("s1"))->kittyWindowId,
                 QStringLiteral("3"));
    }

    void toolTracking()
    {
        StoreFixture f;
        model::HookEvent pre =
            toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("A"));
        pre.toolInput =
            model::AnyCodableMap{{QStringLiteral("command"), model::AnyCodable(QStringLiteral("ls"))},
                                 {QStringLiteral("limit"), model::AnyCodable(5)},
                                 {QStringLiteral("force"), model::AnyCodable(false)},
                                 {QStringLiteral("nested"), model::AnyCodable(QJsonObject{})}};
        f.store.process(model::events::HookReceived{pre});
        f.store.process(model::events::HookReceived{pre});
        QCOMPARE(f.state().chatItems.size(), 1);
        const model::ToolCallItem call = *f.item(QStringLiteral("A"))->toolCall();
        QCOMPARE(call.status, ToolStatus::running);
        QCOMPARE(call.input, (model::StringMap{{QStringLiteral("command"), QStringLiteral("ls")},
                                               {QStringLiteral("limit"), QStringLiteral("5")},
                                               {QStringLiteral("force"), QStringLiteral("false")}}));

        f.store.process(model::events::HookReceived{toolHook(QStringLiteral("PermissionRequest"),
                                                             QStringLiteral("waiting_for_approval"),
                                                             QStringLiteral("A"))});
        QCOMPARE(f.status(QStringLiteral("A")), std::optional(ToolStatus::waitingForApproval));
        QCOMPARE(f.state().phase.permissionContext()->toolUseId, QStringLiteral("A"));

        // A refused transition leaves the phase and applies the rest.
        f.store.process(
            model::events::HookReceived{hook(QStringLiteral("PreCompact"), QStringLiteral("compacting"))});
        QCOMPARE(f.state().phase.kind(), SessionPhase::Kind::waitingForApproval);

        // The recent tools: the chat's calls that ran, the newest three.
        for (const QString &id :
             {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}) {
            if (id != u"A")
                f.store.process(model::events::HookReceived{
                    toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), id)});
            f.store.process(model::events::HookReceived{
                toolHook(QStringLiteral("PostToolUse"), QStringLiteral("processing"), id)});
        }
        QCOMPARE(f.status(QStringLiteral("A")), std::optional(ToolStatus::success));
        QCOMPARE(f.state().conversationInfo->recentTools.size(), 3);
        // A call the chat does not show (a subagent's) is none of them.
        f.store.process(model::events::HookReceived{
            toolHook(QStringLiteral("PostToolUse"), QStringLiteral("processing"), QStringLiteral("E"))});
        QCOMPARE(f.state().conversationInfo->recentTools.size(), 3);
        QCOMPARE(f.state().chatItems.size(), 4); // PostToolUse never adds items
    }

    // Claude Code 2.1 calls its subagent tool "Agent", earlier versions "Task".
    void subagentToolsGetNoItems_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("Task") << QStringLiteral("Task");
        QTest::newRow("Agent") << QStringLiteral("Agent");
    }
    void subagentToolsGetNoItems()
    {
        QFETCH(QString, tool);
        StoreFixture f;
        model::HookEvent task =
            toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("T"), tool);
        task.toolInput = model::AnyCodableMap{
            {QStringLiteral("description"), model::AnyCodable(QStringLiteral("Find it"))}};
        f.store.process(model::events::HookReceived{task});
        f.store.process(model::events::HookReceived{
            toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("X"))});
        QCOMPARE(f.state().chatItems.size(), 1);
        QVERIFY(f.state().toolTracker.seenIds.contains(QStringLiteral("X")));
        QCOMPARE(f.state().subagentState.activeTasks.value(QStringLiteral("T")).description,
                 std::optional(QStringLiteral("Find it")));

        f.store.process(model::events::SubagentToolExecuted{
            QStringLiteral("s1"),
            {QStringLiteral("X"), QStringLiteral("Read"), {}, ToolStatus::running, f.clock.now()}});
        f.store.process(model::events::SubagentToolCompleted{QStringLiteral("s1"), QStringLiteral("X"),
                                                             ToolStatus::success});
        QCOMPARE(f.state().subagentState.activeTasks.value(QStringLiteral("T")).subagentTools.value(0).status,
                 ToolStatus::success);

        f.store.process(
            model::events::HookReceived{hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))});
        QVERIFY(f.state().subagentState.activeTasks.isEmpty());
    }

    void endedStatusRemoves()
    {
        StoreFixture f;
        f.store.process(model::events::HookReceived{
            hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
        f.publications.clear();
        f.store.process(
            model::events::HookReceived{hook(QStringLiteral("SessionEnd"), QStringLiteral("ended"))});
        QCOMPARE(f.publications.size(), 1);
        QVERIFY(f.publications.last().isEmpty());

        // Unknown and ended at once: reported as detected, then gone.
        f.store.process(model::events::HookReceived{
            hook(QStringLiteral("SessionEnd"), QStringLiteral("ended"), QStringLiteral("s2"))});
        QCOMPARE(f.detections.size(), 2);
        QVERIFY(!f.store.session(QStringLiteral("s2")));
    }

    void publicationOrder()
    {
        StoreFixture f;
        const QStringList names{QStringLiteral("beta"),           QStringLiteral("Alpha"),
                                QStringLiteral("alpha"),          QStringLiteral("Zeta"),
                                QStringLiteral("e\u0301t\u00e9"), QStringLiteral("\U0001F680 launch"),
                                QStringLiteral("\uFF21pi")};
        for (const QString &name : names)
            f.store.putSession(
                model::SessionState::create(name, QStringLiteral("/p/") + name, f.clock.now()));
        f.store.publishState();
        QStringList order;
        for (const auto &s : f.publications.last())
            order.append(s.projectName);
        QCOMPARE(order, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zeta"), QStringLiteral("alpha"),
                                     QStringLiteral("beta"), QStringLiteral("e\u0301t\u00e9"),
                                     QStringLiteral("\uFF21pi"), QStringLiteral("\U0001F680 launch")}));
    }

    // Each publication copies in only the sessions an event touched and names
    // them: after every step of a random run the list equals one sorted
    // afresh, the named ids are exactly what came, went and was touched, and
    // a receiver that missed publications still learns every change.
    void publicationMatchesAFullRebuild_data() { halcyra::testing::addSeedRows(4); }
    void publicationMatchesAFullRebuild()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        StoreFixture f;
        // Few projects, so that sessions share a name and are ordered by id.
        const QStringList projects{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha"),
                                   QStringLiteral("e\u0301t\u00e9")};
        QObject receiver;
        sessions::SessionList held; // what a slow receiver holds
        int deliveries = 0;
        testing::ManualClock frames; // the mailbox's pacing
        const auto mailbox = sessions::PublicationMailbox::create(
            &receiver,
            [&held, &deliveries](const sessions::SessionPublication &p) {
                QCOMPARE(p.changes.everything, deliveries++ == 0);
                if (!p.changes.everything)
                    QVERIFY(coversEveryChange(held, p));
                held = p.sessions;
            },
            frames);
        sessions::SessionPublication first = f.store.publication();
        first.changes.everything = true; // as a new subscriber's first list
        QVERIFY(mailbox->post(first));

        int nextTool = 0;
        for (int step = 0; step < 400; ++step) {
            const QString id = QStringLiteral("s%1").arg(random.bounded(12));
            const QString cwd = QStringLiteral("/p/") + projects.at(int(random.bounded(projects.size())));
            const auto event = [&](const char *name, const char *status) {
                model::HookEvent e = hook(QString::fromLatin1(name), QString::fromLatin1(status), id);
                e.cwd = cwd;
                return e;
            };
            const sessions::SessionList before = f.store.publication().sessions;
            f.publications.clear(); // only `before` and the receiver hold lists
            QString named = id;     // the session the step's event names
            switch (random.bounded(9)) {
            case 0:
                f.store.process(model::events::HookReceived{event("UserPromptSubmit", "processing")});
                break;
            case 1: {
                model::HookEvent e = event("PermissionRequest", "waiting_for_approval");
                e.tool = QStringLiteral("Bash");
                e.toolUseId = QStringLiteral("t%1").arg(nextTool++);
                f.store.process(model::events::HookReceived{e});
                break;
            }
            case 2:
                if (const auto s = f.store.session(id); s && s->phase.permissionContext())
                    f.store.process(
                        model::events::PermissionApproved{id, s->phase.permissionContext()->toolUseId});
                else
                    f.store.process(model::events::PermissionApproved{id, QStringLiteral("none")});
                break;
            case 3:
                f.store.process(model::events::HookReceived{event("Stop", "waiting_for_input")});
                break;
            case 4:
                f.store.process(model::events::HookReceived{event("SessionEnd", "ended")});
                break;
            case 5:
                f.store.process(model::events::SessionDiscovered{id, cwd, std::nullopt});
                break;
            case 6:
                f.store.updateRuntimeTabTitle(id, QStringLiteral("Tab %1").arg(step));
                break;
            case 7: // put back as built elsewhere (a restore), maybe under another project
                f.store.putSession(model::SessionState::create(id, cwd, f.clock.now()));
                f.store.publishState();
                break;
            default: // an event for no session
                named = QStringLiteral("unknown");
                f.store.process(model::events::InterruptDetected{named});
                break;
            }
            if (f.publications.isEmpty())
                continue; // nothing changed, nothing published
            const sessions::SessionPublication &p = f.store.publication();
            QCOMPARE(p.sessions, f.store.sortedSessions());
            QCOMPARE(p.places->size(), p.sessions.size());
            for (qsizetype i = 0; i < p.sessions.size(); ++i)
                QCOMPARE(p.places->value(p.sessions.at(i).sessionId, -1), i);
            QVERIFY(!p.changes.everything);
            const QSet<QString> oldIds = idsOf(before), newIds = idsOf(p.sessions);
            QCOMPARE(p.changes.added, newIds - oldIds);
            QCOMPARE(p.changes.removed, oldIds - newIds);
            // The touched session, when it was there before and after.
            const QSet<QString> touched =
                oldIds.contains(named) && newIds.contains(named) ? QSet{named} : QSet<QString>{};
            QCOMPARE(p.changes.changed, touched);
            QVERIFY(coversEveryChange(before, p));

            QVERIFY(mailbox->post(p));
            // The receiver is busy most of the time; when it is not, it takes
            // the list before a frame, or its thread comes round to it (at
            // once or at the frame's end, as time went on meanwhile).
            switch (random.bounded(8)) {
            case 0:
                mailbox->deliver();
                break;
            case 1:
                QCoreApplication::sendPostedEvents(&receiver);
                break;
            case 2:
                frames.advance(std::chrono::milliseconds(random.bounded(20)));
                break;
            }
        }
        QCoreApplication::sendPostedEvents(&receiver);
        frames.advance(sessions::PublicationMailbox::FrameInterval);
        QCOMPARE(held, f.store.sortedSessions());
        QVERIFY(deliveries > 10);
    }

    // A receiver whose thread is busy gets the newest list once, not one list
    // per publication it missed; a receiver that is gone gets nothing.
    void publicationsToABusyThreadAreCoalesced()
    {
        testing::LiveStore live;
        auto receiver = std::make_unique<QObject>();
        QList<sessions::SessionList> received;
        live.store.subscribe(receiver.get(),
                             [&received](const sessions::SessionPublication &p) { received << p.sessions; });
        for (int i = 0; i < 50; ++i)
            live.store.post(model::events::HookReceived{hook(QStringLiteral("UserPromptSubmit"),
                                                             QStringLiteral("processing"),
                                                             QStringLiteral("s%1").arg(i))});
        QCOMPARE(live.ids().size(), 50); // all applied and published
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().size(), 50);

        live.store.post(
            model::events::HookReceived{hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))});
        QTRY_COMPARE(received.size(), 2); // at once, or at the end of the first list's frame

        receiver.reset();
        live.store.post(
            model::events::HookReceived{hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))});
        live.ids();
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 2);
    }

    // A receiver may take the waiting list before its queued delivery comes
    // round (the panel does, before a frame): it gets it once, the newest.
    void waitingPublicationTakenEarly()
    {
        testing::LiveStore live;
        QObject receiver;
        QList<sessions::SessionList> received;
        const auto mailbox = live.store.subscribe(
            &receiver, [&received](const sessions::SessionPublication &p) { received << p.sessions; });
        live.ids();
        QCoreApplication::processEvents();
        received.clear();
        mailbox->deliver();
        QVERIFY(received.isEmpty()); // nothing waits

        for (const char *id : {"a", "b"})
            live.store.post(model::events::HookReceived{hook(
                QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"), QString::fromLatin1(id))});
        live.ids();
        mailbox->deliver();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 1);
    }

    // Publications reach the receiver at most once a frame: the first after
    // a quiet spell as soon as its thread comes round to it, those that
    // follow within the frame interval together at its end, as one list, the
    // newest, naming every change since the list the receiver holds.
    void publicationsArePacedToFrames()
    {
        using namespace std::chrono_literals;
        constexpr auto interval = sessions::PublicationMailbox::FrameInterval;
        StoreFixture f;
        testing::ManualClock frames; // moves only when said: no time passes by itself
        auto receiver = std::make_unique<QObject>();
        QList<sessions::SessionPublication> received;
        const auto mailbox = sessions::PublicationMailbox::create(
            receiver.get(), [&received](const sessions::SessionPublication &p) { received << p; }, frames);
        const auto process = [&](const char *name, const char *status, const char *id) {
            f.store.process(model::events::HookReceived{
                hook(QString::fromLatin1(name), QString::fromLatin1(status), QString::fromLatin1(id))});
            return mailbox->post(f.store.publication());
        };
        const auto handled = [&] { QCoreApplication::sendPostedEvents(receiver.get()); };

        // The first list after a quiet spell: at once.
        QVERIFY(process("UserPromptSubmit", "processing", "s0"));
        handled();
        QCOMPARE(received.size(), 1);
        const sessions::SessionList held = received.last().sessions;

        // A burst within the frame: none goes over until the frame ends,
        // then one list with the final state and the union of the changes.
        QVERIFY(process("UserPromptSubmit", "processing", "s1"));
        handled();
        QVERIFY(process("Stop", "waiting_for_input", "s0"));
        handled();
        QVERIFY(process("UserPromptSubmit", "processing", "s2"));
        QVERIFY(process("Stop", "waiting_for_input", "s1"));
        handled();
        frames.advance(interval - 1ms);
        handled();
        QCOMPARE(received.size(), 1);
        frames.advance(1ms);
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.last().sessions, f.store.sortedSessions());
        QCOMPARE(received.last().changes.changed, QSet<QString>{u"s0"_s});
        QCOMPARE(received.last().changes.added, (QSet<QString>{u"s1"_s, u"s2"_s}));
        QVERIFY(coversEveryChange(held, received.last()));
        QCOMPARE(received.last().sessions.at(1).phase.kind(), model::SessionPhase::Kind::waitingForInput);

        // A lone list after a frame without any: at once.
        frames.advance(interval);
        QVERIFY(process("Stop", "waiting_for_input", "s2"));
        handled();
        QCOMPARE(received.size(), 3);
        QCOMPARE(received.last().changes.changed, QSet<QString>{u"s2"_s});

        // Taken before a frame while it waited: once, and the frame's end
        // finds nothing; the next list is paced from that delivery.
        QVERIFY(process("UserPromptSubmit", "processing", "s2"));
        handled();
        frames.advance(interval / 2);
        mailbox->deliver();
        QCOMPARE(received.size(), 4);
        QCOMPARE(received.last().sessions, f.store.sortedSessions());
        QVERIFY(process("Stop", "waiting_for_input", "s2"));
        handled();
        frames.advance(interval - 1ms);
        QCOMPARE(received.size(), 4);
        frames.advance(1ms);
        QCOMPARE(received.size(), 5);
        QCOMPARE(received.last().sessions, f.store.sortedSessions());

        // A receiver that goes while a list waits for the frame's end gets
        // nothing, then or later.
        QVERIFY(process("UserPromptSubmit", "processing", "s0"));
        handled();
        receiver.reset();
        frames.advance(interval);
        QCOMPARE(received.size(), 5);
        QVERIFY(!process("Stop", "waiting_for_input", "s0"));
        QCOMPARE(frames.pendingCount(), 0);
    }

    // Sorting by project name normalises it: a hostile name of millions of
    // combining marks must cost time linear in its length, not its square.
    void hugeCombiningNameIsSortedQuickly()
    {
        StoreFixture f;
        QString cwd = QStringLiteral("/home/u/x");
        const char16_t marks[] = {u'\u0301', u'\u0316', u'\u0334', u'\u0345', u'\u031B'}; // five classes
        cwd.reserve(4 << 20);
        for (int i = 0; cwd.size() < (4 << 20) / 2; ++i)
            cwd += QChar(marks[(i * 7) % 5]);
        model::HookEvent e = hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
        e.cwd = cwd;
        QElapsedTimer timer;
        timer.start();
        f.store.process(model::events::HookReceived{e});
        f.store.putSession(
            model::SessionState::create(QStringLiteral("s2"), QStringLiteral("/home/u/a"), f.clock.now()));
        f.store.publishState();
        // A hang guard, far above the milliseconds this takes: the quadratic
        // form took minutes.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(f.publications.last().size(), 2);
        QCOMPARE(f.publications.last().first().sessionId, QStringLiteral("s2")); // "a" before "x…"
    }

    void interrupt()
    {
        StoreFixture f;
        model::SessionState s =
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p"), f.clock.now());
        s.chatItems = {testing::toolItem(QStringLiteral("A"), ToolStatus::running, f.clock.now()),
                       testing::toolItem(QStringLiteral("B"), ToolStatus::waitingForApproval, f.clock.now()),
                       testing::toolItem(QStringLiteral("C"), ToolStatus::success, f.clock.now())};
        s.phase = SessionPhase::processing();
        s.subagentState.activeTasks.insert(QStringLiteral("T"), {});
        f.store.putSession(s);
        f.store.process(model::events::InterruptDetected{QStringLiteral("s1")});
        QCOMPARE(f.status(QStringLiteral("A")), std::optional(ToolStatus::interrupted));
        QCOMPARE(f.status(QStringLiteral("B")), std::optional(ToolStatus::waitingForApproval));
        QCOMPARE(f.status(QStringLiteral("C")), std::optional(ToolStatus::success));
        QCOMPARE(f.state().phase, SessionPhase::idle());
        QVERIFY(f.state().subagentState.activeTasks.isEmpty());

        s.phase = SessionPhase::ended();
        f.store.putSession(s);
        f.store.process(model::events::InterruptDetected{QStringLiteral("s1")});
        QCOMPARE(f.state().phase, SessionPhase::ended());
    }

    void discoveryAndEnd()
    {
        StoreFixture f;
        f.processes.add(900, 800, QStringLiteral("claude"));
        f.processes.add(800, 1, QStringLiteral("tmux: server"));
        f.summaries.write(QStringLiteral("s9"), QStringLiteral("Fix the login"));
        f.store.process(model::events::SessionDiscovered{QStringLiteral("s9"),
                                                         QStringLiteral("/Users/demo/api-refactor"), 900});
        const model::SessionState s = f.state(QStringLiteral("s9"));
        QCOMPARE(s.projectName, QStringLiteral("api-refactor"));
        QCOMPARE(s.phase, SessionPhase::idle());
        QVERIFY(s.isInTmux);
        QCOMPARE(f.processes.wholeSnapshots, 0);
        QCOMPARE(s.runtimeTabTitle, std::optional(QStringLiteral("Fix the login")));
        QCOMPARE(f.publications.size(), 1); // the discovery with its loaded history

        // Its first hook event from the same process reads no process table.
        const int snapshots = f.processes.snapshots;
        model::HookEvent e =
            hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"), QStringLiteral("s9"));
        e.pid = 900;
        f.store.process(model::events::HookReceived{e});
        QCOMPARE(f.processes.snapshots, snapshots);

        f.store.process(model::events::SessionDiscovered{QStringLiteral("s9"), QStringLiteral("/elsewhere"),
                                                         std::nullopt});
        QCOMPARE(f.state(QStringLiteral("s9")).cwd, QStringLiteral("/Users/demo/api-refactor"));

        f.store.process(model::events::SessionEnded{QStringLiteral("s9")});
        QVERIFY(!f.store.session(QStringLiteral("s9")));
    }

    void tabTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain") << QStringLiteral("  Refactor auth \n") << true;
        QTest::newRow("default title") << QStringLiteral(" Claude Code\n") << false;
        QTest::newRow("two characters") << QStringLiteral("ab") << false;
        QTest::newRow("three graphemes") << QStringLiteral("e\u0301e\u0301e\u0301") << true;
    }
    void tabTitles()
    {
        QFETCH(QString, title);
        QFETCH(bool, taken);
        StoreFixture f;
        f.store.putSession(
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p"), f.clock.now()));
        f.store.updateRuntimeTabTitle(QStringLiteral("s1"), title);
        QCOMPARE(f.publications.size(), taken ? 1 : 0);
        QCOMPARE(f.summaries.read(QStringLiteral("s1")).has_value(), taken);
        if (taken) {
            QCOMPARE(f.state().runtimeTabTitle, std::optional(title.trimmed()));
            f.store.updateRuntimeTabTitle(QStringLiteral("s1"), title);
            QCOMPARE(f.publications.size(), 1); // unchanged: no publication
        }
    }
};

QTEST_GUILESS_MAIN(TestSessionStore)
#include "tst_sessionstore.moc"
