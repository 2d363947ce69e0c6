#pragma once

#include "app/apptypes.h"
#include "platform/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halcyra::app {

struct ExpandingActivity
{
    Q_GADGET
    Q_PROPERTY(bool show MEMBER show)
    Q_PROPERTY(halcyra::app::NotchActivityType type MEMBER type)
    Q_PROPERTY(qreal value MEMBER value)
public:
    bool show = false;
    NotchActivityType type = NotchActivityType::None;
    qreal value = 0;
    friend bool operator==(const ExpandingActivity &, const ExpandingActivity &) = default;
};

// Owner of the indicator shown beside the closed notch. A shown activity hides
// itself after `activityDuration` when that is positive; 0 means never.
class NotchActivityCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application")
    Q_PROPERTY(halcyra::app::ExpandingActivity expandingActivity READ expandingActivity WRITE
                   setExpandingActivity NOTIFY expandingActivityChanged)
public:
    explicit NotchActivityCoordinator(platform::Clock &clock, QObject *parent = nullptr);

    ExpandingActivity expandingActivity() const { return m_activity; }
    // Every assignment, equal or not, restarts or cancels the auto-hide.
    void setExpandingActivity(const ExpandingActivity &activity);
    std::chrono::milliseconds activityDuration() const { return m_duration; }
    void setActivityDuration(std::chrono::milliseconds duration) { m_duration = duration; }

    Q_INVOKABLE void showActivity(halcyra::app::NotchActivityType type, qreal value);
    Q_INVOKABLE void hideActivity();

Q_SIGNALS:
    void expandingActivityChanged();

private:
    platform::Clock &m_clock;
    ExpandingActivity m_activity;
    std::chrono::milliseconds m_duration{0};
    platform::ScheduledTask m_task;
};

} // namespace halcyra::app
