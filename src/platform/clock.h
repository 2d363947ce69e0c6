#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace halcyra::platform {

// Handle to one piece of delayed work. Cancelling is idempotent and safe from
// any thread; work that was cancelled never runs.
class ScheduledTask
{
public:
    ScheduledTask() = default;
    explicit ScheduledTask(std::shared_ptr<std::atomic_bool> cancelled) : m_cancelled(std::move(cancelled)) {}

    void cancel()
    {
        if (m_cancelled)
            m_cancelled->store(true);
    }
    bool isActive() const { return m_cancelled && !m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic_bool> m_cancelled;
};

// The single source of "now" and of delayed work. Every delay, throttle and
// debounce goes through it so tests can drive time by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time, for timestamps that are stored or shown.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic clock, for measuring intervals.
    virtual qint64 monotonicMs() const = 0;
    // Runs `work` once after `delay` on the thread of `context`; nothing runs
    // when `context` is gone by then or the task was cancelled.
    virtual ScheduledTask schedule(std::chrono::milliseconds delay, QObject *context,
                                   std::function<void()> work) = 0;
};

// QTimer / QDateTime backed clock. Stateless, so one instance serves all.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    ScheduledTask schedule(std::chrono::milliseconds delay, QObject *context,
                           std::function<void()> work) override;
};

// The process-wide real clock, for production wiring in main().
Clock &systemClock();

} // namespace halcyra::platform
