/*
 * Drives the keyboard rule through a table of transitions, each row giving a starting state, one
 * event, the expected state and the expected effects, all as plain words. stateNamed builds the
 * starting State from a name, happen calls the one Rule method that the event name stands for, and
 * the two describe overloads turn the rule's phase, flags and effects back into words so that each
 * row compares strings. Times are fixed so the rows can check gift times and timer lengths:
 * starting gifts at 1000 ms, events at 2000, a click release at 2300, and answers at 2500 with the
 * answering key pressed at 2400.
 */
#include "approvals/keyboardrule.h"

#include <QTest>

using namespace halcyra;
using namespace halcyra::approvals;
using Rule = KeyboardRule;
using Given = Rule::Given;
using Kind = Rule::Effect::Kind;
using namespace Qt::StringLiterals;

namespace {

// The states a transition starts from, by name; a gift was made at 1000 ms.
Rule::State stateNamed(const QString &name)
{
    // Starts from a default State, which is what free returns; every other name then sets giftMs
    // to 1000, so only rows that start free can print without a gift time.
    Rule::State s;
    if (name == u"free")
        return s;
    s.giftMs = 1000;
    if (name == u"tap" || name == u"click") {
        s.given = name == u"tap" ? Given::Tap : Given::Click;
        s.holding = true;
        // Only tap and click start armed: the wm state has no unused-gift deadline, which the wm
        // rows for card key and 10 s rely on when they expect no effects.
        s.unusedGiftArmed = true;
    } else if (name == u"wm") {
        s.given = Given::WindowManager;
        s.holding = true;
    } else if (name == u"spent") { // a card covered the view the keys were given to
        s.spent = true;
        s.holding = true;
    } else if (name == u"key down") { // answered by Return, still down
        // Spent, holding and an answering key together put the rule in its AnsweringKeyDown phase,
        // which describe prints as key down(36) from the keycode.
        s.spent = true;
        s.holding = true;
        s.answeringKey = Rule::AnsweringKey{36, platform::KeyId::Return, 1000};
    } else if (name == u"handed back") {
        s.handedBack = true;
    } else if (name == u"giving back") { // the gift ended; the keyboard is on its way back
        // Sets a Given kind with no holding and no armed flag, unlike tap, so the rule has a gift
        // that no longer holds the keyboard.
        s.given = Given::Tap;
    } else {
        // An unknown name aborts the run, so a mistyped row cannot quietly test the free state.
        qFatal("no state %s", qPrintable(name));
    }
    return s;
}

QString describe(const Rule &rule)
{
    // The first word comes from phase(), which the rule derives itself, so each row also checks
    // that derivation; the later words add only the flags the phase word does not already say.
    const Rule::State &s = rule.state();
    QStringList words;
    switch (rule.phase()) {
    case Rule::Phase::Free:
        words << u"free"_s;
        break;
    case Rule::Phase::Given:
        // Any Given kind other than Tap or Click prints as wm.
        words << (s.given == Given::Tap ? u"tap"_s : s.given == Given::Click ? u"click"_s : u"wm"_s);
        break;
    case Rule::Phase::AnsweringKeyDown:
        words << QStringLiteral("key down(%1)").arg(s.answeringKey->keycode);
        break;
    case Rule::Phase::HandedBack:
        words << u"handed back"_s;
        break;
    case Rule::Phase::Spent:
        words << u"spent"_s;
        break;
    }
    // Both the Spent and the AnsweringKeyDown phase word stand for spent keys, so a second spent
    // word is added only in the other phases, as in tap spent after a click answer.
    if (s.spent && rule.phase() != Rule::Phase::Spent && rule.phase() != Rule::Phase::AnsweringKeyDown)
        words << u"spent"_s;
    // A handed-back flag outside the HandedBack phase prints as back, so a row can tell the phase
    // from a leftover flag.
    if (s.handedBack && rule.phase() != Rule::Phase::HandedBack)
        words << u"back"_s;
    if (s.holding)
        words << u"hold"_s;
    if (s.unusedGiftArmed)
        words << u"armed"_s;
    // giftMs is optional and printed only when set, e.g. gift=2000 after a double tap; the free
    // state prints no gift at all.
    if (s.giftMs)
        words << QStringLiteral("gift=%1").arg(*s.giftMs);
    return words.join(u' ');
}

// Each effect becomes one word in the order the rule returned it, so a row's effect string also
// fixes the order in which the owner carries them out.
QString describe(const Rule::Effects &effects)
{
    QStringList words;
    for (const Rule::Effect &e : effects) {
        switch (e.kind) {
        case Kind::FollowKeys:
            words << u"follow"_s;
            break;
        case Kind::TakeHold:
            words << u"take-hold"_s;
            break;
        case Kind::ReleaseHold:
            words << u"release-hold"_s;
            break;
        case Kind::Activate:
            words << u"activate"_s;
            break;
        case Kind::Arrived:
            words << u"arrived"_s;
            break;
        case Kind::Taken:
            words << u"say-taken"_s;
            break;
        case Kind::GateCardKeys:
            words << u"gate-card"_s;
            break;
        case Kind::GateKey:
            // A GateKey with keycode 0 prints gate-none; any other keycode prints it, e.g.
            // gate-key(36) after an answer by a key still down.
            words << (e.keycode ? QStringLiteral("gate-key(%1)").arg(e.keycode) : u"gate-none"_s);
            break;
        case Kind::Ungate:
            words << u"ungate"_s;
            break;
        case Kind::ArmUnusedGift:
            words << u"arm-gift"_s;
            break;
        case Kind::CancelUnusedGift:
            words << u"cancel-gift"_s;
            break;
        case Kind::KeepKeyboard:
            words << u"keep"_s;
            break;
        case Kind::LetKeyboardGo:
            words << u"let-go"_s;
            break;
        case Kind::ArmAnsweringKeyTimer:
            // Prints the timer length in ms; the answer rows expect arm-key(900).
            words << QStringLiteral("arm-key(%1)").arg(e.ms);
            break;
        case Kind::CancelAnsweringKeyTimer:
            words << u"cancel-key"_s;
            break;
        case Kind::PassedOn:
            words << u"say-passed-on"_s;
            break;
        case Kind::GiveBack:
            words << u"give-back"_s;
            break;
        case Kind::KeyboardChanged:
            words << u"changed"_s;
            break;
        case Kind::WalkthroughGiven:
            words << u"walkthrough"_s;
            break;
        }
    }
    return words.join(u' ');
}

// One event, by name, at 2000 ms (an answering Return pressed at 2400,
// answered at 2500).
Rule::Effects happen(Rule &rule, const QString &event)
{
    // The answering key every key answer passes: keycode 36, Return, pressed at 2400, a time apart
    // from the 2500 answer time.
    const Rule::AnsweringKey enter{36, platform::KeyId::Return, 2400};
    // answerSent takes a probe of whether the answering key is still down; this lambda returns the
    // row's value, with nullopt for a key whose state was not seen, which the rows expect to
    // behave like a key still down.
    const auto answerByKey = [&](std::optional<bool> down) {
        return rule.answerSent(
            false, enter, [down](const Rule::AnsweringKey &) { return down; }, 2500);
    };
    // Each name maps to exactly one Rule call that changes rule in place and returns the effects
    // the owner must carry out.
    if (event == u"double tap")
        return rule.gift(Given::Tap, 2000, {});
    if (event == u"click")
        return rule.gift(Given::Click, 2000, {});
    // The third argument sets one condition of the gift by designated initializer: panelClosed,
    // keysFollowable or walkthrough.
    if (event == u"double tap, panel closed")
        return rule.gift(Given::Tap, 2000, {.panelClosed = true});
    if (event == u"double tap, no cards")
        return rule.gift(Given::Tap, 2000, {.keysFollowable = false});
    if (event == u"double tap, walkthrough")
        return rule.gift(Given::Tap, 2000, {.walkthrough = true});
    if (event == u"press")
        return rule.pressOnPanel();
    if (event == u"click release")
        return rule.clickReleased(2300);
    // The two panel-opened events differ only in their first argument, which the second event's
    // name ties to opening by a click on a window that kept the keyboard.
    if (event == u"panel opened")
        return rule.panelOpened(false, true, 2000);
    if (event == u"panel opened by a click, keyboard kept")
        return rule.panelOpened(true, true, 2000);
    if (event == u"panel closed")
        return rule.panelClosed();
    if (event == u"focus in")
        return rule.panelFocused(true, 2000);
    if (event == u"focus lost")
        return rule.focusLost(false);
    if (event == u"focus lost, walkthrough")
        return rule.focusLost(true);
    if (event == u"cover")
        return rule.cardCoversView(true);
    if (event == u"cover, no keys")
        return rule.cardCoversView(false);
    if (event == u"passed on")
        return rule.keyPassedOn();
    if (event == u"card key")
        return rule.cardKeyUsed();
    if (event == u"10 s")
        return rule.unusedGiftOver(false);
    if (event == u"10 s, walkthrough")
        return rule.unusedGiftOver(true);
    // A click answer passes no answering key and no probe.
    if (event == u"answer by click")
        return rule.answerSent(false, std::nullopt, {}, 2500);
    if (event == u"answer by key, down")
        return answerByKey(true);
    if (event == u"answer by key, up")
        return answerByKey(false);
    if (event == u"answer by key, unseen")
        return answerByKey(std::nullopt);
    // The walkthrough answer passes the key but an empty probe; the row expects no key-down phase.
    if (event == u"answer, walkthrough")
        return rule.answerSent(true, enter, {}, 2500);
    // The reason string is passed as given; the row checks only state and effects.
    if (event == u"key up")
        return rule.answeringKeyUp("its answering key is up");
    if (event == u"last decision left")
        return rule.lastDecisionLeft(false);
    if (event == u"last decision left, walkthrough")
        return rule.lastDecisionLeft(true);
    // The flag tells whether the keyboard found a window to go back to; the two events end handed
    // back or free.
    if (event == u"went back")
        return rule.keyboardWentBack(true);
    if (event == u"nowhere to go")
        return rule.keyboardWentBack(false);
    if (event == u"decisions gone")
        return rule.decisionsGone();
    if (event == u"queue emptied")
        return rule.queueEmptied();
    // An unknown event aborts the run, as stateNamed does for states.
    qFatal("no event %s", qPrintable(event));
}

} // namespace

// The keyboard's rule as a table: a state and an event give the next state
// and the effects its owner carries out, in order.
class TstKeyboardRule : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a name, a starting state, an event, the expected state words and the expected
    // effect words, in the vocabulary of stateNamed, happen and the describe functions.
    void transitions_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("effects");
        const auto row = [](const char *name, const char *from, const char *event, const char *to,
                            const char *effects) {
            QTest::newRow(name) << QString::fromUtf8(from) << QString::fromUtf8(event)
                                << QString::fromUtf8(to) << QString::fromUtf8(effects);
        };
        // The full effects of an armed gift from a state with no answering key, shared by several
        // rows; the row from key down spells them out because it adds let-go after cancel-key.
        const char *gift = "cancel-key follow say-taken take-hold activate gate-card arm-gift changed";
        // The effects of a tap gift ending by a click answer, a key already up, 10 s unused or the
        // last decision leaving: no more gift timer, no key gated, the hold released and the
        // keyboard given back.
        const char *endGift = "cancel-gift gate-none release-hold give-back";

        // The gift: only the card's own keys land, and it ends unused in 10 s.
        row("a double tap gives the keys", "free", "double tap", "tap hold armed gift=2000", gift);
        row("a click gives them", "free", "click", "click hold armed gift=2000", gift);
        row("a panel fading out takes none", "free", "double tap, panel closed", "free", "cancel-key follow");
        row("no card waits: none taken", "free", "double tap, no cards", "free", "cancel-key follow");
        row("the walkthrough paces its own keys", "free", "double tap, walkthrough", "tap hold gift=2000",
            "cancel-key follow say-taken take-hold activate changed walkthrough");
        row("a new gift forgets the answering key", "key down", "double tap", "tap hold armed gift=2000",
            "cancel-key let-go follow say-taken take-hold activate gate-card arm-gift changed");
        row("a gift after a hand-back", "handed back", "double tap", "tap hold armed gift=2000", gift);
        // A click release at 2300 moves a click gift's time from 1000 to 2300, while a tap gift
        // keeps 1000 in the next row; neither produces effects.
        row("the guard counts from the click's release", "click", "click release",
            "click hold armed gift=2300", "");
        row("a tap's gift keeps its time at a release", "tap", "click release", "tap hold armed gift=1000",
            "");

        // The window manager's focus is a gift, unless the keys were spent
        // or given to the view a card covers.
        row("focused at the user's ask", "free", "focus in", "wm hold gift=2000",
            "arrived follow take-hold say-taken ungate cancel-gift changed");
        row("focused after a hand-back", "handed back", "focus in", "wm hold gift=2000",
            "arrived follow take-hold say-taken ungate cancel-gift changed");
        // From wm, a cover turns the gift into spent keys that stay held, keeping the gift time of
        // 1000.
        row("a card over a view takes none of its keys", "wm", "cover", "spent hold gift=1000",
            "cancel-gift changed");
        row("... and the panel's focus is no gift", "spent", "focus in", "spent hold gift=1000",
            "arrived changed");
        row("a card over a view without keys", "free", "cover, no keys", "free", "");
        // Focus lost ends the gift and releases the hold, but the free state still prints
        // gift=1000: the time outlives the gift.
        row("focus lost ends the gift", "tap", "focus lost", "free gift=1000",
            "cancel-key cancel-gift ungate release-hold changed");
        // Unlike from tap, from key down the effects include let-go and no changed.
        row("focus lost forgets the answering key", "key down", "focus lost", "free gift=1000",
            "cancel-key let-go cancel-gift ungate release-hold");
        row("the walkthrough keeps its hold", "tap", "focus lost, walkthrough", "free hold gift=1000",
            "cancel-key cancel-gift ungate changed");

        // A key that is not the card's ends the gift; so do 10 s unused.
        row("a key not the card's ends the gift", "tap", "passed on", "tap gift=1000",
            "say-passed-on cancel-key cancel-gift gate-none release-hold give-back");
        // From key down, passing a key on leaves spent keys, no longer in the key-down phase, and
        // adds let-go to the ending effects.
        row("... also while the answering key is down", "key down", "passed on", "spent gift=1000",
            "say-passed-on cancel-key let-go cancel-gift gate-none release-hold give-back");
        row("a key passed on with no gift", "free", "passed on", "free", "");
        row("a card key keeps the gift 10 s more", "tap", "card key", "tap hold armed gift=1000", "arm-gift");
        row("the window manager's gift has no deadline", "wm", "card key", "wm hold gift=1000", "");
        row("10 s unused: the gift ends", "tap", "10 s", "tap gift=1000", endGift);
        row("10 s: the window manager's keys stay", "wm", "10 s", "wm hold gift=1000", "");
        row("10 s: the walkthrough's stay", "tap", "10 s, walkthrough", "tap hold armed gift=1000", "");
        // From key down, 10 s changes nothing: the answering key's release decides when the gift
        // ends.
        row("10 s: the answering key still down", "key down", "10 s", "key down(36) hold gift=1000", "");

        // One gesture, one answer: the keys go back, at the answering key's release.
        row("answered by a click", "tap", "answer by click", "tap spent gift=1000", endGift);
        // A key still down, or one whose state was not seen, keeps the keyboard, gates keycode 36
        // and arms a 900 ms timer; a key already up ends the gift like a click.
        row("answered by a key still down: its repeats stay", "tap", "answer by key, down",
            "key down(36) hold gift=1000", "cancel-gift keep gate-key(36) changed arm-key(900)");
        row("answered by a key already up", "tap", "answer by key, up", "tap spent gift=1000", endGift);
        row("answered by a key not seen: its time", "tap", "answer by key, unseen",
            "key down(36) hold gift=1000", "cancel-gift keep gate-key(36) changed arm-key(900)");
        row("no keys given: nothing spent", "free", "answer by click", "free", "");
        // The walkthrough's answer spends the keys but keeps hold and armed, and only reports
        // changed.
        row("the walkthrough's answer", "tap", "answer, walkthrough", "spent hold armed gift=1000",
            "changed");
        row("the answering key up: the keyboard goes back", "key down", "key up", "spent gift=1000",
            "cancel-key let-go cancel-gift gate-none release-hold give-back");
        row("no answering key: nothing", "free", "key up", "free", "");

        // Where the keyboard went.
        row("gone to another window: keys still coming are dropped", "giving back", "went back",
            "handed back gift=1000", "changed");
        // From giving back, the flag passed to keyboardWentBack decides between handed back and
        // free; both keep the gift time and only report changed.
        row("nowhere to go: nothing stays held, keys are the panel's", "giving back", "nowhere to go",
            "free gift=1000", "changed");
        row("the last decision left", "tap", "last decision left", "tap gift=1000", endGift);
        row("... with its answering key down", "key down", "last decision left",
            "key down(36) hold gift=1000", "");
        row("... already handed back", "handed back", "last decision left", "handed back gift=1000", "");
        row("... during the walkthrough", "tap", "last decision left, walkthrough",
            "tap hold armed gift=1000", "");
        // decisions gone releases only the hold; the armed flag stays on.
        row("no decision waits: the hold goes", "tap", "decisions gone", "tap armed gift=1000",
            "release-hold");
        row("the queue empties", "free", "queue emptied", "free", "release-hold");
        // A press from handed back returns to free and ungates, so keys that land next go to the
        // panel.
        row("a press on the panel takes back what lands", "handed back", "press", "free gift=1000", "ungate");
        row("a press while the answering key is down", "key down", "press", "key down(36) hold gift=1000",
            "");
        row("the panel opened anew", "handed back", "panel opened", "free gift=1000", "");
        // Keys given for what the panel showed close with it; the user's
        // click that opens it again on a window that kept the keyboard gives them.
        row("closed: the gift ends", "tap", "panel closed", "free hold gift=1000", "cancel-gift changed");
        // Closing the panel takes tap or spent keys to free but keeps the hold; only the tap case
        // reports changed.
        row("closed: spent keys are forgotten", "spent", "panel closed", "free hold gift=1000",
            "cancel-gift");
        row("closed with the answering key down: its release decides", "key down", "panel closed",
            "key down(36) hold gift=1000", "");
        row("closed with nothing given", "free", "panel closed", "free", "");
        row("opened by a click, the keyboard kept", "free", "panel opened by a click, keyboard kept",
            "wm hold gift=2000", "arrived follow take-hold say-taken ungate cancel-gift changed");
        // Even after spent keys, a click opening the panel on a window that kept the keyboard
        // gives a fresh wm gift at 2000.
        row("... after keys spent on an answer", "spent", "panel opened by a click, keyboard kept",
            "wm hold gift=2000", "arrived follow take-hold say-taken ungate cancel-gift changed");
        row("... with keys already given", "tap", "panel opened by a click, keyboard kept",
            "tap hold armed gift=1000", "");
    }

    // One rule, one event: the effects of that single call are compared first, then the state it
    // left.
    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, event);
        QFETCH(QString, to);
        QFETCH(QString, effects);
        // The rule starts from the named State alone, so no row carries history from another.
        Rule rule(stateNamed(from));
        const Rule::Effects done = happen(rule, event);
        QCOMPARE(describe(done), effects);
        QCOMPARE(describe(rule), to);
    }
};

// The keyboard rule needs no windows, so the run uses no GUI application.
QTEST_GUILESS_MAIN(TstKeyboardRule)
#include "tst_keyboardrule.moc"
