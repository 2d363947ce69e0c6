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

namespace {

template <typename Items> void collectSubagentToolIds(const Items &items, QSet<QString> &ids)
{
    for (const model::ChatHistoryItem &item : items) {
        const model::ToolCallItem *call = item.toolCall();
        if (call && isSubagentTool(call->name)) {
            for (const auto &tool : call->subagentTools)
                ids.insert(tool.id);
        }
    }
}

model::ChatItemList without(const model::ChatItemList &items, const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return items;
    model::ChatItemList kept = items;
    kept.removeIf([&](const model::ChatHistoryItem &item) { return ids.contains(item.id); });
    return kept;
}

} // namespace

model::ChatItemList ChatHistoryManager::removingSubagentDuplicates(const model::ChatItemList &items)
{
    QSet<QString> subagentToolIds;
    collectSubagentToolIds(items, subagentToolIds);
    return without(items, subagentToolIds);
}

void ChatHistoryManager::updateFromSessions(const QList<model::SessionState> &sessions)
{
    QHash<QString, model::ChatItemList> histories;
    QHash<QString, Published> published;
    QHash<QString, AgentDescriptions> descriptions;
    for (const auto &session : sessions) {
        const model::ChatItemList &items = session.chatItems;
        const auto last = m_published.constFind(session.sessionId);
        const bool seen = last != m_published.cend();
        Published now{items, {}};
        if (seen && last->items.isSharedWith(items)) {
            now.subagentToolIds = last->subagentToolIds;
            histories.insert(session.sessionId, m_histories.value(session.sessionId));
        } else {
            QSet<QString> all;
            now.subagentToolIds.reserve(items.chunkCount());
            for (qsizetype c = 0; c < items.chunkCount(); ++c) {
                QSet<QString> ids;
                if (seen && items.sharesChunk(last->items, c))
                    ids = last->subagentToolIds.at(c);
                else
                    collectSubagentToolIds(items.chunk(c), ids);
                all.unite(ids);
                now.subagentToolIds.append(std::move(ids));
            }
            histories.insert(session.sessionId, without(items, all));
        }
        published.insert(session.sessionId, std::move(now));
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
