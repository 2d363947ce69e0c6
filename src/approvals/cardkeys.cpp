#include "cardkeys.h"

#include "platform/logging.h"

#include <QRegularExpression>

#include <algorithm>

namespace halcyra::approvals {

HALCYRA_DEFINE_LOG(lcCardKeys, "CardKeys")

using platform::KeyEvent;
using platform::KeyId;

namespace {

// Digits 1 to 9 as the key types them ("+3" and "-3" read as numbers too).
std::optional<int> digitOf(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 9)
        return std::nullopt;
    return n;
}

// What an answering key does, for the log (never the text it types).
QString describeAnswer(const KeyAction &action)
{
    if (action.kind == KeyAction::Kind::GoToTerminal)
        return QStringLiteral("go to the terminal");
    return action.value < 0 ? QStringLiteral("the highlighted option")
                            : QStringLiteral("option %1").arg(action.value + 1);
}

} // namespace

namespace {
const char *givenName(CardKeys::Given given)
{
    switch (given) {
    case CardKeys::Given::No:
        return "none";
    case CardKeys::Given::Tap:
        return "the double tap of the left Control key";
    case CardKeys::Given::Click:
        return "a click on the panel";
    case CardKeys::Given::WindowManager:
        return "the window manager";
    }
    return "";
}

} // namespace

CardKeys::CardKeys(platform::Clock &clock, KeyRouter &router, Navigation &panel, ActivationHolds &holds,
                   ApprovalPresenter &presenter, QObject *parent)
    : QObject(parent), m_clock(clock), m_router(router), m_panel(panel), m_holds(holds),
      m_presenter(presenter), m_pressTimes(clock)
{
    connect(&m_presenter, &ApprovalPresenter::currentCardChanged, this, &CardKeys::followCurrentCard);
    connect(&m_presenter, &ApprovalPresenter::cardsChanged, this, &CardKeys::cardsChanged);
    // Every time a key of ours carries, before anyone acts on it; and our
    // keys' releases while the desktop's are not followed.
    m_router.addObserver(this, [this](const KeyEvent &e) {
        m_pressTimes.note(e.timestamp);
        if (!m_desktop)
            noteKey(e);
    });
    // Before the card's own keys: once the panel gave the keyboard back,
    // a key that still reaches it (typed before the keyboard arrived where
    // it went) is dropped, and so is every key while the key that answered
    // is still down (its repeats): they stay on the panel, where they answer
    // nothing. None is ever pressed anywhere else: the app presses no key
    // the user did not press where they pressed it.
    m_router.addHandler(KeyRouter::Priority::CardKeys, this, [this](const KeyEvent &e) {
        if (m_answeringKey) {
            if (!e.isRepeat)
                qCInfo(lcCardKeys) << "A key reached the panel while the answering key is down: dropped";
            return true;
        }
        if (!m_handedBack)
            return false;
        if (!e.isRepeat)
            qCInfo(lcCardKeys) << "A key reached the panel after it gave the keyboard back: dropped";
        return true;
    });
    connect(&m_router, &KeyRouter::pointerPressed, this, [this](double timestamp) {
        m_pressTimes.note(timestamp);
        // A press on the panel: the user came to it, and gives it the
        // keyboard for a decision on screen.
        m_handedBack = false;
        if (decisionOnScreen() && wantsKeys())
            give(Given::Click, m_pressTimes.pressedAtMs(timestamp));
        else if (m_given == Given::No && !m_answeringKey)
            m_holds.ungateKeys(); // what the user types next is for the panel
    });
    // A click gives the keys once it is let go: its answering keys wait for
    // the guard from then on.
    connect(&m_router, &KeyRouter::pointerReleased, this, [this](double timestamp) {
        if (m_given == Given::Click && m_giftMs)
            m_giftMs = std::max(*m_giftMs, m_pressTimes.pressedAtMs(timestamp));
    });
    // The panel opened anew keeps what reaches it.
    m_panelClosed = m_panel.isClosed();
    connect(&m_panel, &Navigation::statusChanged, this, [this] {
        const bool closed = m_panel.isClosed();
        if (!closed && m_panelClosed)
            m_handedBack = false;
        m_panelClosed = closed;
    });
}

CardKeys::~CardKeys()
{
    if (m_keyHandlerId)
        m_router.remove(m_keyHandlerId);
    if (m_answeringKey)
        m_holds.keepKeyboard(false);
}

void CardKeys::followDesktopKeys(platform::KeyMonitor &desktop)
{
    if (m_desktop)
        return;
    m_desktop = &desktop;
    connect(&desktop, &platform::KeyMonitor::keyEvent, this, [this](const KeyEvent &e) {
        m_pressTimes.note(e.timestamp);
        noteKey(e);
    });
}

void CardKeys::noteKey(const KeyEvent &event)
{
    if (event.kind == KeyEvent::Kind::KeyDown) {
        if (event.keycode)
            m_desktopKeysDown.insert(event.keycode);
        return;
    }
    if (event.kind != KeyEvent::Kind::KeyUp)
        return;
    m_desktopKeysDown.remove(event.keycode);
    if (!m_answeringKey)
        return;
    const bool same = event.keycode && m_answeringKey->keycode
                          ? event.keycode == m_answeringKey->keycode
                          : event.key == m_answeringKey->key && event.key != KeyId::Other;
    if (same)
        answeringKeyUp("its answering key is up");
}

bool CardKeys::hasDecision() const
{
    const QList<InputRequest> &cards = m_presenter.cards();
    return std::any_of(cards.cbegin(), cards.cend(), ApprovalPresenter::isDecision);
}

bool CardKeys::decisionOnScreen() const
{
    // The card, or the queue listing it (whose Return and Escape answer it).
    const std::optional<InputRequest> card = m_presenter.currentCard();
    return card && ApprovalPresenter::isDecision(*card) &&
           (m_panel.isShowing(NotchContentKind::InputRequest) ||
            m_panel.isShowing(NotchContentKind::ApprovalQueue));
}

bool CardKeys::walkthroughRuns() const
{
    return m_panel.isOnboardingActive() || (m_walkthrough && m_walkthrough->isActive());
}

bool CardKeys::hasKeyboard() const
{
    // The panel's window learns late that the keyboard went where it was
    // handed: until it gets the keyboard again, it has not. Nor has it the
    // keys of an answer already made.
    return m_given != Given::No && !m_keyboardAway && m_holds.hasKeyboard();
}

bool CardKeys::wantsKeys() const
{
    // The walkthrough's demo card waits for its tap even where the panel
    // kept the keyboard from a step before: the user practises the gesture.
    return !hasKeyboard() || (walkthroughRuns() && m_walkthrough && m_walkthrough->waitsForCardKeys());
}

bool CardKeys::giftGuardOpen(const KeyEvent &event) const
{
    return !m_giftMs || m_pressTimes.pressedAtMs(event.timestamp) - *m_giftMs >= kAnswerGuardMs;
}

void CardKeys::cardsChanged()
{
    // The keyboard belongs to decisions: with none left the panel's hold on
    // it goes (plain waits are looked at when the user opens the panel).
    if (m_holding && !hasDecision() && !m_panel.isOnboardingActive()) {
        m_holding = false;
        m_holds.release(kHoldName);
    }
    // The keys are there while the queue holds cards, whatever it held
    // before (whether a card is on screen to take them is the key handler's
    // to say), and given up once it is empty.
    if (m_presenter.cards().isEmpty())
        stopKeyMonitor();
    else if (!m_keyHandlerId)
        startKeyMonitor();
}

void CardKeys::followCurrentCard()
{
    const std::optional<InputRequest> card = m_presenter.currentCard();
    const std::optional<CardKey> key = card ? std::optional(card->key()) : std::nullopt;
    if (key == m_guardedCard)
        return;
    m_guardedCard = key;
    m_guardStartMs = m_clock.monotonicMs();
}

void CardKeys::restartAnswerGuard()
{
    m_guardedCard.reset();
    followCurrentCard();
}

bool CardKeys::answerGuardOpen() const
{
    return guardOpenAt(m_clock.monotonicMs());
}

bool CardKeys::guardOpenAt(qint64 pressedAtMs) const
{
    const std::optional<InputRequest> card = m_presenter.currentCard();
    return card && m_guardedCard == card->key() && !m_entranceRunning &&
           pressedAtMs - m_guardStartMs >= kAnswerGuardMs;
}

bool CardKeys::clickMayAnswer()
{
    // The click's own press, however late it is handled (a loaded machine
    // hands two clicks on together): the second of two quick clicks is
    // judged by when it was made.
    const qint64 pressedAt = m_pressTimes.pressedAtMs(m_router.lastPointerPress());
    m_actingPressMs = pressedAt;
    return guardOpenAt(pressedAt);
}

void CardKeys::restartAnswerGuardAtPress()
{
    restartAnswerGuard();
    if (m_actingPressMs)
        m_guardStartMs = std::min(m_guardStartMs, *m_actingPressMs);
}

void CardKeys::setGiven(Given why)
{
    if (why == m_given)
        return;
    m_given = why;
    emit keyboardChanged();
}

void CardKeys::give(Given why, qint64 atMs)
{
    m_handedBack = false;
    m_keyboardAway = false;
    // A new gift: the keyboard stays for the card on screen.
    forgetAnsweringKey();
    m_spent = false;
    if (!m_keyHandlerId && !m_presenter.cards().isEmpty())
        startKeyMonitor();
    if (!m_keyHandlerId)
        return;
    // A closed panel (its card view still fading out when the queue
    // moves on) has no use for the keyboard: it would keep it, closed.
    if (m_panel.isClosed())
        return;
    qCInfo(lcCardKeys) << "The panel takes the keyboard, given by" << givenName(why);
    m_holding = true;
    m_holds.acquire(kHoldName);
    m_holds.activateApplication();
    // Only the card's own keys land here: the first other key goes back,
    // with the keyboard, to the window it came from.
    // (The walkthrough paces its demo card's keys itself.)
    if (!walkthroughRuns()) {
        m_holds.gateKeys(true, 0);
        keepGiftFor(kUnusedGiftMs);
    }
    // Its answering keys wait for the guard from the gift on, as from a card's arrival.
    m_giftMs = atMs;
    setGiven(why);
    if (walkthroughRuns() && m_walkthrough)
        m_walkthrough->cardKeysGiven();
}

void CardKeys::keepGiftFor(qint64 ms)
{
    m_unusedGift.cancel();
    m_unusedGift = m_clock.schedule(std::chrono::milliseconds(ms), this, [this] {
        if ((m_given == Given::Tap || m_given == Given::Click) && !m_answeringKey && !walkthroughRuns())
            giveBack("its keys were not used for 10 s");
    });
}

void CardKeys::keyPassedOn()
{
    if (m_given == Given::No && !m_answeringKey)
        return;
    qCInfo(lcCardKeys) << "A key that is not the card's went to the window the keys came from: nothing "
                          "answered, the keyboard goes back with it";
    forgetAnsweringKey();
    giveBack("a key that is not the card's");
}

void CardKeys::decisionOpened()
{
    if (hasKeyboard()) {
        // The keys the panel has were given to what it showed (the list, a
        // chat, the menu): the card covers it without them, and what the
        // user types on meant for that view answers nothing. The keyboard
        // stays where the user put it; the card's own gesture gives the
        // card its keys, and its answer hands them back as any gift's.
        qCInfo(lcCardKeys)
            << "The card covers what the panel showed without the keys the user gave it: the double tap "
               "of the left Control key or a click on the panel gives them";
        m_unusedGift.cancel();
        // Its focus now is no new gift, until the panel loses it.
        m_spent = true;
        setGiven(Given::No);
        return;
    }
    qCInfo(lcCardKeys)
        << "The card leaves the keyboard where it is: the double tap of the left Control key or a "
           "click on the panel gives it";
}

bool CardKeys::tap(double timestamp)
{
    if (!decisionOnScreen() || !wantsKeys())
        return false;
    give(Given::Tap, m_pressTimes.pressedAtMs(timestamp));
    return true;
}

void CardKeys::keyboardMoved(bool panelHasIt)
{
    if (panelHasIt) {
        m_handedBack = false;
        m_keyboardAway = false;
        // However it came (a tap or a click here asked for it; the window
        // manager may focus the panel at a click before either is seen, or
        // at the user's ask elsewhere), the window it came from gets it back.
        m_holds.keyboardArrived();
        // Focused by the window manager at the user's ask, not through a
        // tap or a click here: the user gave it all the same. Not so the
        // focus an answer's keys were spent on, still the panel's.
        if (m_given == Given::No && !m_spent) {
            if (!m_presenter.cards().isEmpty() && !m_keyHandlerId)
                startKeyMonitor();
            if (!m_presenter.cards().isEmpty()) {
                m_holding = true;
                m_holds.acquire(kHoldName);
            }
            qCInfo(lcCardKeys) << "The panel takes the keyboard, given by" << givenName(Given::WindowManager);
            // The user came to the panel: what they type lands there.
            m_holds.ungateKeys();
            m_unusedGift.cancel();
            m_giftMs = m_clock.monotonicMs();
            setGiven(Given::WindowManager);
        } else {
            emit keyboardChanged();
        }
        return;
    }
    // The user went elsewhere: the panel asks the window manager not to
    // focus it by itself again, and a tap or a click gives it back. The
    // answering key's release has nothing left to hand back.
    m_spent = false;
    forgetAnsweringKey();
    m_unusedGift.cancel();
    m_holds.ungateKeys();
    if (m_holding && !walkthroughRuns()) {
        m_holding = false;
        m_holds.release(kHoldName);
    }
    setGiven(Given::No);
}

void CardKeys::answerSent(const CardKey &)
{
    // One gesture, one answer: the keys the user gave are spent, whatever
    // waits next. The walkthrough's next card waits for its tap too; its
    // keyboard stays with the walkthrough.
    if (walkthroughRuns()) {
        m_spent = m_given != Given::No;
        setGiven(Given::No);
        return;
    }
    if (m_given == Given::No)
        return;
    m_spent = true;
    m_unusedGift.cancel();
    if (!m_actingKey) {
        giveBack("the card is answered");
        return;
    }
    // Answered by a key: the keyboard goes back when that key is let go;
    // its repeats until then stay here. The desktop's keys tell it (every
    // key it has sent read first: the release may be among them).
    if (m_desktop)
        m_desktop->readPending();
    const AnsweringKey key = *m_actingKey;
    if (m_desktop && key.keycode && !m_desktopKeysDown.contains(key.keycode)) {
        giveBack("the card is answered and its key is up");
        return;
    }
    m_answeringKey = key;
    m_holds.keepKeyboard(true);
    // Until it is let go only its repeats stay here: any other key goes
    // back at once, with the keyboard, to the window it came from.
    m_holds.gateKeys(false, key.keycode);
    setGiven(Given::No);
    const qint64 left = std::max<qint64>(0, key.pressedAtMs + kAnsweringKeyLongestMs - m_clock.monotonicMs());
    m_answeringKeyOver = m_clock.schedule(std::chrono::milliseconds(left), this, [this] {
        // The desktop's keys say when the key is let go; without them, or
        // for a key they do not name, its time is over.
        if (m_desktop && m_answeringKey && m_answeringKey->keycode &&
            m_desktopKeysDown.contains(m_answeringKey->keycode)) {
            qCInfo(lcCardKeys) << "The answering key is still down: the keyboard goes back at its release";
            return;
        }
        answeringKeyUp("its answering key's time is over");
    });
}

void CardKeys::answeringKeyUp(const char *why)
{
    if (!m_answeringKey)
        return;
    forgetAnsweringKey();
    giveBack(why);
}

void CardKeys::forgetAnsweringKey()
{
    m_answeringKeyOver.cancel();
    if (m_answeringKey) {
        m_answeringKey.reset();
        m_holds.keepKeyboard(false);
    }
}

void CardKeys::lastDecisionLeft()
{
    if (walkthroughRuns())
        return;
    handBack("the last decision left");
}

void CardKeys::handBack(const char *why)
{
    // Only a keyboard the user gave goes back, once; one an answering key
    // still holds goes at its release.
    if (m_answeringKey || m_handedBack || m_given == Given::No)
        return;
    giveBack(why);
}

void CardKeys::giveBack(const char *why)
{
    qCInfo(lcCardKeys).noquote() << "The keyboard goes back to the window it came from:" << why;
    m_unusedGift.cancel();
    // A key that still lands on the panel goes on to that window, before
    // it lands, until the panel has lost the keyboard.
    m_holds.gateKeys(false, 0);
    if (m_holding) {
        m_holding = false;
        m_holds.release(kHoldName);
    }
    // With no window to go back to the panel keeps the keyboard, and its
    // keys stay its own (a next card's answer still waits for a gesture).
    m_handedBack = m_keyboardAway = m_holds.giveKeyboardBack();
    // Gone to another window, the keyboard comes back to the panel only as a new gift.
    if (m_handedBack)
        m_spent = false;
    setGiven(Given::No);
}

void CardKeys::startKeyMonitor()
{
    stopKeyMonitor();
    m_keyHandlerId = m_router.addHandler(KeyRouter::Priority::CardKeys, this,
                                         [this](const KeyEvent &e) { return handleKeyDown(e); });
}

void CardKeys::stopKeyMonitor()
{
    if (m_keyHandlerId) {
        m_router.remove(m_keyHandlerId);
        m_keyHandlerId = 0;
    }
    if (m_presenter.cards().isEmpty() && !m_panel.isOnboardingActive()) {
        m_holding = false;
        m_holds.release(kHoldName);
    }
}

std::optional<KeyAction> CardKeys::actionFor(const KeyEvent &e)
{
    switch (e.key) {
    case KeyId::Return:
        return e.hasCommand() ? KeyAction::goToTerminal() : KeyAction::select(-1);
    case KeyId::Escape:
        return KeyAction::closeNotch();
    case KeyId::Left:
        return KeyAction::navigate(-1);
    case KeyId::Right:
        return KeyAction::navigate(1);
    case KeyId::Down:
        return KeyAction::moveHighlight(1);
    case KeyId::Up:
        return KeyAction::moveHighlight(-1);
    default:
        break;
    }
    if (auto n = digitOf(e.text))
        return KeyAction::select(*n - 1);
    return std::nullopt;
}

QString CardKeys::heldBack(const KeyEvent &event) const
{
    if (m_given == Given::No)
        return QStringLiteral(
            "its keys are not given (the double tap of the left Control key or a click gives them)");
    const std::optional<InputRequest> card = m_presenter.currentCard();
    if (!answerGuardOpen()) {
        return QStringLiteral("on screen %1 ms%2")
            .arg(card && m_guardedCard == card->key() ? m_clock.monotonicMs() - m_guardStartMs : 0)
            .arg(m_entranceRunning ? QStringLiteral(", its entrance running") : QString());
    }
    const qint64 pressedAt = m_pressTimes.pressedAtMs(event.timestamp);
    if (!guardOpenAt(pressedAt))
        return QStringLiteral("pressed %1 ms after the card came").arg(pressedAt - m_guardStartMs);
    if (!giftGuardOpen(event))
        return QStringLiteral("pressed %1 ms after the keyboard was given").arg(pressedAt - *m_giftMs);
    return {};
}

bool CardKeys::handleKeyDown(const KeyEvent &event)
{
    const std::optional<InputRequest> card = m_presenter.currentCard();
    if (!card || m_isProcessing)
        return false;
    // Card keys belong to the card on screen: with the notch closed, or open
    // on the list or a chat, Return and digits go elsewhere.
    if (!m_panel.isShowing(NotchContentKind::InputRequest)) {
        if (const std::optional<KeyAction> action = actionFor(event);
            action && !event.isRepeat &&
            (action->kind == KeyAction::Kind::Select || action->kind == KeyAction::Kind::GoToTerminal))
            qCInfo(lcCardKeys).noquote()
                << QStringLiteral("Card key passed on: %1 for %2, the card is not on screen")
                       .arg(describeAnswer(*action), platform::shortSessionId(card->sessionId));
        return false;
    }
    const bool walkthroughGates = m_walkthrough && m_walkthrough->isActive() && m_walkthrough->isGated();
    if (walkthroughGates) {
        if (!m_walkthrough->allowsKey(event)) {
            m_walkthrough->nudge();
            return true;
        }
        const WalkthroughStep step = m_walkthrough->currentStep();
        if (event.key == KeyId::Return && step != WalkthroughStep::ApproveATool &&
            step != WalkthroughStep::NavigateCards)
            return false;
    }
    const std::optional<KeyAction> action = actionFor(event);
    if (!action)
        return false;
    const bool navigates =
        action->kind == KeyAction::Kind::Navigate || action->kind == KeyAction::Kind::MoveHighlight;
    if (event.isRepeat && !navigates)
        return true;
    // The walkthrough's own cards answer nothing, and its steps pace the
    // keys once they are given.
    const bool answers =
        action->kind == KeyAction::Kind::Select || action->kind == KeyAction::Kind::GoToTerminal;
    if (answers) {
        const QString why = walkthroughGates && m_given != Given::No ? QString() : heldBack(event);
        if (!why.isEmpty()) {
            qCInfo(lcCardKeys).noquote()
                << QStringLiteral("Card key held back: %1 for %2, %3")
                       .arg(describeAnswer(*action), platform::shortSessionId(card->sessionId), why);
            return true;
        }
        qCInfo(lcCardKeys).noquote() << QStringLiteral("Card key taken: %1 for %2")
                                            .arg(describeAnswer(*action),
                                                 platform::shortSessionId(card->sessionId));
    }
    // A gift in use stays.
    if (m_unusedGift.isActive())
        keepGiftFor(kUnusedGiftMs);
    m_actingPressMs = m_pressTimes.pressedAtMs(event.timestamp);
    if (answers)
        m_actingKey = AnsweringKey{event.keycode, event.key, *m_actingPressMs};
    if (m_onKeyAction)
        m_onKeyAction(*card, *action);
    m_actingPressMs.reset();
    m_actingKey.reset();
    return true;
}

} // namespace halcyra::approvals
