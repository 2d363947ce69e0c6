#include "model/sessionstate.h"

#include "model/text.h"

namespace halcyra::model {

void ToolTracker::startTool(const QString &id, const QString &name, const QDateTime &now)
{
    if (seenIds.contains(id))
        return;
    seenIds.insert(id);
    inProgress.insert(id, ToolInProgress{id, name, now, ToolInProgressPhase::running});
}

void SubagentState::addSubagentTool(const SubagentToolCall &tool)
{
    auto newest = activeTasks.end();
    for (auto it = activeTasks.begin(); it != activeTasks.end(); ++it) {
        if (newest == activeTasks.end() || it->startTime > newest->startTime)
            newest = it;
    }
    if (newest != activeTasks.end())
        newest->subagentTools.append(tool);
}

void SubagentState::updateSubagentToolStatus(const QString &id, ToolStatus status)
{
    for (auto task = activeTasks.begin(); task != activeTasks.end(); ++task) {
        for (SubagentToolCall &call : task->subagentTools) {
            if (call.id == id) {
                call.status = status;
                return;
            }
        }
    }
}

SessionState SessionState::create(const QString &sessionId, const QString &cwd, const QDateTime &now)
{
    SessionState state;
    state.sessionId = sessionId;
    state.cwd = cwd;
    state.projectName = lastPathComponent(cwd);
    state.lastActivity = now;
    state.createdAt = now;
    return state;
}

QString SessionState::id() const
{
    return pid ? QString::number(*pid) + u'-' + sessionId : sessionId;
}

QString ttyWithoutDevPrefix(const QString &tty)
{
    return tty.startsWith(u"/dev/") ? tty.mid(5) : tty;
}

namespace {

// Splits at the first separator that follows a non-empty piece; leading
// separators are skipped and an empty remainder is dropped.
QStringList splitOnce(const QString &text, QChar separator)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == separator)
        ++start;
    if (start == text.size())
        return {};
    const qsizetype at = text.indexOf(separator, start);
    if (at < 0)
        return {text.mid(start)};
    const QString rest = text.mid(at + 1);
    if (rest.isEmpty())
        return {text.mid(start, at - start)};
    return {text.mid(start, at - start), rest};
}

} // namespace

std::optional<TmuxTarget> parseTmuxTarget(const QString &text)
{
    const QStringList first = splitOnce(text, u':');
    if (first.size() != 2)
        return std::nullopt;
    const QStringList second = splitOnce(first.at(1), u'.');
    if (second.size() != 2)
        return std::nullopt;
    return TmuxTarget{first.at(0), second.at(0), second.at(1)};
}

} // namespace halcyra::model
