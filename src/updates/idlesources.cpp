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
    const sessions::SessionPlaces &after = *publication.places;
    QList<qsizetype> out, in;
    for (const QString &id : publication.changes.ids()) {
        if (const auto at = before.constFind(id); at != before.cend())
            out.append(*at);
        if (const auto at = after.constFind(id); at != after.cend())
            in.append(*at);
    }
    // Last place first, so the places left to take out do not move; then
    // first place first, so each lands among the sessions listed before it.
    std::sort(out.begin(), out.end(), std::greater<>());
    std::sort(in.begin(), in.end());
    for (const qsizetype at : std::as_const(out))
        phases.removeAt(at);
    for (const qsizetype at : std::as_const(in))
        phases.insert(at, publication.sessions.at(at).phase.kind());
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
