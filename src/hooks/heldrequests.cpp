/*
 * Keeps the table of permission requests whose hook connections stay open for an answer, keyed by
 * session id and tool-use id together. hold's displacement, answer, end, endWhere and endAll first
 * take requests out of the table under m_lock. They then hand them to leave() with the lock
 * released, which logs the exit, closes the client socket and pidfd, and tells the Left callback.
 * Because removal comes first, a request can be taken out by only one of them, so it is closed and
 * reported once. The free functions sort requests by arrival and map an exit to what the
 * permission-failure handler hears.
 */
#include "hooks/heldrequests.h"

#include "hooks/hookslog.h"

#include <QMutexLocker>

#include <algorithm>
#include <unistd.h>

namespace halcyra::hooks {

using platform::shortSessionId;
using platform::shortToolId;

void sortPendingPermissionsByReceivedAt(QList<PendingPermission> &permissions)
{
    std::stable_sort(
        permissions.begin(), permissions.end(),
        [](const PendingPermission &a, const PendingPermission &b) { return a.receivedAt < b.receivedAt; });
}

std::optional<PermissionEndReason> reportedReason(HeldExit exit)
{
    // Answered, moot and server-stopped exits map to nothing. AnswerFailed is reported as
    // WriteFailed, and the others keep their names.
    switch (exit) {
    case HeldExit::AnswerFailed:
        return PermissionEndReason::WriteFailed;
    case HeldExit::HungUp:
        return PermissionEndReason::HungUp;
    case HeldExit::ProcessGone:
        return PermissionEndReason::ProcessGone;
    case HeldExit::Expired:
        return PermissionEndReason::Expired;
    case HeldExit::Displaced:
        return PermissionEndReason::Displaced;
    case HeldExit::Released:
        return PermissionEndReason::Released;
    case HeldExit::Answered:
    case HeldExit::SessionStopped:
    case HeldExit::ToolRan:
    case HeldExit::ServerStopped:
        return std::nullopt;
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

namespace {

// Ends a held request's connection and its process watch.
void closeEnds(const PendingPermission &request)
{
    // A descriptor below zero was never opened and is skipped.
    if (request.processFd >= 0)
        ::close(request.processFd);
    if (request.clientSocket >= 0)
        ::close(request.clientSocket);
}

// What the log says of a request that left this way; empty where the one who
// ended it has said it already (an answer, written or not).
QString exitText(HeldExit why, const PendingPermission &request)
{
    switch (why) {
    case HeldExit::HungUp:
        return QStringLiteral("its hook client hung up");
    case HeldExit::ProcessGone:
        // A request without a pid prints 0.
        return QStringLiteral("its Claude Code process %1 exited").arg(request.event.pid.value_or(0));
    case HeldExit::Expired:
        return QStringLiteral("stale, reaped");
    case HeldExit::SessionStopped:
        return QStringLiteral("its session stopped");
    case HeldExit::ToolRan:
        return QStringLiteral("its tool completed externally");
    case HeldExit::Displaced:
        return QStringLiteral("asked again on a new connection; the earlier one is closed");
    case HeldExit::Released:
        return QStringLiteral("hooks switched off; left to Claude Code's own dialog");
    case HeldExit::ServerStopped:
        return QStringLiteral("the server stopped");
    case HeldExit::Answered:
    case HeldExit::AnswerFailed:
        break;
    }
    return {};
}

} // namespace

HeldRequests::HeldRequests(platform::Clock &clock, Left left) : m_clock(clock), m_left(std::move(left)) {}

HeldRequests::~HeldRequests()
{
    // No one is told any more: the owner is going.
    QMutexLocker locker(&m_lock);
    // Goes round leave(): no log line is written and nothing is reported.
    for (const PendingPermission &request : std::as_const(m_held))
        closeEnds(request);
}

void HeldRequests::hold(const PendingPermission &request)
{
    std::optional<PendingPermission> displaced;
    {
        QMutexLocker locker(&m_lock);
        const Key key{request.sessionId, request.toolUseId};
        // The earlier request is copied before insert overwrites it. Its ends are closed only
        // after the lock is dropped, once the new request is already in the table.
        if (const auto it = m_held.constFind(key); it != m_held.constEnd())
            displaced = *it;
        m_held.insert(key, request);
    }
    if (displaced)
        leave({*displaced}, HeldExit::Displaced);
}

std::optional<HeldExit> HeldRequests::answer(const Key &key,
                                             const std::function<bool(const PendingPermission &)> &write)
{
    std::optional<PendingPermission> request;
    {
        QMutexLocker locker(&m_lock);
        // Taken out before `write` runs, so a concurrent end() for the same key finds nothing.
        // `write` still gets an open socket because closeEnds runs only later, in leave().
        if (const auto it = m_held.constFind(key); it != m_held.constEnd()) {
            request = *it;
            m_held.erase(it);
        }
    }
    if (!request)
        return std::nullopt;
    // Closed either way. exitText gives nothing for both outcomes, so no line is logged here, yet
    // Left still hears of it.
    const HeldExit why = write(*request) ? HeldExit::Answered : HeldExit::AnswerFailed;
    leave({*request}, why);
    return why;
}

void HeldRequests::end(const Key &key, HeldExit why)
{
    // Compares both fields while walking the whole table; at most one entry matches, since keys
    // are unique.
    endWhere(
        [&key](const PendingPermission &p) { return p.sessionId == key.first && p.toolUseId == key.second; },
        why);
}

void HeldRequests::endWhere(const std::function<bool(const PendingPermission &)> &which, HeldExit why)
{
    QList<PendingPermission> gone;
    {
        QMutexLocker locker(&m_lock);
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (!which(*it)) {
                ++it;
                continue;
            }
            gone.append(*it);
            // erase returns the next iterator, keeping the walk valid while it removes.
            it = m_held.erase(it);
        }
    }
    // Called even when nothing matched; leave() then returns at once and Left is not told.
    leave(gone, why);
}

void HeldRequests::endAll(HeldExit why)
{
    endWhere([](const PendingPermission &) { return true; }, why);
}

QList<PendingPermission> HeldRequests::all() const
{
    QMutexLocker locker(&m_lock);
    // A copy taken under the lock, in hash order; sortPendingPermissionsByReceivedAt gives arrival
    // order.
    return m_held.values();
}

void HeldRequests::leave(const QList<PendingPermission> &gone, HeldExit why)
{
    if (gone.isEmpty())
        return;
    // One timestamp serves the whole batch. For example, a request received at 10:00:00 and ended
    // at 10:00:42 logs 42s.
    const QDateTime now = m_clock.now();
    for (const PendingPermission &request : gone) {
        if (const QString text = exitText(why, request); !text.isEmpty()) {
            const QString line = QStringLiteral("Held permission for %1 tool:%2 ended after %3s: %4")
                                     .arg(shortSessionId(request.sessionId), shortToolId(request.toolUseId))
                                     .arg(request.receivedAt.secsTo(now))
                                     .arg(text);
            // A moot request ends quietly: the session or the tool moved on.
            if (why == HeldExit::SessionStopped || why == HeldExit::ToolRan)
                qCDebug(lcHooks).noquote() << line;
            else
                qCInfo(lcHooks).noquote() << line;
        }
        // Closed whether or not a line was logged, and before Left is told.
        closeEnds(request);
    }
    // Left gets the whole batch once per call, after every end in it is closed.
    if (m_left)
        m_left(gone, why);
}

} // namespace halcyra::hooks
