#include "ports.h"

#include <algorithm>

namespace halcyra::approvals {

QList<HeldRequest> heldRequests(const QList<model::SessionState> &sessions)
{
    QList<HeldRequest> held;
    for (const model::SessionState &session : sessions)
        for (const model::PermissionContext &context : session.heldPermissions)
            held.append({session.sessionId, context});
    std::stable_sort(held.begin(), held.end(), [](const HeldRequest &a, const HeldRequest &b) {
        return a.context.receivedAt < b.context.receivedAt;
    });
    return held;
}

} // namespace halcyra::approvals
