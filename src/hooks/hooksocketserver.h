#pragma once

#include "hooks/pendingpermission.h"
#include "model/hookevent.h"
#include "model/hookresponse.h"
#include "platform/clock.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace halcyra::hooks {

class HookActivityTracker;
class HookSocketWorker;

// What became of one reply to a held request.
enum class ReplyOutcome {
    Written, // the reply reached the hook whole
    NotHeld, // no request of that id was held (answered, closed, never held): nothing was sent
    Failed,  // the write failed; the permission-failure handler heard of it too
};

// The receiving end of the hook bridge. Listens on the hook socket (see
// socketPath()) on its own thread, reads one JSON hook message per connection,
// records activity, hands every decoded event to the event handler in arrival
// order, and holds permission requests open until they are answered, expire
// (300 s, swept every 60 s), or become moot (session stopped, tool ran).
//
// Handlers run on the server's thread with no lock held, except that the
// permission-failure handler is called during a sweep while the permissions
// lock is held: it must only hand the report on (queue it), never call back
// into the server or wait.
class HookSocketServer : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const model::HookEvent &)>;
    using PermissionFailureHandler = std::function<void(const QString &sessionId, const QString &toolUseId)>;

    static constexpr std::chrono::seconds sweepInterval{60};
    static constexpr std::chrono::seconds maxPermissionAge{300};

    // `clock` times the sweep and stamps received requests; `tracker` records
    // every decoded message. Both must outlive the server.
    HookSocketServer(platform::Clock &clock, HookActivityTracker &tracker, QObject *parent = nullptr);
    ~HookSocketServer() override;

    // Starts listening on socketPath(); returns at once. A second start while
    // listening changes nothing (the first handlers stay); after a failed
    // start (logged, see lastStartError) a later call tries again.
    void start(EventHandler eventHandler, PermissionFailureHandler permissionFailureHandler = {});
    bool isListening() const { return m_listening.load(); }
    QString lastStartError() const;

    // Answers and closes the held request of a tool-use id. "allow" or "deny";
    // a reason goes with a denial, a rule with an always-allow. An answer that
    // cannot be delivered whole is reported to the permission-failure handler.
    // `done` runs once, on the server's thread with no lock held, when the
    // reply was written, found nothing held, or failed; it must only queue work.
    void sendPermissionResponse(const QString &toolUseId, const QString &decision,
                                const std::optional<QString> &reason = std::nullopt,
                                const std::optional<model::PermissionRule> &rule = std::nullopt,
                                std::function<void(ReplyOutcome)> done = {});
    // Closes, without an answer, every held request of a stopped session.
    void cleanUpSessionPermissions(const QString &sessionId);
    // Closes, without an answer, the held request of a tool that ran anyway.
    void closeCompletedPermission(const QString &toolUseId);

    // A copy of the held requests, taken under the permissions lock.
    QList<PendingPermission> pendingPermissions() const;

signals:
    // Emitted on the server's thread once the socket listens (or fails to).
    void startFinished(bool listening);

private:
    friend class HookSocketWorker;
    void scheduleSweep();

    platform::Clock &m_clock;
    std::atomic_bool m_listening{false};
    mutable QMutex m_stateLock; // guards m_lastStartError
    QString m_lastStartError;

    mutable QMutex m_permissionsLock; // guards m_pendingPermissions
    QHash<QString, PendingPermission> m_pendingPermissions;

    struct ThreadStopper
    {
        void operator()(QThread *thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    HookSocketWorker *m_worker = nullptr; // lives on m_thread
    platform::ScheduledTask m_sweepTask;
};

} // namespace halcyra::hooks
