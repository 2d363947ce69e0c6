#include "hooks/hookactivitytracker.h"

#include <QMutexLocker>
#include <QTimeZone>

namespace halcyra::hooks {

HookActivityTracker::HookActivityTracker(QObject *parent) : QObject(parent), m_lastActivity(distantPast()) {}

QDateTime HookActivityTracker::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void HookActivityTracker::recordActivity(const QDateTime &at)
{
    {
        QMutexLocker locker(&m_lock);
        m_lastActivity = at;
    }
    // Announced after the lock is released so a listener may read lastActivity().
    emit activityRecorded(at);
}

QDateTime HookActivityTracker::lastActivity() const
{
    QMutexLocker locker(&m_lock);
    return m_lastActivity;
}

} // namespace halcyra::hooks
