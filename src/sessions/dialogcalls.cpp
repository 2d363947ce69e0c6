#include "sessions/dialogcalls.h"

#include <QSet>

namespace halcyra::sessions {

CallsShown callsShowing(const model::SessionState &session, const terminal::TerminalDialog &dialog)
{
    QSet<QString> seen;
    CallsShown calls;
    const auto count = [&](const QString &id, const QString &name, const model::StringMap &input,
                           model::ToolStatus status) {
        if ((status != model::ToolStatus::running && status != model::ToolStatus::waitingForApproval) ||
            id.isEmpty() || seen.contains(id))
            return;
        seen.insert(id);
        ++calls.open;
        const QString shows = name == u"Bash" ? input.value(QStringLiteral("command"))
                              : name == u"Agent" || name == u"Task"
                                  ? name + u'(' + input.value(QStringLiteral("description")) + u')'
                                  : QString();
        if (!shows.isEmpty() && dialog.showsCommand(shows))
            ++calls.shown;
    };
    for (const model::ChatHistoryItem &item : session.chatItems) {
        const model::ToolCallItem *call = item.toolCall();
        if (!call)
            continue;
        if (!call->result)
            count(item.id, call->name, call->input, call->status);
        for (const model::SubagentToolCall &inner : call->subagentTools)
            count(inner.id, inner.name, inner.input, inner.status);
    }
    for (const model::TaskContext &task : session.subagentState.activeTasks)
        for (const model::SubagentToolCall &inner : task.subagentTools)
            count(inner.id, inner.name, inner.input, inner.status);
    return calls;
}

} // namespace halcyra::sessions
