#include "ui/notch/sessionorder.h"

#include <algorithm>
#include <vector>

namespace halcyra::ui::notch {

using Kind = model::SessionPhase::Kind;

int urgencyRank(const model::SessionState &session)
{
    switch (session.phase.kind()) {
    case Kind::waitingForApproval:
    case Kind::waitingForInput:
        return 0;
    case Kind::processing:
    case Kind::compacting:
        return 1;
    case Kind::idle:
    case Kind::ended:
        break;
    }
    return 2;
}

QDateTime recency(const model::SessionState &session)
{
    return session.conversationInfo->lastUserMessageDate.value_or(session.lastActivity);
}

SessionList sortByUrgency(const SessionList &sessions)
{
    // Sorted as references with their keys worked out once: a session is
    // copied once, into its place, whatever the number of sessions.
    struct Entry
    {
        const model::SessionState *session;
        int rank;
        QDateTime recency;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(sessions.size()));
    for (const model::SessionState &session : sessions) {
        if (session.phase.kind() != Kind::ended)
            entries.push_back({&session, urgencyRank(session), recency(session)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.recency > b.recency;
    });
    SessionList live;
    live.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries)
        live.append(*entry.session);
    return live;
}

SessionList activeSessions(const SessionList &sorted)
{
    SessionList out;
    for (const model::SessionState &session : sorted) {
        if (session.phase.kind() != Kind::idle && session.phase.kind() != Kind::ended)
            out.append(session);
    }
    return out;
}

SessionList completedSessions(const SessionList &sorted)
{
    SessionList out;
    for (const model::SessionState &session : sorted) {
        if (session.phase.kind() == Kind::idle)
            out.append(session);
    }
    return out;
}

} // namespace halcyra::ui::notch
