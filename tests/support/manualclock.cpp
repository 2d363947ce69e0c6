/*
 * Keeps pending work as entries with a due time and an insertion order; now() and monotonicMs()
 * both derive from the elapsed milliseconds, and work runs only inside advance(). Each schedule()
 * returns a ScheduledTask sharing the entry's cancel flag. Cancelled entries and entries whose
 * context object has been destroyed are skipped by advance() and not counted by pendingCount().
 */
#include "manualclock.h"

#include <algorithm>

namespace halcyra::testing {

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) {}

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsedMs);
}

platform::ScheduledTask ManualClock::schedule(std::chrono::milliseconds delay, QObject *context,
                                              std::function<void()> work)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    // A negative delay counts as 0, so the task runs on the next advance, even advance(0). The
    // order number breaks ties between tasks due at the same time, and hadContext keeps a null
    // context from being taken for a destroyed one.
    m_entries.append(Entry{m_elapsedMs + std::max<qint64>(0, delay.count()), m_nextOrder++, context,
                           context != nullptr, cancelled, std::move(work)});
    return platform::ScheduledTask(cancelled);
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_elapsedMs + by.count();
    for (;;) {
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
            return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
        });
        if (next == m_entries.end() || next->dueMs > target)
            break;
        // The entry leaves the list before its work runs, so work that schedules new tasks cannot
        // invalidate the iterator.
        Entry entry = std::move(*next);
        m_entries.erase(next);
        // While a task runs, the clock shows its due time: advance(100) from 0 with a task due at
        // 40 runs it at 40 and ends at 100.
        m_elapsedMs = std::max(m_elapsedMs, entry.dueMs);
        if (entry.cancelled->load() || (entry.hadContext && entry.context.isNull()))
            continue;
        entry.work();
    }
    m_elapsedMs = target;
}

int ManualClock::pendingCount() const
{
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) {
        return !e.cancelled->load() && !(e.hadContext && e.context.isNull());
    }));
}

} // namespace halcyra::testing
