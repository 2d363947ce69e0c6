#pragma once

#include "model/hookevent.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace halcyra::hooks {

// A permission request whose connection the socket server holds open until
// the user answers, the request expires or it is closed as moot.
struct PendingPermission
{
    QString sessionId;
    QString toolUseId;      // the event's own id, or the one paired from a PreToolUse
    int clientSocket = -1;  // open, unanswered connection to the hook script
    model::HookEvent event; // as handed to the event handler, toolUseId filled in
    QDateTime receivedAt;
    int processFd = -1; // a pidfd of the asking Claude Code process, when one could be opened
};

// Oldest first; equal times keep their order.
void sortPendingPermissionsByReceivedAt(QList<PendingPermission> &permissions);

// Why a held request ended without an answer reaching its client.
enum class PermissionEndReason {
    WriteFailed, // the answer could not be encoded or written
    HungUp,      // the client went away (hook script killed, Claude Code answered itself)
    Expired,     // held longer than maxPermissionAge
    Displaced,   // the same session sent the same request again on a new connection
    ProcessGone, // the Claude Code process that asked has exited
    Released,    // the hooks were switched off: Claude Code asks in its own dialog
};

// Every way a request leaves the held table.
enum class HeldExit {
    Answered,       // its answer was written whole
    AnswerFailed,   // its answer could not be encoded or written whole
    HungUp,         // its client went away
    ProcessGone,    // the Claude Code process that asked has exited
    Expired,        // swept, held longer than the server keeps a request
    SessionStopped, // its session stopped: moot
    ToolRan,        // its tool ran anyway: moot
    Displaced,      // its session asked again under the same id on a new connection
    Released,       // the hooks were switched off
    ServerStopped,  // the server stopped listening
};

// What the permission-failure handler hears of a request that left this way:
// nothing when it was answered, became moot, or the server stopped.
std::optional<PermissionEndReason> reportedReason(HeldExit exit);

// The permission requests held open, each known by its session and tool-use
// id together (Claude Code's ids are its own; another session may send the
// same one). Every request leaves through one way out, with why as a value:
// it is out of the table, its connection and its process watch are closed,
// the log says so, and then `Left` is told, with no lock held.
//
// Copies are read from any thread; requests come and go on one thread.
class HeldRequests
{
public:
    using Key = std::pair<QString, QString>; // session id, tool-use id
    // Requests that left, and why; runs once for each way out taken.
    using Left = std::function<void(const QList<PendingPermission> &gone, HeldExit why)>;

    // `clock` dates the log's ages; it must outlive the table.
    HeldRequests(platform::Clock &clock, Left left);
    ~HeldRequests();
    HeldRequests(const HeldRequests &) = delete;
    HeldRequests &operator=(const HeldRequests &) = delete;

    // Holds `request`. One of its key held already leaves as Displaced once
    // the new one is in.
    void hold(const PendingPermission &request);
    // Answers the request of `key`: `write` is handed it with its connection
    // still open and says whether the answer went out whole; the request then
    // leaves as Answered or AnswerFailed, which is returned. Nothing when no
    // request of `key` is held (`write` is not run).
    std::optional<HeldExit> answer(const Key &key,
                                   const std::function<bool(const PendingPermission &)> &write);
    // The request of `key`, if one is held, leaves as `why`.
    void end(const Key &key, HeldExit why);
    // Every held request that `which` picks leaves as `why`.
    void endWhere(const std::function<bool(const PendingPermission &)> &which, HeldExit why);
    // Every held request leaves as `why`.
    void endAll(HeldExit why);

    QList<PendingPermission> all() const;

private:
    // The one way out.
    void leave(const QList<PendingPermission> &gone, HeldExit why);

    platform::Clock &m_clock;
    Left m_left;
    mutable QMutex m_lock; // guards m_held
    QHash<Key, PendingPermission> m_held;
};

} // namespace halcyra::hooks
