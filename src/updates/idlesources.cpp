/*
 * Adapts the session monitor and the hook tracker to the gate's inputs. MonitorPhaseSource keeps
 * its own phase list and the places map of the list it took last. On each instancesChanged it
 * either rebuilds the list or moves only the named sessions through followNamedPlaces, then emits
 * the result. TrackerHookSource forwards the tracker's signal without its time and reads the last
 * activity on demand.
 */
#include "idlesources.h"

#include "hooks/hookactivitytracker.h"
#include "sessions/sessionmonitor.h"

#include <algorithm>
#include <functional>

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
    : SessionPhaseSource(parent)
{
    m_phases = phasesOf(monitor.instances());
    // The places are taken together with the phases, because the next publication is followed from
    // this map.
    m_places = monitor.publication().places;
    connect(&monitor, &sessions::SessionMonitor::instancesChanged, this, [this, &monitor] {
        take(monitor.publication());
        emit phasesChanged(m_phases);
    });
}

QList<model::SessionPhase::Kind> MonitorPhaseSource::currentPhases() const
{
    return m_phases;
}

void MonitorPhaseSource::take(const sessions::SessionPublication &publication)
{
    const sessions::SessionChanges &changes = publication.changes;
    // After a full change or a reorder the whole list is read again; otherwise only the sessions
    // the publication names move from their old places.
    if (changes.everything || changes.reordered)
        m_phases = phasesOf(publication.sessions);
    else
        follow(m_phases, *m_places, publication);
    m_places = publication.places;
}

void MonitorPhaseSource::follow(QList<model::SessionPhase::Kind> &phases,
                                const sessions::SessionPlaces &before,
                                const sessions::SessionPublication &publication)
{
    sessions::followNamedPlaces(phases, before, publication,
                                [](const model::SessionState &s) { return s.phase.kind(); });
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
