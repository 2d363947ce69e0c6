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

model::ChatItemList ChatHistoryManager::removingSubagentDuplicates(const model::ChatItemList &items)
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
    model::ChatItemList kept = items;
    kept.removeIf([&](const model::ChatHistoryItem &item) { return subagentToolIds.contains(item.id); });
    return kept;
}

void ChatHistoryManager::updateFromSessions(const QList<model::SessionState> &sessions)
{
    QHash<QString, model::ChatItemList> histories;
    QHash<QString, model::ChatItemList> published;
    QHash<QString, AgentDescriptions> descriptions;
    for (const auto &session : sessions) {
        const auto last = m_published.constFind(session.sessionId);
        const bool unchanged = last != m_published.cend() && last->isSharedWith(session.chatItems);
        histories.insert(session.sessionId, unchanged ? m_histories.value(session.sessionId)
                                                      : removingSubagentDuplicates(session.chatItems));
        published.insert(session.sessionId, session.chatItems);
        descriptions.insert(session.sessionId, session.subagentState.agentDescriptions);
        m_loadedSessions.insert(session.sessionId);
    }
    m_histories = std::move(histories);
    m_published = std::move(published);
    emit historiesChanged();
    m_agentDescriptions = std::move(descriptions);
    emit agentDescriptionsChanged();
}

} // namespace halcyra::transcripts
