#pragma once

#include "platform/clock.h"

#include <QObject>

namespace halcyra::platform {

// Tells when the computer woke from sleep.
class WakeMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void woke();
};

// logind's PrepareForSleep signal on the system bus; without it, a jump of the
// wall clock against the monotonic clock (which stops during suspend).
class SystemWakeMonitor final : public WakeMonitor
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{5000};
    static constexpr qint64 kSleepGapMs = 4000;

    explicit SystemWakeMonitor(Clock &clock, QObject *parent = nullptr);
    // Skips logind; used where the bus is unwanted.
    void startPolling();
    bool usesLogind() const { return m_logind; }

    // The wall clock moved `wallDeltaMs` while the monotonic clock moved
    // `monoDeltaMs`: a gap this large means the machine slept.
    static bool isSleepGap(qint64 wallDeltaMs, qint64 monoDeltaMs)
    {
        return wallDeltaMs - monoDeltaMs > kSleepGapMs;
    }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void poll();

    Clock &m_clock;
    bool m_logind = false;
    qint64 m_lastWallMs = 0;
    qint64 m_lastMonoMs = 0;
    ScheduledTask m_pollTask;
};

} // namespace halcyra::platform
