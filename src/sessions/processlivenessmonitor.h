#pragma once

#include "model/sessionstate.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>

#include <chrono>
#include <memory>

namespace halcyra::sessions {

class SessionStoreThread;
struct SessionPublication;

// How long a session that never had a process id lives without activity.
inline constexpr std::chrono::minutes PidlessLifetime{30};

// One liveness check over the store's sessions: the ids of those whose process
// is gone, or whose pid now runs something other than Claude Code, and of
// those without a pid (the store keeps a session's last known one) whose last
// activity is PidlessLifetime or more before `now`. A pid missing from the
// snapshot (or an empty snapshot) counts as alive.
QStringList endedSessions(const QList<model::SessionState> &sessions,
                          const platform::ProcessSnapshot &snapshot, const QDateTime &now);

// Ends sessions whose Claude Code process died. Each session's process is
// watched through a pidfd (followSessions), so a session whose process exits
// (killed, crashed) ends at once; besides, every 30 s (the first check 30 s
// after start) a check runs on the store's thread and sends sessionEnded for
// each session endedSessions() names among those that are not standalone
// (SessionStore::putStandaloneSession): a reused pid, a process beyond the
// watch's limit, a session without a pid. Off when
// HALCYRA_DISABLE_LIVENESS_MONITOR is set. Lives on the main thread.
class ProcessLivenessMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds Interval{30};
    // Processes watched at once; the sessions of further ones wait for the check.
    static constexpr qsizetype MaxWatchedProcesses = 512;

    // All three must outlive the monitor.
    ProcessLivenessMonitor(platform::Clock &clock, platform::ProcessTable &processes,
                           SessionStoreThread &store, QObject *parent = nullptr);
    ~ProcessLivenessMonitor() override;

    // Starts the checks; a second call does nothing.
    void start();
    bool isRunning() const { return m_running; }

    // Follows the published sessions' processes: a pidfd for each pid (only
    // the sessions the publication names are looked at, or all of them when
    // `whole`). Nothing while the monitor is not running.
    void followSessions(const SessionPublication &publication, bool whole = false);
    qsizetype watchedProcesses() const { return m_watched.size(); }

signals:
    // Sessions this monitor ended (on the main thread), so that whatever
    // they still hold open (permission requests) is closed too.
    void sessionsEnded(const QStringList &sessionIds);

private:
    struct Watch
    {
        int fd = -1;
        QSet<QString> sessions;
    };
    void scheduleNext();
    void checkLiveness();
    void watchSession(const QString &sessionId, std::optional<qint64> pid);
    void unwatchSession(const QString &sessionId);
    void processesExited();
    // Ends the sessions that still run under `pid`, on the store's thread.
    void endSessionsOf(qint64 pid, const QSet<QString> &sessionIds);

    platform::Clock &m_clock;
    platform::ProcessTable &m_processes;
    SessionStoreThread &m_store;
    platform::ScheduledTask m_timer;
    bool m_running = false;
    int m_epoll = -1; // the pidfds of the watched processes
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<qint64, Watch> m_watched; // by pid
    QHash<QString, qint64> m_pidOf; // the watched pid of each session
    QHash<int, qint64> m_pidOfFd;
};

} // namespace halcyra::sessions
