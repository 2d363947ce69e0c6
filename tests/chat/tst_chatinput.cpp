// The chat's input bar end to end: the screen's send goes through the session
// monitor's typing queue into a pane of a private tmux server, found by the
// session's terminal.
#include "chatfakes.h"
#include "manualclock.h"
#include "privatetmux.h"
#include "recordinganalytics.h"
#include "sessionbuilders.h"
#include "texts.h"

#include "chat/qml/chatscreenhost.h"
#include "chat/qml/chatscreenmodel.h"
#include "chat/qml/sessionchatservices.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionpersistence.h"
#include "sessions/startuprestore.h"
#include "sessions/summarycache.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "transcripts/interruptwatcher.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

using halcyra::testing::readText;

namespace {

// The real monitor and store over a private tmux server whose one pane
// writes what is typed into it to a file. The pane's process stands for
// Claude Code (its command line names "claude-code"). The monitor knows no
// tmux server of its own: text reaches the pane through the session's.
struct Rig
{
    // How the store learned of the session: from a hook event, or from the
    // log of an earlier run (that kept the session's tmux server or not).
    enum class Start { hook, restored, restoredFromOldLog };

    testing::PrivateTmux tmux;
    QTemporaryDir dir;
    QString typed = dir.filePath(u"claude-code-typed"_s);
    QString paneId = tmux.newSession(u"work"_s, u"exec tee '"_s + typed + u"' > /dev/null"_s);
    testing::ManualClock clock;
    sessions::SessionFocusCache focusCache{dir.filePath(u"focus.json"_s)};
    sessions::SummaryCache summaries{dir.filePath(u"summaries"_s)};
    transcripts::ConversationParser parser;
    sessions::SessionStoreThread store{sessions::SessionStoreServices{
        platform::systemClock(), platform::processTable(), focusCache, summaries, parser}};
    hooks::HookActivityTracker tracker;
    transcripts::InterruptWatcherManager watchers; // outlives the server, whose handler posts to it
    hooks::HookSocketServer server{platform::systemClock(), tracker};
    platform::ProcessRunner runner;
    terminal::TmuxPathFinder tmuxPaths;
    testing::RecordingAnalytics analytics;
    sessions::SessionMonitor monitor{sessions::SessionMonitor::Services{store, server, watchers, clock,
                                                                        runner, platform::processTable(),
                                                                        tmuxPaths, analytics, QStringList()}};
    transcripts::ChatHistoryManager histories;
    chat::SessionChatServices services{monitor, histories, store, {}};
    testing::FakeChatNavigation navigation;
    std::unique_ptr<chat::ChatScreenModel> screen;

    // `tmuxProgram`: the program the monitor types with.
    explicit Rig(Start start = Start::hook, const QString &tmuxProgram = u"/usr/bin/tmux"_s)
        : tmuxPaths({tmuxProgram})
    {
        const qint64 pid = tmux.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        if (start == Start::hook) {
            prompt();
        } else {
            const QString wal = dir.filePath(u"sessions.wal"_s);
            {
                sessions::SessionPersistence earlier(wal);
                model::SessionState logged =
                    model::SessionState::create(u"s1"_s, u"/home/u/projects/s1"_s, QDateTime());
                logged.pid = pid;
                if (start == Start::restored)
                    logged.tmuxSocket = tmux.socketPath();
                earlier.persist({logged});
            }
            sessions::SessionPersistence log(wal);
            const auto restored = sessions::restorableSessions(log.replay(), platform::processSnapshot());
            QCOMPARE(restored.size(), 1);
            store.post(model::SessionEvent(restored.first()));
        }
        QTRY_VERIFY(monitor.session(u"s1"_s).has_value());
        screen =
            std::make_unique<chat::ChatScreenModel>(*monitor.session(u"s1"_s), services, navigation, clock);
        screen->appear();
    }
    // A prompt typed in the session's terminal: its hook event names the
    // process, its terminal and its tmux server (Claude Code's TMUX).
    void prompt()
    {
        model::HookEvent e = testing::hook(u"UserPromptSubmit"_s, u"processing"_s);
        e.pid = tmux.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        e.tty = tmux.paneFormat(paneId, u"#{pane_tty}"_s);
        e.tmux = tmux.socketPath() + u",1,0"_s;
        monitor.receiveHookEvent(e);
    }
    void send(const QString &text)
    {
        screen->setInputText(text);
        screen->sendMessage();
    }
};

} // namespace

class TestChatInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(u"/usr/bin/tmux"_s))
            QSKIP_ABSENT("tmux is not installed");
    }

    void linesArriveWholeLiteralAndInOrder()
    {
        Rig rig;
        QVERIFY(rig.screen->canSend());
        rig.send(u"  hi  "_s);
        QCOMPARE(rig.screen->inputText(), QString());
        // Sent at once, before the first is typed: each arrives whole, in order.
        rig.send(u"echo $(id) \"double\" 'single' `x` Enter"_s);
        rig.send(u"-R ; C-c"_s);
        QTRY_COMPARE(readText(rig.typed), u"hi\necho $(id) \"double\" 'single' `x` Enter\n-R ; C-c\n"_s);
        QVERIFY(rig.screen->sendError().isEmpty());
        QCOMPARE(rig.screen->inputText(), QString());
    }

    // After a restart the session comes back from the log with its tmux
    // server: the input is enabled and text reaches the session's pane. A
    // log written before the server was kept brings it back without one:
    // the input says that a prompt typed in the terminal enables it, and
    // the prompt's hook event does.
    void restoredSessionKeepsItsInput_data()
    {
        QTest::addColumn<bool>("socketLogged");
        QTest::newRow("tmux server logged") << true;
        QTest::newRow("log from before") << false;
    }
    void restoredSessionKeepsItsInput()
    {
        QFETCH(bool, socketLogged);
        Rig rig(socketLogged ? Rig::Start::restored : Rig::Start::restoredFromOldLog);
        QVERIFY(rig.screen->isInTmux());
        QCOMPARE(rig.screen->canSend(), socketLogged);
        if (!socketLogged) {
            QCOMPARE(rig.screen->placeholder(),
                     u"Type a prompt in Claude Code's terminal to enable messaging"_s);
            rig.prompt();
            QTRY_VERIFY(rig.screen->canSend());
        }
        QCOMPARE(rig.screen->placeholder(), u"Message Claude…"_s);
        rig.send(u"after the restart"_s);
        QTRY_COMPARE(readText(rig.typed), u"after the restart\n"_s);
        QVERIFY(rig.screen->sendError().isEmpty());
    }

    void failedSendKeepsTheText()
    {
        Rig rig;
        const qint64 pid = rig.tmux.paneFormat(rig.paneId, u"#{pane_pid}"_s).toLongLong();
        rig.tmux.tmux({u"kill-pane"_s, u"-t"_s, rig.paneId});
        // Another pane takes over; the session's Claude Code is gone from it.
        rig.tmux.newSession(u"other"_s, u"cat > /dev/null"_s);
        QTRY_VERIFY(!platform::processSnapshot().contains(pid));
        rig.send(u"fix the tests"_s);
        QCOMPARE(rig.screen->inputText(), QString());
        QTRY_COMPARE(rig.screen->inputText(), u"fix the tests"_s);
        QVERIFY(!rig.screen->sendError().isEmpty());
        QCOMPARE(readText(rig.typed), QString());
    }

    // A tmux that takes a second and fails: the chat closes before the
    // failure comes. The line and the error wait in the session's draft and
    // show when its chat opens again.
    void failureAfterTheChatClosedStaysInTheDraft()
    {
        QTemporaryDir tools;
        const QString slowTmux = tools.filePath(u"tmux"_s);
        QFile script(slowTmux);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 1\nexit 1\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Rig rig(Rig::Start::hook, slowTmux);
        chat::ChatScreenHost host(rig.services, rig.clock, {{}, {}, [] { return false; }});
        const model::SessionState session = *rig.monitor.session(u"s1"_s);
        host.show(session);
        QVERIFY(host.screen()->canSend());
        host.screen()->setInputText(u"fix the tests"_s);
        host.screen()->sendMessage();
        QCOMPARE(host.screen()->inputText(), QString());
        host.clear(); // a click outside the panel, a Control tap, a card taking it
        // Looked at now and then, and closed again at once: the chat is
        // closed whenever the failure comes.
        auto reopened = [&] {
            host.show(session);
            const bool kept = host.screen()->inputText() == u"fix the tests"_s;
            const QString error = host.screen()->sendError();
            host.clear();
            return kept && error.startsWith(u"Not sent: "_s);
        };
        QTRY_VERIFY_WITH_TIMEOUT(reopened(), 10000);
        QCOMPARE(readText(rig.typed), QString());
    }

    // Debug logs are what users attach to their reports: with the chat's rows
    // logged, every row is told by its kind and length, never by what was
    // written, asked or answered.
    void rowsLogNoConversation()
    {
        Rig rig;
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
                logged << QString::fromLatin1(context.category) + u": "_s + message;
            });
        // Every level of every category on, whatever QT_LOGGING_RULES says.
        static QLoggingCategory::CategoryFilter rules = nullptr;
        rules = QLoggingCategory::installFilter([](QLoggingCategory *category) {
            if (rules)
                rules(category);
            if (qstrncmp(category->categoryName(), "halcyra.", 8) == 0)
                category->setEnabled(QtDebugMsg, true);
        });
        const auto restore = qScopeGuard([previous] {
            QLoggingCategory::installFilter(rules);
            qInstallMessageHandler(previous);
        });

        const QString secret = u"hunter2"_s;
        model::ToolCallItem bash = testing::toolCall(u"Bash"_s, model::ToolStatus::error,
                                                     {{u"command"_s, u"curl -u me:hunter2 example.org"_s},
                                                      {u"description"_s, u"Log in with hunter2"_s}});
        bash.result = u"Error: curl: (6) hunter2 rejected"_s;
        model::ToolCallItem agent = testing::toolCall(u"Agent"_s, model::ToolStatus::running,
                                                      {{u"description"_s, u"Look for hunter2"_s}});
        agent.subagentTools = {
            model::SubagentToolCall{
                u"a1"_s, u"Grep"_s, {{u"pattern"_s, u"hunter2"_s}}, model::ToolStatus::running, QDateTime()},
        };
        model::SessionState state = model::SessionState::create(u"secret01"_s, u"/home/u/p"_s, QDateTime());
        state.chatItems = {
            testing::chatItem(u"u1"_s, model::UserChatText{u"my password is hunter2"_s}),
            testing::chatItem(u"t1"_s, model::ThinkingChatText{u"The user gave hunter2."_s}),
            testing::chatItem(u"r1"_s, model::AssistantChatText{u"I will log in with hunter2."_s}),
            testing::chatItem(u"b1"_s, bash),
            testing::chatItem(u"g1"_s, agent),
            testing::chatItem(u"n1"_s, model::UserChatText{u"<task-notification><summary>Agent \"hunter2\" "
                                                           u"finished</summary></task-notification>"_s}),
        };
        rig.histories.updateFromSessions({state});
        QTRY_VERIFY(!logged.filter(u"Chat rows secret01:"_s).isEmpty());
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(secret) && !line.contains(u"password"_s) && !line.contains(u"curl"_s),
                     qPrintable(line));
        QCOMPARE(logged.filter(u"Chat rows secret01:"_s).constFirst(),
                 u"halcyra.ChatRows: Chat rows secret01: user:22 | thinking:22 | assistant:27 | "
                 u"tool:Bash error 35 | agent:Agent running 26 | agent-tool:Grep running 18 | line:24"_s);
    }
};

QTEST_GUILESS_MAIN(TestChatInput)
#include "tst_chatinput.moc"
