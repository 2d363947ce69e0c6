#include "approvals/cardgate.h"
#include "approvals/hotkeymonitor.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "cards.h"
#include "fakekeymonitor.h"
#include "fakes.h"
#include "manualclock.h"
#include "platform/appsettings.h"
#include "ui/panel/panelnavigator.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;
using ui::panel::NotchContentKind;
using ui::panel::NotchOpenReason;

namespace {

// Which sessions' terminals are in front.
struct Focus final : approvals::GateFocus
{
    QSet<QString> inFront;
    void isFocused(const model::SessionState &s, QObject *, std::function<void(bool)> done) override
    {
        done(inFront.contains(s.sessionId));
    }
};

// The card gate over the real queue, card keys, card view model and notch
// view model; the sessions are what the store would publish.
struct Rig
{
    ManualClock clock{t0()};
    QTemporaryDir dir;
    platform::AppSettings settings{dir.filePath(u"settings.ini"_s)};
    std::unique_ptr<ui::panel::NotchViewModel> panel;
    ui::panel::PanelNavigator navigation;
    approvals::KeyRouter router;
    FakeActivationHolds holds;
    FakeHistorySource chats;
    approvals::ApprovalPresenter presenter{clock, chats};
    approvals::CardKeys keys_{clock, router, navigation, holds, presenter};
    approvals::QueueCards cards{presenter, keys_};
    Focus focus;
    int bounces = 0;
    FakeSessionAnswers answers;
    approvals::InputRequestViewModel card{presenter, keys_, answers, navigation, clock, settings};
    FakeKeyMonitor desktop;
    FakePublishedSessions published;
    approvals::HotkeyMonitor hotkeys{navigation, published, answers};
    std::unique_ptr<approvals::CardGate> gate;
    QList<model::SessionState> sessions;
    int nextItem = 0;
    // Who has the keyboard: the panel once the user gave it (a tap, a
    // click, or opened it), until it closes, gives it back or the user
    // clicks elsewhere.
    bool panelHasKeyboard = false;
    qsizetype activationsSeen = 0;
    bool chatDraft = false; // the chat's input holds text the user typed
    QStringList keys;       // where each key the user pressed went

    Rig()
    {
        settings.setTelemetryPromptShown(true); // a returning user: the launch flashes the list
        ui::panel::NotchEnvironment env;
        env.clock = &clock;
        env.settings = &settings;
        platform::ScreenInfo screen;
        screen.frame = QRect(0, 0, 1920, 1080);
        panel = std::make_unique<ui::panel::NotchViewModel>(ui::panel::NotchGeometry::forScreen(screen),
                                                            false, env);
        navigation.setViewModel(panel.get());
        gate = std::make_unique<approvals::CardGate>(approvals::CardGate::Ports{
            navigation,
            cards,
            focus,
            [this] { return chatDraft && navigation.isShowing(NotchContentKind::Chat) && panelHasKeyboard; },
            [this] { ++bounces; },
            {}});
        card.appear();
        this->keys.clear();
        hotkeys.setClock(clock);
        hotkeys.setKeyboardTaker([this](double t) { return keys_.tap(t); });
        hotkeys.setAnswerGuard([this](const platform::KeyEvent &e) { return keys_.giftGuardOpen(e); });
        if (hotkeys.start(router, &desktop))
            keys_.followDesktopKeys(desktop);
        QObject::connect(&navigation, &ui::panel::Navigation::statusChanged, &navigation, [this] {
            if (navigation.isClosed() && panelHasKeyboard)
                moveKeyboard(false); // handed back
        });
    }
    // The window manager moves the keyboard to the panel or away from it.
    void moveKeyboard(bool toPanel)
    {
        panelHasKeyboard = toPanel;
        holds.keyboard = toPanel;
        keys_.keyboardMoved(toPanel);
    }
    approvals::CardKeys &keysOf() { return keys_; }
    // The panel asked for the keyboard, or gave it back, since last looked at.
    void followKeyboard()
    {
        for (; activationsSeen < holds.calls.size(); ++activationsSeen) {
            const QString &call = holds.calls.at(activationsSeen);
            if (call == u"activate" && !navigation.isClosed())
                panelHasKeyboard = true;
            else if (call == u"give back")
                panelHasKeyboard = false;
        }
    }
    // The window system's time of a press now.
    double serverTime() const { return double(clock.monotonicMs()) / 1000.0; }
    // The user presses a key, half a second after the last step, and lets
    // it go: the desktop sees both, and they go to the panel when that has
    // the keyboard (an answer, or the chat's input), else to the terminal in
    // front.
    void press(const QString &key, std::chrono::milliseconds after = 500ms)
    {
        clock.advance(after);
        followKeyboard();
        const platform::KeyId id = key == u"Return" ? platform::KeyId::Return : platform::KeyId::Other;
        platform::KeyEvent e{
            platform::KeyEvent::Kind::KeyDown, id, key == u"Return" ? QString() : key, {}, serverTime()};
        e.keycode = key == u"Return" ? 36 : 10 + quint32(key.at(0).unicode() % 40);
        emit desktop.keyEvent(e);
        if (!panelHasKeyboard) {
            keys << u"terminal"_s;
        } else {
            const qsizetype sent = answers.calls.size();
            if (router.route(e))
                keys << (answers.calls.size() > sent ? u"answer"_s : u"card"_s);
            else if (navigation.isShowing(NotchContentKind::Chat)) {
                keys << u"chat"_s;
                chatDraft = true;
            } else
                keys << u"lost"_s;
        }
        followKeyboard();
        e.kind = platform::KeyEvent::Kind::KeyUp;
        e.timestamp += 0.03;
        emit desktop.keyEvent(e);
        if (panelHasKeyboard)
            router.route(e);
        followKeyboard();
    }

    model::SessionState &at(const QString &id)
    {
        for (model::SessionState &s : sessions)
            if (s.sessionId == id)
                return s;
        sessions << session(id);
        return sessions.last();
    }
    // The store publishes the list: the queue is rebuilt and the gate asked,
    // and again once the panel's wait for a prompt's history is over.
    void publish()
    {
        gate->sessionsChanged(sessions, nullptr);
        for (int i = 0; i < 2; ++i) {
            presenter.rebuildCards(sessions);
            gate->cardsRebuilt();
            clock.advance(100ms);
        }
    }
    // The session's turn ends with this text.
    void endTurn(const QString &id, const QString &text)
    {
        model::SessionState &s = at(id);
        chats.histories[id].append(user(u"u%1"_s.arg(nextItem), u"Go on"_s));
        chats.histories[id].append(assistant(u"a%1"_s.arg(nextItem), text));
        ++nextItem;
        chats.loaded << id;
        s.phase = model::SessionPhase::waitingForInput();
    }

    // One step of a script:
    //   "work A"     A works (its turn runs)
    //   "wait A"     A's turn ends with a plain answer: it waits at its prompt
    //   "choices A"  A's turn ends with a list and a question about it
    //   "request A"  A asks to run a Bash command (a held request)
    //   "again A"    A asks to write a file while its request waits (held too)
    //   "answered A" A's answered request leaves: its next one shows, or it works
    //   "ask A"      A asks a question through AskUserQuestion (a held request)
    //   "start A"    a new session A starts: first seen waiting at its prompt
    //   "restore N"  N sessions come back from the log, waiting at their prompts
    //                (every tenth with a question and a list)
    //   "chat A"     the user opens the panel on A's chat
    //   "flash"      the launch's flash of the list
    //   "later"      a second passes (the flash's own closing)
    //   "dialog A"   A found at Claude Code's own dialog (no hook holds it)
    //   "held A"     the request seen in that dialog is held by the hook now
    //   "front A"    A's terminal comes in front
    //   "key K"      the user presses K (Return, a digit, a letter)
    //   "afterN K"   as "key K", N ms after the last step
    //   "type N"     the user types N letters
    //   "hotkey"     the user double-taps the left Control key (the gesture)
    //   "tap"        the user taps it once (and the double tap's time passes)
    //   "pause"      the typing pauses
    //   "open"       the user opens the panel on the cards
    //   "list"       the user opens the session list
    //   "queue"      the user opens the approval queue
    //   "panel"      the user clicks on the panel
    //   "click"      the user clicks into a terminal
    //   "show A"     the user moves to A's card and reads it
    // Runs the steps in order; false once a step's own check failed.
    bool runAll(const QStringList &script)
    {
        for (const QString &step : script) {
            run(step);
            if (QTest::currentTestFailed())
                return false;
        }
        return true;
    }

    void run(const QString &step)
    {
        const QString what = step.section(u' ', 0, 0);
        const QString who = step.section(u' ', 1);
        if (what == u"work") {
            at(who).phase = model::SessionPhase::processing();
        } else if (what == u"wait") {
            endTurn(who, u"All done: the tests pass."_s);
        } else if (what == u"choices") {
            endTurn(
                who,
                u"I can fix it two ways:\n\n1. Patch the parser\n2. Rewrite it\n\nWhich would you prefer?"_s);
        } else if (what == u"request") {
            at(who).phase =
                approvalPhase(u"t-"_s + who, u"Bash"_s, "{\"command\":\"npm test\"}", clock.now());
        } else if (what == u"again") {
            // A asks again while its first request waits (a subagent's, or
            // one asked alongside): it holds both.
            model::SessionState &s = at(who);
            const model::SessionPhase next =
                approvalPhase(u"t2-"_s + who, u"Write"_s, "{\"file_path\":\"/tmp/x\"}", clock.now());
            s.heldPermissions = {*s.phase.permissionContext(), *next.permissionContext()};
        } else if (what == u"answered") {
            // The answered request leaves: the next one A holds, else A works.
            model::SessionState &s = at(who);
            if (s.heldPermissions.size() > 1) {
                s.heldPermissions.removeFirst();
                s.phase = model::SessionPhase::waitingForApproval(s.heldPermissions.first());
            } else {
                s.heldPermissions.clear();
                s.phase = model::SessionPhase::processing();
            }
        } else if (what == u"ask") {
            at(who).phase = approvalPhase(u"q-"_s + who, u"AskUserQuestion"_s,
                                          "{\"questions\":[{\"question\":\"Which?\",\"options\":[{\"label\":"
                                          "\"A\"},{\"label\":\"B\"}]}]}",
                                          clock.now());
        } else if (what == u"start") {
            at(who).phase = model::SessionPhase::waitingForInput();
            chats.loaded << who;
        } else if (what == u"restore") {
            for (int i = 0; i < who.toInt(); ++i) {
                const QString id = u"r"_s + QString::number(i).rightJustified(3, u'0');
                model::SessionState s = session(id);
                s.phase = model::SessionPhase::waitingForInput();
                chats.histories[id].append(user(id + u"-u"_s, u"Go on"_s));
                chats.histories[id].append(
                    assistant(id + u"-a"_s, i % 10 == 0 ? u"Which?\n1. Keep\n2. Drop"_s : u"Done."_s));
                chats.loaded << id;
                sessions << s;
            }
        } else if (what == u"chat") {
            navigation.open(NotchOpenReason::Click);
            navigation.showChat(who);
            moveKeyboard(true); // opened by the user
            return;
        } else if (what == u"dialog") {
            // Found in Claude Code's own dialog at start-up: no hook holds it.
            at(who).phase =
                approvalPhase(u"t-"_s + who, u"Bash"_s, "{\"command\":\"npm test\"}", clock.now());
            model::PermissionContext context = *at(who).phase.permissionContext();
            context.inTerminalDialog = true;
            at(who).phase = model::SessionPhase::waitingForApproval(context);
        } else if (what == u"held") {
            // The request seen in the dialog is held by the hook now.
            model::PermissionContext context = *at(who).phase.permissionContext();
            context.inTerminalDialog = false;
            at(who).phase = model::SessionPhase::waitingForApproval(context);
        } else if (what == u"key") {
            press(who);
            return;
        } else if (what.startsWith(u"after")) {
            // "after300 1": 1 pressed 0.3 s after the last step.
            press(who, std::chrono::milliseconds(what.mid(5).toInt()));
            return;
        } else if (what == u"type") {
            for (int i = 0; i < who.toInt(); ++i)
                press(u"x"_s);
            return;
        } else if (what == u"front") {
            // A's terminal comes in front, a moment after the last step.
            clock.advance(200ms);
            focus.inFront = {who};
            return;
        } else if (what == u"hotkey" || what == u"tap") {
            // The double tap of the left Control key, a moment after the
            // last step (a tap comes after a pause in the typing), or a
            // single tap, and then the double tap's time passes.
            clock.advance(400ms);
            for (int tap = 0; tap < (what == u"hotkey" ? 2 : 1); ++tap) {
                const double t = serverTime() + 0.15 * tap;
                desktop.modifierChange(platform::KeyId::LeftControl, platform::KeyModifier::Control, t);
                desktop.modifierChange(platform::KeyId::LeftControl, {}, t + 0.05);
            }
            // The gesture takes its time: a double tap is complete at its
            // second release, a single tap once its double tap's time passed.
            clock.advance(what == u"tap" ? 400ms : 200ms);
            followKeyboard();
            return;
        } else if (what == u"pause") {
            clock.advance(2s);
            followKeyboard();
            return;
        } else if (what == u"list") {
            // The user opens the session list (a click on the notch).
            navigation.open(NotchOpenReason::Click);
            navigation.showContent(NotchContentKind::Instances);
            moveKeyboard(true);
            return;
        } else if (what == u"queue") {
            // The user opens the approval queue (a click on the attention dot).
            navigation.open(NotchOpenReason::Click);
            navigation.showContent(NotchContentKind::ApprovalQueue);
            moveKeyboard(true);
            return;
        } else if (what == u"open") {
            // The user opens the panel on the cards.
            navigation.open(NotchOpenReason::Click);
            navigation.showContent(NotchContentKind::InputRequest);
            moveKeyboard(true);
            return;
        } else if (what == u"panel") {
            // A press on the panel, a moment after the last step.
            clock.advance(100ms);
            router.notePointerPress(serverTime());
            followKeyboard();
            return;
        } else if (what == u"click") {
            moveKeyboard(false); // into a terminal; the panel stays open
            return;
        } else if (what == u"show") {
            presenter.showCardOfSession(who);
            clock.advance(1s); // read
            return;
        } else if (what == u"flash") {
            panel->showTelemetryPromptOnFirstLaunch();
            return;
        } else if (what == u"later") {
            clock.advance(1s);
            return;
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
        publish();
        followKeyboard();
    }

    // What the panel shows: "closed", or "<reason> <content>".
    QString panelState() const
    {
        if (navigation.isClosed())
            return u"closed"_s;
        return ui::panel::analyticsText(navigation.openReason()) + u' ' +
               (navigation.contentKind() == NotchContentKind::Chat
                    ? u"chat"_s
                    : ui::panel::NotchContent::of(navigation.contentKind()).identifier());
    }
    // The current card: "<session> <request | prompt | choices> <n>/<count>".
    QString cardState() const
    {
        const auto card = presenter.currentCard();
        if (!card)
            return u"none"_s;
        const QString kind = card->isToolApproval() ? card->toolName()
                             : card->isActionable() ? u"choices"_s
                                                    : u"prompt"_s;
        return card->sessionId + u' ' + kind + u' ' + QString::number(presenter.currentIndex() + 1) + u'/' +
               QString::number(presenter.cards().size());
    }
    bool tookKeyboard() const { return holds.calls.contains(u"activate"_s); }
};

QStringList steps(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out << QString::fromLatin1(s);
    return out;
}

} // namespace

// Which card shows, what opens the panel and who holds the keyboard, with
// several sessions at once, as a user meets it. Only a decision (a held
// request, a question, a list to pick from) opens the panel by itself, on
// that card, and never with the keyboard; a session waiting at its prompt,
// just started or found at Claude Code's own dialog never opens it. Keys
// typed anywhere else stay there, whatever they are and however long the
// card has been on screen. The user gives the panel the keyboard (a tap of
// the left Control key on its own, a click on it, opening it); then a fresh
// key answers the card, and the keyboard goes back with the answer: the next
// decision's card waits for its own gesture. When the shown card is
// answered, the same session's next request shows, else the oldest request
// left; with the last decision answered the panel closes.
class TstCardRule : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("panel");    // "closed", or the open's reason and content
        QTest::addColumn<QString>("card");     // the current card
        QTest::addColumn<bool>("keyboard");    // the panel has the keyboard at the end
        QTest::addColumn<bool>("took");        // the panel asked for the keyboard the user gave it
        QTest::addColumn<bool>("held");        // the panel holds its right to take the keyboard
        QTest::addColumn<QStringList>("keys"); // where each key pressed went
        QTest::addColumn<QStringList>("answers");
        const QString popped = u"notification inputRequest"_s;
        const QStringList none;

        // What opens the panel by itself: never with the keyboard.
        QTest::newRow("idle + request") << steps({"work B", "wait B", "work A", "request A"}) << popped
                                        << u"A Bash 1/2"_s << false << false << false << none << none;
        QTest::newRow("idle alone") << steps({"work B", "wait B"}) << u"closed"_s << u"B prompt 1/1"_s
                                    << false << false << false << none << none;
        QTest::newRow("two requests") << steps({"work A", "work B", "request A", "request B"}) << popped
                                      << u"A Bash 1/2"_s << false << false << false << none << none;
        QTest::newRow("question + idle")
            << steps({"work B", "wait B", "work A", "ask A"}) << popped << u"A AskUserQuestion 1/2"_s << false
            << false << false << none << none;
        QTest::newRow("a list to pick from + idle")
            << steps({"work B", "wait B", "work A", "choices A"}) << popped << u"A choices 1/2"_s << false
            << false << false << none << none;
        QTest::newRow("session start + idle") << steps({"work A", "wait A", "start C"}) << u"closed"_s
                                              << u"A prompt 1/2"_s << false << false << false << none << none;
        QTest::newRow("panel on a chat + idle")
            << steps({"work A", "work B", "chat A", "wait B"}) << u"click chat"_s << u"B prompt 1/1"_s << true
            << false << false << none << none;
        QTest::newRow("panel on a chat + its own turn's end")
            << steps({"work A", "chat A", "choices A"}) << u"click chat"_s << u"A choices 1/1"_s << true
            << false << false << none << none;
        // The panel the user opened keeps the keyboard for the card.
        QTest::newRow("panel on a chat + request")
            << steps({"work A", "work B", "chat A", "request B"}) << u"click inputRequest"_s
            << u"B Bash 1/1"_s << true << false << false << none << none;
        // The card covers the view the user gave the keys to without
        // taking them: the Return or digit meant for the chat or the list
        // answers nothing, and the card's own gesture gives it its keys.
        QTest::newRow("panel on a chat + request, Return and 1 typed")
            << steps({"work A", "work B", "chat A", "request B", "after600 Return", "key 1"})
            << u"click inputRequest"_s << u"B Bash 1/1"_s << true << false << false
            << QStringList{u"card"_s, u"card"_s} << none;
        QTest::newRow("panel on the list + request, the hotkey, 1")
            << steps({"work A", "list", "request A", "after600 Return", "hotkey", "key 1"})
            << u"click inputRequest"_s << u"A Bash 1/1"_s << false << true << false
            << QStringList{u"card"_s, u"answer"_s} << QStringList{u"approve A t-A"_s};
        QTest::newRow("request during the launch flash")
            << steps({"work A", "flash", "request A", "later"}) << popped << u"A Bash 1/1"_s << false << false
            << false << none << none;
        QTest::newRow("request before the launch flash")
            << steps({"work A", "request A", "flash", "later"}) << popped << u"A Bash 1/1"_s << false << false
            << false << none << none;
        QTest::newRow("300 restored waiting sessions")
            << steps({"restore 300"}) << u"closed"_s << u"r000 choices 1/300"_s << false << false << false
            << none << none;
        QTest::newRow("300 restored waiting sessions + a request")
            << steps({"restore 300", "work A", "request A"}) << popped << u"A Bash 31/301"_s << false << false
            << false << none << none;
        QTest::newRow("a restored session's next turn")
            << steps({"restore 3", "work r001", "choices r001"}) << popped << u"r001 choices 2/3"_s << false
            << false << false << none << none;
        QTest::newRow("restored in the dialog") << steps({"dialog R"}) << u"closed"_s << u"R Bash 1/1"_s
                                                << false << false << false << none << none;
        QTest::newRow("restored in the dialog + a request")
            << steps({"dialog R", "work A", "request A"}) << popped << u"A Bash 1/2"_s << false << false
            << false << none << none;
        // The user looks at the restored card; a request leaves and one
        // whose terminal is in front comes: the card looked at stays.
        QTest::newRow("restored in the dialog, looked at, requests come and go")
            << steps({"dialog R", "work A", "request A", "show R", "front A", "work A", "ask A"}) << popped
            << u"R Bash 2/2"_s << false << false << false << none << none;
        QTest::newRow("a request seen in the dialog, then held")
            << steps({"work A", "dialog A", "held A"}) << popped << u"A Bash 1/1"_s << false << false << false
            << none << none;
        // The front window is read when the request comes, not at the prompt.
        QTest::newRow("a line typed in A's terminal, then B's in front, A asks")
            << steps({"front A", "work A", "type 3", "front B", "request A", "pause"}) << popped
            << u"A Bash 1/1"_s << false << false << false << QStringList(3, u"terminal"_s) << none;

        // Typing and the keyboard: every key typed elsewhere stays there,
        // before the card, as it comes, after a pause; given the keyboard
        // (a tap, a double tap, a click), a fresh 1 answers the card.
        const QStringList approved{u"approve A t-A"_s};
        const QStringList typed{u"terminal"_s, u"terminal"_s};
        for (const char *key : {"Return", "1", "x"}) {
            const QStringList pressed{u"key "_s + QLatin1String(key)};
            QTest::addRow("typing in B's terminal, A asks, %s", key)
                << steps({"work A", "type 2", "request A"}) + pressed << popped << u"A Bash 1/1"_s << false
                << false << false << typed + QStringList{u"terminal"_s} << none;
            QTest::addRow("typing in B's terminal, A asks, %s, a pause, %s", key, key)
                << steps({"work A", "type 2", "request A"}) + pressed + steps({"pause"}) + pressed << popped
                << u"A Bash 1/1"_s << false << false << false << typed + QStringList(2, u"terminal"_s)
                << none;
            QTest::addRow("nothing typed, A asks, %s", key)
                << steps({"work A", "request A", "pause"}) + pressed << popped << u"A Bash 1/1"_s << false
                << false << false << QStringList{u"terminal"_s} << none;
            QTest::addRow("typing in B's terminal, A asks, %s, the hotkey, 1", key)
                << steps({"work A", "type 2", "request A"}) + pressed + steps({"hotkey", "key 1"}) << popped
                << u"A Bash 1/1"_s << false << true << false
                << typed + QStringList{u"terminal"_s, u"answer"_s} << approved;
            QTest::addRow("writing in B's chat, A asks, %s", key)
                << steps({"work A", "work B", "chat B", "type 2", "request A"}) + pressed << u"click chat"_s
                << u"A Bash 1/1"_s << true << false << false << QStringList(3, u"chat"_s) << none;
        }
        QTest::newRow("A asks, the hotkey") << steps({"work A", "request A", "hotkey"}) << popped
                                            << u"A Bash 1/1"_s << true << true << true << none << none;
        // A single tap by habit gives nothing: it closes the panel, as on
        // the open notch it always did; the card keeps waiting.
        QTest::newRow("A asks, a single tap closes")
            << steps({"work A", "request A", "tap"}) << u"closed"_s << u"A Bash 1/1"_s << false << false
            << false << none << none;
        QTest::newRow("A asks, a single tap, 1: typed in the terminal")
            << steps({"work A", "request A", "tap", "key 1"}) << u"closed"_s << u"A Bash 1/1"_s << false
            << false << false << QStringList{u"terminal"_s} << none;
        QTest::newRow("A asks, a click on the panel")
            << steps({"work A", "request A", "panel", "key 1"}) << popped << u"A Bash 1/1"_s << false << true
            << false << QStringList{u"answer"_s} << approved;
        // Only with the keyboard on the panel does a tap close it; once the
        // user went elsewhere a tap gives it again.
        QTest::newRow("A asks, the hotkey, a pause, the hotkey")
            << steps({"work A", "request A", "hotkey", "pause", "hotkey"}) << u"closed"_s << u"A Bash 1/1"_s
            << false << true << false << none << none;
        QTest::newRow("A asks, the hotkey, a click elsewhere, the hotkey, 1")
            << steps({"work A", "request A", "hotkey", "click", "pause", "hotkey", "key 1"}) << popped
            << u"A Bash 1/1"_s << false << true << false << QStringList{u"answer"_s} << approved;
        // Given, a key as the card comes answers nothing; a fresh one does.
        QTest::newRow("A asks, the hotkey at once, 1 at once, 1")
            << steps({"work A", "request A", "hotkey", "after50 1", "key 1"}) << popped << u"A Bash 1/1"_s
            << false << true << false << QStringList{u"card"_s, u"answer"_s} << approved;
        // However long the card has waited, a key typed 0.3 s after the tap
        // was meant for the window the keyboard came from.
        QTest::newRow("A asks, a pause, the hotkey, 1 0.3 s later, 1")
            << steps({"work A", "request A", "pause", "hotkey", "after300 1", "key 1"}) << popped
            << u"A Bash 1/1"_s << false << true << false << QStringList{u"card"_s, u"answer"_s} << approved;
        // The panel the user opened has the keyboard: the card that comes
        // covers it without taking its keys, and the 1 answers nothing.
        QTest::newRow("the panel open, A asks, 1")
            << steps({"work A", "open", "request A", "key 1"}) << u"click inputRequest"_s << u"A Bash 1/1"_s
            << true << false << false << QStringList{u"card"_s} << none;
        // The queue the user opened stays the queue: a request that comes
        // joins its list and takes none of its keys (no card is drawn over
        // it; the queue's Return answers the oldest it lists).
        QTest::newRow("the queue open with two requests, a third comes")
            << steps({"work A", "work B", "work C", "request A", "request B", "queue", "request C", "later"})
            << u"click approvalQueue"_s << u"A Bash 1/3"_s << true << false << true << none << none;
        // One gesture, one answer: the keyboard goes back with the answer,
        // and the next decision's card waits for its own tap.
        QTest::newRow("two requests, the hotkey, 1, 1")
            << steps({"work A", "work B", "request A", "request B", "hotkey", "key 1", "answered A", "key 1"})
            << popped << u"B Bash 1/1"_s << false << true << false << QStringList{u"answer"_s, u"terminal"_s}
            << approved;
        QTest::newRow("two requests, the hotkey, 1, the hotkey, 1")
            << steps({"work A", "work B", "request A", "request B", "hotkey", "key 1", "answered A", "hotkey",
                      "key 1"})
            << popped << u"B Bash 1/1"_s << false << true << false << QStringList{u"answer"_s, u"answer"_s}
            << QStringList{u"approve A t-A"_s, u"approve B t-B"_s};
        // The last decision answered with a plain wait queued: a second key
        // soon after, however soon, reaches the terminal and presses nothing
        // on the plain card (the keyboard went back with the answer, and the
        // panel closes 0.3 s after the request left).
        for (const int ms : {250, 300, 500, 1000}) {
            QTest::addRow("last decision answered, P waits, 1 again %d ms after", ms)
                << steps({"work P", "wait P", "work A", "request A", "hotkey", "key 1", "answered A"}) +
                       QStringList{u"after%1 1"_s.arg(ms - 200)}
                << (ms >= 300 ? u"closed"_s : u"notification inputRequest"_s) << u"P prompt 1/1"_s << false
                << true << false << QStringList{u"answer"_s, u"terminal"_s} << approved;
        }
        QTest::newRow("a line typed in A's terminal, a moment, A asks")
            << steps({"work A", "type 3", "later", "request A", "pause"}) << popped << u"A Bash 1/1"_s
            << false << false << false << QStringList(3, u"terminal"_s) << none;
        QTest::newRow("a plain card comes on screen after a click elsewhere")
            << steps({"work A", "work B", "wait A", "wait B", "open", "click", "work A"})
            << u"click inputRequest"_s << u"B prompt 1/1"_s << false << false << false << none << none;

        // The card shown after an answer: requests of A, B and C in the
        // order they came, perhaps a session P waiting at its prompt before
        // them, perhaps a second request of the answered session. The user
        // gave the keyboard once: it went back with the answer.
        QTest::newRow("A's request answered, B waits at its prompt")
            << steps({"work B", "wait B", "work A", "request A", "hotkey", "key 1", "later", "work A"})
            << u"closed"_s << u"B prompt 1/1"_s << false << true << false << QStringList{u"answer"_s}
            << approved;
        QTest::newRow("A's request answered, B asks too")
            << steps({"work B", "work A", "request A", "request B", "hotkey", "key 1", "later", "work A"})
            << popped << u"B Bash 1/1"_s << false << true << false << QStringList{u"answer"_s} << approved;
        struct Answered
        {
            const char *name;
            const char *session;
            const char *next; // the card shown after it without a second request
        };
        for (const Answered &a : {Answered{"first", "A", "B Bash"}, Answered{"middle", "B", "A Bash"},
                                  Answered{"last", "C", "A Bash"}, Answered{"only", "A", nullptr}}) {
            for (const bool plain : {false, true}) {
                for (const bool again : {false, true}) {
                    const QString who = QString::fromLatin1(a.session);
                    QStringList script = plain ? steps({"work P", "wait P"}) : QStringList();
                    script << u"request A"_s;
                    if (a.next)
                        script << u"request B"_s << u"request C"_s;
                    if (again)
                        script << u"again "_s + who;
                    script << u"hotkey"_s << u"show "_s + who << u"key 1"_s << u"answered "_s + who
                           << u"later"_s;
                    const bool stays = a.next || again;
                    // The requests of the others left, then the second
                    // request, then the plain wait.
                    const int left = a.next ? 2 : 0;
                    const int count = left + int(again) + int(plain);
                    const QString shown = again    ? u"%1 Write %2/%3"_s.arg(who).arg(left + 1).arg(count)
                                          : a.next ? u"%1 1/%2"_s.arg(QLatin1String(a.next)).arg(count)
                                          : plain  ? u"P prompt 1/1"_s
                                                   : u"none"_s;
                    QTest::addRow("%s answered, %s, %s", a.name, plain ? "a plain wait" : "no plain wait",
                                  again ? "its session asks again" : "no next request")
                        << script << (stays ? popped : u"closed"_s) << shown << false << true << false
                        << QStringList{u"answer"_s} << QStringList{u"approve "_s + who + u" t-"_s + who};
                }
            }
        }
    }

    void rule()
    {
        QFETCH(QStringList, script);
        Rig rig;
        if (!rig.runAll(script))
            return;
        rig.followKeyboard();
        QTEST(rig.panelState(), "panel");
        QTEST(rig.cardState(), "card");
        QTEST(rig.panelHasKeyboard, "keyboard");
        QTEST(rig.tookKeyboard(), "took");
        QTEST(rig.holds.held, "held");
        QTEST(rig.keys, "keys");
        QTEST(rig.answers.calls, "answers");
    }

    // One rule for the decision on screen that leaves, whatever removed it:
    // with no decision left the panel closes and gives back the keyboard the
    // user gave it (at once, whatever removed the decision), and the
    // session's next request pops as any request does, never "already
    // shown" behind a panel left open on no decision.
    void shownDecisionLeaves_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"by key", "by click", "1 in its pane", "Escape in its pane",
                                "the hook killed", "a plain wait left"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void shownDecisionLeaves()
    {
        QFETCH(QString, how);
        Rig rig;
        const QString popped = u"notification inputRequest"_s;
        QStringList script{u"work A"_s, u"request A"_s, u"hotkey"_s};
        if (how == u"a plain wait left")
            script.prepend(u"wait B"_s); // B's prompt stays queued, no decision
        QVERIFY(rig.runAll(script));
        QCOMPARE(rig.panelState(), popped);
        QVERIFY(rig.holds.keyboard);
        rig.clock.advance(1s); // read
        model::SessionState &a = rig.at(u"A"_s);
        if (how == u"by key") {
            QVERIFY(rig.runAll({u"key Return"_s}));
            QCOMPARE(rig.answers.calls, QStringList{u"approve A t-A"_s});
        } else if (how == u"by click") {
            rig.card.tapOption(1);
            QCOMPARE(rig.answers.calls, QStringList{u"approve A t-A"_s});
        }
        if (how == u"Escape in its pane") {
            // Claude Code takes it as an interrupt: the session waits at its prompt.
            rig.run(u"wait A"_s);
        } else if (how == u"the hook killed") {
            a.heldPermissions.clear();
            a.phase = model::SessionPhase::idle();
            rig.publish();
        } else {
            // Answered (here, or by its own dialog in its pane): the tool runs.
            rig.run(u"answered A"_s);
        }
        QVERIFY2(!rig.holds.keyboard, qPrintable(rig.holds.calls.join(u", ")));
        QCOMPARE(rig.holds.calls.count(u"give back"_s), 1);
        rig.clock.advance(1s);
        QCOMPARE(rig.panelState(), u"closed"_s);

        // The session asks again: its card pops.
        rig.at(u"A"_s).phase = approvalPhase(u"t2-A"_s, u"Bash"_s, "{\"command\":\"ls\"}", rig.clock.now());
        rig.publish();
        QCOMPARE(rig.panelState(), popped);
        QCOMPARE(rig.cardState().section(u' ', 0, 1), u"A Bash"_s);
    }

    // A notice about the answer (it did not count, or the dialog was
    // answered in the terminal) shows over the panel its whole time: the
    // card leaving with it, or 50 or 300 ms after it, does not close the
    // panel under it; once it goes, the panel closes, no decision left.
    void noticeOutlastsTheCardLeaving_data()
    {
        QTest::addColumn<int>("leavesAfterMs");
        for (const int ms : {0, 50, 300})
            QTest::addRow("the card leaving %d ms after the notice", ms) << ms;
    }
    void noticeOutlastsTheCardLeaving()
    {
        QFETCH(int, leavesAfterMs);
        Rig rig;
        QVERIFY(rig.runAll({u"work A"_s, u"request A"_s, u"hotkey"_s}));
        rig.clock.advance(1s); // read
        rig.card.tapOption(1);
        QCOMPARE(rig.answers.calls, QStringList{u"approve A t-A"_s});
        rig.card.setNoticeShowing(true);
        rig.clock.advance(std::chrono::milliseconds(leavesAfterMs));
        rig.run(u"answered A"_s);
        // The notice's time, all but its last moment: the panel stays open.
        for (int waited = leavesAfterMs; waited < 7900; waited += 100) {
            rig.clock.advance(100ms);
            QVERIFY2(rig.panelState() != u"closed"_s, qPrintable(u"closed after %1 ms"_s.arg(waited)));
        }
        rig.card.setNoticeShowing(false);
        rig.clock.advance(1s);
        QCOMPARE(rig.panelState(), u"closed"_s);
    }
};

QTEST_GUILESS_MAIN(TstCardRule)
#include "tst_cardrule.moc"
