#include "sessionstore.h"

#include "platform/logging.h"
#include "sessions/sessionstore_record.h"
#include "transcripts/claudereaders.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>

#include <algorithm>

namespace halcyra::sessions {

using model::SessionPhase;
using model::ToolCallItem;
using model::ToolStatus;
using transcripts::dialogRequest;
using transcripts::planText;
using transcripts::recordShowsDialog;

namespace {

bool isFinal(ToolStatus status)
{
    return status == ToolStatus::success || status == ToolStatus::error || status == ToolStatus::interrupted;
}

bool isWaitingFor(const SessionPhase &phase, const QString &toolUseId)
{
    const auto *context = phase.permissionContext();
    return context && context->toolUseId == toolUseId;
}

// What the pane showed of Claude Code's dialog, kept with the request it asks.
void takeDialogRead(model::PermissionContext &request, const model::events::TerminalDialogRead &read)
{
    request.dialogQuestion = read.question;
    request.dialogOptions = read.options;
    request.dialogPointer = read.pointer;
    request.dialogToolLine = read.toolLine;
    request.dialogDescription = read.description;
    request.dialogCommand = read.command;
    request.dialogTextFields = read.textFields;
}

} // namespace

void SessionStore::updateToolStatus(Record &record, const QString &toolUseId, ToolStatus status)
{
    const qsizetype position = record.findToolCall(toolUseId, [](const ToolCallItem &) { return true; });
    if (position < 0) {
        qCWarning(lcSession).noquote()
            << "Tool" << idPrefix(toolUseId, 16)
            << "not found in chatItems (count:" << record.state.chatItems.size() << ")";
        return;
    }
    record.toolCallAt(position).status = status;
}

void SessionStore::holdPermission(model::SessionState &session, const model::PermissionContext &context)
{
    auto &held = session.heldPermissions;
    // A repeated request for the same tool replaces the earlier connection.
    held.removeIf([&](const model::PermissionContext &c) { return c.toolUseId == context.toolUseId; });
    const auto at =
        std::upper_bound(held.begin(), held.end(), context,
                         [](const model::PermissionContext &a, const model::PermissionContext &b) {
                             return a.receivedAt < b.receivedAt;
                         });
    held.insert(at, context);
}

bool SessionStore::releasePermission(model::SessionState &session, const QString &toolUseId)
{
    return session.heldPermissions.removeIf(
               [&](const model::PermissionContext &c) { return c.toolUseId == toolUseId; }) > 0;
}

void SessionStore::settleHeldPhase(model::SessionState &session)
{
    SessionPhase &phase = session.phase;
    if (session.heldPermissions.isEmpty() || phase.kind() == SessionPhase::Kind::ended)
        return;
    if (const auto *context = phase.permissionContext()) {
        const bool named =
            std::any_of(session.heldPermissions.cbegin(), session.heldPermissions.cend(),
                        [&](const model::PermissionContext &c) { return c.toolUseId == context->toolUseId; });
        if (named)
            return;
    }
    phase = SessionPhase::waitingForApproval(session.heldPermissions.first());
}

void SessionStore::fillInPlan(const model::SessionState &session, model::PermissionContext &request)
{
    if (request.toolName != u"ExitPlanMode")
        return;
    const std::optional<QString> given =
        request.toolInput ? request.toolInput->value(QStringLiteral("plan")).toString() : std::nullopt;
    if (given && !given->trimmed().isEmpty())
        return;
    const auto plan = planText(transcripts::sessionTranscriptPath(session.cwd, session.sessionId),
                               request.toolUseId, QDir::homePath());
    if (!plan)
        return;
    model::AnyCodableMap input = request.toolInput.value_or(model::AnyCodableMap{});
    input.insert(QStringLiteral("plan"), model::AnyCodable(*plan));
    request.toolInput = std::move(input);
}

SessionPhase SessionStore::terminalDialogPhase(const model::SessionState &session,
                                               const model::PermissionContext &asked,
                                               const QStringList &answered) const
{
    if (!session.heldPermissions.isEmpty())
        return session.phase;
    const model::PermissionContext *shown = session.phase.permissionContext();
    if (shown && shown->inTerminalDialog && (asked.toolName.isEmpty() || asked.toolUseId == shown->toolUseId))
        return session.phase;
    model::PermissionContext request = asked;
    bool answeredOpen = false; // a call answered from the panel or the terminal is still open
    if (request.toolName.isEmpty() || request.toolUseId.isEmpty()) {
        const model::PermissionContext read =
            dialogRequest(transcripts::sessionTranscriptPath(session.cwd, session.sessionId),
                          asked.receivedAt, QSet<QString>(answered.cbegin(), answered.cend()), &answeredOpen);
        if (!read.toolName.isEmpty() && (request.toolName.isEmpty() || read.toolName == request.toolName)) {
            request.toolUseId = read.toolUseId;
            request.toolName = read.toolName;
            if (!request.toolInput || request.toolInput->isEmpty())
                request.toolInput = read.toolInput;
            // An agent's call: its agent names it, and keeps its record.
            request.agentId = read.agentId;
            if (!request.agentType)
                request.agentType = read.agentType;
        }
    }
    // Nothing left open to ask about but calls already answered: the
    // reminder of one of them, sent late (its dialog may still show until
    // Claude Code redraws, and its record say so).
    if (request.toolName.isEmpty() && answeredOpen) {
        qCInfo(lcSession).noquote() << "Claude Code's notice that it asks for"
                                    << platform::shortSessionId(session.sessionId)
                                    << "names only calls already answered; nothing changes";
        return session.phase;
    }
    // Nothing left open to ask about: a late reminder of a dialog already
    // answered (it may come after the turn's Stop) unless Claude Code's
    // record of its process shows a dialog open. Without a record to ask,
    // the dialog may be there.
    if (request.toolName.isEmpty() && session.pid &&
        !recordShowsDialog(QDir::homePath(), *session.pid, session.sessionId).value_or(true)) {
        qCInfo(lcSession).noquote() << "Claude Code's notice that it asks for"
                                    << platform::shortSessionId(session.sessionId)
                                    << "names no call left open, and it shows no dialog; nothing changes";
        return session.phase;
    }
    fillInPlan(session, request);
    qCInfo(lcSession).noquote() << "Claude Code asks in its own dialog for"
                                << platform::shortSessionId(session.sessionId) << "tool:"
                                << (request.toolName.isEmpty() ? QStringLiteral("?") : request.toolName);
    return SessionPhase::waitingForApproval(request);
}

void SessionStore::handlePermissionAnswer(const QString &sessionId, const QString &toolUseId, Answer answer)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;
    SessionPhase &phase = record.state.phase;

    // A call whose result was read (an interrupt, a "No" in Claude Code's
    // own dialog) keeps it: the hang-up of its hook often comes after.
    const qsizetype first = record.find(toolUseId);
    const ToolCallItem *call = first >= 0 ? record.state.chatItems.at(first).toolCall() : nullptr;
    if (!call || !isFinal(call->status))
        updateToolStatus(record, toolUseId,
                         answer == Answer::approved ? ToolStatus::running : ToolStatus::error);
    releasePermission(record.state, toolUseId);
    // Claude Code has the answer: its dialog for the call, still on the
    // pane until it redraws, or a reminder of it, asks nothing more.
    if (answer != Answer::socketFailed)
        record.noteAnswered(toolUseId);

    if (!record.state.heldPermissions.isEmpty()) {
        if (phase.kind() != SessionPhase::Kind::ended) {
            phase = SessionPhase::waitingForApproval(record.state.heldPermissions.first());
            const char *message = answer == Answer::approved ? "Switched to next pending tool:"
                                  : answer == Answer::denied
                                      ? "Switched to next pending tool after denial:"
                                      : "Switched to next pending tool after socket failure:";
            qCDebug(lcSession).noquote()
                << message << idPrefix(record.state.heldPermissions.first().toolUseId, 12);
        }
        return;
    }
    if (phase.kind() != SessionPhase::Kind::waitingForApproval)
        return;
    if (answer == Answer::socketFailed) {
        phase = SessionPhase::idle();
    } else if (phase.canTransition(SessionPhase::processing())) {
        phase = SessionPhase::processing();
    }
}

void SessionStore::handleTerminalDialogRead(const model::events::TerminalDialogRead &read)
{
    const auto it = m_sessions.constFind(read.sessionId);
    if (it == m_sessions.cend())
        return;
    if (read.replaced) {
        handleDialogReplaced(**it, read);
        return;
    }
    SessionPhase &phase = (*it)->state.phase;
    const model::PermissionContext *shown = phase.permissionContext();
    // A plan's dialog is read held or not: its approval is picked there.
    if (!shown || !(shown->inTerminalDialog || shown->toolName == u"ExitPlanMode") ||
        shown->toolUseId != read.toolUseId)
        return;
    model::PermissionContext request = *shown;
    takeDialogRead(request, read);
    request.dialogHidden = read.hidden;
    request.paneUnread = read.unread;
    // A held plan keeps what was read should its phase be set anew from
    // the held requests.
    for (model::PermissionContext &held : (*it)->state.heldPermissions) {
        if (held.toolUseId == request.toolUseId)
            held = request;
    }
    phase = SessionPhase::waitingForApproval(request);
}

void SessionStore::handleDialogReplaced(Record &record, const model::events::TerminalDialogRead &read)
{
    model::SessionState &session = record.state;
    SessionPhase &phase = session.phase;
    const model::PermissionContext *shown = phase.permissionContext();
    // Or read in the place of a dialog that went (answered in the pane, the
    // prompt shown between): the session asks nothing meanwhile.
    const bool afterGone =
        !shown && phase.kind() != SessionPhase::Kind::ended && record.answeredCalls.contains(read.toolUseId);
    if ((!afterGone && (!shown || !shown->inTerminalDialog || shown->toolUseId != read.toolUseId)) ||
        !session.heldPermissions.isEmpty())
        return;
    // Claude Code asks the calls it left open one after another: the dialog
    // in this one's place asks the first left that no answer settled (this
    // request's own is passed over, its dialog having gone). Where it shows
    // a command, only the call it shows, found among those left.
    constexpr int MostLooked = 8;
    QSet<QString> passOver(record.answeredCalls.cbegin(), record.answeredCalls.cend());
    passOver.insert(read.toolUseId);
    model::PermissionContext next;
    if (read.command.isEmpty() || (!read.askedCall.isEmpty() && !passOver.contains(read.askedCall))) {
        const QString transcript = transcripts::sessionTranscriptPath(session.cwd, session.sessionId);
        const QDateTime now = m_services.clock.now();
        for (int looked = 0; looked < MostLooked; ++looked) {
            next = dialogRequest(transcript, now, passOver);
            if (next.toolUseId.isEmpty() || read.askedCall.isEmpty() || next.toolUseId == read.askedCall)
                break;
            passOver.insert(next.toolUseId);
        }
        if (next.toolName.isEmpty() || (!read.askedCall.isEmpty() && next.toolUseId != read.askedCall))
            next = {};
    }
    if (next.toolUseId.isEmpty()) {
        // No other call asks: what stands there only hides this request's dialog.
        if (shown && !shown->dialogHidden) {
            model::PermissionContext request = *shown;
            request.dialogHidden = true;
            phase = SessionPhase::waitingForApproval(request);
        }
        return;
    }
    fillInPlan(session, next);
    takeDialogRead(next, read);
    qCInfo(lcSession).noquote() << "Claude Code's dialog in the pane of"
                                << platform::shortSessionId(session.sessionId)
                                << "asks about its next call, tool:" << next.toolName;
    phase = SessionPhase::waitingForApproval(next);
}

void SessionStore::handleTerminalDialogGone(const QString &sessionId, const QString &toolUseId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    model::SessionState &session = (*it)->state;
    const model::PermissionContext *shown = session.phase.permissionContext();
    if (!shown || !shown->inTerminalDialog || shown->toolUseId != toolUseId ||
        !session.heldPermissions.isEmpty())
        return;
    qCInfo(lcSession).noquote() << "Claude Code's dialog left the pane of"
                                << platform::shortSessionId(sessionId) << "; its request was answered there";
    (*it)->endedRequest = toolUseId;
    (*it)->noteAnswered(toolUseId);
    if (session.phase.canTransition(SessionPhase::processing()))
        session.phase = SessionPhase::processing();
}

void SessionStore::handleDialogPickSettled(const model::events::DialogPickSettled &settled)
{
    const auto it = m_sessions.constFind(settled.sessionId);
    if (it == m_sessions.cend() || settled.toolUseId.isEmpty())
        return;
    Record &record = **it;
    SessionPhase &phase = record.state.phase;
    if (!isWaitingFor(phase, settled.toolUseId) && record.endedRequest != settled.toolUseId)
        return; // the session has moved on since
    record.endedRequest = settled.toolUseId;
    record.noteAnswered(settled.toolUseId);
    record.settledPick = Record::SettledPick{settled.toolUseId, settled.refused};
    const SessionPhase next = settled.refused ? SessionPhase::waitingForInput() : SessionPhase::processing();
    qCInfo(lcSession).noquote() << "Claude Code's record of" << platform::shortSessionId(settled.sessionId)
                                << (settled.refused ? "has the call refused: waiting for input"
                                                    : "has the call let through: working");
    if (phase.canTransition(next))
        phase = next;
}

void SessionStore::handlePermissionExpired(const QString &sessionId, const QString &toolUseId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    model::SessionState &session = (*it)->state;
    releasePermission(session, toolUseId);
    SessionPhase &phase = session.phase;
    if (!isWaitingFor(phase, toolUseId))
        return;
    if (!session.heldPermissions.isEmpty()) {
        phase = SessionPhase::waitingForApproval(session.heldPermissions.first());
        return;
    }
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

    // The tool ran: its request cannot be answered any more.
    releasePermission(record.state, toolUseId);
    record.answeredCalls.removeOne(toolUseId);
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
    if (!isWaitingFor(phase, toolUseId))
        return;
    record.endedRequest = toolUseId;
    if (!record.state.heldPermissions.isEmpty()) {
        phase = SessionPhase::waitingForApproval(record.state.heldPermissions.first());
        qCDebug(lcSession).noquote() << "Switched to next pending tool after completion:"
                                     << idPrefix(record.state.heldPermissions.first().toolUseId, 12);
    } else if (result.status == ToolStatus::interrupted) {
        // Refused or interrupted where it was asked (Claude Code's own
        // dialog): the turn ended there, as an interrupt ends it.
        phase = SessionPhase::idle();
    } else if (phase.canTransition(SessionPhase::processing())) {
        phase = SessionPhase::processing();
    }
}

} // namespace halcyra::sessions
