/*
 * Emits woke() after the machine resumes from sleep. When subscribing to logind's PrepareForSleep
 * on the system bus works, the signal drives it; otherwise a self-rescheduling timer compares how
 * far the wall clock and the monotonic clock moved since the previous poll.
 */
#include "wakemonitor.h"

#include "platform/logging.h"

#include <QDBusConnection>

HALCYRA_DEFINE_LOG(lcWake, "Wake")

namespace halcyra::platform {

SystemWakeMonitor::SystemWakeMonitor(Clock &clock, QObject *parent) : WakeMonitor(parent), m_clock(clock)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        m_logind =
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                        this, SLOT(onPrepareForSleep(bool)));
    }
    if (m_logind)
        qCInfo(lcWake) << "Watching logind for wake";
    else
        startPolling();
}

void SystemWakeMonitor::startPolling()
{
    qCInfo(lcWake) << "Watching the clocks for wake";
    // Sets the baselines to now, so the first poll measures only the interval since this call.
    m_lastWallMs = m_clock.now().toMSecsSinceEpoch();
    m_lastMonoMs = m_clock.monotonicMs();
    // Cancels any earlier chain, so calling startPolling() again still leaves only one poll
    // pending.
    m_pollTask.cancel();
    m_pollTask = m_clock.schedule(kPollInterval, this, [this] { poll(); });
}

void SystemWakeMonitor::poll()
{
    const qint64 wall = m_clock.now().toMSecsSinceEpoch();
    const qint64 mono = m_clock.monotonicMs();
    // Example: between two polls the monotonic clock moves 5000 ms but the wall clock moves 65000
    // ms; the difference of 60000 exceeds kSleepGapMs (4000), so the machine slept.
    const bool slept = isSleepGap(wall - m_lastWallMs, mono - m_lastMonoMs);
    m_lastWallMs = wall;
    m_lastMonoMs = mono;
    // Each poll schedules the next one-shot task before emitting, so the chain continues even when
    // a slot connected to woke() takes long.
    m_pollTask = m_clock.schedule(kPollInterval, this, [this] { poll(); });
    if (slept)
        Q_EMIT woke();
}

void SystemWakeMonitor::onPrepareForSleep(bool sleeping)
{
    // logind sends true before suspending and false after resuming; only the resume is reported.
    if (!sleeping)
        Q_EMIT woke();
}

} // namespace halcyra::platform
