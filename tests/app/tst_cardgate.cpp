#include "../approvals/cards.h"
#include "../approvals/fakes.h"
#include "app/presentercards.h"
#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "fakekeymonitor.h"
#include "manualclock.h"
#include "platform/appsettings.h"
#include "ui/notch/notchrootcontroller.h"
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

// The chat histories the presenter reads, loaded at once when asked for.
struct Histories final : ui::notch::RootHistories
{
    FakeHistorySource &source;
    explicit Histories(FakeHistorySource &source) : source(source) {}
    bool isLoaded(const QString &id) const override { return source.isLoaded(id); }
    void loadHistory(const QString &id, const QString &, QObject *, std::function<void()> done) override
    {
        source.loaded.insert(id);
        done();
    }
};

// Which sessions' terminals are in front.
struct Focus final : ui::notch::RootFocus
{
    QSet<QString> inFront;
    void isFocused(const model::SessionState &s, QObject *, std::function<void(bool)> done) override
    {
        done(inFront.contains(s.sessionId));
    }
};

struct Activity final : ui::notch::RootActivity
{
    void showClaudeActivity() override {}
    void hideActivity() override {}
    bool isShown() const override { return false; }
};

// The panel's root reactions over the real queue, card keys and notch view
// model; the sessions are what the store would publish.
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
    app::PresenterCards cards{presenter, keys_,
                              [](const approvals::InputRequest &) { return QSizeF(480, 240); }};
    Focus focus;
    Histories histories{chats};
    Activity activity;
    FakeSessionAnswers answers;
    approvals::InputRequestViewModel card{presenter, keys_, answers, navigation, clock, settings};
    FakeKeyMonitor desktop;
    std::unique_ptr<ui::notch::NotchRootController> root;
    QList<model::SessionState> sessions;
    int nextItem = 0;
    // Who has the keyboard: the panel once the cards took it (or the user
    // opened it), until it closes or the user clicks elsewhere.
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
        root = std::make_unique<ui::notch::NotchRootController>(ui::notch::NotchRootController::Ports{
            clock, [] {}, navigation, cards, focus, histories, activity,
            [this] {
                return chatDraft && navigation.isShowing(NotchContentKind::Chat) && panelHasKeyboard;
            }});
        root->appear();
        card.appear();
        this->keys.clear();
        keysOf().typing().watchDesktop(&desktop);
        QObject::connect(&navigation, &ui::panel::Navigation::statusChanged, &navigation, [this] {
            if (navigation.isClosed())
                panelHasKeyboard = false; // handed back
        });
    }
    approvals::CardKeys &keysOf() { return keys_; }
    // The cards took the keyboard since last looked at.
    void followKeyboard()
    {
        const qsizetype activations = holds.calls.count(u"activate"_s);
        if (activations > activationsSeen && !navigation.isClosed())
            panelHasKeyboard = true;
        activationsSeen = activations;
    }
    // The user presses a key, half a second after the last step: the
    // desktop sees it, and it goes to the panel when that has the keyboard
    // (an answer, or the chat's input), else to the terminal in front.
    void press(const QString &key)
    {
        clock.advance(500ms);
        followKeyboard();
        const platform::KeyId id = key == u"Return" ? platform::KeyId::Return : platform::KeyId::Other;
        const QString text = key == u"Return" ? QString() : key;
        const double t = double(clock.monotonicMs()) / 1000.0;
        desktop.keyDown(id, t, text);
        if (!panelHasKeyboard) {
            keys << u"terminal"_s;
            return;
        }
        const qsizetype sent = answers.calls.size();
        if (router.route(platform::KeyEvent{platform::KeyEvent::Kind::KeyDown, id, text, {}, t}))
            keys << (answers.calls.size() > sent ? u"answer"_s : u"card"_s);
        else if (navigation.isShowing(NotchContentKind::Chat)) {
            keys << u"chat"_s;
            chatDraft = true;
        } else
            keys << u"lost"_s;
    }

    model::SessionState &at(const QString &id)
    {
        for (model::SessionState &s : sessions)
            if (s.sessionId == id)
                return s;
        sessions << session(id);
        return sessions.last();
    }
    void publish()
    {
        root->sessionsChanged(sessions);
        clock.advance(200ms); // past the waiting-for-input debounce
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
    //   "ask A"      A asks a question through AskUserQuestion (a held request)
    //   "start A"    a new session A starts: first seen waiting at its prompt
    //   "restore N"  N sessions come back from the log, waiting at their prompts
    //                (every tenth with a question and a list)
    //   "chat A"     the user opens the panel on A's chat
    //   "flash"      the launch's flash of the list
    //   "later"      a second passes (the flash's own closing)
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
            panelHasKeyboard = true; // opened by the user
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
        } else if (what == u"type") {
            for (int i = 0; i < who.toInt(); ++i)
                press(u"x"_s);
            return;
        } else if (what == u"pause") {
            clock.advance(2s);
            followKeyboard();
            return;
        } else if (what == u"open") {
            // The user opens the panel on the cards.
            navigation.open(NotchOpenReason::Click);
            navigation.showContent(NotchContentKind::InputRequest);
            panelHasKeyboard = true;
            return;
        } else if (what == u"click") {
            panelHasKeyboard = false; // into a terminal; the panel stays open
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

} // namespace

// What opens the panel by itself, which card it opens on and whether it
// takes the keyboard, with several sessions at once: only a decision (a held
// request, a question, a list to pick from) opens it, on that card; a session
// waiting at its prompt, or just started, never does.
class TstCardGate : public QObject
{
    Q_OBJECT

private slots:
    void gate_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("panel"); // "closed", or the open's reason and content
        QTest::addColumn<QString>("card");  // the current card
        QTest::addColumn<bool>("keyboard"); // the cards took the keyboard
        const auto steps = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *s : list)
                out << QString::fromLatin1(s);
            return out;
        };
        QTest::newRow("idle + request") << steps({"work B", "wait B", "work A", "request A"})
                                        << u"notification inputRequest"_s << u"A Bash 1/2"_s << true;
        QTest::newRow("idle alone") << steps({"work B", "wait B"}) << u"closed"_s << u"B prompt 1/1"_s
                                    << false;
        QTest::newRow("two requests") << steps({"work A", "work B", "request A", "request B"})
                                      << u"notification inputRequest"_s << u"A Bash 1/2"_s << true;
        QTest::newRow("question + idle")
            << steps({"work B", "wait B", "work A", "ask A"}) << u"notification inputRequest"_s
            << u"A AskUserQuestion 1/2"_s << true;
        QTest::newRow("a list to pick from + idle")
            << steps({"work B", "wait B", "work A", "choices A"}) << u"notification inputRequest"_s
            << u"A choices 1/2"_s << true;
        QTest::newRow("session start + idle")
            << steps({"work A", "wait A", "start C"}) << u"closed"_s << u"A prompt 1/2"_s << false;
        QTest::newRow("panel on a chat + idle") << steps({"work A", "work B", "chat A", "wait B"})
                                                << u"click chat"_s << u"B prompt 1/1"_s << false;
        QTest::newRow("panel on a chat + its own turn's end")
            << steps({"work A", "chat A", "choices A"}) << u"click chat"_s << u"A choices 1/1"_s << false;
        QTest::newRow("panel on a chat + request") << steps({"work A", "work B", "chat A", "request B"})
                                                   << u"click inputRequest"_s << u"B Bash 1/1"_s << true;
        QTest::newRow("request during the launch flash")
            << steps({"work A", "flash", "request A", "later"}) << u"notification inputRequest"_s
            << u"A Bash 1/1"_s << true;
        QTest::newRow("request before the launch flash")
            << steps({"work A", "request A", "flash", "later"}) << u"notification inputRequest"_s
            << u"A Bash 1/1"_s << true;
        QTest::newRow("300 restored waiting sessions")
            << steps({"restore 300"}) << u"closed"_s << u"r000 choices 1/300"_s << false;
        QTest::newRow("300 restored waiting sessions + a request")
            << steps({"restore 300", "work A", "request A"}) << u"notification inputRequest"_s
            << u"A Bash 31/301"_s << true;
        QTest::newRow("a restored session's next turn")
            << steps({"restore 3", "work r001", "choices r001"}) << u"notification inputRequest"_s
            << u"r001 choices 2/3"_s << true;
    }

    void gate()
    {
        QFETCH(QStringList, script);
        Rig rig;
        if (!rig.runAll(script))
            return;
        QTEST(rig.panelState(), "panel");
        QTEST(rig.cardState(), "card");
        QTEST(rig.tookKeyboard(), "keyboard");
    }

    // The keyboard is the user's: a request that pops while keys are being
    // typed (into another window, or into the chat) opens the panel without
    // the keyboard, or only bounces over a chat being written in; the keys
    // typed on reach where they were going and never answer; the card takes
    // the keyboard once the typing pauses, and a fresh key answers it. The
    // keyboard belongs to decisions: with the last one answered the panel
    // closes, and a plain card coming on screen takes nothing.
    void typingAndTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("panel");    // "closed", or the open's reason and content
        QTest::addColumn<QString>("card");     // the current card
        QTest::addColumn<bool>("keyboard");    // the panel has the keyboard at the end
        QTest::addColumn<QStringList>("keys"); // where each key pressed went
        QTest::addColumn<QStringList>("answers");
        const auto steps = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *s : list)
                out << QString::fromLatin1(s);
            return out;
        };
        const QStringList approved{u"approve A t-A"_s};
        const QStringList typed{u"terminal"_s, u"terminal"_s};
        for (const char *key : {"Return", "1", "x"}) {
            QTest::addRow("typing in B's terminal, A asks, %s", key)
                << steps({"work A", "type 2", "request A"}) + QStringList{u"key "_s + QLatin1String(key)}
                << u"notification inputRequest"_s << u"A Bash 1/1"_s << false
                << typed + QStringList{u"terminal"_s} << QStringList();
            QTest::addRow("typing in B's terminal, A asks, %s, a pause, 1", key)
                << steps({"work A", "type 2", "request A"}) + QStringList{u"key "_s + QLatin1String(key)} +
                       steps({"pause", "key 1"})
                << u"notification inputRequest"_s << u"A Bash 1/1"_s << true
                << typed + QStringList{u"terminal"_s, u"answer"_s} << approved;
            QTest::addRow("writing in B's chat, A asks, %s", key)
                << steps({"work A", "work B", "chat B", "type 2", "request A"}) +
                       QStringList{u"key "_s + QLatin1String(key)}
                << u"click chat"_s << u"A Bash 1/1"_s << true << QStringList(3, u"chat"_s) << QStringList();
            // Nothing typed before: the panel takes the keyboard at once,
            // and typing that starts as the card comes answers nothing.
            QTest::addRow("nothing typed, A asks, x then %s", key)
                << steps({"work A", "request A", "key x"}) + QStringList{u"key "_s + QLatin1String(key)}
                << u"notification inputRequest"_s << u"A Bash 1/1"_s << true
                << QStringList{u"lost"_s, QLatin1String(key) == u"x" ? u"lost"_s : u"card"_s}
                << QStringList();
        }
        // A key after the card was on screen a moment, nothing typed before it.
        QTest::newRow("nothing typed, A asks, 1")
            << steps({"work A", "request A", "key 1"}) << u"notification inputRequest"_s << u"A Bash 1/1"_s
            << true << QStringList{u"answer"_s} << approved;
        QTest::newRow("letters typed at the card, a pause, 1")
            << steps({"work A", "request A", "key x", "pause", "key 1"}) << u"notification inputRequest"_s
            << u"A Bash 1/1"_s << true << QStringList{u"lost"_s, u"answer"_s} << approved;
        QTest::newRow("a line typed in A's terminal, a moment, A asks")
            << steps({"work A", "type 3", "later", "request A", "pause"}) << u"notification inputRequest"_s
            << u"A Bash 1/1"_s << true << QStringList(3, u"terminal"_s) << QStringList();
        QTest::newRow("A's request answered, B waits at its prompt")
            << steps({"work B", "wait B", "work A", "request A", "pause", "key 1", "later", "work A"})
            << u"closed"_s << u"B prompt 1/1"_s << false << QStringList{u"answer"_s} << approved;
        QTest::newRow("A's request answered, B asks too")
            << steps({"work B", "work A", "request A", "request B", "pause", "key 1", "later", "work A"})
            << u"notification inputRequest"_s << u"B Bash 1/1"_s << true << QStringList{u"answer"_s}
            << approved;
        QTest::newRow("a plain card comes on screen after a click elsewhere")
            << steps({"work A", "work B", "wait A", "wait B", "open", "click", "work A"})
            << u"click inputRequest"_s << u"B prompt 1/1"_s << false << QStringList() << QStringList();
        QTest::newRow("restored in the dialog") << steps({"dialog R"}) << u"closed"_s << u"R Bash 1/1"_s
                                                << false << QStringList() << QStringList();
        QTest::newRow("restored in the dialog + a request")
            << steps({"dialog R", "work A", "request A"}) << u"notification inputRequest"_s << u"A Bash 1/2"_s
            << true << QStringList() << QStringList();
        QTest::newRow("a request seen in the dialog, then held")
            << steps({"work A", "dialog A", "held A"}) << u"notification inputRequest"_s << u"A Bash 1/1"_s
            << true << QStringList() << QStringList();
    }
    void typingAndTheKeyboard()
    {
        QFETCH(QStringList, script);
        Rig rig;
        if (!rig.runAll(script))
            return;
        QTEST(rig.panelState(), "panel");
        QTEST(rig.cardState(), "card");
        QTEST(rig.panelHasKeyboard, "keyboard");
        QTEST(rig.keys, "keys");
        QTEST(rig.answers.calls, "answers");
    }
};

QTEST_GUILESS_MAIN(TstCardGate)
#include "tst_cardgate.moc"
