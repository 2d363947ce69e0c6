/*
 * Drives the first-launch walkthrough as a state machine of steps and sub-steps. It turns notch
 * status changes, card key actions and Return presses into glowing keys, nudges and step advances.
 * Entering a step injects demo content and opens or closes the notch through the ports, and
 * inputPolicy decides which keys and clicks pass. Delayed transitions go through later, which
 * drops the work if the step has moved on. Every way out runs endWalkthrough, which tears down at
 * most once, and complete, which calls the onboarding callback at most once.
 */
#include "coordinator.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcOnboarding, "Onboarding")

namespace halcyra::walkthrough {

using approvals::KeyAction;
using platform::KeyEvent;
using platform::KeyId;

// The walkthrough as the approval presenter, the card view and the hotkey monitor see it.
class Coordinator::ApprovalsPort final : public approvals::Walkthrough
{
public:
    // Forwards every call to the coordinator, so the approval code sees the same policy the
    // coordinator applies to its own keys.
    explicit ApprovalsPort(Coordinator &c) : m_c(c) {}
    bool isActive() const override { return m_c.isActive(); }
    approvals::WalkthroughStep currentStep() const override
    {
        // The step is converted by its numeric value, so both step enums must list their steps in
        // the same order.
        return approvals::WalkthroughStep(int(m_c.currentStep()));
    }
    bool isGated() const override { return m_c.inputPolicy().gated; }
    bool allowsKey(const KeyEvent &event) const override { return m_c.inputPolicy().allowsKey(event.key); }
    bool allowsHotkey() const override { return m_c.inputPolicy().allowsControlTaps(); }
    void nudge() override { m_c.nudge(); }
    void handleCardInput(const KeyAction &action) override { m_c.handleCardInput(action); }
    void cardKeysGiven() override { m_c.cardKeysGiven(); }
    bool waitsForCardKeys() const override { return m_c.waitsForCardKeys(); }

private:
    Coordinator &m_c;
};

Coordinator::Coordinator(Ports ports, QObject *parent)
    : QObject(parent), m_ports(ports), m_approvalsPort(std::make_unique<ApprovalsPort>(*this))
{
    // Lets the state object end the walkthrough through finalize. The destructor clears the
    // handler so the state cannot call into a destroyed coordinator.
    if (m_ports.state)
        m_ports.state->setFinishHandler([this] { finalize(); });
}

approvals::Walkthrough &Coordinator::approvalsPort()
{
    return *m_approvalsPort;
}

Coordinator::~Coordinator()
{
    if (m_ports.state)
        m_ports.state->setFinishHandler({});
}

QString Coordinator::announcementFor(Step step)
{
    switch (step) {
    case Step::Intro:
        return QStringLiteral("Halcyra. Your remote control for Claude Code. Press Return to begin.");
    case Step::NotchAndHotkey:
        return QStringLiteral("Your sessions live up here. Double-tap the Control key to open the notch, "
                              "then single-tap Control to close it.");
    case Step::ApproveATool:
        // The rule of every real card: it opens without the keyboard.
        return QStringLiteral("Claude needs your permission. A card never takes your keyboard: when one "
                              "opens while you type elsewhere, double-tap Control on its own, or click the "
                              "card, to give it your keys for one answer. A single tap closes the notch "
                              "instead. Double-tap Control now, then use the arrow keys to pick an option "
                              "and press Return to approve.");
    case Step::NavigateCards:
        return QStringLiteral("Multiple approvals can queue up. Each answer takes its own double tap: "
                              "double-tap Control again, then press Right arrow for the next card, Left "
                              "arrow to go back.");
    case Step::Auth:
        return QStringLiteral(
            "One last thing. Halcyra gets better when it knows you. Choose a sign in method or skip.");
    }
    // Reached only for a value outside the enum. announce ignores the resulting empty text.
    return {};
}

void Coordinator::start()
{
    m_ports.notch.setOnboardingActive(true);
    m_active = true;
    m_followsStatus = true;
    if (m_ports.state)
        m_ports.state->setActive(true);
    emit activeChanged();
    emit policyChanged();
}

void Coordinator::setEntranceComplete(bool complete)
{
    if (complete == m_entranceComplete)
        return;
    m_entranceComplete = complete;
    qCDebug(lcOnboarding) << "Entrance complete:" << complete;
    emit policyChanged();
}

InputPolicy Coordinator::inputPolicy() const
{
    // While "Leave the walkthrough?" stands, no key or tap reaches the step.
    if (m_leaveAnswer) {
        InputPolicy question;
        question.gated = true;
        return question;
    }
    return makeInputPolicy(m_step, m_subStep, m_entranceComplete);
}

// Captures the step and sub-step when the work is scheduled, and drops the work if either has
// changed by the time it fires. Example: a Return on Intro schedules an advance, and a skip that
// advances first turns that delayed advance into a no-op, so a second step is not skipped.
void Coordinator::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    const Step step = m_step;
    const SubStep subStep = m_subStep;
    m_ports.clock.schedule(delay, this, [this, step, subStep, work = std::move(work)] {
        if (m_step == step && m_subStep == subStep)
            work();
    });
}

void Coordinator::setSubStep(SubStep subStep)
{
    if (subStep == m_subStep)
        return;
    m_subStep = subStep;
    qCDebug(lcOnboarding) << "Sub-step:" << int(subStep);
    emit stepChanged();
    emit policyChanged();
    emit instructionChanged();
}

// enterStep runs before m_step changes and emits nothing itself. Its sub-step, notch and demo
// changes are therefore in place when these signals let views read the new step.
void Coordinator::advance(Step step)
{
    enterStep(step);
    m_step = step;
    emit stepChanged();
    emit policyChanged();
    emit instructionChanged();
    qCInfo(lcOnboarding) << "Advanced to step:" << int(step);
    announce(announcementFor(step));
}

void Coordinator::enterStep(Step step)
{
    // Entering a step sets m_subStep directly, without signals; advance emits them afterwards.
    switch (step) {
    case Step::Intro:
        return;
    case Step::NotchAndHotkey:
        m_subStep = SubStep::WaitingForDoubleTapOpen;
        m_ports.notch.close(ui::panel::NotchCloseReason::Onboarding);
        m_ports.demos.injectDemoSessions();
        return;
    case Step::ApproveATool:
        // Card steps wait for the user to give the card keys. They open the notch after
        // kDemoOpenDelay; this delayed open is not tied to the step and is guarded only by
        // m_active inside openNotchForDemo.
        m_subStep = SubStep::WaitingForTapOnCard;
        m_ports.demos.injectDemoApproval();
        m_ports.clock.schedule(kDemoOpenDelay, this, [this] { openNotchForDemo(); });
        return;
    case Step::NavigateCards:
        m_subStep = SubStep::WaitingForTapOnCard;
        m_ports.demos.injectDemoToolCards();
        m_ports.clock.schedule(kDemoOpenDelay, this, [this] { openNotchForDemo(); });
        return;
    // Auth sets no sub-step, so m_subStep keeps the last value from the card step.
    case Step::Auth:
        m_ports.notch.close(ui::panel::NotchCloseReason::Onboarding);
        m_ports.demos.removeDemoSessions();
        return;
    }
}

// Re-asserts onboarding mode on the notch after a panel change and, on card steps, shows the demo
// card again.
void Coordinator::panelChanged()
{
    if (!m_active)
        return;
    m_ports.notch.setOnboardingActive(true);
    if (m_step == Step::ApproveATool || m_step == Step::NavigateCards)
        openNotchForDemo();
}

void Coordinator::openNotchForDemo()
{
    // A walkthrough that ended meanwhile leaves the notch alone.
    if (!m_active)
        return;
    m_ports.notch.showContent(ui::panel::NotchContentKind::InputRequest);
    m_ports.notch.open(ui::panel::NotchOpenReason::Notification);
}

void Coordinator::advanceToNextStep()
{
    if (const auto next = nextStep(m_step))
        advance(*next);
}

void Coordinator::handleNotchStatusChange(ui::panel::NotchStatus status)
{
    qCDebug(lcOnboarding) << "Notch status" << int(status);
    // The panel closed for the question is not the user's single tap.
    if (!m_followsStatus || m_step != Step::NotchAndHotkey || m_leaveAnswer)
        return;
    // The double tap opened the notch: Control glows, and 500 ms later the step waits for the
    // closing tap, unless the sub-step has moved on first.
    if (m_subStep == SubStep::WaitingForDoubleTapOpen && status == ui::panel::NotchStatus::Opened) {
        glowKey(keycap::control);
        later(std::chrono::milliseconds(500), [this] { setSubStep(SubStep::WaitingForSingleTapClose); });
    } else if (m_subStep == SubStep::WaitingForSingleTapClose && status == ui::panel::NotchStatus::Closed) {
        glowKey(keycap::control);
        later(std::chrono::milliseconds(300), [this] { setSubStep(SubStep::WaitingForEnterAfterHotkey); });
    }
}

// True only while a card step waits for the user to hand the card its keys. The approvals side
// reports that hand-over through cardKeysGiven.
bool Coordinator::waitsForCardKeys() const
{
    return m_active && m_subStep == SubStep::WaitingForTapOnCard &&
           (m_step == Step::ApproveATool || m_step == Step::NavigateCards);
}

void Coordinator::cardKeysGiven()
{
    if (!waitsForCardKeys())
        return;
    glowKey(keycap::control);
    // After the hand-over, ApproveATool goes on to waiting for an arrow key and NavigateCards to
    // waiting for Right.
    const SubStep next = m_step == Step::ApproveATool ? SubStep::WaitingForArrow : SubStep::WaitingForRight;
    later(std::chrono::milliseconds(250), [this, next] { setSubStep(next); });
}

void Coordinator::handleCardInput(const KeyAction &action)
{
    if (!m_active)
        return;
    if (m_step == Step::ApproveATool) {
        // In ApproveATool, the first highlight move leads to waiting for approval, and later moves
        // only glow a key. Select then shows the acknowledgment and advances after 600 ms. A
        // negative value glows up; any other value glows down.
        if (m_subStep == SubStep::WaitingForArrow && action.kind == KeyAction::Kind::MoveHighlight) {
            glowKey(action.value < 0 ? keycap::up : keycap::down);
            later(std::chrono::milliseconds(250), [this] { setSubStep(SubStep::WaitingForApprove); });
        } else if (m_subStep == SubStep::WaitingForApprove && action.kind == KeyAction::Kind::MoveHighlight) {
            glowKey(action.value < 0 ? keycap::up : keycap::down);
        } else if (m_subStep == SubStep::WaitingForApprove && action.kind == KeyAction::Kind::Select) {
            glowKey(keycap::enter);
            showAcknowledgment(QStringLiteral("Got it."));
            later(std::chrono::milliseconds(600), [this] { advanceToNextStep(); });
        }
    } else if (m_step == Step::NavigateCards && action.kind == KeyAction::Kind::Navigate) {
        // A value of 1 or more counts as Right and a negative value as Left. Zero does nothing.
        if (m_subStep == SubStep::WaitingForRight && action.value >= 1) {
            glowKey(keycap::right);
            later(std::chrono::milliseconds(250), [this] { setSubStep(SubStep::WaitingForLeft); });
        } else if (m_subStep == SubStep::WaitingForLeft && action.value < 0) {
            glowKey(keycap::left);
            later(std::chrono::milliseconds(400), [this] { advanceToNextStep(); });
        }
    }
}

// Returns true when the key is consumed here, and false to let it go on to the card or window.
bool Coordinator::handleLocalKey(const KeyEvent &event)
{
    if (!m_active || event.kind != KeyEvent::Kind::KeyDown)
        return false;
    if (m_leaveAnswer) {
        // The question takes the keyboard: Escape keeps exploring, as its
        // first answer does; nothing else moves the step meanwhile.
        if (event.key == KeyId::Escape)
            answerLeave(false);
        return true;
    }
    const InputPolicy policy = inputPolicy();
    if (!policy.gated)
        return false;
    const bool cardStep = m_step == Step::ApproveATool || m_step == Step::NavigateCards;
    // Return goes to handleReturn unless it carries Command, or unless this is a card step whose
    // policy lets the card take Return. In that case the card acts on it and reports back through
    // handleCardInput.
    if (event.key == KeyId::Return && !event.hasCommand() && !(cardStep && policy.allowsKey(KeyId::Return)))
        return handleReturn(event);
    // A key the policy refuses, and Command-Return in every case, is swallowed and only nudges.
    if (!policy.allowsKey(event.key) || (event.key == KeyId::Return && event.hasCommand())) {
        nudge();
        return true;
    }
    // An allowed key of a card step: the card acts on it and reports it back.
    return false;
}

void Coordinator::handleDesktopKey(const KeyEvent &event, bool applicationActive)
{
    // Keys typed into our own windows arrive through the router; here only
    // Return typed elsewhere counts. Nothing about the key is logged.
    if (!m_active || applicationActive || event.kind != KeyEvent::Kind::KeyDown ||
        event.key != KeyId::Return || event.hasCommand() || m_leaveAnswer)
        return;
    handleReturn(event);
}

bool Coordinator::handleReturn(const KeyEvent &event)
{
    const InputPolicy policy = inputPolicy();
    if (!policy.gated)
        return false;
    // The same press reported twice (our window and the desktop monitor both
    // saw it) acts once; the event source's time tells them apart.
    if (event.timestamp > 0 && m_lastReturnTime == event.timestamp)
        return true;
    // A timestamp of zero or less skips deduplication entirely.
    if (event.timestamp > 0)
        m_lastReturnTime = event.timestamp;
    if (!policy.allowsKey(KeyId::Return)) {
        qCDebug(lcOnboarding) << "Return refused on step" << int(m_step);
        nudge();
        return true;
    }
    qCDebug(lcOnboarding) << "Return accepted on step" << int(m_step);
    glowKey(keycap::enter);
    // The advance goes through later, so it is tied to the current step. A second Return during
    // the delay schedules another advance, which is dropped once the first one has moved the step.
    later(kReturnAdvanceDelay, [this] { advanceToNextStep(); });
    return true;
}

QStringList Coordinator::glowingKeyList() const
{
    // Sorted so the list does not depend on the set's iteration order.
    QStringList keys(m_glowing.begin(), m_glowing.end());
    keys.sort();
    return keys;
}

// Each glow schedules its own removal. If the same label glows twice before the first removal, the
// set still holds one entry, so the glow ends at the first timer and the second timer finds
// nothing to remove.
void Coordinator::glowKey(const QString &label)
{
    m_glowing.insert(label);
    emit glowingKeysChanged();
    emit instructionChanged();
    m_ports.clock.schedule(kGlowDuration, this, [this, label] {
        if (m_glowing.remove(label)) {
            emit glowingKeysChanged();
            emit instructionChanged();
        }
    });
}

void Coordinator::showAcknowledgment(const QString &text)
{
    m_acknowledgment = text;
    emit acknowledgmentChanged();
    m_ports.clock.schedule(kAcknowledgmentDuration, this, [this] {
        m_acknowledgment.reset();
        emit acknowledgmentChanged();
    });
}

// Nothing happens when the policy is ungated or has no nudge key. Cancelling the previous clear
// means that with rapid nudges the highlight lasts kNudgeDuration from the latest one.
void Coordinator::nudge()
{
    const InputPolicy policy = inputPolicy();
    if (!policy.gated || !policy.nudgeKey)
        return;
    m_nudgedKey = policy.nudgeKey;
    emit nudgedKeyChanged();
    emit instructionChanged();
    m_nudgeClear.cancel();
    m_nudgeClear = m_ports.clock.schedule(kNudgeDuration, this, [this] {
        m_nudgedKey.reset();
        emit nudgedKeyChanged();
        emit instructionChanged();
    });
}

// Targets outside the AuthButton to CardOptionTarget range are not governed by the walkthrough and
// always pass. A refused click inside that range nudges.
bool Coordinator::allowClick(Target target)
{
    if (!m_active || target < AuthButton || target > CardOptionTarget)
        return true;
    if (inputPolicy().allowsClick(ClickTarget(target)))
        return true;
    nudge();
    return false;
}

// Empty text is dropped, which covers the fallback of announcementFor.
void Coordinator::announce(const QString &text)
{
    if (text.isEmpty())
        return;
    m_announcement = text;
    m_ports.announcer.announce(text);
    emit announced();
}

QVariantMap Coordinator::instruction() const
{
    return instructionToVariant(instructionContent(m_step, m_subStep), m_glowing, m_nudgedKey);
}

// The step panel always shows the NotchAndHotkey instruction for the current sub-step, whatever
// the current step is.
QVariantMap Coordinator::stepPanelInstruction() const
{
    return instructionToVariant(instructionContent(Step::NotchAndHotkey, m_subStep), m_glowing, m_nudgedKey);
}

void Coordinator::skipToNextStep()
{
    if (!m_active)
        return;
    advanceToNextStep();
}

// A provider outside GitHub to Email, a finished walkthrough or an unavailable sign-in makes the
// call do nothing, and the telemetry choice is not recorded either.
void Coordinator::startSignIn(Provider provider, bool telemetryEnabled)
{
    if (!m_active || m_ended || provider < Provider::GitHub || provider > Provider::Email ||
        !m_ports.signIn.isAvailable())
        return;
    m_ports.consent.setTelemetryOptIn(telemetryEnabled);
    beginSignIn(provider);
}

void Coordinator::skipSignIn(bool telemetryEnabled)
{
    if (!m_active || m_ended)
        return;
    m_ports.consent.setTelemetryOptIn(telemetryEnabled);
    endWalkthrough();
    // With an overlay-close callback set, this method does not call complete; otherwise it
    // completes here.
    if (m_closeOverlay)
        m_closeOverlay();
    else
        complete();
}

// The sign-in is handed to the notch and the auth card is opened before endWalkthrough removes the
// demo sessions and turns onboarding mode off.
void Coordinator::beginSignIn(Provider provider)
{
    m_ports.signIn.handOverToNotch();
    m_ports.notch.showContent(ui::panel::NotchContentKind::Auth);
    m_ports.notch.open(ui::panel::NotchOpenReason::Notification);
    m_ports.signIn.startSignIn(provider);
    // The hand-over ends the walkthrough as the other ends do; the sign-in card
    // then stands alone.
    endWalkthrough();
    if (m_dismissForAuth)
        m_dismissForAuth();
    else
        complete();
}

void Coordinator::overlayClosed()
{
    endWalkthrough();
    complete();
}

void Coordinator::askToLeave(std::function<void(bool)> answer)
{
    // With no walkthrough running, the answer is yes at once. Only the first ask closes the notch
    // and emits the signals.
    if (!m_active) {
        answer(true);
        return;
    }
    // A second quit while the question stands replaces the first asker.
    const bool asked = bool(m_leaveAnswer);
    m_leaveAnswer = std::move(answer);
    if (asked)
        return;
    // The panel (the menu the quit came from, a demo card) stands above the
    // overlay: closed, so the question is what shows.
    m_ports.notch.close(ui::panel::NotchCloseReason::Onboarding);
    emit leaveQuestionChanged();
    emit policyChanged();
}

void Coordinator::answerLeave(bool leave)
{
    // The stored answer is cleared before it runs, so a reentrant answerLeave finds nothing and
    // returns. The signals fire before the answer, so the policy is no longer gated when the quit
    // goes ahead.
    auto answer = std::exchange(m_leaveAnswer, {});
    if (!answer)
        return;
    emit leaveQuestionChanged();
    emit policyChanged();
    if (!leave && m_active) {
        // Back where the step was: a card step shows its demo card again; the
        // hotkey step waiting for the closing tap waits for the opening one.
        if (m_step == Step::ApproveATool || m_step == Step::NavigateCards)
            openNotchForDemo();
        else if (m_step == Step::NotchAndHotkey && m_subStep == SubStep::WaitingForSingleTapClose)
            setSubStep(SubStep::WaitingForDoubleTapOpen);
    }
    answer(leave);
}

void Coordinator::endWalkthrough()
{
    // m_ended makes sure teardown and the consent mark run only once, whichever end path arrives
    // first.
    if (m_ended)
        return;
    m_ended = true;
    m_ports.consent.markFirstLaunchPromptShown();
    teardown();
}

// A pending leave question is answered yes here, and answerLeave emits its own signals before the
// active flag drops.
void Coordinator::teardown()
{
    m_followsStatus = false;
    m_ports.demos.removeDemoSessions();
    m_ports.notch.setOnboardingActive(false);
    // A quit that waited for an answer may go ahead now.
    if (m_leaveAnswer)
        answerLeave(true);
    if (m_active) {
        m_active = false;
        if (m_ports.state)
            m_ports.state->setActive(false);
        emit activeChanged();
        emit policyChanged();
    }
}

// Entered through the state's finish handler. m_hasFinalized limits it to one run, and the notch
// is closed before teardown.
void Coordinator::finalize()
{
    // After the completion the walkthrough is over: the card's Skip is then an ordinary Skip.
    if (m_hasFinalized || m_completed)
        return;
    m_hasFinalized = true;
    m_followsStatus = false;
    m_ports.notch.close(ui::panel::NotchCloseReason::Onboarding);
    endWalkthrough();
    complete();
}

// m_completed makes the onboarding callback fire at most once, whether completion comes from
// overlayClosed, skipSignIn, beginSignIn or finalize.
void Coordinator::complete()
{
    if (m_completed)
        return;
    m_completed = true;
    if (m_finalizeOnboarding)
        m_finalizeOnboarding();
}

} // namespace halcyra::walkthrough
