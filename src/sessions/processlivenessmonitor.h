#pragma once

#include "model/sessionstate.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <chrono>

namespace halcyra::sessions {

class SessionStoreThread;

// How long a session that never had a process id lives without activity.
inline constexpr std::chrono::minutes PidlessLifetime{30};

// One liveness check over the store's sessions: the ids of those whose process
// is gone, or whose pid now runs something other than Claude Code, and of
// those without a pid (the store keeps a session's last known one) whose last
// activity is PidlessLifetime or more before `now`. A pid missing from the
// snapshot (or an empty snapshot) counts as alive.
QStringList endedSessions(const QList<model::SessionState> &sessions,
                          const platform::ProcessSnapshot &snapshot, const QDateTime &now);

// Ends sessions whose Claude Code process died: every 30 s (the first check
// 30 s after start) a check runs on the store's thread and sends
// sessionEnded for each session endedSessions() names among those that are
// not standalone (SessionStore::putStandaloneSession). Off when
// HALCYRA_DISABLE_LIVENESS_MONITOR is set. Lives on the main thread.
class ProcessLivenessMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds Interval{30};

    // All three must outlive the monitor.
    ProcessLivenessMonitor(platform::Clock &clock, platform::ProcessTable &processes,
                           SessionStoreThread &store, QObject *parent = nullptr);
    ~ProcessLivenessMonitor() override;

    // Starts the checks; a second call does nothing.
    void start();
    bool isRunning() const { return m_running; }

private:
    void scheduleNext();
    void checkLiveness();

    platform::Clock &m_clock;
    platform::ProcessTable &m_processes;
    SessionStoreThread &m_store;
    platform::ScheduledTask m_timer;
    bool m_running = false;
};

} // namespace halcyra::sessions
