/*
 * Turns the store's inputs into the values it works with: a finished tool call's outcome from its
 * transcript result, the session an event is about, a short log line per event, the phase a hook
 * event announces, and whether a hook event calls for a transcript re-read. The Describe visitor
 * builds one log line for each event record through std::visit. Its helpers cut session ids to 8
 * characters and tool or task ids to 12. determinePhase tests its rules in a fixed order, and the
 * first one that matches decides, so moving a test changes which phase wins.
 */
#include "model/sessionevent.h"

namespace halcyra::model {

ToolCompletionResult ToolCompletionResult::from(const std::optional<TranscriptToolResult> &toolResult,
                                                const std::optional<ToolResultData> &structuredResult)
{
    // The structured result is copied before any early return. A call with no transcript result
    // therefore keeps it, with the default status success and no text.
    ToolCompletionResult completion;
    completion.structuredResult = structuredResult;
    if (!toolResult)
        return completion;
    // Interrupted is tested before isError, so an interrupted call that also failed reports
    // interrupted and carries no text.
    if (toolResult->isInterrupted) {
        completion.status = ToolStatus::interrupted;
        return completion;
    }
    completion.status = toolResult->isError ? ToolStatus::error : ToolStatus::success;
    // Pointers to the three optionals avoid copying them. The first one present and non-empty
    // wins, in the order stdout, stderr, content: stdout "" and stderr "boom" give "boom". When
    // all are absent or empty, result stays nullopt.
    for (const std::optional<QString> *text :
         {&toolResult->stdout, &toolResult->stderr, &toolResult->content}) {
        if (*text && !(*text)->isEmpty()) {
            completion.result = **text;
            break;
        }
    }
    return completion;
}

namespace {

// left(8) returns the whole id when it is shorter than 8, so short or empty ids print as they are.
QString s8(const QString &sessionId)
{
    return sessionId.left(8);
}

QString t12(const QString &id)
{
    return id.left(12);
}

// Builds "name(session: 1a2b3c4d, label: toolu_01ABCDE)". Kinds that add a field chop the closing
// parenthesis and append their own.
QString sessionAndTool(const char16_t *name, const QString &sessionId, const char16_t *label,
                       const QString &id)
{
    return QString::fromUtf16(name) + QStringLiteral("(session: ") + s8(sessionId) + QStringLiteral(", ") +
           QString::fromUtf16(label) + QStringLiteral(": ") + t12(id) + u')';
}

QString sessionOnly(const char16_t *name, const QString &sessionId)
{
    return QString::fromUtf16(name) + QStringLiteral("(session: ") + s8(sessionId) + u')';
}

// One overload per event record. std::visit needs every alternative covered, so an event kind
// added to SessionEvent without a log line here fails to compile.
struct Describe
{
    QString operator()(const events::HookReceived &e) const
    {
        return QStringLiteral("hookReceived(") + e.event.event + QStringLiteral(", session: ") +
               s8(e.event.sessionId) + u')';
    }
    QString operator()(const events::PermissionApproved &e) const
    {
        return sessionAndTool(u"permissionApproved", e.sessionId, u"tool", e.toolUseId);
    }
    QString operator()(const events::PermissionDenied &e) const
    {
        return sessionAndTool(u"permissionDenied", e.sessionId, u"tool", e.toolUseId);
    }
    QString operator()(const events::PermissionSocketFailed &e) const
    {
        return sessionAndTool(u"permissionSocketFailed", e.sessionId, u"tool", e.toolUseId);
    }
    QString operator()(const events::PermissionExpired &e) const
    {
        return sessionAndTool(u"permissionExpired", e.sessionId, u"tool", e.toolUseId);
    }
    QString operator()(const events::FileUpdated &e) const
    {
        return QStringLiteral("fileUpdated(session: ") + s8(e.payload.sessionId) +
               QStringLiteral(", messages: ") + QString::number(e.payload.messages.size()) + u')';
    }
    QString operator()(const events::ToolCompleted &e) const
    {
        // chopped(1) drops the ')' so the status lands inside the parentheses, e.g.
        // "toolCompleted(session: 1a2b3c4d, tool: toolu_01ABCDE, status: success)".
        return sessionAndTool(u"toolCompleted", e.sessionId, u"tool", e.toolUseId).chopped(1) +
               QStringLiteral(", status: ") + description(e.result.status) + u')';
    }
    QString operator()(const events::InterruptDetected &e) const
    {
        return sessionOnly(u"interruptDetected", e.sessionId);
    }
    QString operator()(const events::SubagentStarted &e) const
    {
        return sessionAndTool(u"subagentStarted", e.sessionId, u"task", e.taskToolId);
    }
    QString operator()(const events::SubagentToolExecuted &e) const
    {
        return QStringLiteral("subagentToolExecuted(session: ") + s8(e.sessionId) +
               QStringLiteral(", tool: ") + e.tool.name + u')';
    }
    QString operator()(const events::SubagentToolCompleted &e) const
    {
        return sessionAndTool(u"subagentToolCompleted", e.sessionId, u"tool", e.toolId).chopped(1) +
               QStringLiteral(", status: ") + description(e.status) + u')';
    }
    QString operator()(const events::SubagentStopped &e) const
    {
        return sessionAndTool(u"subagentStopped", e.sessionId, u"task", e.taskToolId);
    }
    QString operator()(const events::AgentFileUpdated &e) const
    {
        return sessionAndTool(u"agentFileUpdated", e.sessionId, u"task", e.taskToolId).chopped(1) +
               QStringLiteral(", tools: ") + QString::number(e.tools.size()) + u')';
    }
    QString operator()(const events::ClearDetected &e) const
    {
        return sessionOnly(u"clearDetected", e.sessionId);
    }
    QString operator()(const events::SessionEnded &e) const
    {
        return sessionOnly(u"sessionEnded", e.sessionId);
    }
    QString operator()(const events::SessionDiscovered &e) const
    {
        // A session found without a process id prints "pid: nil".
        return QStringLiteral("sessionDiscovered(session: ") + s8(e.sessionId) + QStringLiteral(", pid: ") +
               (e.pid ? QString::number(*e.pid) : QStringLiteral("nil")) + u')';
    }
    QString operator()(const events::LoadHistory &e) const
    {
        return sessionOnly(u"loadHistory", e.sessionId);
    }
    QString operator()(const events::TerminalDialogRead &e) const
    {
        return QStringLiteral("terminalDialogRead(session: ") + s8(e.sessionId) +
               QStringLiteral(", options: ") + QString::number(e.options.size()) +
               (e.replaced ? QStringLiteral(", in the place of another)") : QStringLiteral(")"));
    }
    QString operator()(const events::TerminalDialogGone &e) const
    {
        return sessionOnly(u"terminalDialogGone", e.sessionId);
    }
    QString operator()(const events::DialogPickSettled &e) const
    {
        return QStringLiteral("dialogPickSettled(session: ") + s8(e.sessionId) + QStringLiteral(", tool: ") +
               t12(e.toolUseId) + (e.refused ? QStringLiteral(", refused)") : QStringLiteral(", ran)"));
    }
    QString operator()(const events::HistoryLoaded &e) const
    {
        return QStringLiteral("historyLoaded(session: ") + s8(e.sessionId) + QStringLiteral(", messages: ") +
               QString::number(e.messages.size()) + u')';
    }
};

} // namespace

QString SessionEvent::sessionId() const
{
    // Only HookReceived and FileUpdated nest the id, in the hook event and in the payload. Every
    // other record must have its own sessionId field, or the else branch fails to compile.
    return std::visit(
        [](const auto &e) -> QString {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, events::HookReceived>)
                return e.event.sessionId;
            else if constexpr (std::is_same_v<T, events::FileUpdated>)
                return e.payload.sessionId;
            else
                return e.sessionId;
        },
        value);
}

QString SessionEvent::description() const
{
    return std::visit(Describe{}, value);
}

SessionPhase determinePhase(const HookEvent &event, const QDateTime &now, const SessionPhase &current)
{
    using Name = HookEventKind;
    const QString &status = event.status;
    // The kind is tested before the status, so a PreCompact event whose status says "ended" still
    // gives compacting.
    if (event.kind == Name::preCompact)
        return SessionPhase::compacting();
    if (event.kind == Name::sessionEnd || status == u"ended")
        return SessionPhase::ended();
    // A session no one attends (`claude -p`) takes no input: between turns it
    // is idle, and a permission request it settles itself at once (no hook
    // holds it), so it goes on working.
    if (event.isUnattended()) {
        // An unattended event that neither waits for input nor asks for approval falls through to
        // the general rules below.
        if (status == u"waiting_for_input")
            return SessionPhase::idle();
        if (event.asksApproval())
            return SessionPhase::processing();
    }
    // A request the app holds waits for its card; one it could not pair
    // with its tool call Claude Code asks in its own dialog once the hook
    // gave no answer.
    if (event.asksApproval()) {
        // A missing tool-use id or tool name becomes an empty string, so a request lacking either
        // still yields a waiting phase.
        PermissionContext context{event.toolUseId.value_or(QString()),
                                  event.tool.value_or(QString()),
                                  event.toolInput,
                                  now,
                                  event.permissionSuggestions,
                                  event.agentType};
        context.inTerminalDialog = !event.isHeldRequest();
        return SessionPhase::waitingForApproval(std::move(context));
    }
    // Claude Code waited a minute at its prompt: no one is there.
    if (event.isNotification(u"idle_prompt"))
        return SessionPhase::idle();
    // Claude Code asks in its own dialog (a permission, or auto mode's
    // choice when it cannot check a call). Of a request the app holds it is
    // only the reminder (the store keeps the held request's phase); without
    // one, no hook waits and the call asked is not named here.
    if (event.isPermissionPrompt() || event.isAgentNeedsInput()) {
        // Only the time and the terminal flag are set. The tool-use id and tool name stay empty
        // for the store to fill from the transcript.
        PermissionContext context;
        context.receivedAt = now;
        context.inTerminalDialog = true;
        return SessionPhase::waitingForApproval(std::move(context));
    }
    // A notification of another kind (a login, a version's new ones) tells
    // something; where the session stands it does not change.
    if (event.kind == Name::notification)
        return current;
    // The status rules are reached only by events that are not notifications, since every
    // notification returned above.
    if (status == u"waiting_for_input")
        return SessionPhase::waitingForInput();
    if (status == u"running_tool" || status == u"processing" || status == u"starting")
        return SessionPhase::processing();
    if (status == u"compacting")
        return SessionPhase::compacting();
    // An unknown or empty status gives idle.
    return SessionPhase::idle();
}

bool watchesForInterrupt(const SessionPhase &phase)
{
    // Both idle and ended return false; the other four kinds return true.
    return phase.kind() != SessionPhase::Kind::idle && phase.kind() != SessionPhase::Kind::ended;
}

bool shouldSyncTranscript(const HookEvent &event)
{
    using Name = HookEventKind;
    // Exactly these six kinds trigger a re-read. Notifications, PreCompact, SessionEnd and any
    // other kind return false.
    switch (event.kind) {
    case Name::userPromptSubmit:
    case Name::preToolUse:
    case Name::postToolUse:
    case Name::stop:
    case Name::permissionRequest:
    case Name::sessionStart:
        return true;
    default:
        return false;
    }
}

} // namespace halcyra::model
