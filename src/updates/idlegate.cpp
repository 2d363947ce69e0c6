/*
 * Holds an install until no session, hook event, walkthrough or sign-in is busy. evaluate() reads
 * the inputs in a fixed order and keeps the first reason that blocks. start() wires each source
 * through its own throttle, and every queued callback carries the generation current at start.
 * stop() bumps the generation, drops the connections and cancels the throttles and the hook
 * release timer, so anything still pending does nothing. A hook event also arms a timer that calls
 * onChange again once the hook window has closed.
 */
#include "idlegate.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcIdleGate, "IdleGate")

namespace halcyra::updates {

using Kind = model::SessionPhase::Kind;

// The earliest check starts at year 1, so the wake hold blocks nothing until setEarliestNextCheck
// moves it.
IdleGate::IdleGate(platform::Clock &clock, SessionPhaseSource &sessions, HookActivitySource &hooks,
                   QObject *parent)
    : QObject(parent), m_clock(clock), m_sessions(sessions), m_hooks(hooks),
      m_earliestNextCheck(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)),
      m_sessionThrottle(clock, this, kThrottle), m_hookThrottle(clock, this, kThrottle),
      m_walkthroughThrottle(clock, this, kThrottle), m_signInThrottle(clock, this, kThrottle)
{
}

IdleGate::~IdleGate()
{
    stop();
}

bool IdleGate::evaluate()
{
    const QDateTime now = m_clock.now();
    // While the wake hold lasts nothing else is checked, so the reason is always the wake
    // debounce.
    if (now < m_earliestNextCheck) {
        m_blockingReason = kWakeDebounce;
        return false;
    }
    // An approval wait anywhere in the list wins over a running tool before it.
    if (m_sessionPhases.contains(Kind::waitingForApproval)) {
        m_blockingReason = kPendingApproval;
        return false;
    }
    if (m_sessionPhases.contains(Kind::processing) || m_sessionPhases.contains(Kind::compacting)) {
        m_blockingReason = kToolExecuting;
        return false;
    }
    const QDateTime lastHook = m_hooks.lastActivity();
    // An event 59 s ago blocks, because 59000 < 60000, while one 60 s ago passes; an invalid time
    // never blocks.
    if (lastHook.isValid() && lastHook.msecsTo(m_clock.now()) < qint64(kHookActivityWindow.count()) * 1000) {
        m_blockingReason = kHookActivity;
        return false;
    }
    if (m_walkthrough && m_walkthrough->isBusy()) {
        m_blockingReason = kOnboarding;
        return false;
    }
    if (m_signIn && m_signIn->isBusy()) {
        m_blockingReason = kAuth;
        return false;
    }
    m_blockingReason.clear();
    return true;
}

void IdleGate::start(std::function<void()> onChange)
{
    stop();
    m_onChange = std::move(onChange);
    // Marks this generation as the started one; isStarted() compares against it until the next
    // stop() bumps m_generation.
    m_startedGeneration = m_generation;
    const quint64 generation = m_generation;

    // The first evaluation must see the sessions of now, not those of the
    // last start: an install let through on stale phases would quit while a
    // session waits for its approval.
    m_sessionPhases = m_sessions.currentPhases();

    // The generation is checked both when the signal arrives and when the throttle fires, since a
    // throttled call can outlive a stop().
    m_connections << connect(&m_sessions, &SessionPhaseSource::phasesChanged, this,
                             [this, generation](const QList<Kind> &phases) {
                                 if (generation != m_generation)
                                     return;
                                 m_sessionThrottle.push([this, generation, phases] {
                                     if (generation != m_generation)
                                         return;
                                     m_sessionPhases = phases;
                                     notify(generation);
                                 });
                             });
    m_connections << connect(&m_hooks, &HookActivitySource::activityRecorded, this, [this, generation] {
        if (generation != m_generation)
            return;
        m_hookThrottle.push([this, generation] {
            if (generation != m_generation)
                return;
            // Each hook event pushes the release back, so the retry comes 61 s after the latest
            // event, one second past the window.
            rearmHookRelease();
            notify(generation);
        });
    });
    if (m_walkthrough)
        m_connections << connect(m_walkthrough.data(), &BusyState::busyChanged, this, [this, generation] {
            if (generation == m_generation)
                m_walkthroughThrottle.push([this, generation] { notify(generation); });
        });
    if (m_signIn)
        m_connections << connect(m_signIn.data(), &BusyState::busyChanged, this, [this, generation] {
            if (generation == m_generation)
                m_signInThrottle.push([this, generation] { notify(generation); });
        });
    qCDebug(lcIdleGate) << "Started";
}

void IdleGate::stop()
{
    // Bumping first makes every callback already captured by a lambda or timer see a stale
    // generation.
    ++m_generation;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_sessionThrottle.cancel();
    m_hookThrottle.cancel();
    m_walkthroughThrottle.cancel();
    m_signInThrottle.cancel();
    m_hookRelease.cancel();
    m_hookRelease = {};
    m_onChange = nullptr;
}

void IdleGate::notify(quint64 generation)
{
    if (generation != m_generation || !m_onChange)
        return;
    // A copy: the callback may stop or restart the gate, which replaces m_onChange.
    const std::function<void()> onChange = m_onChange;
    onChange();
}

void IdleGate::rearmHookRelease()
{
    m_hookRelease.cancel();
    const quint64 generation = m_generation;
    m_hookRelease = m_clock.schedule(kHookRelease, this, [this, generation] { notify(generation); });
}

} // namespace halcyra::updates
