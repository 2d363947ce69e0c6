/*
 * Drives the walkthrough coordinator through Rig's fakes and manual clock, and checks the step and
 * sub-step it is in after each input and each delay. It also checks which keys it consumes, nudges
 * or lets through the key router, and what it journals to the notch, demo sessions, consent and
 * overlay. Further tests cover how each way of ending it completes onboarding once, how the leave
 * question holds the step, and that teardown writes nothing. The helper reach puts a fresh rig on
 * a given step or sub-step and empties the journal, so each test's log starts there.
 */
#include "fakes.h"
#include "texts.h"

#include "approvals/keyrouter.h"
#include "fakekeymonitor.h"

#include <QSignalSpy>
#include <QTest>

using namespace halcyra::walkthrough;
using namespace halcyra::walkthrough::testing;
using halcyra::approvals::KeyAction;
using halcyra::platform::KeyEvent;
using halcyra::platform::KeyId;
using halcyra::platform::KeyModifier;

// Registers both enums with the meta-type system so they can serve as data-table columns read back
// with QFETCH.
Q_DECLARE_METATYPE(halcyra::walkthrough::Step)
Q_DECLARE_METATYPE(halcyra::walkthrough::SubStep)

using halcyra::testing::strings;

namespace {
// A key-down with no text. t is the event's own timestamp, apart from the manual clock;
// oneInputOneStep gives the window and desktop copies of one keystroke the same t.
KeyEvent key(KeyId id, double t = 0, halcyra::platform::KeyModifiers modifiers = {})
{
    return {KeyEvent::Kind::KeyDown, id, QString(), modifiers, t};
}

// Starts the walkthrough with its entrance done and enters `step` (its first sub-step).
void reach(Rig &rig, Step step, std::optional<SubStep> subStep = std::nullopt)
{
    rig.coordinator.start();
    rig.coordinator.setEntranceComplete(true);
    // Intro is the step start enters, so it needs no advance.
    if (step != Step::Intro)
        rig.coordinator.advance(step);
    // A second on the clock lets the step's delayed work, such as a demo card's notch opening,
    // happen before any sub-step input.
    rig.advance(1000);
    if (subStep) {
        // Sub-steps are reached the way the user reaches them: a demo card's
        // after the user gave it the keys.
        if ((step == Step::ApproveATool || step == Step::NavigateCards) &&
            *subStep != SubStep::WaitingForTapOnCard) {
            rig.coordinator.cardKeysGiven();
            rig.advance(1000);
        }
        // Each case sends the input that leads from the step's first sub-step, or from the one the
        // keys lead to on a card step, to the sub-step asked for. A sub-step without a case, such
        // as WaitingForArrow, is the one the keys alone reach.
        switch (*subStep) {
        case SubStep::WaitingForSingleTapClose:
            rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Opened);
            break;
        case SubStep::WaitingForEnterAfterHotkey:
            // The hotkey step's double tap opens the notch and its single tap closes it, one
            // second apart.
            rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Opened);
            rig.advance(1000);
            rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Closed);
            break;
        case SubStep::WaitingForApprove:
            rig.coordinator.handleCardInput(KeyAction::moveHighlight(1));
            break;
        case SubStep::WaitingForLeft:
            rig.coordinator.handleCardInput(KeyAction::navigate(1));
            break;
        default:
            break;
        }
        rig.advance(1000);
        // Records a failure for the running test if the inputs did not land on the sub-step asked
        // for.
        QCOMPARE(rig.coordinator.subStep(), *subStep);
    }
    // Empties the journal so the caller's log starts after the setup.
    rig.journal.take();
}
} // namespace

class TestCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void startsOnIntro()
    {
        Rig rig;
        // start alone, with the entrance not yet complete, already turns onboarding on for the
        // notch and in the shared state.
        rig.coordinator.start();
        QVERIFY(rig.coordinator.isActive());
        QVERIFY(rig.notch.onboardingActive);
        QVERIFY(rig.state.isActive());
        QCOMPARE(rig.coordinator.currentStep(), Step::Intro);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForDoubleTapOpen);
        // The status the notch reports at the start changes nothing.
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Closed);
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Opened);
        rig.advance(1000);
        QCOMPARE(rig.coordinator.currentStep(), Step::Intro);
        QVERIFY(rig.coordinator.glowingKeys().isEmpty());
    }

    // A screen change gives the walkthrough a new panel: it is gated again and
    // shows what the step of the moment shows; a walkthrough that ended
    // leaves the new panel alone.
    void newPanelRunsTheStepOfTheMoment_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QStringList>("expected");
        // Only the card steps show a demo card, so only they show content and open the new panel
        // again.
        QTest::newRow("hotkey step") << Step::NotchAndHotkey << false << QStringList{u"onboarding-on"_s};
        QTest::newRow("demo card") << Step::ApproveATool << false
                                   << QStringList{u"onboarding-on"_s, u"content:inputRequest"_s,
                                                  u"open:notification"_s};
        QTest::newRow("two cards") << Step::NavigateCards << false
                                   << QStringList{u"onboarding-on"_s, u"content:inputRequest"_s,
                                                  u"open:notification"_s};
        QTest::newRow("sign-in step") << Step::Auth << false << QStringList{u"onboarding-on"_s};
        QTest::newRow("ended") << Step::ApproveATool << true << QStringList{};
    }

    void newPanelRunsTheStepOfTheMoment()
    {
        QFETCH(Step, step);
        QFETCH(bool, ended);
        QFETCH(QStringList, expected);
        Rig rig;
        rig.coordinator.start();
        rig.coordinator.advance(step);
        rig.advance(1000);
        // skipSignIn ends the walkthrough even from a card step, and the ended row then expects no
        // call at all on the new panel.
        if (ended)
            rig.coordinator.skipSignIn(false);
        rig.journal.take();
        // Only the calls made for the new panel remain in the journal.
        rig.coordinator.panelChanged();
        QStringList notch;
        // Demo-session lines are dropped and each @ms stamp is cut off, so only the notch calls
        // and their order are compared.
        for (const QString &line : rig.journal.take())
            if (!line.startsWith(u"demo:"))
                notch << line.section(u'@', 0, 0);
        QCOMPARE(notch, expected);
    }

    // The whole walkthrough, one input at a time: what it does to the notch
    // and the demo sessions, and when.
    void scriptedRun()
    {
        Rig rig;
        rig.coordinator.start();
        // Drops start's own journal lines, so the expected log below begins with the first step
        // change.
        rig.journal.take();
        // Return during the entrance is refused, with nothing to nudge.
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Return, 0.5)));
        QCOMPARE(rig.coordinator.nudgedKey(), std::nullopt);
        rig.coordinator.setEntranceComplete(true);

        // Once the entrance is done, Return on the intro is accepted: ⏎ glows and the step moves
        // 150 ms later, at 150.
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Return, 1.0)));
        QCOMPARE(rig.coordinator.glowingKeys(), QSet<QString>{QStringLiteral("⏎")});
        rig.advance(149);
        QCOMPARE(rig.coordinator.currentStep(), Step::Intro);
        rig.advance(1); // 150
        QCOMPARE(rig.coordinator.currentStep(), Step::NotchAndHotkey);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForDoubleTapOpen);
        rig.advance(250); // 400
        // The glow lasts 400 ms from the Return at 0, so it is gone at 400.
        QVERIFY(rig.coordinator.glowingKeys().isEmpty());

        rig.advance(600); // 1000: the user double-taps Control
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Popping);
        // The notch passes through Popping before Opened. From Opened, ctrl glows at once, and the
        // sub-step moves 500 ms later, at 1500.
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Opened);
        QCOMPARE(rig.coordinator.glowingKeys(), QSet<QString>{QStringLiteral("⌃ ctrl")});
        rig.advance(499);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForDoubleTapOpen);
        rig.advance(1); // 1500
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForSingleTapClose);
        rig.advance(500); // 2000: single tap
        // The close counts as the single tap, and the sub-step moves 300 ms later, at 2300.
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Closed);
        rig.advance(300); // 2300
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForEnterAfterHotkey);

        rig.advance(700); // 3000
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Return, 3.0)));
        rig.advance(150); // 3150: the approval card, the notch 200 ms later
        QCOMPARE(rig.coordinator.currentStep(), Step::ApproveATool);
        // The card waits for the keys, as every card does.
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForTapOnCard);
        rig.advance(450); // 3600: the user taps Control, the card has the keys
        // Giving the keys glows ctrl, and the sub-step becomes WaitingForArrow 250 ms later: 3600
        // + 250 = 3850.
        rig.coordinator.cardKeysGiven();
        QCOMPARE(rig.coordinator.glowingKeys(), QSet<QString>{QStringLiteral("⌃ ctrl")});
        rig.advance(249);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForTapOnCard);
        rig.advance(1); // 3850
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForArrow);
        rig.advance(150); // 4000
        // Any highlight move counts as the arrow, even one by 0; it glows ↓, and WaitingForApprove
        // follows 250 ms later.
        rig.coordinator.handleCardInput(KeyAction::moveHighlight(0));
        QCOMPARE(rig.coordinator.glowingKeys(), QSet<QString>{QStringLiteral("↓")});
        rig.advance(250);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForApprove);
        rig.advance(750); // 5000
        // The acknowledgment shows at once. The step changes 600 ms later, at 5600, and the
        // acknowledgment lasts 800 ms in all, clearing by 5800.
        rig.coordinator.handleCardInput(KeyAction::select(0));
        QCOMPARE(rig.coordinator.acknowledgment(), QStringLiteral("Got it."));
        rig.advance(600); // 5600
        QCOMPARE(rig.coordinator.currentStep(), Step::NavigateCards);
        QCOMPARE(rig.coordinator.acknowledgment(), QStringLiteral("Got it."));
        rig.advance(200); // 5800
        QCOMPARE(rig.coordinator.acknowledgment(), std::nullopt);
        rig.advance(200); // 6000: the answer spent the keys; the next cards wait for a tap
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForTapOnCard);
        // Navigation before the keys are given moves nothing; the keys given at 6100 lead to
        // WaitingForRight before the check at 6750.
        rig.coordinator.handleCardInput(KeyAction::navigate(1));
        rig.advance(100); // 6100
        rig.coordinator.cardKeysGiven();
        rig.advance(400); // 6500
        // A move by zero and a move left are not the right arrow, so the sub-step stays
        // WaitingForRight.
        rig.coordinator.handleCardInput(KeyAction::navigate(0));
        rig.coordinator.handleCardInput(KeyAction::navigate(-1));
        rig.advance(250);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForRight);
        rig.advance(250); // 7000
        // Right at 7000 leads to WaitingForLeft by 7250.
        rig.coordinator.handleCardInput(KeyAction::navigate(1));
        rig.advance(250);
        QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForLeft);
        rig.advance(750); // 8000
        // The second right is refused. Left at 8000 ends the card steps, and Auth begins 400 ms
        // later, at 8400, where keys pass through.
        rig.coordinator.handleCardInput(KeyAction::navigate(1));
        rig.coordinator.handleCardInput(KeyAction::navigate(-1));
        rig.advance(400); // 8400
        QCOMPARE(rig.coordinator.currentStep(), Step::Auth);
        QCOMPARE(rig.coordinator.inputPolicy(), InputPolicy::passThrough());

        // Each demo card's content and notch opening come 200 ms after its step begins: 3150 + 200
        // = 3350 and 5600 + 200 = 5800. The notch closes when the hotkey step and the sign-in step
        // begin.
        QCOMPARE(rig.journal.take(),
                 strings({"close:onboarding@150", "demo:sessions@150", "demo:approval@3150",
                          "content:inputRequest@3350", "open:notification@3350", "demo:toolcards@5600",
                          "content:inputRequest@5800", "open:notification@5800", "close:onboarding@8400",
                          "demo:remove@8400"}));
        QStringList expected;
        // One announcement for each step entered after the intro, in order; start itself announced
        // nothing in this run.
        for (Step s : {Step::NotchAndHotkey, Step::ApproveATool, Step::NavigateCards, Step::Auth})
            expected << Coordinator::announcementFor(s);
        QCOMPARE(rig.announcer.said, expected);
        QVERIFY(rig.coordinator.isActive());
        // Reaching Auth does not complete onboarding; only an end does.
        QCOMPARE(rig.completions, 0);
    }

    // Inputs that used to skip a step: each moves the walkthrough on by
    // exactly one sub-step. An input is "what:timestamp@ms".
    void oneInputOneStep_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<SubStep>("subStep");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<Step>("endStep");
        QTest::addColumn<SubStep>("endSubStep");
        using S = SubStep;
        // The Returns are 100 ms apart, so the second arrives before the 150 ms step change and
        // must not carry over to the next step.
        QTest::newRow("double Return on the intro")
            << Step::Intro << S::WaitingForDoubleTapOpen << strings({"return:1@0", "return:2@100"})
            << Step::NotchAndHotkey << S::WaitingForDoubleTapOpen;
        // Returns at 140 and 160 bracket the step change at 150, and neither may count on the new
        // step.
        QTest::newRow("auto-repeat across the advance")
            << Step::Intro << S::WaitingForDoubleTapOpen
            << strings({"return:1@0", "return:2@140", "return:3@160"}) << Step::NotchAndHotkey
            << S::WaitingForDoubleTapOpen;
        QTest::newRow("double Return after the hotkey")
            << Step::NotchAndHotkey << S::WaitingForEnterAfterHotkey << strings({"return:1@0", "return:2@50"})
            << Step::ApproveATool << S::WaitingForTapOnCard;
        // The same keystroke reaches the window and the desktop monitor with the same timestamp 7,
        // and counts once.
        QTest::newRow("one Return seen by window and desktop")
            << Step::NotchAndHotkey << S::WaitingForEnterAfterHotkey
            << strings({"return:7@0", "desktop-return:7@0"}) << Step::ApproveATool << S::WaitingForTapOnCard;
        // A second keys-given within the 250 ms delay does not skip WaitingForArrow; the down at
        // 300 then reaches WaitingForApprove.
        QTest::newRow("the keys given twice (a tap, then a click)")
            << Step::ApproveATool << S::WaitingForTapOnCard << strings({"given@0", "given@100", "down@300"})
            << Step::ApproveATool << S::WaitingForApprove;
        QTest::newRow("double select")
            << Step::ApproveATool << S::WaitingForApprove << strings({"select@0", "select@100"})
            << Step::NavigateCards << S::WaitingForTapOnCard;
        QTest::newRow("select and a desktop Return")
            << Step::ApproveATool << S::WaitingForApprove << strings({"select@0", "desktop-return:9@10"})
            << Step::NavigateCards << S::WaitingForTapOnCard;
        // Up then down are two arrows for one sub-step. The select at 150 comes before
        // WaitingForApprove begins at 250, so it is not taken.
        QTest::newRow("two arrows") << Step::ApproveATool << S::WaitingForArrow
                                    << strings({"up@0", "down@100", "select@150"}) << Step::ApproveATool
                                    << S::WaitingForApprove;
        // Down leads to WaitingForApprove by 250, the up at 400 approves nothing, and the select
        // at 800 moves to the next step.
        QTest::newRow("down, up, then Return")
            << Step::ApproveATool << S::WaitingForArrow << strings({"down@0", "up@400", "select@800"})
            << Step::NavigateCards << S::WaitingForTapOnCard;
        // The second left, 100 ms after the first, must not act on the Auth step, which keeps the
        // last sub-step.
        QTest::newRow("double left") << Step::NavigateCards << S::WaitingForLeft
                                     << strings({"left@0", "left@100"}) << Step::Auth << S::WaitingForLeft;
    }
    void oneInputOneStep()
    {
        QFETCH(Step, step);
        QFETCH(SubStep, subStep);
        QFETCH(QStringList, inputs);
        QFETCH(Step, endStep);
        QFETCH(SubStep, endSubStep);
        Rig rig;
        // The intro rows start where start leaves the walkthrough, and the other rows drive to
        // their sub-step first.
        reach(rig, step, step == Step::Intro ? std::nullopt : std::optional(subStep));
        int now = 0;
        for (const QString &input : inputs) {
            // An input such as return:2@140 advances the clock to 140 ms after reach and then
            // sends Return with timestamp 2; an input without a colon carries timestamp 0.
            const QStringList parts = input.split(u'@');
            const int at = parts[1].toInt();
            // Advances by the gap since the previous input, so the @ms values are absolute within
            // the row.
            rig.advance(at - now);
            now = at;
            const QStringList what = parts[0].split(u':');
            const double t = what.size() > 1 ? what[1].toDouble() : 0;
            if (what[0] == u"return")
                rig.coordinator.handleLocalKey(key(KeyId::Return, t));
            else if (what[0] == u"desktop-return")
                rig.coordinator.handleDesktopKey(key(KeyId::Return, t), false);
            else if (what[0] == u"select")
                rig.coordinator.handleCardInput(KeyAction::select(0));
            else if (what[0] == u"up")
                rig.coordinator.handleCardInput(KeyAction::moveHighlight(-1));
            else if (what[0] == u"down")
                rig.coordinator.handleCardInput(KeyAction::moveHighlight(1));
            else if (what[0] == u"left")
                rig.coordinator.handleCardInput(KeyAction::navigate(-1));
            else if (what[0] == u"given")
                rig.coordinator.cardKeysGiven();
        }
        // Two more seconds let every pending delay run out, so a skipped sub-step would show in
        // the final checks.
        rig.advance(2000);
        QCOMPARE(rig.coordinator.currentStep(), endStep);
        QCOMPARE(rig.coordinator.subStep(), endSubStep);
    }

    // This application's keys under each policy: consumed or passed on, and the nudge.
    void localKeys_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<SubStep>("subStep");
        QTest::addColumn<KeyId>("key");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("nudged");
        using S = SubStep;
        // nudged is the key symbol expected to flash for a refused key, or empty when the key
        // passes.
        QTest::newRow("intro: Escape")
            << Step::Intro << S::WaitingForDoubleTapOpen << KeyId::Escape << false << true << "⏎";
        // Control does not make Return acceptable on the intro: the key is refused and ⏎ is
        // nudged.
        QTest::newRow("intro: Control-Return")
            << Step::Intro << S::WaitingForDoubleTapOpen << KeyId::Return << true << true << "⏎";
        QTest::newRow("tap: Return") << Step::NotchAndHotkey << S::WaitingForDoubleTapOpen << KeyId::Return
                                     << false << true << "⌃ ctrl";
        QTest::newRow("tap: letter") << Step::NotchAndHotkey << S::WaitingForSingleTapClose << KeyId::Other
                                     << false << true << "⌃ ctrl";
        QTest::newRow("card before the tap: Down")
            << Step::ApproveATool << S::WaitingForTapOnCard << KeyId::Down << false << true << "⌃ ctrl";
        QTest::newRow("next cards before the tap: Right")
            << Step::NavigateCards << S::WaitingForTapOnCard << KeyId::Right << false << true << "⌃ ctrl";
        // While an arrow is awaited, arrows pass to the card; other keys are refused and nudge ↓.
        QTest::newRow("arrow: up passes")
            << Step::ApproveATool << S::WaitingForArrow << KeyId::Up << false << false << "";
        QTest::newRow("arrow: down passes")
            << Step::ApproveATool << S::WaitingForArrow << KeyId::Down << false << false << "";
        QTest::newRow("arrow: Return")
            << Step::ApproveATool << S::WaitingForArrow << KeyId::Return << false << true << "↓";
        QTest::newRow("arrow: left") << Step::ApproveATool << S::WaitingForArrow << KeyId::Left << false
                                     << true << "↓";
        QTest::newRow("approve: Return goes to the card")
            << Step::ApproveATool << S::WaitingForApprove << KeyId::Return << false << false << "";
        QTest::newRow("approve: up passes")
            << Step::ApproveATool << S::WaitingForApprove << KeyId::Up << false << false << "";
        QTest::newRow("approve: digit")
            << Step::ApproveATool << S::WaitingForApprove << KeyId::Other << false << true << "⏎";
        QTest::newRow("left: left passes")
            << Step::NavigateCards << S::WaitingForLeft << KeyId::Left << false << false << "";
        QTest::newRow("left: up") << Step::NavigateCards << S::WaitingForLeft << KeyId::Up << false << true
                                  << "←";
        // On the sign-in step every key passes through, Escape included.
        QTest::newRow("auth: Return")
            << Step::Auth << S::WaitingForLeft << KeyId::Return << false << false << "";
        QTest::newRow("auth: Escape")
            << Step::Auth << S::WaitingForLeft << KeyId::Escape << false << false << "";
    }
    void localKeys()
    {
        QFETCH(Step, step);
        QFETCH(SubStep, subStep);
        QFETCH(KeyId, key);
        QFETCH(bool, control);
        QFETCH(bool, consumed);
        QFETCH(QString, nudged);
        Rig rig;
        // The Intro and Auth rows are reached without a sub-step, so their subStep column is not
        // used.
        reach(rig, step, step == Step::Intro || step == Step::Auth ? std::nullopt : std::optional(subStep));
        halcyra::approvals::KeyRouter router;
        // The overlay puts its handler on the router with no desktop monitor.
        rig.overlay.watchKeys(router, nullptr, {});
        bool cardSaw = false;
        // Stands in for the card at CardKeys priority. It sees a key only if the walkthrough let
        // it through, so cardSaw is the opposite of consumed.
        router.addHandler(halcyra::approvals::KeyRouter::Priority::CardKeys, &router, [&](const KeyEvent &) {
            cardSaw = true;
            return true;
        });
        const auto modifiers = control ? halcyra::platform::KeyModifiers(KeyModifier::Control)
                                       : halcyra::platform::KeyModifiers();
        // ::key names the helper, which the KeyId variable key hides in this scope.
        router.route(::key(key, 5, modifiers));
        QCOMPARE(cardSaw, !consumed);
        QCOMPARE(rig.coordinator.nudgedKey().value_or(QString()), nudged);
        // The nudge clears 250 ms after the key.
        rig.advance(250);
        QCOMPARE(rig.coordinator.nudgedKey(), std::nullopt);
        // A refused key moves nothing.
        rig.advance(1000);
        QCOMPARE(rig.coordinator.currentStep(), step);
    }

    // Return typed into other applications: only while none of our windows
    // has the keyboard, only plain Return.
    void desktopReturn()
    {
        Rig rig;
        reach(rig, Step::Intro);
        halcyra::approvals::KeyRouter router;
        halcyra::testing::FakeKeyMonitor desktop;
        bool ours = true;
        // The callback tells whether one of this application's windows has the keyboard; ours
        // starts true.
        rig.overlay.watchKeys(router, &desktop, [&] { return ours; });
        // Ignored, because our window has the keyboard and the local handler sees the key instead.
        desktop.keyDown(KeyId::Return, 1);
        ours = false;
        // With the keyboard elsewhere, Escape, Control-Return and a Control modifier change are
        // all ignored, so nothing glows and the step stays.
        desktop.keyDown(KeyId::Escape, 2);
        desktop.keyDown(KeyId::Return, 3, {}, KeyModifier::Control);
        desktop.modifierChange(KeyId::LeftControl, KeyModifier::Control, 4);
        rig.advance(1000);
        QCOMPARE(rig.coordinator.currentStep(), Step::Intro);
        QVERIFY(rig.coordinator.glowingKeys().isEmpty());
        // A plain Return in another application moves the intro on after the usual 150 ms.
        desktop.keyDown(KeyId::Return, 5);
        rig.advance(150);
        QCOMPARE(rig.coordinator.currentStep(), Step::NotchAndHotkey);
        // Elsewhere a refused Return nudges (it still reaches that application).
        desktop.keyDown(KeyId::Return, 6);
        QCOMPARE(rig.coordinator.nudgedKey(), QStringLiteral("⌃ ctrl"));
    }

    void nudgeAndGlowTimings()
    {
        Rig rig;
        reach(rig, Step::ApproveATool, SubStep::WaitingForArrow);
        rig.coordinator.nudge();
        rig.advance(200);
        rig.coordinator.nudge(); // keeps the key nudged until 250 ms after the last
        rig.advance(200);
        // At 400 the second nudge, given at 200, still holds; at 450 its 250 ms are up.
        QCOMPARE(rig.coordinator.nudgedKey(), QStringLiteral("↓"));
        rig.advance(50);
        QCOMPARE(rig.coordinator.nudgedKey(), std::nullopt);
        // A glow lasts 400 ms, so it is still there at 399 and gone at 400.
        rig.coordinator.glowKey(QStringLiteral("↑"));
        rig.advance(399);
        QVERIFY(rig.coordinator.glowingKeys().contains(QStringLiteral("↑")));
        rig.advance(1);
        QVERIFY(rig.coordinator.glowingKeys().isEmpty());
        // Nothing to nudge on the sign-in step or on a sub-step of another step.
        rig.coordinator.advance(Step::Auth);
        rig.coordinator.nudge();
        QCOMPARE(rig.coordinator.nudgedKey(), std::nullopt);
        QVERIFY(rig.coordinator.allowClick(Coordinator::AuthButton));
    }

    void clickGate()
    {
        Rig rig;
        reach(rig, Step::ApproveATool);
        // On the card step before the keys are given, a click on a card option is refused and
        // nudges the Control tap instead.
        QVERIFY(!rig.coordinator.allowClick(Coordinator::CardOptionTarget));
        QCOMPARE(rig.coordinator.nudgedKey(), QStringLiteral("⌃ ctrl"));
        QVERIFY(rig.coordinator.allowClick(Coordinator::SkipButton));
        // The instruction line's skip: one step on, and never past the last.
        rig.coordinator.skipToNextStep();
        QCOMPARE(rig.coordinator.currentStep(), Step::NavigateCards);
        rig.coordinator.skipToNextStep();
        rig.coordinator.skipToNextStep();
        QCOMPARE(rig.coordinator.currentStep(), Step::Auth);
    }

    // Every end of the walkthrough, with the analytics box ticked or not:
    // onboarding inactive, the analytics question answered, the clients as
    // chosen, the demo sessions gone, the completion run once after the fade.
    void ends_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("telemetry");
        // fadeMs is how long after the end the completion runs: 400 for sign-in, 500 for skip, and
        // 0 where it runs at once.
        QTest::addColumn<int>("fadeMs");
        for (bool telemetry : {true, false}) {
            const char *box = telemetry ? "box on" : "box off";
            QTest::addRow("sign in, %s", box) << "signin" << telemetry << 400;
            QTest::addRow("skip, %s", box) << "skip" << telemetry << 500;
            // The card's Skip right after sign-in cuts the 400 ms fade short, so the completion is
            // expected at once.
            QTest::addRow("sign in, then the card's Skip, %s", box) << "signin+cardskip" << telemetry << 0;
        }
        // Without a button of the step the analytics question stays unanswered, so these rows run
        // once, with telemetry false.
        QTest::addRow("the card's Skip") << "cardskip" << false << 0;
        QTest::addRow("overlay closed") << "closed" << false << 0;
    }
    void ends()
    {
        QFETCH(QString, end);
        QFETCH(bool, telemetry);
        QFETCH(int, fadeMs);
        Rig rig;
        // Auth is reached one second in, so every journal stamp of the end reads @1000.
        reach(rig, Step::Auth);
        if (end == u"signin" || end == u"signin+cardskip")
            rig.coordinator.startSignIn(Provider::Google, telemetry);
        else if (end == u"skip")
            rig.coordinator.skipSignIn(telemetry);
        // requestFinish on the shared state plays the sign-in card's Skip.
        if (end.endsWith(u"cardskip"))
            rig.state.requestFinish();
        if (end == u"closed")
            rig.overlay.surfaceClosed();

        QVERIFY(!rig.coordinator.isActive());
        QVERIFY(!rig.notch.onboardingActive);
        QVERIFY(!rig.state.isActive());
        QCOMPARE(rig.demos.count, 0);
        // The first-launch prompt is recorded as shown exactly once, whichever way the walkthrough
        // ends.
        QCOMPARE(rig.consent.promptShownWrites, 1);
        if (end.startsWith(u"signin") || end == u"skip") {
            QCOMPARE(rig.consent.optIn, std::optional(telemetry));
            QCOMPARE(rig.consent.clientsRunning, telemetry);
        } else {
            // Ends without a button of the step leave the analytics answer unset.
            QCOMPARE(rig.consent.optIn, std::nullopt);
        }
        if (fadeMs > 0) {
            // One millisecond before the fade ends nothing has completed; the last millisecond
            // runs the completion.
            rig.advance(fadeMs - 1);
            QCOMPARE(rig.completions, 0);
            rig.advance(1);
        }
        QCOMPARE(rig.completions, 1);
        // Whatever else arrives afterwards completes nothing again.
        rig.state.requestFinish();
        rig.coordinator.skipSignIn(true);
        rig.coordinator.startSignIn(Provider::GitHub, true);
        rig.overlay.surfaceClosed();
        rig.advance(2000);
        QCOMPARE(rig.completions, 1);
        QCOMPARE(rig.consent.promptShownWrites, 1);

        const QStringList log = rig.journal.take();
        if (end.startsWith(u"signin")) {
            // For sign-in, the notch is handed over, shows the auth content and opens, and only
            // then is the provider started, all at 1000.
            const qsizetype handover = log.indexOf(QStringLiteral("signin:handover@1000"));
            QVERIFY2(handover >= 0, qPrintable(log.join(u' ')));
            QCOMPARE(log.mid(handover, 4), strings({"signin:handover@1000", "content:auth@1000",
                                                    "open:notification@1000", "signin:google@1000"}));
            QVERIFY(log.contains(QStringLiteral("overlay:clickthrough@1000")));
            // Two sign-in lines, the handover and Google; the GitHub request after the end
            // journals nothing.
            QCOMPARE(log.filter(QStringLiteral("signin:")).size(), 2);
        }
        // Only the card's Skip closes the notch (the sign-in card with it).
        QCOMPARE(log.contains(QStringLiteral("close:onboarding@1000")), end.endsWith(u"cardskip"));
        // The overlay fades out and goes whenever a button of the step ended it.
        const bool faded = end.startsWith(u"signin") || end == u"skip";
        QCOMPARE(log.filter(QStringLiteral("overlay:hide")).size(), faded ? 1 : 0);
    }

    // A quit while the walkthrough runs waits for the user's answer; an end
    // of the walkthrough meanwhile lets it go ahead; without one it goes at once.
    void quitQuestion()
    {
        Rig rig;
        QList<bool> answers;
        const auto ask = [&] { rig.coordinator.askToLeave([&](bool leave) { answers << leave; }); };
        // Before the walkthrough starts, no question is shown and the callback answers yes at
        // once.
        ask();
        QCOMPARE(answers, QList<bool>{true});
        reach(rig, Step::ApproveATool);
        ask();
        // While the walkthrough runs, the question stands and the callback waits for an answer.
        QVERIFY(rig.coordinator.leaveQuestion());
        QVERIFY(answers.size() == 1);
        rig.coordinator.answerLeave(false);
        QCOMPARE(answers, QList<bool>({true, false}));
        QVERIFY(rig.coordinator.isActive());
        ask();
        // skipToNextStep leaves the question standing. The end by skipSignIn answers it with yes
        // and takes it down.
        rig.coordinator.skipToNextStep();
        rig.coordinator.skipSignIn(false);
        QCOMPARE(answers, QList<bool>({true, false, true}));
        QVERIFY(!rig.coordinator.leaveQuestion());
    }

    // "Leave the walkthrough?" is what shows: the panel (the menu the quit
    // came from) closes, which is not the hotkey step's closing tap; no key
    // or Control tap moves the step while it stands; Escape keeps exploring,
    // and the step is back where it was (a card step's demo card again).
    void quitQuestionShowsAboveThePanel_data()
    {
        // The step goes through the table as an int and is cast back with Step(step).
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("tapped"); // the hotkey step's opening double tap was done
        QTest::newRow("hotkey step, notch opened") << int(Step::NotchAndHotkey) << true;
        QTest::newRow("card step") << int(Step::ApproveATool) << false;
    }
    void quitQuestionShowsAboveThePanel()
    {
        QFETCH(int, step);
        QFETCH(bool, tapped);
        Rig rig;
        // Only the hotkey row is driven to its single-tap sub-step, where the notch is open.
        reach(rig, Step(step), tapped ? std::optional(SubStep::WaitingForSingleTapClose) : std::nullopt);
        const SubStep before = rig.coordinator.subStep();
        rig.journal.take();
        QList<bool> answers;
        rig.coordinator.askToLeave([&](bool leave) { answers << leave; });
        QVERIFY(rig.coordinator.leaveQuestion());
        const QStringList closed = rig.journal.take();
        // Exactly one journal line: the notch closing for the question.
        QVERIFY2(closed.size() == 1 && closed.first().startsWith(u"close:onboarding@"),
                 qPrintable(closed.join(u' ')));
        // The panel's close as the question shows is not the user's tap.
        rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Closed);
        rig.advance(1000);
        QCOMPARE(rig.coordinator.subStep(), before);
        // Keys and Control taps reach the question, not the step.
        QVERIFY(!rig.coordinator.inputPolicy().allowsControlTaps());
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Return, 2.0)));
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Down, 2.1)));
        rig.advance(2000);
        QCOMPARE(rig.coordinator.currentStep(), Step(step));
        QVERIFY(answers.isEmpty());

        // Escape is consumed and answers no; the walkthrough stays active and the question is
        // gone.
        QVERIFY(rig.coordinator.handleLocalKey(key(KeyId::Escape, 4.0)));
        QCOMPARE(answers, QList<bool>{false});
        QVERIFY(!rig.coordinator.leaveQuestion());
        QVERIFY(rig.coordinator.isActive());
        if (Step(step) == Step::ApproveATool) {
            const QStringList reopened = rig.journal.take();
            QVERIFY2(!reopened.filter(QStringLiteral("open:notification@")).isEmpty(),
                     qPrintable(reopened.join(u' ')));
        } else {
            // The notch the question closed is opened again by the double tap.
            QCOMPARE(rig.coordinator.subStep(), SubStep::WaitingForDoubleTapOpen);
        }
    }

    // Leaving the state alone (teardown) writes nothing and completes nothing.
    void teardownAlone()
    {
        Rig rig;
        reach(rig, Step::NavigateCards);
        // teardown deactivates the walkthrough without running the finalize callback or marking
        // the prompt shown, and the current step stays as it was.
        rig.coordinator.teardown();
        QVERIFY(!rig.coordinator.isActive());
        QCOMPARE(rig.consent.promptShownWrites, 0);
        QCOMPARE(rig.completions, 0);
        QCOMPARE(rig.coordinator.currentStep(), Step::NavigateCards);
        // The demo card's notch opening that was still due stays shut.
        Rig late;
        // This rig tears down right after entering the card step, before its delayed notch
        // opening; 500 ms later the journal is still empty.
        late.coordinator.start();
        late.coordinator.advance(Step::ApproveATool);
        late.coordinator.teardown();
        late.journal.take();
        late.advance(500);
        QCOMPARE(late.journal.take(), QStringList());
    }
};

// Runs the tests with a QCoreApplication and no GUI; the moc output included below is needed
// because TestCoordinator is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCoordinator)
#include "tst_coordinator.moc"
