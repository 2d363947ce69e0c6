#pragma once

#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionpersistence.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace halcyra::sessions {

class SessionMonitor;
class SessionStoreThread;
class ProcessLivenessMonitor;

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
    // The restore begins through `later` (the app: once its first frame is
    // drawn, so what the last launch kept is read after it); at once without.
    void setRestoreStart(std::function<void(std::function<void()>)> later)
    {
        m_restoreStart = std::move(later);
    }

    ProcessLivenessMonitor &liveness() { return *m_liveness; }

signals:
    // The restore has handed `sessions` sessions to the store.
    void restoreFinished(int sessions);

private:
    struct ThreadJoiner
    {
        void operator()(QThread *thread) const;
    };

    // Sessions the restore hands the store at once: each piece is applied
    // in one turn of the store's thread (one publication), and hook events
    // that arrived meanwhile are applied before the next.
    static constexpr int RestoreChunk = 25;

    void restore(); // on the restore's thread

    Services m_services;
    std::function<void(std::function<void()>)> m_restoreStart;
    bool m_restoreAsked = false;
    std::atomic_bool m_stopping{false};
    std::unique_ptr<ProcessLivenessMonitor> m_liveness;
    QPointer<SessionMonitor> m_followed;
    std::unique_ptr<QThread, ThreadJoiner> m_restore;
};

} // namespace halcyra::sessions
