/*
 * Holds the notch's current expanding activity and, when a positive duration is set, hides it
 * after that time. Every assignment cancels the pending hide, so only the latest shown activity
 * can expire.
 */
#include "activitycoordinator.h"

namespace halcyra::app {

NotchActivityCoordinator::NotchActivityCoordinator(platform::Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{
}

void NotchActivityCoordinator::setExpandingActivity(const ExpandingActivity &activity)
{
    m_activity = activity;
    Q_EMIT expandingActivityChanged();
    m_task.cancel();
    m_task = {};
    // Hiding, or a duration of zero or less, leaves no timer running. For example, with a duration
    // of 0 a shown activity stays until it is hidden.
    if (!activity.show || m_duration.count() <= 0)
        return;
    const NotchActivityType shownType = activity.type;
    m_task = m_clock.schedule(m_duration, this, [this, shownType] {
        // A newer activity of another kind is left alone.
        if (m_activity.type == shownType)
            hideActivity();
    });
}

void NotchActivityCoordinator::showActivity(NotchActivityType type, qreal value)
{
    setExpandingActivity({true, type, value});
}

void NotchActivityCoordinator::hideActivity()
{
    setExpandingActivity({false, NotchActivityType::None, 0});
}

} // namespace halcyra::app
