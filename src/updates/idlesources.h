#pragma once

#include "updates/idleinputs.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace halcyra::hooks {
class HookActivityTracker;
}
namespace halcyra::sessions {
class SessionMonitor;
struct SessionPublication;
} // namespace halcyra::sessions

namespace halcyra::updates {

// The session list the panel shows, as the gate reads it. The phases are
// kept between publications: each one changes only those of the sessions it
// names.
class MonitorPhaseSource final : public SessionPhaseSource
{
public:
    explicit MonitorPhaseSource(sessions::SessionMonitor &monitor, QObject *parent = nullptr);
    QList<model::SessionPhase::Kind> currentPhases() const override;

    // Brings `phases`, those of the list placed by `before`, to those of the
    // publication's list: the sessions it names leave their old places and
    // take their new ones, the others keep their order. The publication must
    // follow that list and keep the order of the sessions it does not name.
    static void follow(QList<model::SessionPhase::Kind> &phases, const QHash<QString, qsizetype> &before,
                       const sessions::SessionPublication &publication);

private:
    void take(const sessions::SessionPublication &publication);

    QList<model::SessionPhase::Kind> m_phases;
    std::shared_ptr<const QHash<QString, qsizetype>> m_places; // of the list taken last
};

// The hook server's record of the last hook event.
class TrackerHookSource final : public HookActivitySource
{
public:
    explicit TrackerHookSource(hooks::HookActivityTracker &tracker, QObject *parent = nullptr);
    QDateTime lastActivity() const override;

private:
    hooks::HookActivityTracker &m_tracker;
};

} // namespace halcyra::updates
