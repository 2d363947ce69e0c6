#include "approvals/cardgate.h"
#include "manualclock.h"
#include "randomruns.h"
#include "sessions.h"
#include "ui/notch/notchrootcontroller.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;
using namespace halcyra::ui::notch;
using halcyra::approvals::ArrivedCard;
using halcyra::model::CardKey;
using halcyra::testing::session;
using namespace std::chrono_literals;

namespace {

// The panel and its navigation: only notification opens and the card view are expected.
struct FakePanel final : ui::panel::Navigation
{
    bool closed = true;
    ui::panel::NotchContent shownContent;
    bool physicalNotch = true;
    bool onboarding = false;
    int opens = 0;
    int inputRequests = 0;
    QStringList unexpected;
    std::optional<QSizeF> overrideSize;
    int overrideWrites = 0;
    bool exists() const override { return true; }
    ui::panel::NotchStatus status() const override
    {
        return closed ? ui::panel::NotchStatus::Closed : ui::panel::NotchStatus::Opened;
    }
    ui::panel::NotchContent content() const override { return shownContent; }
    bool isOnboardingActive() const override { return onboarding; }
    void setOnboardingActive(bool) override { unexpected << u"onboarding"_s; }
    void open(ui::panel::NotchOpenReason reason) override
    {
        if (reason != ui::panel::NotchOpenReason::Notification)
            unexpected << u"open "_s + ui::panel::analyticsText(reason);
        ++opens;
        closed = false;
    }
    void close(ui::panel::NotchCloseReason reason) override
    {
        unexpected << u"close "_s + ui::panel::analyticsText(reason);
    }
    using Navigation::showContent;
    void showContent(const ui::panel::NotchContent &content) override
    {
        if (content.kind == ui::panel::NotchContentKind::InputRequest) {
            ++inputRequests;
            shownContent = content;
        } else
            unexpected << u"show "_s + content.identifier();
    }
    bool hasPhysicalNotch() const override { return physicalNotch; }
    void setInputRequestOverrideSize(std::optional<QSizeF> size) override
    {
        overrideSize = size;
        ++overrideWrites;
    }
};

// A held request of the session: a decision.
ArrivedCard request(const char *session)
{
    const QString id = QString::fromLatin1(session);
    return {{id, u"t-"_s + id}, true, true};
}

// A prompt of the session at the end of its turn, with choices or without.
ArrivedCard prompt(const char *session, bool choices)
{
    const QString id = QString::fromLatin1(session);
    return {{id, u"input-"_s + id}, choices, false};
}

// The queue as the card gate asks it, and as the root view rebuilds it.
struct FakeCards final : approvals::GateCards
{
    int rebuilds = 0;
    QList<model::SessionState> lastRebuild;
    // What each rebuild brings, in turn; a rebuild past them brings nothing.
    QList<QList<ArrivedCard>> toArrive;
    QList<ArrivedCard> arrived;
    bool cards = false;
    bool decisionShown = false;
    int activations = 0;
    std::optional<CardKey> card;
    double grown = 0;  // the card measured again, taller by this
    QStringList shown; // the cards made current, "session/id"
    void rebuildCards(const QList<model::SessionState> &sessions)
    {
        ++rebuilds;
        lastRebuild = sessions;
        arrived = toArrive.isEmpty() ? QList<ArrivedCard>{} : toArrive.takeFirst();
    }
    QList<ArrivedCard> arrivedCards() const override { return arrived; }
    void activateForInput() override { ++activations; }
    bool currentCardIsDecision() const override { return decisionShown; }
    bool showCard(const CardKey &c) override
    {
        shown << c.sessionId + u'/' + c.id;
        card = c;
        return true;
    }
    std::optional<QSizeF> currentCardSize() const
    {
        return card ? std::optional(QSizeF(400, 100 + 10 * card->sessionId.size() + card->id.size() + grown))
                    : std::nullopt;
    }
};

// The root view's cards as the application wires them: each rebuild of the
// queue followed by the card gate.
struct GatedCards final : RootCards
{
    GatedCards(FakeCards &cards, approvals::CardGate &gate) : cards(cards), gate(gate) {}
    FakeCards &cards;
    approvals::CardGate &gate;
    void rebuildCards(const QList<model::SessionState> &sessions,
                      const QList<qsizetype> *changedPlaces) override
    {
        gate.sessionsChanged(sessions, changedPlaces);
        cards.rebuildCards(sessions);
        gate.cardsRebuilt();
    }
    bool hasCards() const override { return cards.cards; }
    std::optional<CardKey> currentCard() const override { return cards.card; }
    std::optional<QSizeF> currentCardSize() const override { return cards.currentCardSize(); }
};

// Answers at once with `focused`, or holds the answer until `answer()`.
struct FakeFocus final : approvals::GateFocus
{
    QSet<QString> inFront;
    bool hold = false;
    QList<std::function<void()>> held;
    QStringList questions; // the sessions asked about, in order

    void isFocused(const model::SessionState &s, QObject *, std::function<void(bool)> done) override
    {
        questions.append(s.id());
        reply([done, answer = inFront.contains(s.id())] { done(answer); });
    }
    void reply(std::function<void()> answer)
    {
        if (hold)
            held.append(std::move(answer));
        else
            answer();
    }
    void answerAll()
    {
        const auto pending = std::exchange(held, {});
        for (const auto &answer : pending)
            answer();
    }
};

struct FakeHistories final : RootHistories
{
    QSet<QString> loaded;
    QStringList loadsAsked;
    QList<std::function<void()>> pending;
    bool isLoaded(const QString &id) const override { return loaded.contains(id); }
    void loadHistory(const QString &id, const QString &, QObject *, std::function<void()> done) override
    {
        loaded.insert(id);
        loadsAsked.append(id);
        pending.append(std::move(done));
    }
    void finishLoads()
    {
        const auto list = std::exchange(pending, {});
        for (const auto &done : list)
            done();
    }
};

struct FakeActivity final : RootActivity
{
    bool shown = false;
    void showClaudeActivity() override { shown = true; }
    void hideActivity() override { shown = false; }
    bool isShown() const override { return shown; }
};

struct Rig
{
    halcyra::testing::ManualClock clock;
    int serviceStarts = 0;
    FakePanel panel;
    FakeCards cards;
    FakeFocus focus;
    FakeHistories histories;
    FakeActivity activity;
    approvals::CardGate gate{
        {panel, cards, focus, {}, [this] { root.bounce(); }, [this] { root.currentCardChanged(); }}};
    GatedCards gated{cards, gate};
    NotchRootController root{{clock, [this] { ++serviceStarts; }, panel, gated, histories, activity}};
};

} // namespace

Q_DECLARE_METATYPE(halcyra::approvals::ArrivedCard)

class TestNotchRootController : public QObject
{
    Q_OBJECT

private slots:
    void servicesStartOnce()
    {
        Rig rig;
        rig.root.appear();
        rig.root.appear();
        QCOMPARE(rig.serviceStarts, 1);
    }

    void appearanceShowsNotchOnlyWithoutHousing_data()
    {
        QTest::addColumn<bool>("physicalNotch");
        QTest::addColumn<bool>("visible");
        QTest::newRow("flat screen") << false << true;
        QTest::newRow("camera housing") << true << false;
    }
    void appearanceShowsNotchOnlyWithoutHousing()
    {
        QFETCH(bool, physicalNotch);
        Rig rig;
        rig.panel.physicalNotch = physicalNotch;
        rig.root.appear();
        QTEST(rig.root.isVisible(), "visible");
    }

    // The new-card gate: only a card that asks for a decision opens the
    // panel, and only when its own session's terminal is not in front; the
    // panel opens on that card. A plain wait at the prompt opens nothing.
    void newCardGate_data()
    {
        QTest::addColumn<QList<ArrivedCard>>("arrived");
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<QStringList>("inFront");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("opens");
        QTest::addColumn<int>("inputRequests");
        QTest::addColumn<bool>("bouncing");
        QTest::addColumn<QStringList>("shown");     // the card the panel opened on
        QTest::addColumn<QStringList>("questions"); // the sessions whose terminal was asked about
        const QStringList none;
        const QList<ArrivedCard> both{request("a"), request("b")};
        QTest::newRow("background, closed: opens on it")
            << QList<ArrivedCard>{request("a")} << false << none << true << 1 << 1 << false
            << QStringList{u"a/t-a"_s} << QStringList{u"a"_s};
        QTest::newRow("in front: bounces only")
            << QList<ArrivedCard>{request("a")} << false << QStringList{u"a"_s} << true << 0 << 0 << true
            << none << QStringList{u"a"_s};
        QTest::newRow("two, the first in front: opens on the second")
            << both << false << QStringList{u"a"_s} << true << 1 << 1 << false << QStringList{u"b/t-b"_s}
            << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("already opened: switches without reopening")
            << QList<ArrivedCard>{request("a")} << false << none << false << 0 << 1 << false
            << QStringList{u"a/t-a"_s} << QStringList{u"a"_s};
        QTest::newRow("a prompt with choices opens")
            << QList<ArrivedCard>{prompt("a", true)} << false << none << true << 1 << 1 << false
            << QStringList{u"a/input-a"_s} << QStringList{u"a"_s};
        QTest::newRow("a plain wait opens nothing, asks nothing")
            << QList<ArrivedCard>{prompt("a", false)} << false << none << true << 0 << 0 << false << none
            << none;
        QTest::newRow("no new card: nothing")
            << QList<ArrivedCard>{} << false << none << true << 0 << 0 << false << none << none;
        QTest::newRow("walkthrough: nothing")
            << QList<ArrivedCard>{request("a")} << true << none << true << 0 << 0 << false << none << none;
    }
    void newCardGate()
    {
        QFETCH(QList<ArrivedCard>, arrived);
        QFETCH(bool, onboarding);
        QFETCH(QStringList, inFront);
        QFETCH(bool, closed);
        Rig rig;
        const QList<model::SessionState> working{session(u"a"_s, u"processing"_s),
                                                 session(u"z"_s, u"processing"_s),
                                                 session(u"b"_s, u"processing"_s)};
        rig.root.sessionsChanged(working);
        rig.cards.toArrive = {arrived};
        rig.cards.cards = true;
        rig.panel.onboarding = onboarding;
        rig.panel.closed = closed;
        rig.focus.inFront = QSet<QString>(inFront.begin(), inFront.end());
        const QList<model::SessionState> list{
            session(u"a"_s, u"approval"_s), session(u"z"_s, u"processing"_s), session(u"b"_s, u"approval"_s)};
        rig.root.sessionsChanged(list);
        QCOMPARE(rig.cards.rebuilds, 2);
        QCOMPARE(rig.cards.lastRebuild, list);
        QTEST(rig.panel.opens, "opens");
        QTEST(rig.panel.inputRequests, "inputRequests");
        QCOMPARE(rig.cards.activations, rig.panel.inputRequests);
        QTEST(rig.cards.shown, "shown");
        QTEST(rig.focus.questions, "questions");
        QTEST(rig.root.isBouncing(), "bouncing");
        rig.clock.advance(NotchRootController::kBounce);
        QVERIFY(!rig.root.isBouncing());
    }

    // The status and what the panel shows are read when the focus answer
    // arrives, not when the gate starts: a decision on screen stays there, the
    // chat of the card's own session is not taken by its turn's end, any other
    // content is.
    void gateReadsThePanelWhenTheAnswerArrives_data()
    {
        QTest::addColumn<ArrivedCard>("arrived");
        QTest::addColumn<int>("content"); // what the user opened meanwhile
        QTest::addColumn<QString>("chatOf");
        QTest::addColumn<bool>("decisionShown");
        QTest::addColumn<bool>("taken");
        using Kind = ui::panel::NotchContentKind;
        QTest::newRow("the list") << request("a") << int(Kind::Instances) << QString() << false << true;
        QTest::newRow("the menu") << prompt("a", true) << int(Kind::Menu) << QString() << false << true;
        QTest::newRow("another session's chat")
            << prompt("a", true) << int(Kind::Chat) << u"b"_s << false << true;
        QTest::newRow("its own chat, the turn's end")
            << prompt("a", true) << int(Kind::Chat) << u"a"_s << false << false;
        QTest::newRow("its own chat, a request")
            << request("a") << int(Kind::Chat) << u"a"_s << false << true;
        QTest::newRow("a plain card")
            << request("a") << int(Kind::InputRequest) << QString() << false << true;
        QTest::newRow("a decision") << request("a") << int(Kind::InputRequest) << QString() << true << false;
    }
    void gateReadsThePanelWhenTheAnswerArrives()
    {
        QFETCH(ArrivedCard, arrived);
        QFETCH(int, content);
        QFETCH(QString, chatOf);
        QFETCH(bool, decisionShown);
        QFETCH(bool, taken);
        Rig rig;
        rig.root.sessionsChanged({session(u"a"_s, u"processing"_s)});
        rig.cards.toArrive = {{arrived}};
        rig.cards.cards = true;
        rig.focus.hold = true;
        rig.root.sessionsChanged({session(u"a"_s, arrived.heldRequest ? u"approval"_s : u"input"_s)});
        // Opened by the user meanwhile.
        rig.panel.closed = false;
        rig.panel.shownContent = ui::panel::NotchContentKind(content) == ui::panel::NotchContentKind::Chat
                                     ? ui::panel::NotchContent::chat(chatOf)
                                     : ui::panel::NotchContent::of(ui::panel::NotchContentKind(content));
        rig.cards.decisionShown = decisionShown;
        rig.focus.answerAll();
        QCOMPARE(rig.panel.opens, 0);
        QCOMPARE(rig.panel.inputRequests, taken ? 1 : 0);
        QCOMPARE(rig.cards.activations, taken ? 1 : 0);
        QCOMPARE(rig.cards.shown.size(), taken ? 1 : 0);
    }

    // A session first seen already waiting for input (restored at start-up,
    // or just started) was waiting before the panel looked: its card opens
    // nothing, even with choices, until the session works and waits again. A
    // held request always counts.
    void aWaitSeenAtFirstSightOpensNothing()
    {
        Rig rig;
        rig.cards.cards = true;
        rig.cards.toArrive = {{prompt("a", true)}};
        rig.root.sessionsChanged({session(u"a"_s, u"input"_s)});
        rig.histories.loaded.insert(u"a"_s);
        rig.clock.advance(NotchRootController::kInputDebounce);
        QCOMPARE(rig.panel.opens, 0);
        QVERIFY(rig.focus.questions.isEmpty());

        rig.cards.toArrive = {{}, {}, {prompt("a", true)}};
        rig.root.sessionsChanged({session(u"a"_s, u"processing"_s)});
        rig.root.sessionsChanged({session(u"a"_s, u"input"_s)});
        rig.clock.advance(NotchRootController::kInputDebounce);
        QCOMPARE(rig.panel.opens, 1);
        QCOMPARE(rig.cards.shown, QStringList{u"a/input-a"_s});

        Rig request;
        request.cards.cards = true;
        request.cards.toArrive = {{::request("b")}};
        request.root.sessionsChanged({session(u"b"_s, u"approval"_s)});
        QCOMPARE(request.panel.opens, 1);
    }

    // A session newly waiting for input: a bounce at once, then after 100 ms
    // its history and a rebuild with the list current then; the gate judges
    // the card that rebuild brings.
    void waitingForInputDebounce_data()
    {
        QTest::addColumn<bool>("historyLoaded");
        QTest::addColumn<bool>("choices");
        QTest::addColumn<bool>("inFront");
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<int>("opens");
        QTest::addColumn<bool>("focusAsked");
        QTest::newRow("choices, background: opens") << false << true << false << false << 1 << true;
        QTest::newRow("history already loaded") << true << true << false << false << 1 << true;
        QTest::newRow("choices, in front: no opening") << false << true << true << false << 0 << true;
        QTest::newRow("a plain wait: nothing asked") << false << false << false << false << 0 << false;
        QTest::newRow("walkthrough: stops before the focus") << false << true << false << true << 0 << false;
    }
    void waitingForInputDebounce()
    {
        QFETCH(bool, historyLoaded);
        QFETCH(bool, choices);
        QFETCH(bool, inFront);
        QFETCH(bool, onboarding);
        Rig rig;
        rig.root.sessionsChanged({session(u"a"_s, u"processing"_s)});
        rig.cards.cards = true;
        rig.panel.onboarding = onboarding;
        if (historyLoaded)
            rig.histories.loaded.insert(u"a"_s);
        if (inFront)
            rig.focus.inFront.insert(u"a"_s);
        // The debounce's rebuild brings the card (the chat holds the turn by then).
        rig.cards.toArrive = {{}, {}, {prompt("a", choices)}};

        rig.root.sessionsChanged({session(u"a"_s, u"input"_s)});
        QCOMPARE(rig.root.isBouncing(), !onboarding);
        QCOMPARE(rig.cards.rebuilds, 2);
        rig.clock.advance(99ms);
        QVERIFY(rig.histories.loadsAsked.isEmpty());
        QCOMPARE(rig.cards.rebuilds, 2);

        const QList<model::SessionState> later{session(u"a"_s, u"input"_s), session(u"n"_s, u"processing"_s)};
        rig.root.sessionsChanged(later); // no new waiting session: no new debounce
        QCOMPARE(rig.cards.rebuilds, 3);
        rig.clock.advance(1ms);
        QCOMPARE(rig.histories.loadsAsked, historyLoaded ? QStringList{} : QStringList{u"a"_s});
        rig.histories.finishLoads();
        QCOMPARE(rig.cards.rebuilds, 4);
        QCOMPARE(rig.cards.lastRebuild, later);
        QTEST(rig.panel.opens, "opens");
        QCOMPARE(rig.cards.activations, rig.panel.opens);
        QTEST(!rig.focus.questions.isEmpty(), "focusAsked");
    }

    // A list that names the places that changed (the rest kept theirs) is
    // taken as the whole list would be: the same counts, bounces, debounces
    // and cards, step after step of a random run.
    void namedPlacesMatchTheWholeList_data() { halcyra::testing::addSeedRows(3); }
    void namedPlacesMatchTheWholeList()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const QStringList phases{QStringLiteral("approval"), QStringLiteral("input"),
                                 QStringLiteral("processing"), QStringLiteral("idle"),
                                 QStringLiteral("ended")};
        Rig named, whole;
        for (Rig *rig : {&named, &whole})
            rig->cards.cards = true;
        QList<model::SessionState> list;
        for (int i = 0; i < 6; ++i)
            list << session(QStringLiteral("s%1").arg(i), QStringLiteral("processing"));
        named.root.sessionsChanged(list);
        whole.root.sessionsChanged(list);
        for (int step = 0; step < 200; ++step) {
            QList<qsizetype> changed;
            for (int n = int(random.bounded(3)); n >= 0; --n) {
                const qsizetype at = random.bounded(int(list.size()));
                list[at] = session(list.at(at).sessionId, phases.at(int(random.bounded(phases.size()))));
                if (!changed.contains(at))
                    changed << at;
            }
            std::sort(changed.begin(), changed.end());
            named.root.sessionsChanged(list, &changed);
            whole.root.sessionsChanged(list);
            QCOMPARE(named.root.attentionCount(), whole.root.attentionCount());
            QCOMPARE(named.root.runningCount(), whole.root.runningCount());
            QCOMPARE(named.root.completedCount(), whole.root.completedCount());
            QCOMPARE(named.root.isBouncing(), whole.root.isBouncing());
            QCOMPARE(named.cards.lastRebuild, whole.cards.lastRebuild);
            const auto wait = std::chrono::milliseconds(random.bounded(150));
            named.clock.advance(wait);
            whole.clock.advance(wait);
            QCOMPARE(named.histories.loadsAsked, whole.histories.loadsAsked);
        }
    }

    // Stop waiting and start again within the delay: the first debounce is
    // cancelled, the second runs its course.
    void restartedWaitCancelsEarlierDebounce()
    {
        Rig rig;
        rig.cards.cards = true;
        rig.cards.toArrive = {{}, {}, {}, {prompt("a", true)}};
        const auto waiting = session(QStringLiteral("a"), QStringLiteral("input"));
        rig.root.sessionsChanged({waiting});
        rig.clock.advance(60ms);
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("processing"))});
        rig.root.sessionsChanged({waiting});
        QCOMPARE(rig.cards.rebuilds, 3);
        rig.clock.advance(40ms); // the first one would have run now
        QVERIFY(rig.histories.loadsAsked.isEmpty());
        rig.clock.advance(60ms);
        QCOMPARE(rig.histories.loadsAsked, QStringList{QStringLiteral("a")});
        rig.histories.finishLoads();
        QCOMPARE(rig.cards.rebuilds, 4);
        QCOMPARE(rig.panel.opens, 1);
    }

    // A history load that finishes after a newer debounce replaced its task leads to no rebuild.
    void lateHistoryLoadOfCancelledDebounceDoesNothing()
    {
        Rig rig;
        rig.cards.cards = true;
        const auto waiting = session(QStringLiteral("a"), QStringLiteral("input"));
        rig.root.sessionsChanged({waiting});
        rig.clock.advance(100ms);
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("processing"))});
        rig.root.sessionsChanged({waiting});
        const int rebuilds = rig.cards.rebuilds;
        rig.histories.finishLoads();
        QCOMPARE(rig.cards.rebuilds, rebuilds);
        QCOMPARE(rig.panel.opens, 0);
    }

    // A debounce leaves nothing once it has run, and a session that went
    // before its debounce ran has no history read for it: sessions come and
    // go by the thousand in a long day, and the store would read an ended
    // session's transcript.
    void debouncesLeaveNothingOfEndedSessions()
    {
        Rig rig;
        rig.cards.cards = true;
        QList<model::SessionState> waiting;
        for (int i = 0; i < 20; ++i)
            waiting << session(QStringLiteral("s%1").arg(i), QStringLiteral("input"));
        rig.root.sessionsChanged(waiting);
        QCOMPARE(rig.root.pendingDebounces().size(), 20);
        rig.clock.advance(NotchRootController::kInputDebounce);
        rig.histories.finishLoads();
        QVERIFY(rig.root.pendingDebounces().isEmpty());

        rig.histories.loadsAsked.clear();
        rig.root.sessionsChanged(waiting + QList{session(QStringLiteral("gone"), QStringLiteral("input"))});
        rig.root.sessionsChanged(waiting);
        rig.clock.advance(NotchRootController::kInputDebounce);
        QCOMPARE(rig.histories.loadsAsked, QStringList());
        QVERIFY(rig.root.pendingDebounces().isEmpty());
    }

    // Visibility on a screen with a camera housing.
    void idleChecks_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("visible");
        QTest::newRow("last session ends while closed: hidden after 0.5 s") << u"end"_s << false;
        QTest::newRow("a session starts within 0.5 s: stays") << u"end-then-start"_s << true;
        QTest::newRow("notch opened within 0.5 s: stays") << u"end-then-open"_s << true;
        QTest::newRow("closes with nothing to count: hidden after 0.35 s") << u"close"_s << false;
        QTest::newRow("closes while signing in: stays") << u"close-signing-in"_s << true;
        QTest::newRow("closes with a session: stays") << u"close-with-session"_s << true;
    }
    void idleChecks()
    {
        QFETCH(QString, scenario);
        Rig rig;
        rig.root.appear();
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("processing"))});
        QVERIFY(rig.root.isVisible());
        QVERIFY(rig.activity.shown);
        if (scenario.startsWith(u"end")) {
            rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("ended"))});
            QVERIFY(!rig.activity.shown);
            rig.clock.advance(499ms);
            QVERIFY(rig.root.isVisible());
            if (scenario == u"end-then-start")
                rig.root.sessionsChanged({session(QStringLiteral("b"), QStringLiteral("processing"))});
            if (scenario == u"end-then-open") {
                rig.panel.closed = false;
                rig.root.statusChanged(false);
            }
            rig.clock.advance(1ms);
        } else {
            rig.panel.closed = false;
            rig.root.statusChanged(false);
            if (scenario != u"close-with-session") {
                rig.root.sessionsChanged({});
                rig.activity.shown = false;
            }
            if (scenario == u"close-signing-in")
                rig.root.setSignIn(NotchRootController::SignInIndicator::InProgress, false);
            rig.panel.closed = true;
            rig.root.statusChanged(true);
            rig.clock.advance(349ms);
            QVERIFY(rig.root.isVisible());
            rig.clock.advance(1ms);
        }
        QTEST(rig.root.isVisible(), "visible");
    }

    void flatScreenStaysVisible()
    {
        Rig rig;
        rig.panel.physicalNotch = false;
        rig.root.appear();
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("processing"))});
        rig.root.sessionsChanged({});
        rig.root.statusChanged(true);
        rig.clock.advance(1s);
        QVERIFY(rig.root.isVisible());
        QCOMPARE(rig.clock.pendingCount(), 0);
    }

    // The card size follows the card on screen: its session and id, not the
    // id alone (another session's card may carry the same id), and the same
    // card measured again (its answers came where it stands).
    void cardSizeFollowsCurrentCard()
    {
        Rig rig;
        rig.cards.card = CardKey{QStringLiteral("a"), QStringLiteral("card-1")};
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("approval"))});
        QCOMPARE(rig.panel.overrideSize, std::optional(QSizeF(400, 116)));
        rig.root.sessionsChanged({session(QStringLiteral("a"), QStringLiteral("approval"), 3)});
        QCOMPARE(rig.panel.overrideWrites, 1);
        rig.cards.grown = 80;
        rig.root.currentCardChanged();
        QCOMPARE(rig.panel.overrideSize, std::optional(QSizeF(400, 196)));
        QCOMPARE(rig.panel.overrideWrites, 2);
        rig.cards.grown = 0;
        rig.cards.card = CardKey{QStringLiteral("bb"), QStringLiteral("card-1")};
        rig.root.currentCardChanged();
        QCOMPARE(rig.panel.overrideSize, std::optional(QSizeF(400, 126)));
        QCOMPARE(rig.panel.overrideWrites, 3);
        rig.cards.card.reset();
        rig.root.currentCardChanged();
        QCOMPARE(rig.panel.overrideSize, std::nullopt);
        QCOMPARE(rig.panel.overrideWrites, 4);
    }

    void menuHeight_data()
    {
        QTest::addColumn<qreal>("current");
        QTest::addColumn<qreal>("reported");
        QTest::addColumn<qreal>("stored"); // -1: left unchanged
        QTest::newRow("taller") << 600.0 << 420.0 << 420.0;
        QTest::newRow("zero ignored") << 600.0 << 0.0 << -1.0;
        QTest::newRow("within half a point") << 600.0 << 600.5 << -1.0;
        QTest::newRow("just beyond") << 600.0 << 600.51 << 600.51;
    }
    void menuHeight()
    {
        QFETCH(qreal, current);
        QFETCH(qreal, reported);
        QFETCH(qreal, stored);
        QCOMPARE(NotchRootController::menuHeightUpdate(current, reported).value_or(-1.0), stored);
    }

    // The banner: a health problem stays until a healthy report; a notice of
    // a failed answer shows over it for a while, then the problem is back.
    void bannerShowsHealthAndNotices()
    {
        Rig r;
        QSignalSpy health(&r.root, &NotchRootController::healthChanged);
        r.root.setHealthIssue(QStringLiteral("Hook script not installed"), QStringLiteral("Restart Halcyra"));
        r.root.setHealthIssue(QStringLiteral("Hook script not installed"), QStringLiteral("Restart Halcyra"));
        QCOMPARE(health.size(), 1);
        QVERIFY(r.root.healthProblem());
        QCOMPARE(r.root.healthFix(), QStringLiteral("Restart Halcyra"));

        r.root.showNotice(QStringLiteral("The answer could not be typed"));
        r.clock.advance(NotchRootController::kNoticeDuration - std::chrono::milliseconds(1));
        QCOMPARE(r.root.notice(), QStringLiteral("The answer could not be typed"));
        r.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(r.root.notice().isEmpty());
        QCOMPARE(r.root.healthReason(), QStringLiteral("Hook script not installed"));

        r.root.clearHealthIssue();
        QVERIFY(!r.root.healthProblem());
        QVERIFY(r.root.healthReason().isEmpty());
    }

    // A health report's first problem is the banner's reason and fix (a
    // problem without a fix shows an empty one); none clears it.
    void bannerFollowsTheReportsFirstIssue()
    {
        Rig r;
        r.root.showHealth(std::pair{QStringLiteral("Python not found"), std::optional<QString>()});
        QVERIFY(r.root.healthProblem());
        QCOMPARE(r.root.healthReason(), QStringLiteral("Python not found"));
        QVERIFY(r.root.healthFix().isEmpty());
        r.root.showHealth(std::pair{QStringLiteral("Hook script not installed"),
                                    std::optional<QString>(QStringLiteral("Restart Halcyra"))});
        QCOMPARE(r.root.healthFix(), QStringLiteral("Restart Halcyra"));
        r.root.showHealth(std::nullopt);
        QVERIFY(!r.root.healthProblem());
        QVERIFY(r.root.healthReason().isEmpty());
    }

    // A failed answer's notice opens a closed panel (as a notification) and
    // shows in an open one without opening it again.
    void failedAnswerOpensOnItsNotice()
    {
        Rig r;
        r.root.answerFailed(QStringLiteral("session-1"), QStringLiteral("The answer could not be typed"));
        QCOMPARE(r.panel.opens, 1);
        QCOMPARE(r.root.notice(), QStringLiteral("The answer could not be typed"));
        r.root.answerFailed(QStringLiteral("session-1"), QStringLiteral("Claude Code has gone"));
        QCOMPARE(r.panel.opens, 1);
        QCOMPARE(r.root.notice(), QStringLiteral("Claude Code has gone"));
        QVERIFY(r.panel.unexpected.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNotchRootController)
#include "tst_notchrootcontroller.moc"
