#pragma once

#include "hooks/heldrequests.h"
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
#include <utility>

class QThread;

namespace halcyra::hooks {

class HookActivityTracker;
class HookSocketWorker;

// What became of one answer handed to sendPermissionResponse().
enum class ReplyOutcome {
    Written, // the reply was written whole and the connection closed
    NotHeld, // no request of that session and id was held (answered, closed or never held): nothing was sent
    Failed,  // encoding or writing failed; the permission-failure handler was told as well
};

// Follows a message as it arrives and tells when the bytes so far form one
// whole JSON object or array (nothing but white space after it). Only the
// structure is followed; whether the value decodes is the decoder's question.
class JsonValueEnd
{
public:
    void feed(const char *data, qsizetype size);
    bool isComplete() const { return m_closed && !m_invalid; }

private:
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_closed = false;
    bool m_invalid = false;
};

// The receiving end of the hook bridge. Listens on the hook socket (see
// socketPath()) on its own thread and serves many connections at once, each
// within a byte and a time cap: reads one JSON hook message per connection,
// records activity, hands every decoded event to the event handler in arrival
// order, and holds permission requests open until they are answered, their
// client hangs up (noticed at once), the Claude Code process that asked exits
// (watched through a pidfd, noticed at once), they expire (300 s, swept every
// 60 s on the server's thread), or they become moot (session stopped, tool
// ran). A request of a session no one attends (a print-mode run) is never
// held: Claude Code settles it itself at once. The held requests are a
// HeldRequests table, which every way out goes through.
//
// Handlers run on the server's thread with no lock held. They must only hand
// their report on (queue it), never wait.
class HookSocketServer : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const model::HookEvent &)>;
    using PermissionFailureHandler =
        std::function<void(const QString &sessionId, const QString &toolUseId, PermissionEndReason reason)>;
    using ReplyDone = std::function<void(ReplyOutcome)>;

    static constexpr std::chrono::seconds sweepInterval{60};
    static constexpr std::chrono::seconds maxPermissionAge{300};
    // A connection's message ends at end of file, at a quiet gap after data
    // that forms one whole JSON object or array, or at the cap; more than
    // maxMessageBytes is refused. A connection that sends nothing is closed
    // after silentCapMs.
    static constexpr int quietGapMs = 50;
    static constexpr int silentCapMs = 500;
    static constexpr int connectionCapMs = 5000;
    static constexpr qsizetype maxMessageBytes = model::HookEvent::maxMessageBytes;
    // Connections read at the same time; further ones wait in the backlog.
    // While they wait, a connection that has not formed a message within
    // slotYieldMs gives its slot up (it ends as at its cap).
    static constexpr int maxConcurrentReads = 64;
    static constexpr int slotYieldMs = 500;
    static constexpr int listenBacklog = 512;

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

    // Answers and closes the held request of a session's tool-use id. "allow" or "deny";
    // a reason goes with a denial, a rule with an always-allow. `done` runs once
    // on the server's thread with no lock held (see ReplyOutcome); it must only
    // queue work. An answer that cannot be delivered whole is also reported to
    // the permission-failure handler.
    void sendPermissionResponse(const QString &sessionId, const QString &toolUseId, const QString &decision,
                                const std::optional<QString> &reason = std::nullopt,
                                const std::optional<model::PermissionRule> &rule = std::nullopt,
                                ReplyDone done = {});
    // The same with the whole reply (permission updates, a new tool input).
    void sendPermissionResponse(const QString &sessionId, const QString &toolUseId,
                                const model::HookResponse &response, ReplyDone done = {});
    // Closes, without an answer, every held request of a stopped session.
    void cleanUpSessionPermissions(const QString &sessionId);
    // Closes, without an answer, the held request of a session's tool that ran anyway.
    void closeCompletedPermission(const QString &sessionId, const QString &toolUseId);
    // Closes every held request without an answer, at once (the hooks were
    // switched off): each hook script returns and Claude Code asks in its
    // own dialog. May be called from any thread.
    void releaseHeldRequests();

    // A copy of the held requests.
    QList<PendingPermission> pendingPermissions() const;

signals:
    // Emitted on the server's thread once the socket listens (or fails to).
    void startFinished(bool listening);
    // The set of held requests changed (emitted on the server's thread).
    void heldPermissionsChanged();

private:
    friend class HookSocketWorker;
    void scheduleSweep();

    platform::Clock &m_clock;
    std::atomic_bool m_listening{false};
    mutable QMutex m_stateLock; // guards m_lastStartError
    QString m_lastStartError;

    using PermissionKey = HeldRequests::Key;

    struct ThreadStopper
    {
        void operator()(QThread *thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    HookSocketWorker *m_worker = nullptr; // lives on m_thread
    platform::ScheduledTask m_sweepTask;  // set where the sweep runs, cancelled on the server's thread
};

} // namespace halcyra::hooks
