#include "ui/notch/sessionorder.h"

#include <algorithm>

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
    SessionList live;
    live.reserve(sessions.size());
    for (const model::SessionState &session : sessions) {
        if (session.phase.kind() != Kind::ended)
            live.append(session);
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const model::SessionState &a, const model::SessionState &b) {
                         const int ra = urgencyRank(a), rb = urgencyRank(b);
                         if (ra != rb)
                             return ra < rb;
                         return recency(a) > recency(b);
                     });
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
