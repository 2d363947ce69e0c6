/*
 * Pairs tool-use ids with later events by a key built from session, tool and input. store appends
 * an id and its time to the list under that key, and take removes the front of that list, so
 * identical calls pair first in, first out. Both calls first drop entries older than the age
 * limit, and store also evicts the oldest entries to stay under the count limit. m_count holds the
 * total number of ids across all lists, and every removal path adjusts it. A list is erased as
 * soon as it empties, so a key exists only while it holds an id. forget and clearSession find a
 * session's keys by the "session:" prefix.
 */
#include "hooks/tooluseidcache.h"

#include "hooks/hookslog.h"

#include <QJsonDocument>

namespace halcyra::hooks {

// Equal inputs serialise to equal compact strings, so they share a key: session "s1", tool "Bash"
// and input {"command":"ls"} give s1:Bash:{"command":"ls"}.
QString ToolUseIdCache::key(const QString &sessionId, const std::optional<QString> &tool,
                            const std::optional<model::AnyCodableMap> &toolInput)
{
    // QJsonObject keeps its keys sorted, so key order in the message is irrelevant.
    const QString input =
        toolInput
            ? QString::fromUtf8(QJsonDocument(model::toJsonObject(*toolInput)).toJson(QJsonDocument::Compact))
            : QStringLiteral("{}");
    return sessionId + QLatin1Char(':') + tool.value_or(QStringLiteral("unknown")) + QLatin1Char(':') + input;
}

void ToolUseIdCache::store(const model::HookEvent &event, qint64 nowMs)
{
    if (!event.toolUseId)
        return;
    // Expiring first keeps stale ids from counting toward maxEntries and pushing out fresh ones.
    dropExpired(nowMs);
    // The m_count > 0 test ends the loop when maxEntries is zero or less. Otherwise it would spin
    // on an empty cache, where dropOldest does nothing. With the default of 512 and 512 entries
    // stored, one entry is evicted, then the append brings the count back to 512.
    while (m_count >= m_limits.maxEntries && m_count > 0)
        dropOldest();
    // New ids go to the back and take pops the front, so two identical calls are answered in the
    // order they were announced.
    m_entries[key(event.sessionId, event.tool, event.toolInput)].append(Entry{*event.toolUseId, nowMs});
    ++m_count;
    qCDebug(lcHooks).noquote() << "Cached tool_use_id for" << platform::shortSessionId(event.sessionId)
                               << QStringLiteral("tool:") + event.tool.value_or(QStringLiteral("?"))
                               << QStringLiteral("id:") + platform::shortToolId(*event.toolUseId);
}

std::optional<QString> ToolUseIdCache::take(const model::HookEvent &event, qint64 nowMs)
{
    // Expiring before the lookup means an id older than maxAgeMs is never handed out.
    dropExpired(nowMs);
    const QString k = key(event.sessionId, event.tool, event.toolInput);
    auto it = m_entries.find(k);
    // Every removal path erases a list once it empties, so the isEmpty test only guards.
    if (it == m_entries.end() || it->isEmpty())
        return std::nullopt;
    const QString id = it->takeFirst().toolUseId;
    --m_count;
    if (it->isEmpty())
        m_entries.erase(it);
    qCDebug(lcHooks).noquote() << "Retrieved cached tool_use_id for"
                               << platform::shortSessionId(event.sessionId)
                               << QStringLiteral("tool:") + event.tool.value_or(QStringLiteral("?"))
                               << QStringLiteral("id:") + platform::shortToolId(id);
    return id;
}

// The id may sit under any tool or input of the session, so every key with the session prefix is
// scanned. Each matching entry is removed, including duplicates.
void ToolUseIdCache::forget(const QString &sessionId, const QString &toolUseId)
{
    const QString prefix = sessionId + QLatin1Char(':');
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key().startsWith(prefix)) {
            // removeIf returns how many entries it removed, which keeps m_count in step.
            m_count -=
                static_cast<int>(it->removeIf([&](const Entry &e) { return e.toolUseId == toolUseId; }));
            if (it->isEmpty()) {
                it = m_entries.erase(it);
                continue;
            }
        }
        ++it;
    }
}

// The return value counts keys, not ids. Two keys holding three ids in all return 2, while m_count
// drops by 3.
int ToolUseIdCache::clearSession(const QString &sessionId)
{
    const QString prefix = sessionId + QLatin1Char(':');
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key().startsWith(prefix)) {
            m_count -= static_cast<int>(it->size());
            it = m_entries.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed > 0)
        qCDebug(lcHooks).noquote() << "Cleaned up" << removed << "cache entries for session"
                                   << platform::shortSessionId(sessionId);
    return removed;
}

// An entry goes only when its age strictly exceeds maxAgeMs. With the default 600000, an id stored
// at 0 survives at 600000 and is dropped at 600001. Each call walks the whole hash.
void ToolUseIdCache::dropExpired(qint64 nowMs)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        m_count -= static_cast<int>(
            it->removeIf([&](const Entry &e) { return nowMs - e.storedAtMs > m_limits.maxAgeMs; }));
        if (it->isEmpty())
            it = m_entries.erase(it);
        else
            ++it;
    }
}

// Only each list's first entry is compared, because appends put a list's earliest stored time at
// its front as long as nowMs does not decrease between calls. On a tie, the first list found in
// hash order is chosen.
void ToolUseIdCache::dropOldest()
{
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (oldest == m_entries.end() || it->first().storedAtMs < oldest->first().storedAtMs)
            oldest = it;
    }
    // An empty hash leaves nothing to drop.
    if (oldest == m_entries.end())
        return;
    oldest->removeFirst();
    --m_count;
    if (oldest->isEmpty())
        m_entries.erase(oldest);
}

} // namespace halcyra::hooks
