#pragma once

#include "approvals/ports.h"
#include "platform/clock.h"
#include "platform/keymonitor.h"
#include "ui/panel/navigation.h"
#include "walkthrough/inputpolicy.h"
#include "walkthrough/instruction.h"
#include "walkthrough/onboardingstate.h"
#include "walkthrough/ports.h"
#include "walkthrough/steps.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halcyra::walkthrough {

// The first-launch walkthrough's state machine: the step and sub-step, the
// reactions to the notch opening and closing, to the demo cards' key actions
// and to Return on the overlay; the demo sessions and the notch for each step;
// the glowing and nudged key caps and the acknowledgment line; announcements;
// and the ends (sign in, skip, the sign-in card's Skip, the overlay closed),
// each of which ends the walkthrough and completes it exactly once.
//
// Every delayed reaction keeps the step and sub-step it was scheduled for and
// does nothing when they changed meanwhile, so one key press (or two quick
// ones, or one seen by two paths) moves the walkthrough on by one sub-step.
// Main thread only; delays go through the clock.
class Coordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentStep READ currentStepIndex NOTIFY stepChanged)
    Q_PROPERTY(int subStep READ subStepIndex NOTIFY stepChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool entranceComplete READ entranceComplete WRITE setEntranceComplete NOTIFY policyChanged)
    Q_PROPERTY(QString nudgedKey READ nudgedKeyText NOTIFY nudgedKeyChanged)
    Q_PROPERTY(QString acknowledgment READ acknowledgmentText NOTIFY acknowledgmentChanged)
    Q_PROPERTY(QStringList glowingKeys READ glowingKeyList NOTIFY glowingKeysChanged)
    Q_PROPERTY(QVariantMap instruction READ instruction NOTIFY instructionChanged)
    Q_PROPERTY(QVariantMap stepPanelInstruction READ stepPanelInstruction NOTIFY instructionChanged)
    Q_PROPERTY(QString announcement READ announcement NOTIFY announced)
    Q_PROPERTY(bool leaveQuestion READ leaveQuestion NOTIFY leaveQuestionChanged)
    // Whether the sign-in step offers sign-in (read as the step comes up).
    Q_PROPERTY(bool signInAvailable READ signInAvailable NOTIFY stepChanged)

public:
    struct Ports
    {
        platform::Clock &clock;
        ui::panel::Navigation &notch;
        DemoSessions &demos;
        SignInFlow &signIn;
        Consent &consent;
        Announcer &announcer;
        OnboardingState *state = nullptr; // optional: mirrors isActive for other subsystems
    };

    // Click targets as QML names them.
    enum Target { AuthButton, TelemetryCheckbox, SkipButton, CardOptionTarget };
    Q_ENUM(Target)

    static constexpr std::chrono::milliseconds kReturnAdvanceDelay{150};
    static constexpr std::chrono::milliseconds kDemoOpenDelay{200};
    static constexpr std::chrono::milliseconds kGlowDuration{400};
    static constexpr std::chrono::milliseconds kNudgeDuration{250};
    static constexpr std::chrono::milliseconds kAcknowledgmentDuration{800};

    explicit Coordinator(Ports ports, QObject *parent = nullptr);
    ~Coordinator() override;

    // Begins on the notch: onboarding active, the intro on screen.
    void start();

    Step currentStep() const { return m_step; }
    SubStep subStep() const { return m_subStep; }
    bool isActive() const { return m_active; }
    bool entranceComplete() const { return m_entranceComplete; }
    void setEntranceComplete(bool complete);
    std::optional<QString> nudgedKey() const { return m_nudgedKey; }
    std::optional<QString> acknowledgment() const { return m_acknowledgment; }
    QSet<QString> glowingKeys() const { return m_glowing; }
    InputPolicy inputPolicy() const;
    QString announcement() const { return m_announcement; }

    // Enters a step (its demo sessions and notch, then the announcement).
    void advance(Step step);
    void handleNotchStatusChange(ui::panel::NotchStatus status);
    // The notch is a new panel (a screen change): it runs the walkthrough
    // too, showing what the step of the moment shows.
    void panelChanged();
    void handleCardInput(const approvals::KeyAction &action);
    // The demo card on screen was given the keys (a tap, a click).
    void cardKeysGiven();
    // The demo card on screen waits for the keys (a tap, a click).
    bool waitsForCardKeys() const;

    // Keys: this application's keys (through the key router, before anyone
    // else) and, while no window of ours has the keyboard, Return typed into
    // other applications. Each returns whether the key was consumed.
    bool handleLocalKey(const platform::KeyEvent &event);
    void handleDesktopKey(const platform::KeyEvent &event, bool applicationActive);
    // Return while the walkthrough runs: advances where the step waits for it,
    // else nudges. One key press counts once, however many paths report it.
    bool handleReturn(const platform::KeyEvent &event);

    void glowKey(const QString &label);
    void showAcknowledgment(const QString &text);
    Q_INVOKABLE void nudge();
    // Whether a click on `target` may act; a refused click nudges.
    Q_INVOKABLE bool allowClick(halcyra::walkthrough::Coordinator::Target target);

    // The instruction line's skip: one step on, never past the sign-in step.
    Q_INVOKABLE void skipToNextStep();
    // The sign-in step: record the analytics choice, then sign in or skip.
    // Without the sign-in service in the build a sign-in is refused.
    Q_INVOKABLE void startSignIn(halcyra::services::AuthProvider provider, bool telemetryEnabled);
    bool signInAvailable() const { return m_ports.signIn.isAvailable(); }
    Q_INVOKABLE void skipSignIn(bool telemetryEnabled);
    // The overlay went away without one of the step's buttons (closed by the window manager).
    Q_INVOKABLE void overlayClosed();

    // A quit while the walkthrough runs asks first; `answer` gets true to
    // quit. Without a running walkthrough it answers true at once.
    void askToLeave(std::function<void(bool)> answer);
    bool leaveQuestion() const { return bool(m_leaveAnswer); }
    Q_INVOKABLE void answerLeave(bool leave);

    void beginSignIn(Provider provider);
    // Leaves the walkthrough state (demo sessions gone, onboarding inactive).
    void teardown();
    // The sign-in card's Skip: closes the notch and ends the walkthrough, once.
    void finalize();
    // The end's last act: runs the completion once (after the overlay's fade).
    void complete();

    // What ends the walkthrough on screen: the overlay's fade out (then it calls
    // complete()); without them complete() runs at once.
    void setDismissOverlayForAuth(std::function<void()> dismiss) { m_dismissForAuth = std::move(dismiss); }
    void setCloseOverlay(std::function<void()> close) { m_closeOverlay = std::move(close); }
    // The application's completion (walkthrough done, holds released).
    void setFinalizeOnboarding(std::function<void()> finalize) { m_finalizeOnboarding = std::move(finalize); }

    // The port the approval presenter, the card view and the hotkey monitor consult.
    approvals::Walkthrough &approvalsPort();

    static QString announcementFor(Step step);

signals:
    void stepChanged();
    void activeChanged();
    void policyChanged();
    void nudgedKeyChanged();
    void acknowledgmentChanged();
    void glowingKeysChanged();
    void instructionChanged();
    void announced();
    void leaveQuestionChanged();

private:
    class ApprovalsPort;

    void enterStep(Step step);
    void setSubStep(SubStep subStep);
    void advanceToNextStep();
    void openNotchForDemo();
    void announce(const QString &text);
    // Runs `work` after `delay` only if the step and sub-step are still those of now.
    void later(std::chrono::milliseconds delay, std::function<void()> work);
    void endWalkthrough();

    int currentStepIndex() const { return int(m_step); }
    int subStepIndex() const { return int(m_subStep); }
    QString nudgedKeyText() const { return m_nudgedKey.value_or(QString()); }
    QString acknowledgmentText() const { return m_acknowledgment.value_or(QString()); }
    QStringList glowingKeyList() const;
    QVariantMap instruction() const;
    QVariantMap stepPanelInstruction() const;

    Ports m_ports;
    Step m_step = Step::Intro;
    SubStep m_subStep = SubStep::WaitingForDoubleTapOpen;
    bool m_active = false;
    bool m_entranceComplete = false;
    std::optional<QString> m_nudgedKey;
    platform::ScheduledTask m_nudgeClear;
    std::optional<QString> m_acknowledgment;
    QSet<QString> m_glowing;
    bool m_followsStatus = false;
    bool m_ended = false;
    bool m_hasFinalized = false;
    bool m_completed = false;
    std::optional<double> m_lastReturnTime;
    QString m_announcement;
    std::function<void()> m_dismissForAuth;
    std::function<void()> m_closeOverlay;
    std::function<void()> m_finalizeOnboarding;
    std::function<void(bool)> m_leaveAnswer;
    std::unique_ptr<ApprovalsPort> m_approvalsPort;
};

} // namespace halcyra::walkthrough
