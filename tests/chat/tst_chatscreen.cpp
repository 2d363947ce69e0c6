// The chat screen's state on the manual clock: the history load, following
// and pausing with the new-messages count, scroll requests, the bar of each
// phase, focus delays, sending and leaving.
#include "chatfakes.h"
#include "fakenavigation.h"
#include "manualclock.h"
#include "sessionbuilders.h"

#include "chat/qml/chatscreenhost.h"
#include "chat/qml/chatscreenmodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace halcyra;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Bar = chat::ChatScreenModel::Bar;

namespace {

const QString kId = QStringLiteral("s1");

model::ChatHistoryItem user(const QString &id, const QString &text = QStringLiteral("hello"))
{
    return {id, model::ChatHistoryItemType(model::UserChatText{text}), {}};
}

model::ChatItemList items(int count, const QString &prefix = QStringLiteral("m"))
{
    model::ChatItemList list;
    for (int i = 0; i < count; ++i)
        list.append(user(prefix + QString::number(i)));
    return list;
}

// A waiting phase's request is held, as the store has it, unless `held` is false
// (a session restored waiting: nothing holds its request any more).
model::SessionState session(model::SessionPhase phase = model::SessionPhase::idle(), bool tmux = true,
                            bool held = true)
{
    model::SessionState s = model::SessionState::create(kId, QStringLiteral("/work/proj"), QDateTime());
    if (const model::PermissionContext *context = phase.permissionContext(); context && held)
        s.heldPermissions.append(*context);
    s.phase = std::move(phase);
    s.isInTmux = tmux;
    s.tty = QStringLiteral("pts/7");
    if (tmux)
        s.tmuxSocket = QStringLiteral("/tmp/tmux-1000/default");
    return s;
}

model::SessionPhase waiting(const QString &tool, const QString &toolUseId = QStringLiteral("tu1"))
{
    return testing::approvalPhase(toolUseId, tool, R"({"command":"npm test"})");
}

struct Screen
{
    testing::FakeChatServices services;
    testing::FakeChatNavigation navigation;
    testing::ManualClock clock;
    std::unique_ptr<chat::ChatScreenModel> model;

    explicit Screen(std::optional<model::ChatItemList> history = items(3), model::SessionState s = session())
    {
        if (history) {
            services.histories.insert(kId, *history);
            services.loaded << kId;
        }
        services.sessions.insert(kId, s);
        model = std::make_unique<chat::ChatScreenModel>(s, services, navigation, clock);
    }
    chat::ChatScreenModel *operator->() { return model.get(); }
    void grow(int by)
    {
        model::ChatItemList list = services.histories.value(kId);
        const qsizetype start = list.size();
        for (int i = 0; i < by; ++i)
            list.append(user(QStringLiteral("n") + QString::number(start + i)));
        services.publishHistory(kId, list);
    }
    void shrinkTo(int count)
    {
        const model::ChatItemList list = services.histories.value(kId);
        model::ChatItemList out;
        for (int i = 0; i < count; ++i)
            out.append(list.at(i));
        services.publishHistory(kId, out);
    }
};

} // namespace

class TestChatScreen : public QObject
{
    Q_OBJECT

private slots:
    void historyLoad_data()
    {
        QTest::addColumn<bool>("known");      // the manager already holds items
        QTest::addColumn<bool>("loadedFlag"); // a load was asked for before
        QTest::addColumn<int>("loadedItems"); // what the load brings
        QTest::addColumn<bool>("loadAsked");
        QTest::addColumn<bool>("loadingBeforeDone");

        QTest::newRow("known history shows at once") << true << true << 0 << false << false;
        QTest::newRow("unknown history loads") << false << false << 4 << true << true;
        QTest::newRow("unknown history loads empty") << false << false << 0 << true << true;
        QTest::newRow("asked before: no second load") << false << true << 0 << false << false;
    }
    void historyLoad()
    {
        QFETCH(bool, known);
        QFETCH(bool, loadedFlag);
        QFETCH(int, loadedItems);
        QFETCH(bool, loadAsked);
        QFETCH(bool, loadingBeforeDone);

        Screen s(known ? std::optional(items(3)) : std::nullopt);
        if (!known && loadedFlag)
            s.services.loaded << kId;
        QCOMPARE(s->isLoading(), !known);
        s->appear();
        QCOMPARE(s.services.loadRequests.size(), loadAsked ? 1 : 0);
        QCOMPARE(s->isLoading(), loadingBeforeDone);
        if (loadAsked) {
            s.services.histories.insert(kId, items(loadedItems));
            s.services.pendingLoad();
        }
        QVERIFY(!s->isLoading());
        QCOMPARE(s->history().size(), known ? 3 : loadedItems);
        QCOMPARE(s->isHistoryEmpty(), s->history().isEmpty());
        QCOMPARE(s->messages()->rowCount(), int(s->history().size()));
        QCOMPARE(s.navigation.exits, 0);
    }

    void firstItemsEndLoadingBeforeTheLoadEnds()
    {
        Screen s(std::nullopt);
        s->appear();
        QVERIFY(s->isLoading());
        s.services.publishHistory(kId, items(2));
        QVERIFY(!s->isLoading());
        QCOMPARE(s->messages()->rowCount(), 2);
        s.services.pendingLoad(); // the load ends later: nothing turns back
        QVERIFY(!s->isLoading());
    }

    // Each step: "away"/"back" (the list's distance from its newest end),
    // "grow N", "shrink N" (to N items), "edit" (the newest item's text
    // changes in place), "served" (the list did a pending scroll).
    void following_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrollPending");

        QTest::newRow("following: arrivals ask for a scroll")
            << QStringList{u"grow 2"_s} << false << 0 << true;
        QTest::newRow("following: in-place change does not scroll")
            << QStringList{u"edit"_s} << false << 0 << false;
        QTest::newRow("following: a shrink scrolls") << QStringList{u"shrink 1"_s} << false << 0 << true;
        QTest::newRow("pause counts arrivals")
            << QStringList{u"away"_s, u"grow 2"_s, u"grow 1"_s} << true << 3 << false;
        QTest::newRow("pause: in-place change counts nothing")
            << QStringList{u"away"_s, u"edit"_s} << true << 0 << false;
        QTest::newRow("pause: a shrink lowers nothing")
            << QStringList{u"away"_s, u"grow 2"_s, u"shrink 2"_s} << true << 2 << false;
        QTest::newRow("pause: regrowth counts past the largest size only")
            << QStringList{u"away"_s, u"shrink 1"_s, u"grow 1"_s, u"grow 3"_s} << true << 2 << false;
        QTest::newRow("coming back resumes")
            << QStringList{u"away"_s, u"grow 2"_s, u"back"_s} << false << 0 << false;
        QTest::newRow("served scroll resumes")
            << QStringList{u"grow 1"_s, u"served"_s} << false << 0 << false;
    }
    void following()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, paused);
        QFETCH(int, count);
        QFETCH(bool, scrollPending);

        Screen s;
        s->appear();
        for (const QString &step : std::as_const(steps)) {
            const QStringList parts = step.split(u' ');
            if (parts[0] == u"away")
                s->setNearNewestEnd(false);
            else if (parts[0] == u"back")
                s->setNearNewestEnd(true);
            else if (parts[0] == u"grow")
                s.grow(parts[1].toInt());
            else if (parts[0] == u"shrink")
                s.shrinkTo(parts[1].toInt());
            else if (parts[0] == u"served")
                s->scrollServed();
            else if (parts[0] == u"edit") {
                model::ChatItemList list = s.services.histories.value(kId);
                list.mutableItem(list.size() - 1).type =
                    model::ChatHistoryItemType(model::UserChatText{u"edited"_s});
                s.services.publishHistory(kId, list);
                QCOMPARE(s->messages()->data(s->messages()->index(0), chat::ChatMessageListModel::TextRole),
                         QVariant(QStringLiteral("edited")));
            }
        }
        QCOMPARE(s->isAutoscrollPaused(), paused);
        QCOMPARE(s->newMessageCount(), count);
        QCOMPARE(s->isPillShown(), paused && count > 0);
        QCOMPARE(s->isScrollPending(), scrollPending);
    }

    void pillText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << u"1 new message"_s;
        QTest::newRow("two") << 2 << u"2 new messages"_s;
        QTest::newRow("many") << 1234 << u"1234 new messages"_s;
    }
    void pillText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(chat::newMessagesText(count), text);
    }

    void scrollAfterAnswer_data()
    {
        QTest::addColumn<bool>("from");  // waiting for approval before
        QTest::addColumn<QString>("to"); // the next phase
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("answered, Claude goes on") << true << u"processing"_s << true;
        QTest::newRow("answered, session idles") << true << u"idle"_s << false;
        QTest::newRow("not waiting before") << false << u"processing"_s << false;
    }
    void scrollAfterAnswer()
    {
        QFETCH(bool, from);
        QFETCH(QString, to);
        QFETCH(bool, scrolls);

        Screen s(items(3), session(from ? waiting(QStringLiteral("Bash")) : model::SessionPhase::idle()));
        s->appear();
        s->setNearNewestEnd(false);
        s.grow(2); // the pill shows
        model::SessionState next = s.services.sessions.value(kId);
        next.phase = to == u"processing" ? model::SessionPhase::processing() : model::SessionPhase::idle();
        s.services.publishSession(next);
        s.clock.advance(299ms);
        QVERIFY(!s->isScrollPending());
        s.clock.advance(1ms);
        QCOMPARE(s->isScrollPending(), scrolls);
        if (scrolls) {
            s->scrollServed();
            QVERIFY(!s->isPillShown());
            QVERIFY(!s->isAutoscrollPaused());
        }
    }

    void barPerPhase_data()
    {
        QTest::addColumn<int>("phase"); // index into the phases below
        QTest::addColumn<Bar>("bar");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("held");
        QTest::newRow("Bash request") << 0 << Bar::Approval << u"Bash"_s << true;
        QTest::newRow("Bash request nothing holds") << 0 << Bar::Terminal << u"Bash"_s << false;
        QTest::newRow("question nothing holds") << 2 << Bar::Prompt << u"Question"_s << false;
        QTest::newRow("MCP request") << 1 << Bar::Approval << u"Github - Create Issue"_s << true;
        QTest::newRow("question") << 2 << Bar::Prompt << u"Question"_s << true;
        QTest::newRow("processing") << 3 << Bar::Input << u""_s << true;
        QTest::newRow("idle") << 4 << Bar::Input << u""_s << true;
        QTest::newRow("waitingForInput") << 5 << Bar::Input << u""_s << true;
        QTest::newRow("compacting") << 6 << Bar::Input << u""_s << true;
        QTest::newRow("ended") << 7 << Bar::Input << u""_s << true;
    }
    void barPerPhase()
    {
        QFETCH(int, phase);
        QFETCH(Bar, bar);
        QFETCH(QString, tool);
        QFETCH(bool, held);
        const model::SessionPhase phases[] = {waiting(QStringLiteral("Bash")),
                                              waiting(QStringLiteral("mcp__github__create_issue")),
                                              waiting(QStringLiteral("AskUserQuestion")),
                                              model::SessionPhase::processing(),
                                              model::SessionPhase::idle(),
                                              model::SessionPhase::waitingForInput(),
                                              model::SessionPhase::compacting(),
                                              model::SessionPhase::ended()};
        Screen s(items(1), session(phases[phase], true, held));
        QCOMPARE(s->bar(), bar);
        if (bar != Bar::Input)
            QCOMPARE(s->approvalTool(), tool);
        if (bar == Bar::Approval)
            QCOMPARE(s->approvalInput(), QStringLiteral("command: npm test"));
        QCOMPARE(s->isProcessing(), phase == 3 || phase == 6);
    }

    void answersGoThroughTheAnswerPath()
    {
        Screen s(items(1), session(waiting(QStringLiteral("Bash"), QStringLiteral("tool-7"))));
        s->appear();
        s.clock.advance(chat::ChatScreenModel::ApprovalGuard); // read for a moment
        s->approve();
        s->deny();
        QCOMPARE(s.services.answers, (QList<model::PermissionReply>{
                                         model::PermissionReply::allow(kId, QStringLiteral("tool-7")),
                                         model::PermissionReply::deny(kId, QStringLiteral("tool-7"))}));
        // No longer waiting: the bars' late clicks send nothing.
        model::SessionState next = s.services.sessions.value(kId);
        next.phase = model::SessionPhase::processing();
        s.services.publishSession(next);
        s->approve();
        s->deny();
        QCOMPARE(s.services.answers.size(), 2);
        // Waiting again, but for a request nothing holds: nothing is sent.
        next.phase = waiting(QStringLiteral("Bash"), QStringLiteral("tool-8"));
        s.services.publishSession(next);
        QCOMPARE(s->bar(), Bar::Terminal);
        s->approve();
        s->deny();
        QCOMPARE(s.services.answers.size(), 2);

        s->focusTerminal();
        QCOMPARE(s.services.focused, QList<QString>{kId});
        QCOMPARE(s.navigation.closes, 1);
    }

    // A click on the request's bar counts only once the bar has been on
    // screen a moment, judged by when the click was pressed: on a loaded
    // machine a click made as the bar came is handled late, and answers
    // nothing all the same.
    void barClickJudgedByItsPress_data()
    {
        QTest::addColumn<int>("pressedMs"); // after the bar came
        QTest::addColumn<int>("handledMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("pressed at 0.3 s, handled at once") << 300 << 300 << false;
        QTest::newRow("pressed at 0.3 s, handled at 0.6 s") << 300 << 600 << false;
        QTest::newRow("pressed at 0.5 s, handled at 0.8 s") << 500 << 800 << true;
    }
    void barClickJudgedByItsPress()
    {
        QFETCH(int, pressedMs);
        QFETCH(int, handledMs);
        QFETCH(bool, answered);
        Screen s(items(1), session(waiting(QStringLiteral("Bash"), QStringLiteral("tool-7"))));
        s->appear();
        const qint64 shownMs = s.clock.monotonicMs();
        s.clock.advance(std::chrono::milliseconds(handledMs));
        s.services.clickPressedAt = shownMs + pressedMs;
        s->approve();
        QCOMPARE(s.services.answers.size(), answered ? 1 : 0);
    }

    // A question or a plan held here is answered on its card: the bar opens
    // it (Allow on a plan, the question's own button) and sends no allow;
    // one nothing holds, or a plain request, opens none. A request Claude
    // Code asks in its own dialog in a tmux pane has a card that answers it
    // there, which the bar's button opens too.
    void questionOrPlanOpensItsCard_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("inDialog"); // asked in Claude Code's own dialog
        QTest::addColumn<bool>("tmux");
        QTest::addColumn<Bar>("bar");
        QTest::addColumn<bool>("onCard");
        QTest::newRow("question") << u"AskUserQuestion"_s << true << false << true << Bar::Prompt << true;
        QTest::newRow("plan") << u"ExitPlanMode"_s << true << false << true << Bar::Approval << true;
        QTest::newRow("question nothing holds")
            << u"AskUserQuestion"_s << false << false << true << Bar::Prompt << false;
        QTest::newRow("Bash") << u"Bash"_s << true << false << true << Bar::Approval << false;
        QTest::newRow("question in the dialog")
            << u"AskUserQuestion"_s << false << true << true << Bar::Prompt << true;
        QTest::newRow("Bash in the dialog") << u"Bash"_s << false << true << true << Bar::Terminal << true;
        QTest::newRow("plan in the dialog")
            << u"ExitPlanMode"_s << false << true << true << Bar::Terminal << true;
        QTest::newRow("Bash in the dialog, no tmux")
            << u"Bash"_s << false << true << false << Bar::Terminal << false;
    }
    void questionOrPlanOpensItsCard()
    {
        QFETCH(QString, tool);
        QFETCH(bool, held);
        QFETCH(bool, inDialog);
        QFETCH(bool, tmux);
        QFETCH(Bar, bar);
        QFETCH(bool, onCard);
        model::SessionPhase phase = waiting(tool, u"tool-9"_s);
        if (inDialog) {
            model::PermissionContext asked = *phase.permissionContext();
            asked.inTerminalDialog = true;
            phase = model::SessionPhase::waitingForApproval(asked);
        }
        Screen s(items(1), session(phase, tmux, held));
        s->appear();
        s.clock.advance(chat::ChatScreenModel::ApprovalGuard);
        QCOMPARE(s->bar(), bar);
        QCOMPARE(s->isAnsweredOnCard(), onCard);
        s->openCard();
        s->approve(); // only a held request takes an answer from the chat
        const QStringList cards = onCard ? QStringList(held ? 2 : 1, u"s1 tool-9"_s) : QStringList{};
        QCOMPARE(s.navigation.cards, cards);
        QCOMPARE(s.services.answers.size(), tool == u"Bash"_s && held ? 1 : 0);
    }

    void leaving_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("appeared");
        QTest::addColumn<int>("exits");
        QTest::newRow("history vanishes after the first load") << true << true << 1;
        QTest::newRow("made without history, load begun") << false << true << 1;
        QTest::newRow("not yet shown: nothing is followed") << true << false << 0;
    }
    void leaving()
    {
        QFETCH(bool, known);
        QFETCH(bool, appeared);
        QFETCH(int, exits);
        Screen s(known ? std::optional(items(2)) : std::nullopt);
        if (appeared)
            s->appear();
        QCOMPARE(s.navigation.exits, 0); // a missing entry at appearance is no vanishing
        s.services.dropHistory(kId);
        QCOMPARE(s.navigation.exits, exits);
        s.services.sessions.remove(kId);
        emit s.services.sessionsChanged(); // a session missing from the monitor: the screen stays
        QCOMPARE(s.navigation.exits, exits);
    }

    void leaveKeyOnlyOutsideTextFields()
    {
        Screen s;
        QVERIFY(!s->handleLeaveKey(true));
        QCOMPARE(s.navigation.exits, 0);
        QVERIFY(s->handleLeaveKey(false));
        QCOMPARE(s.navigation.exits, 1);
    }

    // The panel's one screen: kept for its session, new for another, gone on
    // clear; the leave key leaves only outside a text field.
    void host()
    {
        testing::FakeChatServices services;
        testing::ManualClock clock;
        int exits = 0;
        bool typing = true;
        chat::ChatScreenHost host(services, clock, {[&] { ++exits; }, {}, [&] { return typing; }});
        QVERIFY(!host.leaveKeyPressed());
        host.show(session());
        QPointer<chat::ChatScreenModel> first = host.screen();
        QVERIFY(first);
        host.show(session());
        QCOMPARE(host.screen(), first.data());
        QVERIFY(!host.leaveKeyPressed());
        typing = false;
        QVERIFY(host.leaveKeyPressed());
        QCOMPARE(exits, 1);
        model::SessionState other = session();
        other.sessionId = u"s2"_s;
        host.show(other);
        QCOMPARE(host.screen()->sessionId(), u"s2"_s);
        QTRY_VERIFY(first.isNull());
        host.clear();
        QVERIFY(!host.screen());
    }

    // The panel on the chat, open or not, with the menu over it or not.
    static void showChat(testing::FakeNavigation &navigation, bool open, bool coveredByMenu)
    {
        navigation.open_ = open;
        navigation.content_ = ui::panel::NotchContentKind::Chat;
        if (coveredByMenu)
            navigation.cover = ui::panel::NotchContentKind::Menu;
    }

    // Backspace leaves the chat only while the chat shows (open, not
    // covered) and no text field has the focus; other keys never do.
    void backspaceLeavesTheChat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("coveredByMenu");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("backspace on the chat") << u"\b"_s << true << false << false << true;
        QTest::newRow("backspace in a text field") << u"\b"_s << true << false << true << false;
        QTest::newRow("another key") << u"a"_s << true << false << false << false;
        QTest::newRow("delete's text") << u"\x7f"_s << true << false << false << false;
        QTest::newRow("closed panel") << u"\b"_s << false << false << false << false;
        QTest::newRow("the menu over the chat") << u"\b"_s << true << true << false << false;
    }

    void backspaceLeavesTheChat()
    {
        QFETCH(QString, text);
        QFETCH(bool, open);
        QFETCH(bool, coveredByMenu);
        QFETCH(bool, typing);
        QFETCH(bool, leaves);
        testing::FakeChatServices services;
        testing::ManualClock clock;
        testing::FakeNavigation navigation;
        showChat(navigation, open, coveredByMenu);
        int exits = 0;
        chat::ChatScreenHost host(services, clock, {[&] { ++exits; }, {}, [&] { return typing; }});
        host.show(session());
        QCOMPARE(host.keyTyped(text, navigation), leaves);
        QCOMPARE(exits, leaves ? 1 : 0);
    }

    // Escape closes the panel from the chat as from every other view, also
    // while the input field has the keyboard; only while the chat shows.
    void escapeClosesThePanel_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("coveredByMenu");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<bool>("closes");
        QTest::newRow("on the chat") << true << false << false << true;
        QTest::newRow("in the input field") << true << false << true << true;
        QTest::newRow("closed panel") << false << false << false << false;
        QTest::newRow("the menu over the chat") << true << true << false << false;
    }
    void escapeClosesThePanel()
    {
        QFETCH(bool, open);
        QFETCH(bool, coveredByMenu);
        QFETCH(bool, typing);
        QFETCH(bool, closes);
        testing::FakeChatServices services;
        testing::ManualClock clock;
        testing::FakeNavigation navigation;
        showChat(navigation, open, coveredByMenu);
        int closed = 0;
        chat::ChatScreenHost host(services, clock, {{}, [&] { ++closed; }, [&] { return typing; }});
        QVERIFY(!host.escapePressed(navigation)); // no chat yet
        host.show(session());
        QCOMPARE(host.escapePressed(navigation), closes);
        QCOMPARE(closed, closes ? 1 : 0);
    }

    // The session's own request takes the foot of the chat as it comes: a
    // click there at once, or 0.3 s after, was aimed at what was there
    // before and answers nothing; once read it answers. A new request
    // starts the wait again.
    void ownRequestAnsweredOnceRead_data()
    {
        QTest::addColumn<bool>("allow");  // Allow, else Deny
        QTest::addColumn<int>("afterMs"); // the click, after the request came
        QTest::addColumn<bool>("sent");
        QTest::newRow("Allow at once") << true << 0 << false;
        QTest::newRow("Deny 0.3 s after") << false << 300 << false;
        QTest::newRow("Allow 0.4 s after") << true << 400 << true;
        QTest::newRow("Deny 0.5 s after") << false << 500 << true;
    }
    void ownRequestAnsweredOnceRead()
    {
        QFETCH(bool, allow);
        QFETCH(int, afterMs);
        QFETCH(bool, sent);
        Screen s(items(1), session(model::SessionPhase::processing()));
        s->appear();
        s.clock.advance(std::chrono::seconds(5));
        for (const QString &id : {u"t1"_s, u"t2"_s}) {
            s.services.publishSession(session(waiting(u"Bash"_s, id)));
            QCOMPARE(s->bar(), Bar::Approval);
            s.clock.advance(std::chrono::milliseconds(afterMs));
            if (allow)
                s->approve();
            else
                s->deny();
            const model::PermissionReply reply =
                allow ? model::PermissionReply::allow(kId, id) : model::PermissionReply::deny(kId, id);
            QCOMPARE(s.services.answers.contains(reply), sent);
            s.clock.advance(std::chrono::seconds(1));
        }
    }

    // While the chat's own session waits for no answer, another session's
    // request shows above the input bar, named by that session, and is
    // answered there for it (a question or a plan opens its card) once it
    // has been on screen a moment; the draft and the input bar stay. Once
    // the chat's session asks, its own bar takes the place.
    void anotherSessionsRequest_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("allow");  // Allow, else Deny
        QTest::addColumn<int>("afterMs"); // the click, after the request came
        QTest::addColumn<QList<model::PermissionReply>>("answers");
        QTest::addColumn<QStringList>("cards");
        const QList<model::PermissionReply> none;
        QTest::newRow("Bash, Allow") << u"Bash"_s << true << 500
                                     << QList{model::PermissionReply::allow(u"s2"_s, u"t2"_s)}
                                     << QStringList();
        QTest::newRow("Bash, Deny") << u"Bash"_s << false << 500
                                    << QList{model::PermissionReply::deny(u"s2"_s, u"t2"_s)} << QStringList();
        QTest::newRow("question, Allow")
            << u"AskUserQuestion"_s << true << 500 << none << QStringList{u"s2 t2"_s};
        QTest::newRow("plan, Allow") << u"ExitPlanMode"_s << true << 500 << none << QStringList{u"s2 t2"_s};
        // A click as the request comes was aimed at what was there before.
        QTest::newRow("Bash, Allow at once") << u"Bash"_s << true << 0 << none << QStringList();
        QTest::newRow("Bash, Deny 0.3 s after") << u"Bash"_s << false << 300 << none << QStringList();
        QTest::newRow("plan, Allow at once") << u"ExitPlanMode"_s << true << 0 << none << QStringList();
    }
    void anotherSessionsRequest()
    {
        QFETCH(QString, tool);
        QFETCH(bool, allow);
        QFETCH(int, afterMs);
        Screen s(items(1), session(model::SessionPhase::processing()));
        s->appear();
        s->setInputText(u"half a thought"_s);
        QVERIFY(!s->hasOtherApproval());
        model::SessionState other = model::SessionState::create(u"s2"_s, u"/work/other"_s, QDateTime());
        other.phase = waiting(tool, u"t2"_s);
        other.heldPermissions = {*other.phase.permissionContext()};
        s.services.publishSession(other);
        QVERIFY(s->hasOtherApproval());
        QVERIFY2(s->otherApprovalTool().contains(u"other"_s), qPrintable(s->otherApprovalTool()));
        QCOMPARE(s->bar(), Bar::Input);
        s.clock.advance(std::chrono::milliseconds(afterMs));
        if (allow)
            s->approveOther();
        else
            s->denyOther();
        QTEST(s.services.answers, "answers");
        QTEST(s.navigation.cards, "cards");
        QCOMPARE(s->inputText(), u"half a thought"_s);

        // The chat's own session asks: its own bar shows, the other waits.
        s.services.publishSession(session(waiting(u"Bash"_s, u"t1"_s)));
        QCOMPARE(s->bar(), Bar::Approval);
        QVERIFY(!s->hasOtherApproval());
    }

    // A draft stays with its session: another session's chat, another
    // content or a closed notch take the screen away, and the text is there
    // again when the session's chat comes back; sent or cleared, it is gone.
    void draftStaysWithItsSession()
    {
        testing::FakeChatServices services;
        testing::ManualClock clock;
        chat::ChatScreenHost host(services, clock, {{}, {}, [] { return false; }});
        model::SessionState other = session();
        other.sessionId = u"s2"_s;

        host.show(session());
        host.screen()->setInputText(u"half a thought"_s);
        host.show(other);
        QCOMPARE(host.screen()->inputText(), QString());
        host.screen()->setInputText(u"for two"_s);
        host.clear(); // the notch closed, or a card took the panel
        host.show(session());
        QCOMPARE(host.screen()->inputText(), u"half a thought"_s);
        host.show(other);
        QCOMPARE(host.screen()->inputText(), u"for two"_s);

        host.screen()->setInputText(QString()); // cleared by the user
        host.clear();
        host.show(other);
        QCOMPARE(host.screen()->inputText(), QString());
    }

    // A send that fails after its chat went (the notch closed, a card or
    // another session's chat took the panel) keeps the text and the error
    // in the session's draft: both show when the chat opens again. A failure
    // that finds the session's chat on screen again goes straight into it.
    void failureAfterTheChatWentStaysInTheDraft_data()
    {
        QTest::addColumn<QString>("reopenedBeforeTheFailure"); // the session shown again; empty: none
        QTest::addColumn<QString>("typedSince");               // into the session's draft meanwhile
        QTest::addColumn<QString>("field");
        QTest::newRow("closed") << u""_s << u""_s << u"fix the tests"_s;
        QTest::newRow("another session's chat") << u"s2"_s << u""_s << u"fix the tests"_s;
        QTest::newRow("closed with more typed") << u""_s << u"and lint"_s << u"fix the tests and lint"_s;
        QTest::newRow("its own chat again") << u"s1"_s << u""_s << u"fix the tests"_s;
    }
    void failureAfterTheChatWentStaysInTheDraft()
    {
        QFETCH(QString, reopenedBeforeTheFailure);
        QFETCH(QString, typedSince);
        QFETCH(QString, field);
        testing::FakeChatServices services;
        testing::ManualClock clock;
        chat::ChatScreenHost host(services, clock, {{}, {}, [] { return false; }});
        host.show(session());
        host.screen()->setInputText(u"fix the tests"_s);
        host.screen()->sendMessage();
        QCOMPARE(host.screen()->inputText(), QString());
        if (!typedSince.isEmpty()) {
            host.clear();
            host.show(session());
            host.screen()->setInputText(typedSince);
        }
        host.clear();
        if (!reopenedBeforeTheFailure.isEmpty()) {
            model::SessionState shown = session();
            shown.sessionId = reopenedBeforeTheFailure;
            host.show(shown);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old screen is gone
        services.pendingSend(std::unexpected(u"tmux: no server running"_s));

        host.show(session());
        QCOMPARE(host.screen()->inputText(), field);
        QCOMPARE(host.screen()->sendError(), u"Not sent: tmux: no server running"_s);
        // The error stays with the unsent text until a send clears it.
        host.clear();
        host.show(session());
        QCOMPARE(host.screen()->sendError(), u"Not sent: tmux: no server running"_s);
        host.screen()->sendMessage();
        QVERIFY(host.screen()->sendError().isEmpty());
    }

    void focusDelays()
    {
        Screen s(items(1), session(model::SessionPhase::idle(), false));
        s->appear();
        s.clock.advance(1s);
        QVERIFY(!s->isInputFocused()); // cannot send: the field stays unfocused

        model::SessionState inTmux = session();
        s.services.publishSession(inTmux);
        s.clock.advance(99ms);
        QVERIFY(!s->isInputFocused());
        s.clock.advance(1ms);
        QVERIFY(s->isInputFocused());

        Screen t;
        t->appear();
        t.clock.advance(299ms);
        QVERIFY(!t->isInputFocused());
        t.clock.advance(1ms);
        QVERIFY(t->isInputFocused());
    }

    void disappearingStopsEverything()
    {
        Screen s(std::nullopt);
        s->appear();
        s->disappear();
        s.clock.advance(1s);
        QVERIFY(!s->isInputFocused());
        s.services.histories.insert(kId, items(2));
        s.services.pendingLoad(); // a load that ends after the screen went changes nothing
        s.services.publishHistory(kId, items(3));
        s.services.dropHistory(kId);
        QCOMPARE(s->history().size(), 0);
        QCOMPARE(s.navigation.exits, 0);
    }

    void sending_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("inTmux");
        QTest::addColumn<QString>("sent"); // null: nothing sent
        QTest::addColumn<QString>("left"); // the field afterwards
        QTest::newRow("trimmed") << u"  hi  "_s << true << u"hi"_s << u""_s;
        QTest::newRow("blanks only stay") << u"   \n "_s << true << QString() << u"   \n "_s;
        QTest::newRow("outside tmux") << u"hi"_s << false << QString() << u"hi"_s;
    }
    void sending()
    {
        QFETCH(QString, typed);
        QFETCH(bool, inTmux);
        QFETCH(QString, sent);
        QFETCH(QString, left);
        Screen s(items(2), session(model::SessionPhase::idle(), inTmux));
        s->appear();
        s->setNearNewestEnd(false);
        s->setInputText(typed);
        QCOMPARE(s->isSendEnabled(), inTmux);
        s->sendMessage();
        QCOMPARE(s->inputText(), left);
        if (sent.isNull()) {
            QVERIFY(s.services.sent.isEmpty());
            QVERIFY(s->isAutoscrollPaused());
            return;
        }
        QCOMPARE(s.services.sent, (QList<std::pair<QString, QString>>{{kId, sent}}));
        QVERIFY(!s->isAutoscrollPaused());
        QVERIFY(s->isScrollPending());
        s.services.pendingSend({});
        QCOMPARE(s->inputText(), QString());
        QVERIFY(s->sendError().isEmpty());
    }

    // A send that fails gives the text back, in front of anything typed since.
    void failedSendKeepsTheText_data()
    {
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("field");
        QTest::newRow("field still empty") << u""_s << u"fix the tests"_s;
        QTest::newRow("typed meanwhile") << u"and lint"_s << u"fix the tests and lint"_s;
    }
    void failedSendKeepsTheText()
    {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, field);
        Screen s;
        s->appear();
        s->setInputText(QStringLiteral("fix the tests "));
        s->sendMessage();
        s->setInputText(typedMeanwhile);
        s.services.pendingSend(std::unexpected(u"tmux: can't find pane: %9"_s));
        QCOMPARE(s->inputText(), field);
        QCOMPARE(s->sendError(), u"Not sent: tmux: can't find pane: %9"_s); // the reason, named
        // The next send that goes in clears the note.
        s->sendMessage();
        QVERIFY(s->sendError().isEmpty());
    }

    void title_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("tabTitle");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QString>("title");
        QTest::newRow("summary first") << u"Sum"_s << u"Tab"_s << u"First"_s << u"Sum"_s;
        QTest::newRow("then the tab title") << QString() << u"Tab"_s << u"First"_s << u"Tab"_s;
        QTest::newRow("then the first message") << QString() << QString() << u"First"_s << u"First"_s;
        QTest::newRow("else the project") << QString() << QString() << QString() << u"proj"_s;
        QTest::newRow("an empty summary is taken as it is") << u""_s << u"Tab"_s << u"First"_s << u""_s;
        // As the session list titles it: what was written, without Markdown marks.
        QTest::newRow("the first message as text")
            << QString() << QString() << u"# Release checklist for `old-ui`"_s
            << u"Release checklist for old-ui"_s;
    }
    void title()
    {
        QFETCH(QString, summary);
        QFETCH(QString, tabTitle);
        QFETCH(QString, firstMessage);
        QFETCH(QString, title);
        model::SessionState s = session();
        s.projectName = QStringLiteral("proj");
        auto optional = [](const QString &v) { return v.isNull() ? std::nullopt : std::optional(v); };
        s.conversationInfo->summary = optional(summary);
        s.runtimeTabTitle = optional(tabTitle);
        s.conversationInfo->firstUserMessage = optional(firstMessage);
        Screen screen(items(1), s);
        QCOMPARE(screen->title(), title);
    }
};

QTEST_GUILESS_MAIN(TestChatScreen)
#include "tst_chatscreen.moc"
