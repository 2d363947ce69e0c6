#pragma once

#include "platform/clock.h"
#include "updates/idleinputs.h"
#include "updates/throttle.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace halcyra::updates {

// Decides whether the user is idle enough for an update to quit and relaunch
// the app, and why not. Main thread only. While started it calls `onChange`
// whenever an input may have changed (at most once a second per input), so a
// held install can be tried again.
class IdleGate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kHookActivityWindow{60};
    // One second after the hook window closes, so the retry sees it closed.
    static constexpr std::chrono::seconds kHookRelease{61};
    static constexpr std::chrono::milliseconds kThrottle{1000};

    static inline const QString kWakeDebounce = QStringLiteral("wake_debounce");
    static inline const QString kPendingApproval = QStringLiteral("pending_approval");
    static inline const QString kToolExecuting = QStringLiteral("tool_executing");
    static inline const QString kHookActivity = QStringLiteral("hook_activity");
    static inline const QString kOnboarding = QStringLiteral("onboarding");
    static inline const QString kAuth = QStringLiteral("auth");

    IdleGate(platform::Clock &clock, SessionPhaseSource &sessions, HookActivitySource &hooks,
             QObject *parent = nullptr);
    ~IdleGate() override;

    // The walkthrough while it runs (null when none) and the sign-in flow;
    // set before start() to be watched.
    void setWalkthrough(BusyState *walkthrough) { m_walkthrough = walkthrough; }
    void setSignIn(BusyState *signIn) { m_signIn = signIn; }

    // True when idle; otherwise blockingReason() says why. Never calls onChange.
    bool evaluate();
    QString blockingReason() const { return m_blockingReason; }

    // Replaces any earlier start. The session phases are taken from the
    // sessions of the moment before this returns.
    void start(std::function<void()> onChange);
    void stop();
    bool isStarted() const { return m_generation == m_startedGeneration && m_onChange != nullptr; }

    // No install before this moment (the wake hold). Triggers no evaluation.
    void setEarliestNextCheck(const QDateTime &at) { m_earliestNextCheck = at; }
    QDateTime earliestNextCheck() const { return m_earliestNextCheck; }

    QList<model::SessionPhase::Kind> sessionPhases() const { return m_sessionPhases; }

private:
    void notify(quint64 generation);
    void rearmHookRelease();

    platform::Clock &m_clock;
    SessionPhaseSource &m_sessions;
    HookActivitySource &m_hooks;
    QPointer<BusyState> m_walkthrough;
    QPointer<BusyState> m_signIn;

    QString m_blockingReason;
    QDateTime m_earliestNextCheck;
    QList<model::SessionPhase::Kind> m_sessionPhases;
    std::function<void()> m_onChange;
    quint64 m_generation = 0;
    quint64 m_startedGeneration = ~quint64(0);
    QList<QMetaObject::Connection> m_connections;
    Throttle m_sessionThrottle;
    Throttle m_hookThrottle;
    Throttle m_walkthroughThrottle;
    Throttle m_signInThrottle;
    platform::ScheduledTask m_hookRelease;
};

} // namespace halcyra::updates
