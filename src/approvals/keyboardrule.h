#pragma once

#include "platform/keymonitor.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace halcyra::approvals {

// Who has the keyboard and why, as one state: the gift (the double tap, a
// click, the window manager), the unused gift's deadline, the answering key
// still down, the keys spent on an answer and the keyboard handed back.
// Nothing here touches a window, a key or a timer: each event returns the
// new state's effects, in the order the owner (CardKeys) carries them out.
//
// The rule: a card never takes the keyboard; one gesture gives it the keys
// for one answer. A key that is not the card's ends the gift at once, and so
// do 10 s unused. An answer spends the keys: the keyboard goes back to the
// window it came from, once the answering key is let go (its repeats until
// then stay on the panel). A card covering a view takes none of the keys
// given to that view. Given back, the panel holds nothing: no hold, no gate.
class KeyboardRule
{
public:
    // Why the panel has the keyboard.
    enum class Given {
        No,            // it has not (or its keys were spent on an answer)
        Tap,           // the double tap of the left Control key on a decision
        Click,         // a click on the panel on a decision
        WindowManager, // the window manager focused it at the user's ask (or the user opened it)
    };
    // A key that answered: its code and identity, and when it was pressed
    // (the clock's monotonic ms).
    struct AnsweringKey
    {
        quint32 keycode = 0;
        platform::KeyId key = platform::KeyId::Other;
        qint64 pressedAtMs = 0;
        bool operator==(const AnsweringKey &) const = default;
    };
    struct State
    {
        Given given = Given::No;
        bool holding = false; // the panel's activation hold is taken
        // Given back: keys that still reach the panel are dropped.
        bool handedBack = false;
        // The keys given were spent on an answer (or the card covered the
        // view they were given to), and the panel has not lost the keyboard
        // since: its focus then is no new gift.
        bool spent = false;
        // The key that answered, still down: the keyboard goes back at its release.
        std::optional<AnsweringKey> answeringKey;
        // When the panel was last given the keyboard (its answer guard counts from it).
        std::optional<qint64> giftMs;
        // The unused gift's deadline is set, until it is cancelled (a
        // deadline that passed with the keys kept stays set: a card key in
        // use sets it anew).
        bool unusedGiftArmed = false;
        bool operator==(const State &) const = default;
    };
    // The state by name.
    enum class Phase {
        Free,             // the panel holds no keys the user gave
        Given,            // the user gave the keys (given names how)
        AnsweringKeyDown, // answered by a key still down: the keyboard goes at its release
        HandedBack,       // given back: keys still reaching the panel are dropped
        Spent,            // spent, and the panel still has its window's focus
    };

    struct Effect
    {
        enum class Kind {
            FollowKeys,              // the card's key handler, where cards wait
            TakeHold,                // the panel's activation hold
            ReleaseHold,             // ... given up
            Activate,                // bring the panel forward for the keys
            Arrived,                 // the panel's window got the keyboard: remember where from
            Taken,                   // say the panel takes the keyboard, given by `given`
            GateCardKeys,            // only the card's own keys land on the panel
            GateKey,                 // none lands, but the key `keycode` (0: none)
            Ungate,                  // every key lands on the panel again
            ArmUnusedGift,           // the gift goes back unused in 10 s (unusedGiftOver())
            CancelUnusedGift,        // ... no longer
            KeepKeyboard,            // nothing else gives the panel's keyboard back
            LetKeyboardGo,           // ... until now
            ArmAnsweringKeyTimer,    // answeringKeyUp() in `ms` unless its release is seen first
            CancelAnsweringKeyTimer, // ... no longer
            PassedOn,                // say a key that is not the card's ended the gift
            GiveBack,                // give the keyboard back (`why`); report keyboardWentBack()
            KeyboardChanged,         // the panel got or lost the keys
            WalkthroughGiven,        // the walkthrough's demo card got its keys
        };
        Kind kind;
        Given given = Given::No;
        quint32 keycode = 0;
        qint64 ms = 0;
        const char *why = "";
    };
    using Effects = std::vector<Effect>;

    // The answering key's longest stay when its release cannot be seen.
    static constexpr qint64 kAnsweringKeyLongestMs = 1000;

    KeyboardRule() = default;
    explicit KeyboardRule(const State &state) : m_state(state) {}

    const State &state() const { return m_state; }
    Phase phase() const;
    Given given() const { return m_state.given; }
    bool handedBack() const { return m_state.handedBack; }
    const std::optional<AnsweringKey> &answeringKey() const { return m_state.answeringKey; }
    std::optional<qint64> giftMs() const { return m_state.giftMs; }

    // What the owner knows of the panel when the keys are given.
    struct GiftScene
    {
        bool keysFollowable = true; // cards wait (the key handler is or can be installed)
        bool panelClosed = false;   // its card view still fading out: no use for the keys
        bool walkthrough = false;   // the walkthrough paces its demo card's keys itself
    };

    // The double tap or a click on a decision on screen gives the keys, at
    // this monotonic time.
    Effects gift(Given why, qint64 atMs, const GiftScene &scene);
    // A press on the panel that gives no keys: what the user types next is
    // the panel's (unless its keys are out or an answering key is down).
    Effects pressOnPanel();
    // The click that gave the keys is let go: the guard counts from then.
    Effects clickReleased(qint64 atMs);
    // The panel opened anew: keys reaching it are its own. Opened by the
    // user's click on a window that kept the keyboard since it closed (there
    // was no window to give it back to), no focus change tells of the gift:
    // `byClickWithKeyboard` makes it one, as the window manager's focus.
    Effects panelOpened(bool byClickWithKeyboard, bool cardsWait, qint64 nowMs);
    // The panel closed: the keys given for what it showed are over with it
    // (its closing hands the keyboard back); an answering key still down
    // keeps them until its release.
    Effects panelClosed();
    // The panel's window got the keyboard (the window manager at the user's
    // ask, or the keys a gift asked for).
    Effects panelFocused(bool cardsWait, qint64 nowMs);
    // The user went to another window.
    Effects focusLost(bool walkthrough);
    // A card opened over what the panel showed; `panelHasKeys`: the user
    // had given the panel the keys for that view.
    Effects cardCoversView(bool panelHasKeys);
    // A key that is not the card's went on, with the keyboard, to the
    // window the keys came from.
    Effects keyPassedOn();
    // A card key acted: a gift in use stays.
    Effects cardKeyUsed();
    // The unused gift's deadline passed.
    Effects unusedGiftOver(bool walkthrough);
    // Whether a key is still down: unknown (nullopt) where the desktop's
    // keys are not followed or the key has no code.
    using KeyDown = std::function<std::optional<bool>(const AnsweringKey &)>;
    // The card's answer went, by this key (none: by a click).
    Effects answerSent(bool walkthrough, const std::optional<AnsweringKey> &byKey, const KeyDown &keyDown,
                       qint64 nowMs);
    // The answering key was let go (or its time is over).
    Effects answeringKeyUp(const char *why);
    // The decision on screen left and none is left.
    Effects lastDecisionLeft(bool walkthrough);
    // No decision waits (and no walkthrough runs): the hold goes.
    Effects decisionsGone();
    // The queue is empty and the card's keys are no longer followed.
    Effects queueEmptied();
    // The GiveBack effect's outcome: the keyboard went to another window
    // (false: there was none, the panel keeps it and its keys stay its own).
    Effects keyboardWentBack(bool toAnotherWindow);

private:
    void setGiven(Given why, Effects &out);
    void forgetAnsweringKey(Effects &out);
    void armUnusedGift(Effects &out);
    void cancelUnusedGift(Effects &out);
    // The panel's activation hold goes, where it is taken.
    void releaseHold(Effects &out);
    void giveBack(const char *why, Effects &out);

    State m_state;
};

} // namespace halcyra::approvals
