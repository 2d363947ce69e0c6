#pragma once

#include "platform/logging.h"
#include "sessions/sessionstore.h"

#include <QSet>

#include <vector>

HALCYRA_DECLARE_LOG(lcSession)

namespace halcyra::sessions {

// Where each id of a chat first occurs. The ids are not copied: a slot holds
// a position, and a lookup compares the id of the item there. Open addressing
// in a table at most half full: four bytes a slot, a few slots an item.
class ChatItemIndex
{
public:
    void clear()
    {
        m_slots = {};
        m_count = 0;
    }
    // Notes the item at `position` unless its id occurs before it.
    void add(const model::ChatItemList &items, qsizetype position);
    // The first position of `id`, or -1.
    qsizetype find(const model::ChatItemList &items, const QString &id) const;
    // Indexes every item of `items`.
    void rebuild(const model::ChatItemList &items);
    // Forgets the items from `position` on, before the list drops them.
    void removeFrom(const model::ChatItemList &items, qsizetype position);

private:
    void growFor(const model::ChatItemList &items, qsizetype count);

    std::vector<quint32> m_slots; // position + 1, 0 when free; a power of two long
    qsizetype m_count = 0;
};

// A session as the store keeps it: the published value plus what makes one
// event cheap however long the chat is (the position of each item id, the
// project name's sort key).
struct SessionStore::Record
{
    model::SessionState state;
    ChatItemIndex firstPosition; // chat item id -> first position
    QString sortKey;             // the project name in NFC
    // The agents whose transcripts a sync reads, by the id of their subagent
    // call (Task, Agent): those running, and those that ended less than
    // AgentSettle ago. The first sync after that reads an ended agent a last
    // time and forgets it, so a sync costs the same however many agents the
    // session ran before. May hold ids that are gone or renamed: check.
    struct FollowedAgent
    {
        QString agentId;
        std::optional<QDateTime> endedAt; // when its end was read
        // The version of its transcript (as the parser numbers them) its
        // call's tools were last made from; 0 before any.
        quint64 version = 0;
    };
    QHash<QString, FollowedAgent> followedAgents;
    // Tool calls a hook announced that no transcript read has shown yet. They
    // stay after everything read, so the chat keeps the transcript's order.
    QSet<QString> placeholders;
    // The recent tools: those the last digest read, then the calls a hook
    // said ran whose result no read has shown yet (tool-use id, call).
    QList<model::ToolContext> readRecentTools;
    QList<std::pair<QString, model::ToolContext>> ranRecently;
    // The pid and tty that state.isInTmux was worked out for: the process
    // table is read again only when one of them changes.
    struct TmuxCheck
    {
        qint64 pid = 0;
        std::optional<QString> tty;
        bool operator==(const TmuxCheck &) const = default;
    };
    std::optional<TmuxCheck> tmuxCheck;
    // Built elsewhere with no process behind it (putStandaloneSession).
    bool standalone = false;
    // The request the session last stopped waiting on without a hook event
    // since (its interrupt, its result or its dialog's going), and what came
    // of a pick the app made in Claude Code's dialog, once Claude Code's
    // record told it: the pick's outcome sets the phase, whichever of these
    // comes first. A hook event drops both: it tells where the session stands.
    QString endedRequest;
    struct SettledPick
    {
        QString toolUseId;
        bool refused = false;
    };
    std::optional<SettledPick> settledPick;
    // The calls whose request was answered with no word of Claude Code's
    // since that it asks again: through the hook (the answer written), by a
    // pick in its dialog or in the terminal (the dialog went, or another
    // took its place). What shows or is told after such an answer (the
    // answered dialog still on the pane before Claude Code redrew it, its
    // reminder coming late) is not the call asked anew. A call leaves with
    // its result; the newest AnsweredKept are kept.
    QStringList answeredCalls;
    static constexpr qsizetype AnsweredKept = 64;
    void noteAnswered(const QString &toolUseId);

    explicit Record(model::SessionState session);

    // The sort key of a project name: its NFC form. Costs time linear in the
    // name's length, however many combining marks it holds.
    static QString sortKeyOf(const QString &projectName);

    // Rebuilds the positions after the chat was filtered or reordered.
    void reindex();
    void appendItem(model::ChatHistoryItem item);
    // The first item with this id, or -1.
    qsizetype find(const QString &id) const;
    // The first tool-call item with this id that `accept`s, or -1.
    template <typename Accept> qsizetype findToolCall(const QString &id, Accept accept) const
    {
        qsizetype position = find(id);
        if (position < 0)
            return -1;
        const auto &items = state.chatItems;
        for (; position < items.size(); ++position) {
            const model::ChatHistoryItem &item = items.at(position);
            if (item.id == id && item.toolCall() && accept(*item.toolCall()))
                return position;
        }
        return -1;
    }
    // The tool call at a position, for changing it in place.
    model::ToolCallItem &toolCallAt(qsizetype position)
    {
        return *state.chatItems.mutableItem(position).toolCall();
    }
};

// Forgets the subagents being tracked (the turn ended or was interrupted).
// The agents that ran keep their descriptions: an ended agent's transcript
// is not read again to find them.
inline void endSubagentTracking(model::SubagentState &state)
{
    model::SubagentState ended;
    ended.agentDescriptions = std::move(state.agentDescriptions);
    state = std::move(ended);
}

// The calls that results complete.
inline QSet<QString> completedIds(const QMap<QString, model::TranscriptToolResult> &results)
{
    QSet<QString> ids;
    if (results.isEmpty())
        return ids;
    ids.reserve(results.size());
    for (auto it = results.keyBegin(); it != results.keyEnd(); ++it)
        ids.insert(*it);
    return ids;
}

// A short text of an id for log lines.
inline QString idPrefix(const QString &id, qsizetype length)
{
    return id.left(length);
}

} // namespace halcyra::sessions
