/*
 * Sorts pending permissions by receivedAt with a stable sort, so requests received at the same
 * instant keep their list order.
 */
#include "hooks/pendingpermission.h"

#include <algorithm>

namespace halcyra::hooks {

void sortPendingPermissionsByReceivedAt(QList<PendingPermission> &permissions)
{
    std::stable_sort(
        permissions.begin(), permissions.end(),
        [](const PendingPermission &a, const PendingPermission &b) { return a.receivedAt < b.receivedAt; });
}

} // namespace halcyra::hooks
