#include "cardkeys.h"

#include "platform/logging.h"

#include <QRegularExpression>

#include <algorithm>

namespace halcyra::approvals {

HALCYRA_DEFINE_LOG(lcCardKeys, "CardKeys")

using platform::KeyEvent;
using platform::KeyId;
using ui::panel::NotchOpenReason;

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
        if (m_rule.answeringKey()) {
            if (!e.isRepeat)
                qCInfo(lcCardKeys) << "A key reached the panel while the answering key is down: dropped";
            return true;
        }
        if (!m_rule.handedBack())
            return false;
        if (!e.isRepeat)
            qCInfo(lcCardKeys) << "A key reached the panel after it gave the keyboard back: dropped";
        return true;
    });
    connect(&m_router, &KeyRouter::pointerPressed, this, [this](double timestamp) {
        m_pressTimes.note(timestamp);
        // A press on the panel: the user came to it, and gives it the
        // keyboard for a decision on screen.
        if (decisionOnScreen() && wantsKeys())
            give(Given::Click, m_pressTimes.pressedAtMs(timestamp));
        else
            apply(m_rule.pressOnPanel()); // what the user types next is for the panel
    });
    // A click gives the keys once it is let go: its answering keys wait for
    // the guard from then on.
    connect(&m_router, &KeyRouter::pointerReleased, this,
            [this](double timestamp) { apply(m_rule.clickReleased(m_pressTimes.pressedAtMs(timestamp))); });
    // The panel opened anew keeps what reaches it; closed, the keys given
    // for what it showed are over.
    m_panelClosed = m_panel.isClosed();
    connect(&m_panel, &Navigation::statusChanged, this, [this] {
        const bool closed = m_panel.isClosed();
        if (!closed && m_panelClosed) {
            const bool byClickWithKeyboard =
                m_panel.openReason() == NotchOpenReason::Click && m_holds.hasKeyboard();
            apply(m_rule.panelOpened(byClickWithKeyboard, !m_presenter.cards().isEmpty(),
                                     m_clock.monotonicMs()));
        } else if (closed && !m_panelClosed && !walkthroughRuns()) {
            apply(m_rule.panelClosed());
        }
        m_panelClosed = closed;
    });
}

CardKeys::~CardKeys()
{
    if (m_keyHandlerId)
        m_router.remove(m_keyHandlerId);
    if (m_rule.answeringKey())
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
    const std::optional<AnsweringKey> &answering = m_rule.answeringKey();
    if (!answering)
        return;
    const bool same = event.keycode && answering->keycode
                          ? event.keycode == answering->keycode
                          : event.key == answering->key && event.key != KeyId::Other;
    if (same)
        apply(m_rule.answeringKeyUp("its answering key is up"));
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
    // handed (its focus-out comes late): handed back, the keys are no
    // longer given, so until a new gift it has not. Nor has it the keys of
    // an answer already made.
    return m_rule.given() != Given::No && m_holds.hasKeyboard();
}

bool CardKeys::wantsKeys() const
{
    // The walkthrough's demo card waits for its tap even where the panel
    // kept the keyboard from a step before: the user practises the gesture.
    return !hasKeyboard() || (walkthroughRuns() && m_walkthrough && m_walkthrough->waitsForCardKeys());
}

bool CardKeys::giftGuardOpen(const KeyEvent &event) const
{
    const std::optional<qint64> giftMs = m_rule.giftMs();
    return !giftMs || m_pressTimes.pressedAtMs(event.timestamp) - *giftMs >= kAnswerGuardMs;
}

void CardKeys::cardsChanged()
{
    // The keyboard belongs to decisions: with none left the panel's hold on
    // it goes (plain waits are looked at when the user opens the panel).
    if (!hasDecision() && !m_panel.isOnboardingActive())
        apply(m_rule.decisionsGone());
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

void CardKeys::give(Given why, qint64 atMs)
{
    KeyboardRule::GiftScene scene;
    scene.keysFollowable = m_keyHandlerId || !m_presenter.cards().isEmpty();
    scene.panelClosed = m_panel.isClosed();
    scene.walkthrough = walkthroughRuns();
    apply(m_rule.gift(why, atMs, scene));
}

void CardKeys::apply(const KeyboardRule::Effects &effects)
{
    using Kind = KeyboardRule::Effect::Kind;
    for (const KeyboardRule::Effect &effect : effects) {
        switch (effect.kind) {
        case Kind::FollowKeys:
            if (!m_keyHandlerId && !m_presenter.cards().isEmpty())
                startKeyMonitor();
            break;
        case Kind::TakeHold:
            m_holds.acquire(kHoldName);
            break;
        case Kind::ReleaseHold:
            m_holds.release(kHoldName);
            break;
        case Kind::Activate:
            m_holds.activateApplication();
            break;
        case Kind::Arrived:
            // However it came (a tap or a click here asked for it; the window
            // manager may focus the panel at a click before either is seen, or
            // at the user's ask elsewhere), the window it came from gets it back.
            m_holds.keyboardArrived();
            break;
        case Kind::Taken:
            qCInfo(lcCardKeys) << "The panel takes the keyboard, given by" << givenName(effect.given);
            break;
        case Kind::GateCardKeys:
            m_holds.gateKeys(true, 0);
            break;
        case Kind::GateKey:
            m_holds.gateKeys(false, effect.keycode);
            break;
        case Kind::Ungate:
            m_holds.ungateKeys();
            break;
        case Kind::ArmUnusedGift:
            m_unusedGift.cancel();
            m_unusedGift = m_clock.schedule(std::chrono::milliseconds(kUnusedGiftMs), this,
                                            [this] { apply(m_rule.unusedGiftOver(walkthroughRuns())); });
            break;
        case Kind::CancelUnusedGift:
            m_unusedGift.cancel();
            break;
        case Kind::KeepKeyboard:
            m_holds.keepKeyboard(true);
            break;
        case Kind::LetKeyboardGo:
            m_holds.keepKeyboard(false);
            break;
        case Kind::ArmAnsweringKeyTimer:
            m_answeringKeyOver = m_clock.schedule(std::chrono::milliseconds(effect.ms), this, [this] {
                // The desktop's keys say when the key is let go; without them, or
                // for a key they do not name, its time is over.
                const std::optional<AnsweringKey> &answering = m_rule.answeringKey();
                if (m_desktop && answering && answering->keycode &&
                    m_desktopKeysDown.contains(answering->keycode)) {
                    qCInfo(lcCardKeys)
                        << "The answering key is still down: the keyboard goes back at its release";
                    return;
                }
                apply(m_rule.answeringKeyUp("its answering key's time is over"));
            });
            break;
        case Kind::CancelAnsweringKeyTimer:
            m_answeringKeyOver.cancel();
            break;
        case Kind::PassedOn:
            qCInfo(lcCardKeys)
                << "A key that is not the card's went to the window the keys came from: nothing "
                   "answered, the keyboard goes back with it";
            break;
        case Kind::GiveBack:
            qCInfo(lcCardKeys).noquote()
                << "The keyboard goes back to the window it came from:" << effect.why;
            apply(m_rule.keyboardWentBack(m_holds.giveKeyboardBack()));
            break;
        case Kind::KeyboardChanged:
            emit keyboardChanged();
            break;
        case Kind::WalkthroughGiven:
            if (m_walkthrough)
                m_walkthrough->cardKeysGiven();
            break;
        }
    }
}

void CardKeys::keyPassedOn()
{
    apply(m_rule.keyPassedOn());
}

void CardKeys::decisionOpened()
{
    const bool hadKeys = hasKeyboard();
    if (hadKeys) {
        // The keys the panel has were given to what it showed (the list, a
        // chat, the menu): the card covers it without them, and what the
        // user types on meant for that view answers nothing. The keyboard
        // stays where the user put it; the card's own gesture gives the
        // card its keys, and its answer hands them back as any gift's.
        qCInfo(lcCardKeys)
            << "The card covers what the panel showed without the keys the user gave it: the double tap "
               "of the left Control key or a click on the panel gives them";
    } else {
        qCInfo(lcCardKeys)
            << "The card leaves the keyboard where it is: the double tap of the left Control key or a "
               "click on the panel gives it";
    }
    apply(m_rule.cardCoversView(hadKeys));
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
    // The user went elsewhere: the panel asks the window manager not to
    // focus it by itself again, and a tap or a click gives it back.
    apply(panelHasIt ? m_rule.panelFocused(!m_presenter.cards().isEmpty(), m_clock.monotonicMs())
                     : m_rule.focusLost(walkthroughRuns()));
}

void CardKeys::answerSent(const CardKey &)
{
    // One gesture, one answer. Answered by a key, the keyboard goes back
    // when that key is let go: the desktop's keys tell it (every key it has
    // sent read first: the release may be among them).
    const KeyboardRule::KeyDown keyDown = [this](const AnsweringKey &key) -> std::optional<bool> {
        if (m_desktop)
            m_desktop->readPending();
        if (!m_desktop || !key.keycode)
            return std::nullopt;
        return m_desktopKeysDown.contains(key.keycode);
    };
    apply(m_rule.answerSent(walkthroughRuns(), m_actingKey, keyDown, m_clock.monotonicMs()));
}

void CardKeys::lastDecisionLeft()
{
    apply(m_rule.lastDecisionLeft(walkthroughRuns()));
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
    if (m_presenter.cards().isEmpty() && !m_panel.isOnboardingActive())
        apply(m_rule.queueEmptied());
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
    if (m_rule.given() == Given::No)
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
        return QStringLiteral("pressed %1 ms after the keyboard was given").arg(pressedAt - *m_rule.giftMs());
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
        const QString why = walkthroughGates && m_rule.given() != Given::No ? QString() : heldBack(event);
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
    apply(m_rule.cardKeyUsed());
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
