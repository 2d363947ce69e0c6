#pragma once

#include "updates/idleinputs.h"

#include <QPointer>

namespace halcyra::hooks {
class HookActivityTracker;
}
namespace halcyra::sessions {
class SessionMonitor;
}

namespace halcyra::updates {

// The session list the panel shows, as the gate reads it.
class MonitorPhaseSource final : public SessionPhaseSource
{
public:
    explicit MonitorPhaseSource(sessions::SessionMonitor &monitor, QObject *parent = nullptr);
    QList<model::SessionPhase::Kind> currentPhases() const override;

private:
    sessions::SessionMonitor &m_monitor;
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
