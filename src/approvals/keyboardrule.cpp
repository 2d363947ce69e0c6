#include "keyboardrule.h"

#include <algorithm>

namespace halcyra::approvals {

namespace {
using RuleEffect = KeyboardRule::Effect::Kind;

KeyboardRule::Effect effect(RuleEffect kind)
{
    return KeyboardRule::Effect{kind};
}
} // namespace

KeyboardRule::Phase KeyboardRule::phase() const
{
    if (m_state.given != Given::No)
        return Phase::Given;
    if (m_state.answeringKey)
        return Phase::AnsweringKeyDown;
    if (m_state.handedBack)
        return Phase::HandedBack;
    return m_state.spent ? Phase::Spent : Phase::Free;
}

void KeyboardRule::setGiven(Given why, Effects &out)
{
    if (why == m_state.given)
        return;
    m_state.given = why;
    out.push_back(effect(RuleEffect::KeyboardChanged));
}

void KeyboardRule::forgetAnsweringKey(Effects &out)
{
    out.push_back(effect(RuleEffect::CancelAnsweringKeyTimer));
    if (m_state.answeringKey) {
        m_state.answeringKey.reset();
        out.push_back(effect(RuleEffect::LetKeyboardGo));
    }
}

void KeyboardRule::armUnusedGift(Effects &out)
{
    m_state.unusedGiftArmed = true;
    out.push_back(effect(RuleEffect::ArmUnusedGift));
}

void KeyboardRule::cancelUnusedGift(Effects &out)
{
    m_state.unusedGiftArmed = false;
    out.push_back(effect(RuleEffect::CancelUnusedGift));
}

void KeyboardRule::releaseHold(Effects &out)
{
    if (m_state.holding) {
        m_state.holding = false;
        out.push_back(effect(RuleEffect::ReleaseHold));
    }
}

void KeyboardRule::giveBack(const char *why, Effects &out)
{
    cancelUnusedGift(out);
    // A key that still lands on the panel goes on to that window, before
    // it lands, until the panel has lost the keyboard.
    out.push_back(effect(RuleEffect::GateKey));
    releaseHold(out);
    Effect back = effect(RuleEffect::GiveBack);
    back.why = why;
    out.push_back(back);
}

KeyboardRule::Effects KeyboardRule::keyboardWentBack(bool toAnotherWindow)
{
    Effects out;
    // With no window to go back to the panel keeps the keyboard, and its
    // keys stay its own (a next card's answer still waits for a gesture).
    m_state.handedBack = toAnotherWindow;
    // Gone to another window, the keyboard comes back to the panel only as a new gift.
    if (toAnotherWindow)
        m_state.spent = false;
    setGiven(Given::No, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::gift(Given why, qint64 atMs, const GiftScene &scene)
{
    Effects out;
    m_state.handedBack = false;
    // A new gift: the keyboard stays for the card on screen.
    forgetAnsweringKey(out);
    m_state.spent = false;
    out.push_back(effect(RuleEffect::FollowKeys));
    // No card to follow, or a closed panel (its card view still fading out
    // when the queue moves on), has no use for the keyboard: it would keep it.
    if (!scene.keysFollowable || scene.panelClosed)
        return out;
    Effect taken = effect(RuleEffect::Taken);
    taken.given = why;
    out.push_back(taken);
    m_state.holding = true;
    out.push_back(effect(RuleEffect::TakeHold));
    out.push_back(effect(RuleEffect::Activate));
    // Only the card's own keys land here: the first other key goes back,
    // with the keyboard, to the window it came from. (The walkthrough paces
    // its demo card's keys itself.)
    if (!scene.walkthrough) {
        out.push_back(effect(RuleEffect::GateCardKeys));
        armUnusedGift(out);
    }
    // Its answering keys wait for the guard from the gift on, as from a card's arrival.
    m_state.giftMs = atMs;
    setGiven(why, out);
    if (scene.walkthrough)
        out.push_back(effect(RuleEffect::WalkthroughGiven));
    return out;
}

KeyboardRule::Effects KeyboardRule::pressOnPanel()
{
    Effects out;
    m_state.handedBack = false;
    if (m_state.given == Given::No && !m_state.answeringKey)
        out.push_back(effect(RuleEffect::Ungate));
    return out;
}

KeyboardRule::Effects KeyboardRule::clickReleased(qint64 atMs)
{
    if (m_state.given == Given::Click && m_state.giftMs)
        m_state.giftMs = std::max(*m_state.giftMs, atMs);
    return {};
}

KeyboardRule::Effects KeyboardRule::panelOpened(bool byClickWithKeyboard, bool cardsWait, qint64 nowMs)
{
    m_state.handedBack = false;
    if (!byClickWithKeyboard || m_state.answeringKey || m_state.given != Given::No)
        return {};
    // The user opened it: whatever an earlier answer spent, this is a new gift.
    m_state.spent = false;
    return panelFocused(cardsWait, nowMs);
}

KeyboardRule::Effects KeyboardRule::panelClosed()
{
    Effects out;
    if (m_state.answeringKey || (m_state.given == Given::No && !m_state.spent && !m_state.unusedGiftArmed))
        return out;
    // Given for a card (or a view) no longer on screen, the keys would
    // otherwise outlive it: a gift's deadline could hand the keyboard away
    // from whatever the user opens the panel on next.
    m_state.spent = false;
    cancelUnusedGift(out);
    setGiven(Given::No, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::panelFocused(bool cardsWait, qint64 nowMs)
{
    Effects out;
    m_state.handedBack = false;
    // However it came, the window it came from gets it back.
    out.push_back(effect(RuleEffect::Arrived));
    // Focused by the window manager at the user's ask, not through a tap
    // or a click here: the user gave it all the same. Not so the focus an
    // answer's keys were spent on, still the panel's.
    if (m_state.given != Given::No || m_state.spent) {
        out.push_back(effect(RuleEffect::KeyboardChanged));
        return out;
    }
    out.push_back(effect(RuleEffect::FollowKeys));
    if (cardsWait) {
        m_state.holding = true;
        out.push_back(effect(RuleEffect::TakeHold));
    }
    Effect taken = effect(RuleEffect::Taken);
    taken.given = Given::WindowManager;
    out.push_back(taken);
    // The user came to the panel: what they type lands there.
    out.push_back(effect(RuleEffect::Ungate));
    cancelUnusedGift(out);
    m_state.giftMs = nowMs;
    setGiven(Given::WindowManager, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::focusLost(bool walkthrough)
{
    Effects out;
    // The answering key's release has nothing left to hand back.
    m_state.spent = false;
    forgetAnsweringKey(out);
    cancelUnusedGift(out);
    out.push_back(effect(RuleEffect::Ungate));
    if (!walkthrough)
        releaseHold(out);
    setGiven(Given::No, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::cardCoversView(bool panelHasKeys)
{
    Effects out;
    if (!panelHasKeys)
        return out;
    // The keys were given to what the panel showed: the card covers it
    // without them, and the panel's focus is no new gift until it loses it.
    cancelUnusedGift(out);
    m_state.spent = true;
    setGiven(Given::No, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::keyPassedOn()
{
    Effects out;
    if (m_state.given == Given::No && !m_state.answeringKey)
        return out;
    out.push_back(effect(RuleEffect::PassedOn));
    forgetAnsweringKey(out);
    giveBack("a key that is not the card's", out);
    return out;
}

KeyboardRule::Effects KeyboardRule::cardKeyUsed()
{
    Effects out;
    if (m_state.unusedGiftArmed)
        armUnusedGift(out);
    return out;
}

KeyboardRule::Effects KeyboardRule::unusedGiftOver(bool walkthrough)
{
    Effects out;
    if ((m_state.given == Given::Tap || m_state.given == Given::Click) && !m_state.answeringKey &&
        !walkthrough)
        giveBack("its keys were not used for 10 s", out);
    return out;
}

KeyboardRule::Effects KeyboardRule::answerSent(bool walkthrough, const std::optional<AnsweringKey> &byKey,
                                               const KeyDown &keyDown, qint64 nowMs)
{
    Effects out;
    // One gesture, one answer: the keys the user gave are spent, whatever
    // waits next. The walkthrough's next card waits for its tap too; its
    // keyboard stays with the walkthrough.
    if (walkthrough) {
        m_state.spent = m_state.given != Given::No;
        setGiven(Given::No, out);
        return out;
    }
    if (m_state.given == Given::No)
        return out;
    // Answered by a key: the keyboard goes back when that key is let go.
    const std::optional<bool> down = byKey && keyDown ? keyDown(*byKey) : std::nullopt;
    m_state.spent = true;
    if (!byKey) {
        giveBack("the card is answered", out);
        return out;
    }
    if (down == false) {
        giveBack("the card is answered and its key is up", out);
        return out;
    }
    // Until it is let go only its repeats stay here: any other key goes
    // back at once, with the keyboard, to the window it came from.
    cancelUnusedGift(out);
    m_state.answeringKey = byKey;
    out.push_back(effect(RuleEffect::KeepKeyboard));
    Effect gate = effect(RuleEffect::GateKey);
    gate.keycode = byKey->keycode;
    out.push_back(gate);
    setGiven(Given::No, out);
    Effect timer = effect(RuleEffect::ArmAnsweringKeyTimer);
    timer.ms = std::max<qint64>(0, byKey->pressedAtMs + kAnsweringKeyLongestMs - nowMs);
    out.push_back(timer);
    return out;
}

KeyboardRule::Effects KeyboardRule::answeringKeyUp(const char *why)
{
    Effects out;
    if (!m_state.answeringKey)
        return out;
    forgetAnsweringKey(out);
    giveBack(why, out);
    return out;
}

KeyboardRule::Effects KeyboardRule::lastDecisionLeft(bool walkthrough)
{
    Effects out;
    // Only a keyboard the user gave goes back, once; one an answering key
    // still holds goes at its release.
    if (walkthrough || m_state.answeringKey || m_state.handedBack || m_state.given == Given::No)
        return out;
    giveBack("the last decision left", out);
    return out;
}

KeyboardRule::Effects KeyboardRule::decisionsGone()
{
    Effects out;
    releaseHold(out);
    return out;
}

KeyboardRule::Effects KeyboardRule::queueEmptied()
{
    m_state.holding = false;
    return {effect(RuleEffect::ReleaseHold)};
}

} // namespace halcyra::approvals
