#pragma once

#include "model/hookevent.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::hooks {

// Pairs the tool-use ids announced by PreToolUse with later permission
// requests of the same session, tool and input that carry no id (Claude Code
// sends none). Identical calls pair first in, first out. Entries leave when
// their tool ran (PostToolUse), when the session ends, and by age and count,
// so a request is never paired with a call that is long gone. A turn's Stop
// leaves them: a background subagent's calls still run and ask after it.
// Not thread-safe: the socket server guards it with its cache lock.
class ToolUseIdCache
{
public:
    struct Limits
    {
        qint64 maxAgeMs = 10 * 60 * 1000;
        int maxEntries = 512;
    };

    ToolUseIdCache() = default;
    explicit ToolUseIdCache(Limits limits) : m_limits(limits) {}

    // session:tool:input-as-sorted-compact-JSON ("unknown" without a tool, "{}" without input).
    static QString key(const QString &sessionId, const std::optional<QString> &tool,
                       const std::optional<model::AnyCodableMap> &toolInput);

    // Remembers the event's tool-use id; an event without one is ignored.
    void store(const model::HookEvent &event, qint64 nowMs);
    // Takes the oldest id still fresh under the event's key.
    std::optional<QString> take(const model::HookEvent &event, qint64 nowMs);
    // Drops one id of a session wherever it is stored (its tool ran).
    void forget(const QString &sessionId, const QString &toolUseId);
    // Drops every key of a session; returns how many keys went.
    int clearSession(const QString &sessionId);

    int size() const { return m_count; }

private:
    struct Entry
    {
        QString toolUseId;
        qint64 storedAtMs;
    };
    void dropExpired(qint64 nowMs);
    void dropOldest();

    Limits m_limits;
    QHash<QString, QList<Entry>> m_entries;
    int m_count = 0;
};

} // namespace halcyra::hooks
