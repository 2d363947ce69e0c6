#include "transcripts/chathistorymanager.h"

#include "transcripts/toolresults.h"

namespace halcyra::transcripts {

ChatHistoryManager::ChatHistoryManager(QObject *parent) : QObject(parent) {}

void ChatHistoryManager::loadHistory(const QString &sessionId, const QString &cwd)
{
    if (m_loadedSessions.contains(sessionId))
        return;
    m_loadedSessions.insert(sessionId);
    emit historyLoadRequested(sessionId, cwd);
}

QList<model::ChatHistoryItem> ChatHistoryManager::removingSubagentDuplicates(
    const QList<model::ChatHistoryItem> &items)
{
    QSet<QString> subagentToolIds;
    for (const auto &item : items) {
        const model::ToolCallItem *call = item.toolCall();
        if (call && isSubagentTool(call->name)) {
            for (const auto &tool : call->subagentTools)
                subagentToolIds.insert(tool.id);
        }
    }
    if (subagentToolIds.isEmpty())
        return items;
    QList<model::ChatHistoryItem> kept;
    kept.reserve(items.size());
    for (const auto &item : items) {
        if (!subagentToolIds.contains(item.id))
            kept << item;
    }
    return kept;
}

void ChatHistoryManager::updateFromSessions(const QList<model::SessionState> &sessions)
{
    QHash<QString, QList<model::ChatHistoryItem>> histories;
    QHash<QString, AgentDescriptions> descriptions;
    for (const auto &session : sessions) {
        histories.insert(session.sessionId, removingSubagentDuplicates(session.chatItems));
        descriptions.insert(session.sessionId, session.subagentState.agentDescriptions);
        m_loadedSessions.insert(session.sessionId);
    }
    m_histories = std::move(histories);
    emit historiesChanged();
    m_agentDescriptions = std::move(descriptions);
    emit agentDescriptionsChanged();
}

} // namespace halcyra::transcripts
