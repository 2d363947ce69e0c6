#pragma once

#include "model/sessionevent.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionpersistence.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace halcyra::sessions {

class SessionDiscoveryService;
class SessionMonitor;
class SessionStoreThread;
class ProcessLivenessMonitor;

// Whether a process's command line still runs Claude Code, for sessions known
// by pid: its first word is "claude" or ends in "/claude", or it mentions
// "claude-code" in any letter case.
bool runsClaudeCode(const QString &command);

// Signal 0: whether `pid` names a process this user may signal. Ids outside
// the range of a process id never do.
bool processExists(qint64 pid);

// The logged sessions that come back after a restart: those whose process
// still exists, is in the snapshot and runs Claude Code. A session without
// any known pid cannot be checked and is not brought back.
QList<model::events::SessionDiscovered> restorableSessions(const QList<ReplayedSession> &logged,
                                                           const platform::ProcessSnapshot &snapshot);

// The start-up restore. Unless HALCYRA_DISABLE_DISCOVERY is set: replays the
// log, keeps the sessions that still run, and hands each to `discovered`,
// then each session the discovery service finds. Blocking: runs on the
// caller's thread, which must not be the main one. Returns how many sessions
// were handed over.
int restoreAndDiscoverSessions(SessionPersistence &log, platform::ProcessTable &processes,
                               const SessionDiscoveryService &discovery,
                               const std::function<void(model::events::SessionDiscovered)> &discovered);

// Ties the write-ahead log, the start-up restore and the liveness monitor to
// the store and the session monitor. Build it after the store thread and the
// log, and destroy it, then the store thread, then the log: the last
// publications are then flushed to disk.
class SessionLifecycle : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        SessionStoreThread &store;
        SessionPersistence &log;
        platform::ProcessTable &processes;
        platform::Clock &clock;
        QString homeDir = {}; // where ".claude/projects" is; empty: the user's home
    };

    // Hands every publication and every session end of the store to the log.
    explicit SessionLifecycle(Services services, QObject *parent = nullptr);
    ~SessionLifecycle() override;

    // Runs start() once the monitor has started its hook server.
    void follow(SessionMonitor &monitor);
    // Starts the restore in the background (once) and the liveness monitor.
    void start();

    ProcessLivenessMonitor &liveness() { return *m_liveness; }

signals:
    // The restore has handed `sessions` sessions to the store.
    void restoreFinished(int sessions);

private:
    struct ThreadJoiner
    {
        void operator()(QThread *thread) const;
    };

    Services m_services;
    std::unique_ptr<ProcessLivenessMonitor> m_liveness;
    std::unique_ptr<QThread, ThreadJoiner> m_restore;
};

} // namespace halcyra::sessions
