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

CardKeys::CardKeys(platform::Clock &clock, KeyRouter &router, Navigation &panel, ActivationHolds &holds,
                   ApprovalPresenter &presenter, QObject *parent)
    : QObject(parent), m_clock(clock), m_router(router), m_panel(panel), m_holds(holds),
      m_presenter(presenter), m_typing(clock, router)
{
    connect(&m_presenter, &ApprovalPresenter::currentCardChanged, this, &CardKeys::followCurrentCard);
    connect(&m_presenter, &ApprovalPresenter::cardsChanged, this, &CardKeys::cardsChanged);
    // Before the card's own keys: once the panel gave the keyboard back,
    // every key it still gets (typed before the keyboard arrived where it
    // goes) was typed for that window, and goes there.
    m_router.addHandler(KeyRouter::Priority::CardKeys, this, [this](const KeyEvent &e) {
        if (!m_handedBack)
            return false;
        // Escape was the panel's (close it, which it does by itself): it
        // would interrupt the session working in that window. A key held
        // down since it answered repeats nothing there either.
        if (e.key != KeyId::Escape && !e.isRepeat)
            m_holds.passOn(e);
        return true;
    });
    connect(&m_router, &KeyRouter::pointerPressed, this, [this](double timestamp) {
        m_typing.noteTime(timestamp);
        // A press on the panel: the user came to it, and it has their keys
        // (a decision on screen takes the keyboard again).
        m_taken = Taken::Asked;
        if (std::exchange(m_handedBack, false) && decisionOnScreen())
            activateForInput();
    });
    // The panel opened anew keeps what reaches it.
    m_panelClosed = m_panel.isClosed();
    connect(&m_panel, &Navigation::statusChanged, this, [this] {
        const bool closed = m_panel.isClosed();
        if (closed)
            m_taken = Taken::Asked;
        else if (m_panelClosed)
            m_handedBack = false;
        m_panelClosed = closed;
    });
}

CardKeys::~CardKeys()
{
    if (m_keyHandlerId)
        m_router.remove(m_keyHandlerId);
}

bool CardKeys::hasDecision() const
{
    const QList<InputRequest> &cards = m_presenter.cards();
    return std::any_of(cards.cbegin(), cards.cend(), ApprovalPresenter::isDecision);
}

bool CardKeys::decisionOnScreen() const
{
    const std::optional<InputRequest> card = m_presenter.currentCard();
    return card && ApprovalPresenter::isDecision(*card) && m_panel.isShowing(NotchContentKind::InputRequest);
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
    // A new decision on screen after the keyboard went back takes it again
    // (at the user's pause, when they type on elsewhere).
    if (m_handedBack && decisionOnScreen()) {
        m_handedBack = false;
        takeKeyboardForDecision();
    }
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
    const qint64 pressedAt = m_typing.pressedAtMs(m_router.lastPointerPress());
    m_actingPressMs = pressedAt;
    return guardOpenAt(pressedAt);
}

void CardKeys::restartAnswerGuardAtPress()
{
    restartAnswerGuard();
    if (m_actingPressMs)
        m_guardStartMs = std::min(m_guardStartMs, *m_actingPressMs);
}

void CardKeys::activateForInput()
{
    take(Taken::Asked);
}

void CardKeys::take(Taken how)
{
    m_handedBack = false;
    if (!m_keyHandlerId && !m_presenter.cards().isEmpty())
        startKeyMonitor();
    if (m_keyHandlerId) {
        m_taken = how;
        m_waitForPause.cancel();
        m_holding = true;
        m_holds.acquire(kHoldName);
        // A closed panel (its card view still fading out when the queue
        // moves on) has no use for the keyboard: it would keep it, closed.
        if (!m_panel.isClosed())
            m_holds.activateApplication();
    }
}

void CardKeys::takeKeyboardForDecision()
{
    // Without the desktop's keys nobody can tell whether the user types in
    // another window: the panel never takes the keyboard by itself then.
    if (!m_typing.seesDesktop()) {
        qCInfo(lcCardKeys) << "The card leaves the keyboard where it is: the desktop's keys are out of sight";
        return;
    }
    m_typing.catchUp();
    if (!m_typing.isTyping()) {
        take(Taken::ByItself);
        return;
    }
    qCInfo(lcCardKeys) << "The card waits for a pause in the typing to take the keyboard";
    // The hold lets a click on the panel give it the keyboard meanwhile.
    if (!m_keyHandlerId && !m_presenter.cards().isEmpty())
        startKeyMonitor();
    if (m_keyHandlerId) {
        m_holding = true;
        m_holds.acquire(kHoldName);
    }
    takeKeyboardAtPause();
}

bool CardKeys::takeKeyboardNow()
{
    const bool cardShown =
        m_handedBack && m_presenter.currentCard() && m_panel.isShowing(NotchContentKind::InputRequest);
    if (!m_waitForPause.isActive() && !cardShown)
        return false;
    qCInfo(lcCardKeys) << "The hotkey: the card takes the keyboard";
    activateForInput();
    return true;
}

void CardKeys::answerSent(const CardKey &answered)
{
    if (m_panel.isOnboardingActive() || (m_walkthrough && m_walkthrough->isActive()))
        return;
    const QList<InputRequest> &cards = m_presenter.cards();
    const bool decisionLeft = std::any_of(cards.cbegin(), cards.cend(), [&](const InputRequest &c) {
        return c.key() != answered && ApprovalPresenter::isDecision(c);
    });
    if (!decisionLeft)
        handBack("the last decision is answered");
}

bool CardKeys::handBack(const char *why)
{
    qCInfo(lcCardKeys).noquote() << "The keyboard goes back to the window it came from:" << why;
    m_waitForPause.cancel();
    m_taken = Taken::Asked;
    if (m_holding) {
        m_holding = false;
        m_holds.release(kHoldName);
    }
    // With no window to go back to the panel keeps the keyboard, and its
    // keys stay its own.
    m_handedBack = m_holds.giveKeyboardBack();
    return m_handedBack;
}

bool CardKeys::typedForElsewhere(const KeyEvent &event, Taken how)
{
    // A letter (or a space, a sign) as the first key means the user types on
    // where they were: the keyboard goes back there with it, and the Return
    // or digit that may follow before it arrives goes there too.
    if (how == Taken::Asked || event.isRepeat || event.text.isEmpty() || !event.text.at(0).isPrint() ||
        digitOf(event.text) ||
        (event.modifiers & (platform::KeyModifier::Control | platform::KeyModifier::Alt)))
        return false;
    if (!handBack("a key typed for another window"))
        return false;
    m_holds.passOn(event);
    return true;
}

void CardKeys::takeKeyboardAtPause()
{
    m_waitForPause.cancel();
    m_typing.catchUp();
    const qint64 now = m_clock.monotonicMs();
    const qint64 pause = m_typing.pauseStartsMs();
    if (pause > now) {
        m_waitForPause =
            m_clock.schedule(std::chrono::milliseconds(pause - now), this, [this] { takeKeyboardAtPause(); });
        return;
    }
    // The panel still shows a decision: it takes the keyboard now.
    if (decisionOnScreen()) {
        qCInfo(lcCardKeys) << "The typing paused: the card takes the keyboard";
        take(Taken::AtPause);
    }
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
        m_waitForPause.cancel();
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
    const std::optional<InputRequest> card = m_presenter.currentCard();
    if (!answerGuardOpen()) {
        return QStringLiteral("on screen %1 ms%2")
            .arg(card && m_guardedCard == card->key() ? m_clock.monotonicMs() - m_guardStartMs : 0)
            .arg(m_entranceRunning ? QStringLiteral(", its entrance running") : QString());
    }
    if (m_typing.firstSeenMs(event) < m_guardStartMs)
        return QStringLiteral("pressed before the card came");
    if (const qint64 pressedAt = m_typing.pressedAtMs(event); !guardOpenAt(pressedAt))
        return QStringLiteral("pressed %1 ms after the card came").arg(pressedAt - m_guardStartMs);
    if (const std::optional<qint64> gap = m_typing.typedGapMs(event); gap && *gap < TypingWatch::kPauseMs)
        return QStringLiteral("typed %1 ms after another key").arg(*gap);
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
    // The first key after the panel took the keyboard by itself.
    if (!walkthroughGates && typedForElsewhere(event, std::exchange(m_taken, Taken::Asked)))
        return true;
    const std::optional<KeyAction> action = actionFor(event);
    if (!action)
        return false;
    const bool navigates =
        action->kind == KeyAction::Kind::Navigate || action->kind == KeyAction::Kind::MoveHighlight;
    if (event.isRepeat && !navigates)
        return true;
    // The walkthrough's own cards answer nothing, and its steps pace the keys.
    const bool answers =
        action->kind == KeyAction::Kind::Select || action->kind == KeyAction::Kind::GoToTerminal;
    if (answers && !walkthroughGates) {
        if (const QString why = heldBack(event); !why.isEmpty()) {
            m_typing.cardTook(event); // a press at the card: no typing elsewhere
            qCInfo(lcCardKeys).noquote()
                << QStringLiteral("Card key held back: %1 for %2, %3")
                       .arg(describeAnswer(*action), platform::shortSessionId(card->sessionId), why);
            return true;
        }
    }
    m_typing.cardTook(event);
    if (answers)
        qCInfo(lcCardKeys).noquote() << QStringLiteral("Card key taken: %1 for %2")
                                            .arg(describeAnswer(*action),
                                                 platform::shortSessionId(card->sessionId));
    m_actingPressMs = m_typing.pressedAtMs(event);
    if (m_onKeyAction)
        m_onKeyAction(*card, *action);
    m_actingPressMs.reset();
    return true;
}

} // namespace halcyra::approvals
