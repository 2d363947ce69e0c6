#include "model/sessionevent.h"

namespace halcyra::model {

ToolCompletionResult ToolCompletionResult::from(const std::optional<TranscriptToolResult> &toolResult,
                                                const std::optional<ToolResultData> &structuredResult)
{
    ToolCompletionResult completion;
    completion.structuredResult = structuredResult;
    if (!toolResult)
        return completion;
    if (toolResult->isInterrupted) {
        completion.status = ToolStatus::interrupted;
        return completion;
    }
    completion.status = toolResult->isError ? ToolStatus::error : ToolStatus::success;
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

QString s8(const QString &sessionId)
{
    return sessionId.left(8);
}

QString t12(const QString &id)
{
    return id.left(12);
}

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
        return QStringLiteral("sessionDiscovered(session: ") + s8(e.sessionId) + QStringLiteral(", pid: ") +
               (e.pid ? QString::number(*e.pid) : QStringLiteral("nil")) + u')';
    }
    QString operator()(const events::LoadHistory &e) const
    {
        return sessionOnly(u"loadHistory", e.sessionId);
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

SessionPhase determinePhase(const HookEvent &event, const QDateTime &now)
{
    if (event.event == u"PreCompact")
        return SessionPhase::compacting();
    // A session no one attends (`claude -p`) takes no input: between turns it
    // is idle, and a permission request it settles itself at once (no hook
    // holds it), so it goes on working.
    if (event.isUnattended()) {
        if (event.status == u"waiting_for_input")
            return SessionPhase::idle();
        if (event.status == u"waiting_for_approval")
            return SessionPhase::processing();
    }
    if (event.event == u"PermissionRequest" && event.status == u"waiting_for_approval" && event.tool) {
        return SessionPhase::waitingForApproval(
            PermissionContext{event.toolUseId.value_or(QString()), *event.tool, event.toolInput, now,
                              event.permissionSuggestions, event.agentType});
    }
    if (event.event == u"Notification" && event.notificationType == u"idle_prompt")
        return SessionPhase::idle();
    // Claude Code asks in its own terminal dialog (a request the app does not
    // hold: its hook failed, or the app restarted meanwhile); a request the
    // app holds, or one the start-up restore found at that dialog, keeps its
    // own phase in the store.
    if (event.event == u"Notification" && event.notificationType == u"permission_prompt")
        return SessionPhase::waitingForInput();
    const QString &status = event.status;
    if (status == u"waiting_for_input")
        return SessionPhase::waitingForInput();
    if (status == u"running_tool" || status == u"processing" || status == u"starting")
        return SessionPhase::processing();
    if (status == u"compacting")
        return SessionPhase::compacting();
    if (status == u"ended")
        return SessionPhase::ended();
    return SessionPhase::idle();
}

bool shouldSyncTranscript(const HookEvent &event)
{
    const QString &name = event.event;
    return name == u"UserPromptSubmit" || name == u"PreToolUse" || name == u"PostToolUse" ||
           name == u"Stop" || name == u"PermissionRequest" || name == u"SessionStart";
}

} // namespace halcyra::model
