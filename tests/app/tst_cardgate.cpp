#include "../approvals/cards.h"
#include "../approvals/fakes.h"
#include "app/presentercards.h"
#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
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
    approvals::CardKeys keys{clock, router, navigation, holds, presenter};
    app::PresenterCards cards{presenter, keys,
                              [](const approvals::InputRequest &) { return QSizeF(480, 240); }};
    Focus focus;
    Histories histories{chats};
    Activity activity;
    std::unique_ptr<ui::notch::NotchRootController> root;
    QList<model::SessionState> sessions;
    int nextItem = 0;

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
            clock, [] {}, navigation, cards, focus, histories, activity});
        root->appear();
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
        for (const QString &step : script) {
            rig.run(step);
            if (QTest::currentTestFailed())
                return;
        }
        QTEST(rig.panelState(), "panel");
        QTEST(rig.cardState(), "card");
        QTEST(rig.tookKeyboard(), "keyboard");
    }
};

QTEST_GUILESS_MAIN(TstCardGate)
#include "tst_cardgate.moc"
