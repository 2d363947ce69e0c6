/*
 * Records how tool calls end in a session's chat and moves the session's phase when a permission
 * is answered, a permission expires, or a tool completes. Each handler looks the session up by id
 * and returns quietly if it is not known. An answer or completion first sets the call's status. If
 * another call is still waitingForApproval, the wait passes to it. Otherwise the session leaves
 * waitingForApproval for processing, or for idle after a socket failure.
 */
#include "sessionstore.h"

#include "platform/logging.h"
#include "sessions/storerecord.h"

namespace halcyra::sessions {

using model::SessionPhase;
using model::ToolCallItem;
using model::ToolStatus;

namespace {

// A call in any of these three statuses is settled, so handleToolCompleted ignores any later
// completion reported for it.
bool isFinal(ToolStatus status)
{
    return status == ToolStatus::success || status == ToolStatus::error || status == ToolStatus::interrupted;
}

// True only when the phase carries a permission context for exactly this call; a phase with no
// context yields false.
bool isWaitingFor(const SessionPhase &phase, const QString &toolUseId)
{
    const auto *context = phase.permissionContext();
    return context && context->toolUseId == toolUseId;
}

} // namespace

void SessionStore::updateToolStatus(Record &record, const QString &toolUseId, ToolStatus status)
{
    // The predicate accepts any tool call, so the first call found under this id is updated
    // whatever its status; an unknown id is only logged.
    const qsizetype position = record.findToolCall(toolUseId, [](const ToolCallItem &) { return true; });
    if (position < 0) {
        qCWarning(lcSession).noquote() << "Tool" << idPrefix(toolUseId, 16) << "not found in chatItems (count:"
                                       << record.state.chatItems.size() << ")";
        return;
    }
    record.toolCallAt(position).status = status;
}

// Returns the first call in chat order still waitingForApproval, skipping `excluding` so the call
// just handled is not picked again.
std::optional<SessionStore::PendingTool> SessionStore::nextPendingTool(const Record &record,
                                                                       const QString &excluding) const
{
    // Only answers walk the chat; hook events never do.
    for (const model::ChatHistoryItem &item : record.state.chatItems) {
        const ToolCallItem *call = item.toolCall();
        if (call && call->status == ToolStatus::waitingForApproval && item.id != excluding)
            return PendingTool{item.id, call->name, item.timestamp};
    }
    return std::nullopt;
}

namespace {

// The chat item supplies only id, name and timestamp, so the waiting phase is built with no tool
// input.
SessionPhase waitingPhaseFor(const QString &id, const QString &name, const QDateTime &timestamp)
{
    return SessionPhase::waitingForApproval(model::PermissionContext{id, name, std::nullopt, timestamp});
}

} // namespace

void SessionStore::handlePermissionAnswer(const QString &sessionId, const QString &toolUseId, Answer answer)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;
    SessionPhase &phase = record.state.phase;

    // Approval marks the call running; denial and socket failure both mark it error.
    updateToolStatus(record, toolUseId, answer == Answer::approved ? ToolStatus::running : ToolStatus::error);

    // Another waiting call takes over; the method returns here even when canTransition refuses the
    // switch, leaving the phase as it was.
    if (const auto next = nextPendingTool(record, toolUseId)) {
        const SessionPhase waiting = waitingPhaseFor(next->id, next->name, next->timestamp);
        if (phase.canTransition(waiting)) {
            phase = waiting;
            const char *message = answer == Answer::approved ? "Switched to next pending tool:"
                                  : answer == Answer::denied ? "Switched to next pending tool after denial:"
                                                             : "Switched to next pending tool after socket failure:";
            qCDebug(lcSession).noquote() << message << idPrefix(next->id, 12);
        }
        return;
    }
    // With no call left waiting, only a session still waiting for approval moves on: to idle after
    // a socket failure, otherwise to processing if allowed.
    if (phase.kind() != SessionPhase::Kind::waitingForApproval)
        return;
    if (answer == Answer::socketFailed) {
        phase = SessionPhase::idle();
    } else if (phase.canTransition(SessionPhase::processing())) {
        phase = SessionPhase::processing();
    }
}

void SessionStore::handlePermissionExpired(const QString &sessionId, const QString &toolUseId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    SessionPhase &phase = (*it)->state.phase;
    // Expiry of a request the phase is no longer waiting on changes nothing.
    if (!isWaitingFor(phase, toolUseId))
        return;
    // Set directly, without canTransition, on the assumption that the terminal approved the call.
    phase = SessionPhase::processing();
    qCInfo(lcSession).noquote() << "Permission expired for" << platform::shortSessionId(sessionId)
                                << "tool:" << idPrefix(toolUseId, 12) << "— assuming terminal approval";
}

void SessionStore::handleToolCompleted(const QString &sessionId, const QString &toolUseId,
                                       const model::ToolCompletionResult &result)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;

    // If the first item with this id is a call already settled, a late or repeated completion is
    // dropped before anything changes.
    const qsizetype first = record.find(toolUseId);
    if (first >= 0) {
        const ToolCallItem *call = record.state.chatItems.at(first).toolCall();
        if (call && isFinal(call->status))
            return; // already settled: nothing changes, the phase included
    }
    const qsizetype position = record.findToolCall(toolUseId, [](const ToolCallItem &) { return true; });
    if (position >= 0) {
        ToolCallItem &call = record.toolCallAt(position);
        call.status = result.status;
        call.result = result.result;
        call.structuredResult = result.structuredResult;
        qCDebug(lcSession).noquote() << "Tool" << idPrefix(toolUseId, 12)
                                     << "completed with status:" << model::description(result.status);
    }

    SessionPhase &phase = record.state.phase;
    // Only completing the very call the session waits on moves the phase; here the switch to the
    // next pending call skips canTransition.
    if (!isWaitingFor(phase, toolUseId))
        return;
    if (const auto next = nextPendingTool(record, toolUseId)) {
        phase = waitingPhaseFor(next->id, next->name, next->timestamp);
        qCDebug(lcSession).noquote() << "Switched to next pending tool after completion:" << idPrefix(next->id, 12);
    } else if (phase.canTransition(SessionPhase::processing())) {
        phase = SessionPhase::processing();
    }
}

} // namespace halcyra::sessions
