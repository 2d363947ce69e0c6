// The chat's input bar end to end: the screen's send goes through the session
// monitor's typing queue into a pane of a private tmux server, found by the
// session's terminal.
#include "chatfakes.h"
#include "manualclock.h"
#include "privatetmux.h"
#include "recordinganalytics.h"
#include "sessionbuilders.h"
#include "texts.h"

#include "chat/qml/chatscreenmodel.h"
#include "chat/qml/sessionchatservices.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionmonitor.h"
#include "sessions/summarycache.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "transcripts/interruptwatcher.h"

#include <QFile>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

using halcyra::testing::readText;

namespace {

// The real monitor and store over a private tmux server whose one pane
// writes what is typed into it to a file.
struct Rig
{
    testing::PrivateTmux tmux;
    QTemporaryDir dir;
    QString typed = dir.filePath(u"typed"_s);
    QString paneId = tmux.newSession(u"work"_s, u"cat > '"_s + typed + u"'"_s);
    testing::ManualClock clock;
    sessions::SessionFocusCache focusCache{dir.filePath(u"focus.json"_s)};
    sessions::SummaryCache summaries{dir.filePath(u"summaries"_s)};
    transcripts::ConversationParser parser;
    sessions::SessionStoreThread store{sessions::SessionStoreServices{
        platform::systemClock(), platform::processTable(), focusCache, summaries, parser}};
    hooks::HookActivityTracker tracker;
    hooks::HookSocketServer server{platform::systemClock(), tracker};
    transcripts::InterruptWatcherManager watchers;
    platform::ProcessRunner runner;
    terminal::TmuxPathFinder tmuxPaths{{u"/usr/bin/tmux"_s}};
    testing::RecordingAnalytics analytics;
    sessions::SessionMonitor monitor{
        sessions::SessionMonitor::Services{store, server, watchers, clock, runner, platform::processTable(),
                                           tmuxPaths, analytics, tmux.serverArgs()}};
    transcripts::ChatHistoryManager histories;
    chat::SessionChatServices services{monitor, histories, store, {}};
    testing::FakeChatNavigation navigation;
    std::unique_ptr<chat::ChatScreenModel> screen;

    Rig()
    {
        model::HookEvent e = testing::hook(u"UserPromptSubmit"_s, u"processing"_s);
        e.pid = tmux.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        e.tty = tmux.paneFormat(paneId, u"#{pane_tty}"_s);
        monitor.receiveHookEvent(e);
        QTRY_VERIFY(monitor.session(u"s1"_s).has_value());
        screen =
            std::make_unique<chat::ChatScreenModel>(*monitor.session(u"s1"_s), services, navigation, clock);
        screen->appear();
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
            QSKIP("tmux is not installed");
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
};

QTEST_GUILESS_MAIN(TestChatInput)
#include "tst_chatinput.moc"
