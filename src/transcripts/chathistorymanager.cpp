/*
 * Keeps, per session, the published chat items with the subagents' own tool calls filtered out,
 * along with the agent descriptions and the set of sessions already loaded or published. Full
 * publications come through updateFromSessions and incremental ones through updateSessions. Both
 * call mirror for each session, then shrink the tables and emit both change signals. mirror
 * reuses, for the leading chunks still shared with the previous publication, their cached id sets
 * and kept counts. A round counter stamps each session a full publication holds, so the absent
 * ones can be dropped. loadHistory emits at most one request per session until that session
 * leaves.
 */
#include "transcripts/chathistorymanager.h"

#include "model/sparse.h"
#include "transcripts/toolresults.h"

namespace halcyra::transcripts {

ChatHistoryManager::ChatHistoryManager(QObject *parent) : QObject(parent) {}

void ChatHistoryManager::loadHistory(const QString &sessionId, const QString &cwd)
{
    // Repeated requests stop here; the id leaves the set only when the session leaves a
    // publication.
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
        // Only the ids listed under a subagent call are gathered; the items carrying those ids are
        // what without() drops.
        if (call && isSubagentTool(call->name)) {
            for (const auto &tool : call->subagentTools)
                ids.insert(tool.id);
        }
    }
}

model::ChatItemList without(const model::ChatItemList &items, const QSet<QString> &ids)
{
    // Nothing to drop: the input is returned unchanged.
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

void ChatHistoryManager::mirror(const QString &sessionId, const model::ChatItemList &items)
{
    auto entry = m_published.find(sessionId);
    const bool seen = entry != m_published.end();
    if (!seen)
        entry = m_published.insert(sessionId, Published{});
    Published &last = *entry;
    // The stamp is set before the early return, so an unchanged session still counts as present in
    // this round.
    last.round = m_round;
    // When isSharedWith reports the list as the one mirrored last time, the stored mirror and
    // caches are kept as they are.
    if (seen && last.items.isSharedWith(items))
        return;

    QSet<QString> all;
    QList<QSet<QString>> perChunk;
    perChunk.reserve(items.chunkCount());
    qsizetype shared = 0; // leading chunks shared with the chat last mirrored
    for (qsizetype c = 0; c < items.chunkCount(); ++c) {
        QSet<QString> ids;
        // A shared chunk reuses its cached id set. `shared` counts only the leading run: with
        // chunks 0 and 1 shared, 2 new and 3 shared, it ends at 2.
        if (items.sharesChunk(last.items, c)) {
            ids = last.subagentToolIds.at(c);
            if (shared == c)
                ++shared;
        } else {
            collectSubagentToolIds(items.chunk(c), ids);
        }
        all.unite(ids);
        perChunk.append(std::move(ids));
    }

    const auto histories = m_histories.find(sessionId);
    model::ChatItemList mirrored;
    QList<qsizetype> keptBefore;
    // There are three paths: nothing to drop, refilter only the chunks after the shared ones, or
    // filter everything.
    if (all.isEmpty()) {
        mirrored = items;
    } else if (seen && histories != m_histories.end() && all == last.allSubagentToolIds &&
               last.keptBefore.size() == last.items.chunkCount() + 1) {
        // The same ids to leave out: the shared chunks give what they gave,
        // only the rest is looked at.
        mirrored = *histories;
        // keptBefore[shared] is how many mirrored items came from the shared leading chunks. With
        // keptBefore {0,3,5,9} and shared = 2, the first 5 are kept and chunks from 2 on are
        // refiltered.
        mirrored.truncate(last.keptBefore.at(shared));
        // The shared chunks' offsets still hold, because with the same id union their kept items
        // are the same and in the same places.
        keptBefore = last.keptBefore.first(shared);
        for (qsizetype c = shared; c < items.chunkCount(); ++c) {
            keptBefore.append(mirrored.size());
            for (const model::ChatHistoryItem &item : items.chunk(c)) {
                if (!all.contains(item.id))
                    mirrored.append(item);
            }
        }
        keptBefore.append(mirrored.size());
    } else {
        // Every chunk is filtered. keptBefore is rebuilt by counting the kept items chunk by
        // chunk, so the next publication can take the incremental path.
        mirrored = without(items, all);
        qsizetype kept = 0;
        for (qsizetype c = 0; c < items.chunkCount(); ++c) {
            keptBefore.append(kept);
            for (const model::ChatHistoryItem &item : items.chunk(c))
                kept += all.contains(item.id) ? 0 : 1;
        }
        keptBefore.append(kept);
    }
    last.items = items;
    last.subagentToolIds = std::move(perChunk);
    last.allSubagentToolIds = std::move(all);
    last.keptBefore = std::move(keptBefore);
    if (histories != m_histories.end())
        *histories = std::move(mirrored);
    else
        m_histories.insert(sessionId, std::move(mirrored));
}

void ChatHistoryManager::updateFromSessions(const QList<model::SessionState> &sessions)
{
    // A new round: sessions that mirror() does not restamp with it are the ones that left.
    ++m_round;
    QHash<QString, AgentDescriptions> descriptions;
    for (const auto &session : sessions) {
        mirror(session.sessionId, session.chatItems);
        descriptions.insert(session.sessionId, session.subagentState.agentDescriptions);
        m_loadedSessions.insert(session.sessionId);
    }
    // Sessions that left the list.
    if (m_published.size() != descriptions.size()) {
        // Every id in descriptions is now in m_published, so equal sizes mean nothing else is
        // there. Otherwise the entries not stamped this round are dropped from every table.
        for (auto it = m_published.begin(); it != m_published.end();) {
            if (it->round == m_round) {
                ++it;
            } else {
                m_histories.remove(it.key());
                m_loadedSessions.remove(it.key());
                it = m_published.erase(it);
            }
        }
    }
    shrinkAfterRemovals();
    // The descriptions first: rows rebuilt for the new histories read them.
    m_agentDescriptions = std::move(descriptions);
    emit historiesChanged();
    emit agentDescriptionsChanged();
}

void ChatHistoryManager::updateSessions(const QList<model::SessionState> &sessions, const Places &places,
                                        const QSet<QString> &touched)
{
    // Only touched ids are revisited. A touched id missing from places has left, and its entries
    // are removed from all four tables.
    for (const QString &id : touched) {
        const auto at = places.constFind(id);
        if (at == places.cend()) { // it left the list
            m_histories.remove(id);
            m_published.remove(id);
            m_agentDescriptions.remove(id);
            m_loadedSessions.remove(id);
            continue;
        }
        // places gives the session's index in sessions, so the list is not searched.
        const model::SessionState &session = sessions.at(*at);
        mirror(session.sessionId, session.chatItems);
        m_agentDescriptions.insert(session.sessionId, session.subagentState.agentDescriptions);
        m_loadedSessions.insert(session.sessionId);
    }
    shrinkAfterRemovals();
    emit historiesChanged();
    emit agentDescriptionsChanged();
}

void ChatHistoryManager::shrinkAfterRemovals()
{
    // All four tables are shrunk after every update, since removals come from both slots.
    model::shrinkWhenSparse(m_histories);
    model::shrinkWhenSparse(m_published);
    model::shrinkWhenSparse(m_agentDescriptions);
    model::shrinkWhenSparse(m_loadedSessions);
}

} // namespace halcyra::transcripts
