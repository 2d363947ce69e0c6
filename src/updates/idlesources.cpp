#include "idlesources.h"

#include "hooks/hookactivitytracker.h"
#include "sessions/sessionmonitor.h"

namespace halcyra::updates {

namespace {
QList<model::SessionPhase::Kind> phasesOf(const sessions::SessionList &list)
{
    QList<model::SessionPhase::Kind> phases;
    phases.reserve(list.size());
    for (const model::SessionState &session : list)
        phases.append(session.phase.kind());
    return phases;
}
} // namespace

MonitorPhaseSource::MonitorPhaseSource(sessions::SessionMonitor &monitor, QObject *parent)
    : SessionPhaseSource(parent), m_monitor(monitor)
{
    connect(&monitor, &sessions::SessionMonitor::instancesChanged, this,
            [this] { emit phasesChanged(phasesOf(m_monitor.instances())); });
}

QList<model::SessionPhase::Kind> MonitorPhaseSource::currentPhases() const
{
    return phasesOf(m_monitor.instances());
}

TrackerHookSource::TrackerHookSource(hooks::HookActivityTracker &tracker, QObject *parent)
    : HookActivitySource(parent), m_tracker(tracker)
{
    connect(&tracker, &hooks::HookActivityTracker::activityRecorded, this,
            [this](const QDateTime &) { emit activityRecorded(); });
}

QDateTime TrackerHookSource::lastActivity() const
{
    return m_tracker.lastActivity();
}

} // namespace halcyra::updates
