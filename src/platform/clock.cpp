/*
 * SystemClock gives UTC wall time and milliseconds counted from the first monotonic read. It also
 * schedules delayed work on a context object's thread, behind a cancel flag shared with the
 * returned task. systemClock() hands out one process-wide instance.
 */
#include "clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace halcyra::platform {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::monotonicMs() const
{
    // Built on the first call, so the first monotonicMs() returns about 0.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

ScheduledTask SystemClock::schedule(std::chrono::milliseconds delay, QObject *context,
                                    std::function<void()> work)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    // A null context returns a task whose work never runs.
    if (!context)
        return ScheduledTask(cancelled);
    auto run = [cancelled, work = std::move(work)] {
        // Checked when the timer fires, so cancelling after scheduling still suppresses the work.
        if (!cancelled->load())
            work();
    };
    // singleShot with a context delivers on the context's thread and drops the
    // call when the context is destroyed first.
    if (QThread::currentThread() == context->thread()) {
        QTimer::singleShot(delay, context, std::move(run));
    } else {
        // From another thread the timer is started by a queued call, so it is created on the
        // context's own thread.
        QMetaObject::invokeMethod(
            context,
            [delay, context, run = std::move(run)]() mutable {
                QTimer::singleShot(delay, context, std::move(run));
            },
            Qt::QueuedConnection);
    }
    return ScheduledTask(cancelled);
}

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace halcyra::platform
