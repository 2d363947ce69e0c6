#pragma once

#include "platform/clock.h"

#include <QList>

namespace halcyra::testing {

// A clock that only moves when the test says so. Scheduled work runs inside
// advance(), in order of due time, on the calling thread.
class ManualClock final : public platform::Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    qint64 monotonicMs() const override { return m_elapsedMs; }
    platform::ScheduledTask schedule(std::chrono::milliseconds delay, QObject *context,
                                     std::function<void()> work) override;

    // Moves time forward, running every task that falls due on the way
    // (including tasks scheduled by tasks, if they are due in the window).
    void advance(std::chrono::milliseconds by);
    // Tasks scheduled and neither run nor cancelled.
    int pendingCount() const;

private:
    struct Entry
    {
        qint64 dueMs;
        quint64 order;
        QPointer<QObject> context;
        bool hadContext;
        std::shared_ptr<std::atomic_bool> cancelled;
        std::function<void()> work;
    };
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
    quint64 m_nextOrder = 0;
    QList<Entry> m_entries;
};

} // namespace halcyra::testing
