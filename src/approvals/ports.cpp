/*
 * Gathers every held permission request of a session list into one queue sorted by
 * model::HeldOrder, keeping each request's session index only while sorting.
 */
#include "ports.h"

#include "model/heldorder.h"

#include <algorithm>

namespace halcyra::approvals {

QList<HeldRequest> heldRequests(const QList<model::SessionState> &sessions)
{
    QList<std::pair<qsizetype, HeldRequest>> held;
    for (qsizetype place = 0; place < sessions.size(); ++place)
        for (const model::PermissionContext &context : sessions.at(place).heldPermissions)
            held.append({place, {sessions.at(place).sessionId, context}});
    // The stable sort keys on the received time, then the session's index in the list, then the
    // tool-use id; the index pairs are dropped afterwards.
    std::stable_sort(held.begin(), held.end(), [](const auto &a, const auto &b) {
        return model::HeldOrder::of(a.second.context.receivedAt, a.first, a.second.context.toolUseId) <
               model::HeldOrder::of(b.second.context.receivedAt, b.first, b.second.context.toolUseId);
    });
    QList<HeldRequest> out;
    out.reserve(held.size());
    for (auto &[place, request] : held)
        out.append(std::move(request));
    return out;
}

} // namespace halcyra::approvals
