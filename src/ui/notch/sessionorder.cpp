#include "ui/notch/sessionorder.h"

#include "model/heldorder.h"

#include <algorithm>
#include <vector>

namespace halcyra::ui::notch {

using Kind = model::SessionPhase::Kind;

int urgencyRank(const model::SessionState &session)
{
    switch (session.phase.kind()) {
    case Kind::waitingForApproval:
        return 0;
    case Kind::waitingForInput:
        return 1;
    case Kind::processing:
    case Kind::compacting:
        return 2;
    case Kind::idle:
    case Kind::ended:
        break;
    }
    return 3;
}

QDateTime recency(const model::SessionState &session)
{
    return session.conversationInfo->lastUserMessageDate.value_or(session.lastActivity);
}

namespace {

QDateTime requestTime(const model::SessionState &session)
{
    const model::PermissionContext *request = session.phase.permissionContext();
    return request ? request->receivedAt : QDateTime();
}

} // namespace

bool listedBeforeInRank(const model::SessionState &a, const model::SessionState &b)
{
    // Held requests in the order of held requests (model::HeldOrder): the
    // oldest first, and of two held at once the list's order, which is the
    // caller's to keep.
    if (a.phase.kind() == Kind::waitingForApproval && b.phase.kind() == Kind::waitingForApproval)
        return model::HeldOrder::of(requestTime(a), 0, {}) < model::HeldOrder::of(requestTime(b), 0, {});
    return recency(a) > recency(b);
}

SessionList sortByUrgency(const SessionList &sessions)
{
    // Sorted as references with their keys worked out once: a session is
    // copied once, into its place, whatever the number of sessions.
    struct Entry
    {
        const model::SessionState *session;
        int rank;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(sessions.size()));
    for (const model::SessionState &session : sessions) {
        if (session.phase.kind() != Kind::ended)
            entries.push_back({&session, urgencyRank(session)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return listedBeforeInRank(*a.session, *b.session);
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
