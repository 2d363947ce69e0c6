/*
 * Checks the pure mapping from a walkthrough step, its sub-step and whether the entrance has ended
 * to the input policy that gates keys, clicks and Control taps. It also checks the instruction
 * content shown for each sub-step and how a key cap picks its state. Each table row gives the
 * exact expected policy. The table slot then re-derives every allowsKey, allowsClick and
 * allowsControlTaps answer from that expected value, so the policy's fields and its query methods
 * are checked against each other.
 */
#include "walkthrough/inputpolicy.h"
#include "walkthrough/instruction.h"

#include <QTest>

using namespace halcyra::walkthrough;
using halcyra::platform::KeyId;

// These types must be registered so QTest data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(halcyra::walkthrough::Step)
Q_DECLARE_METATYPE(halcyra::walkthrough::SubStep)
Q_DECLARE_METATYPE(halcyra::walkthrough::InputPolicy)

namespace {
// Builds a gated policy whose only allowed click target is the overlay skip button. Every expected
// gated row therefore shares that click rule and varies just the keys, the hotkey flag and the
// nudge label.
InputPolicy gated(QSet<KeyId> keys, bool hotkey, std::optional<QString> nudge)
{
    return {true, std::move(keys), {ClickTarget::OverlaySkipButton}, hotkey, std::move(nudge)};
}
// These are the keys each policy is probed with in the table slot; a key left out here is never
// checked against allowedKeys.
const QList<KeyId> kAllKeys = {KeyId::Return, KeyId::Escape, KeyId::Left, KeyId::Right,
                               KeyId::Up,     KeyId::Down,   KeyId::Other};
} // namespace

class TestInputPolicy : public QObject
{
    Q_OBJECT

private slots:
    // The whole table: every step with a sub-step of its own and one of another
    // step ("any other"), and the entrance lock on every step.
    void table_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<SubStep>("subStep");
        QTest::addColumn<bool>("entrance");
        QTest::addColumn<InputPolicy>("expected");
        // lock and nothing are equal values: both gate every key and give no hotkey and no nudge.
        // The two names only say why a row expects it: either the entrance has not ended, or the
        // sub-step does not belong to the step.
        const InputPolicy lock = gated({}, false, std::nullopt);
        const InputPolicy nothing = gated({}, false, std::nullopt);
        const InputPolicy enter = gated({KeyId::Return}, false, QStringLiteral("⏎"));
        const InputPolicy control = gated({}, true, QStringLiteral("⌃ ctrl"));
        using S = SubStep;
        // While the entrance still runs the lock holds on every step, even Auth, which otherwise
        // passes all input through.
        QTest::newRow("lock intro") << Step::Intro << S::WaitingForDoubleTapOpen << false << lock;
        QTest::newRow("lock hotkey") << Step::NotchAndHotkey << S::WaitingForDoubleTapOpen << false << lock;
        QTest::newRow("lock approve") << Step::ApproveATool << S::WaitingForApprove << false << lock;
        QTest::newRow("lock auth") << Step::Auth << S::WaitingForLeft << false << lock;
        // Intro takes the Return policy whatever sub-step comes with it, as the next row shows
        // with a sub-step of another step.
        QTest::newRow("intro") << Step::Intro << S::WaitingForDoubleTapOpen << true << enter;
        QTest::newRow("intro, other sub-step") << Step::Intro << S::WaitingForRight << true << enter;
        // Both tap sub-steps allow no key but allow the Control hotkey, nudging its label.
        QTest::newRow("double tap") << Step::NotchAndHotkey << S::WaitingForDoubleTapOpen << true << control;
        QTest::newRow("single tap") << Step::NotchAndHotkey << S::WaitingForSingleTapClose << true << control;
        QTest::newRow("enter after hotkey")
            << Step::NotchAndHotkey << S::WaitingForEnterAfterHotkey << true << enter;
        QTest::newRow("hotkey, other") << Step::NotchAndHotkey << S::WaitingForArrow << true << nothing;
        // A demo card waits for the tap as every card does, each time.
        QTest::newRow("tap on the card") << Step::ApproveATool << S::WaitingForTapOnCard << true << control;
        QTest::newRow("tap on the next cards")
            << Step::NavigateCards << S::WaitingForTapOnCard << true << control;
        QTest::newRow("arrow") << Step::ApproveATool << S::WaitingForArrow << true
                               << gated({KeyId::Up, KeyId::Down}, false, QStringLiteral("↓"));
        // The arrows keep moving the highlight both ways until Return approves it.
        QTest::newRow("approve") << Step::ApproveATool << S::WaitingForApprove << true
                                 << gated({KeyId::Return, KeyId::Up, KeyId::Down}, false,
                                          QStringLiteral("⏎"));
        // A sub-step of another step gates everything without a nudge, as in the other "other"
        // rows.
        QTest::newRow("approve, other") << Step::ApproveATool << S::WaitingForRight << true << nothing;
        QTest::newRow("right") << Step::NavigateCards << S::WaitingForRight << true
                               << gated({KeyId::Right}, false, QStringLiteral("→"));
        QTest::newRow("left") << Step::NavigateCards << S::WaitingForLeft << true
                              << gated({KeyId::Left}, false, QStringLiteral("←"));
        QTest::newRow("navigate, other") << Step::NavigateCards << S::WaitingForApprove << true << nothing;
        // Auth after the entrance is the one row expecting passThrough, so it is the only row
        // where table() finds the card option and the auth button clickable.
        QTest::newRow("auth") << Step::Auth << S::WaitingForLeft << true << InputPolicy::passThrough();
    }
    void table()
    {
        QFETCH(Step, step);
        QFETCH(SubStep, subStep);
        QFETCH(bool, entrance);
        QFETCH(InputPolicy, expected);
        // The whole policy is compared first, then the loop checks that allowsKey agrees with the
        // fields. For the "arrow" row, Up and Down are allowed, while Return, Escape, Left, Right
        // and Other are refused.
        const InputPolicy policy = makeInputPolicy(step, subStep, entrance);
        QCOMPARE(policy, expected);
        for (KeyId key : kAllKeys)
            QCOMPARE(policy.allowsKey(key), !expected.gated || expected.allowedKeys.contains(key));
        // The skip link always works; a card option only without a gate.
        QVERIFY(policy.allowsClick(ClickTarget::OverlaySkipButton));
        // Both click targets follow only the gate.
        QCOMPARE(policy.allowsClick(ClickTarget::CardOption), !expected.gated);
        QCOMPARE(policy.allowsClick(ClickTarget::OverlayAuthButton), !expected.gated);
        // A gated policy still accepts Control taps when it allows the hotkey, as on the tap
        // sub-steps.
        QCOMPARE(policy.allowsControlTaps(), !expected.gated || expected.allowsHotkey);
    }

    // Equality is checked on every field the rows vary: the nudge text, whether a nudge is
    // present, the gate itself and the hotkey flag.
    void equality()
    {
        QCOMPARE(InputPolicy::passThrough(), InputPolicy::passThrough());
        QVERIFY(gated({}, false, QStringLiteral("⏎")) != gated({}, false, QStringLiteral("↓")));
        QVERIFY(gated({}, false, std::nullopt) != gated({}, false, QStringLiteral("↓")));
        QVERIFY(gated({}, false, std::nullopt) != InputPolicy::passThrough());
        QVERIFY(gated({}, true, std::nullopt) != gated({}, false, std::nullopt));
    }

    void instructionLines_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<SubStep>("subStep");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("text"); // prefix | keys | suffix
        using S = SubStep;
        // Sub-steps of one step share a context line: ApproveATool's use the permission line,
        // NavigateCards' use the queue line, and the hotkey sub-steps have none.
        const QString permission =
            QStringLiteral("Claude needs your permission. Cards never take your "
                           "keyboard: double-tap Control or click one to answer by key.");
        const QString queue = QStringLiteral("Multiple approvals can queue up.");
        QTest::newRow("double tap") << Step::NotchAndHotkey << S::WaitingForDoubleTapOpen << "double-tap-open"
                                    << ""
                                    << "Double-tap|⌃ ctrl|to open the notch";
        QTest::newRow("single tap") << Step::NotchAndHotkey << S::WaitingForSingleTapClose
                                    << "single-tap-close"
                                    << ""
                                    << "Now single-tap|⌃ ctrl|to close it";
        QTest::newRow("enter") << Step::NotchAndHotkey << S::WaitingForEnterAfterHotkey
                               << "enter-after-hotkey"
                               << ""
                               << "Press|⏎|to continue";
        QTest::newRow("tap on the card")
            << Step::ApproveATool << S::WaitingForTapOnCard << "tap-card" << permission
            << "Double-tap|⌃ ctrl|alone to give the card your keys";
        QTest::newRow("tap on the next cards")
            << Step::NavigateCards << S::WaitingForTapOnCard << "tap-card-again" << queue
            << "Each answer takes its own gesture: double-tap|⌃ ctrl|again";
        QTest::newRow("arrows") << Step::ApproveATool << S::WaitingForArrow << "arrows" << permission
                                << "Press|↑ ↓|to pick an option";
        QTest::newRow("approve") << Step::ApproveATool << S::WaitingForApprove << "approve" << permission
                                 << "Press|⏎|to approve";
        QTest::newRow("right") << Step::NavigateCards << S::WaitingForRight << "right" << queue
                               << "Press|→|for the next card";
        QTest::newRow("left") << Step::NavigateCards << S::WaitingForLeft << "left" << queue
                              << "Press|←|to go back";
        // Intro, Auth and a sub-step foreign to its step all yield id "empty", no context, no keys
        // and empty texts, which the expected "||" encodes.
        QTest::newRow("intro") << Step::Intro << S::WaitingForDoubleTapOpen << "empty"
                               << ""
                               << "||";
        QTest::newRow("auth") << Step::Auth << S::WaitingForLeft << "empty"
                              << ""
                              << "||";
        QTest::newRow("foreign sub-step") << Step::ApproveATool << S::WaitingForRight << "empty"
                                          << ""
                                          << "||";
    }
    void instructionLines()
    {
        QFETCH(Step, step);
        QFETCH(SubStep, subStep);
        QFETCH(QString, id);
        QFETCH(QString, context);
        QFETCH(QString, text);
        const InstructionContent c = instructionContent(step, subStep);
        QStringList labels;
        // Every key cap must start Active. The labels are joined with single spaces and framed by
        // bars between prefix and suffix, so "Press|⏎|to approve" needs prefix "Press", label "⏎"
        // and suffix "to approve".
        for (const auto &key : c.keys) {
            QCOMPARE(key.state, KeyCapState::Active);
            labels << key.label;
        }
        QCOMPARE(c.id, id);
        QCOMPARE(c.contextLine, context);
        QCOMPARE(c.prefixText + u'|' + labels.join(u' ') + u'|' + c.suffixText, text);
    }

    // Glow wins over nudge; a nudge names one label; otherwise the key's own state.
    void keyCapStates()
    {
        const QString enter = QStringLiteral("⏎");
        // Traced cases: ⏎ glowing and also nudged gives Completed, and not glowing but nudged
        // gives Nudged. With ↓ glowing and nudged, ⏎ keeps its own Active. With nothing glowing
        // and no nudge, a Waiting key stays Waiting.
        QCOMPARE(keyCapState(enter, KeyCapState::Active, {enter}, enter), KeyCapState::Completed);
        QCOMPARE(keyCapState(enter, KeyCapState::Active, {}, enter), KeyCapState::Nudged);
        QCOMPARE(keyCapState(enter, KeyCapState::Active, {QStringLiteral("↓")}, QStringLiteral("↓")),
                 KeyCapState::Active);
        QCOMPARE(keyCapState(enter, KeyCapState::Waiting, {}, std::nullopt), KeyCapState::Waiting);
    }
};

// Runs without a GUI application, since nothing here opens a window.
QTEST_GUILESS_MAIN(TestInputPolicy)
#include "tst_inputpolicy.moc"
