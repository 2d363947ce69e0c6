/*
 * Counts the calls of a session still open and tells which of them Claude Code's dialog shows. One
 * walk over the chat items and the active agent tasks picks each running or waiting call once by
 * its id. Each of the two functions folds that walk into its own answer: a count, or the one call
 * shown.
 */
#include "sessions/dialogcalls.h"

#include <QSet>

namespace halcyra::sessions {

namespace {

// Every open call of the session once, with whether the dialog shows it.
template <typename Visit>
void visitOpenCalls(const model::SessionState &session, const terminal::TerminalDialog &dialog, Visit visit)
{
    // A call listed both under its chat item and under an active task is counted once, at its
    // first sighting.
    QSet<QString> seen;
    const auto count = [&](const QString &id, const QString &name, const model::StringMap &input,
                           model::ToolStatus status) {
        // Calls with any other status are skipped, and so are calls without an id.
        if ((status != model::ToolStatus::running && status != model::ToolStatus::waitingForApproval) ||
            id.isEmpty() || seen.contains(id))
            return;
        seen.insert(id);
        // Only a Bash call's command or an agent call's "Name(description)" can be matched, e.g. a
        // Task with description "scan" as "Task(scan)". Any other call counts as open but never as
        // shown.
        const QString shows = name == u"Bash" ? input.value(QStringLiteral("command"))
                              : name == u"Agent" || name == u"Task"
                                  ? name + u'(' + input.value(QStringLiteral("description")) + u')'
                                  : QString();
        visit(id, !shows.isEmpty() && dialog.showsCommand(shows));
    };
    for (const model::ChatHistoryItem &item : session.chatItems) {
        const model::ToolCallItem *call = item.toolCall();
        if (!call)
            continue;
        // A call with a result is not counted, but its agents' calls still are.
        if (!call->result)
            count(item.id, call->name, call->input, call->status);
        for (const model::SubagentToolCall &inner : call->subagentTools)
            count(inner.id, inner.name, inner.input, inner.status);
    }
    for (const model::TaskContext &task : session.subagentState.activeTasks)
        for (const model::SubagentToolCall &inner : task.subagentTools)
            count(inner.id, inner.name, inner.input, inner.status);
}

} // namespace

CallsShown callsShowing(const model::SessionState &session, const terminal::TerminalDialog &dialog)
{
    CallsShown calls;
    visitOpenCalls(session, dialog, [&](const QString &, bool shown) {
        ++calls.open;
        calls.shown += shown ? 1 : 0;
    });
    return calls;
}

QString callShownBy(const model::SessionState &session, const terminal::TerminalDialog &dialog,
                    const QString &except)
{
    QStringList shown;
    visitOpenCalls(session, dialog, [&](const QString &id, bool shows) {
        if (shows && id != except)
            shown << id;
    });
    // Two calls shown by the same dialog give no answer, since which one it asks about is not
    // known.
    return shown.size() == 1 ? shown.first() : QString();
}

} // namespace halcyra::sessions
