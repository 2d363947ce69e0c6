/*
 * Adapts the hook socket server to the PendingPermissions port: the snapshot is the server's
 * pending permissions, and a reply passes the answer's reason and rule through with its decision
 * as "allow" or "deny".
 */
#pragma once

#include "approvals/ports.h"
#include "hooks/hooksocketserver.h"

namespace halcyra::approvals {

// The held requests and reply path of the real hook socket server.
class HookServerPermissions final : public PendingPermissions
{
public:
    explicit HookServerPermissions(hooks::HookSocketServer &server) : m_server(server) {}

    QList<PendingPermission> snapshot() const override { return m_server.pendingPermissions(); }
    void reply(const QString &toolUseId, const PermissionAnswer &answer) override
    {
        // Every decision but Allow is sent as "deny".
        m_server.sendPermissionResponse(toolUseId,
                                        answer.decision == PermissionAnswer::Decision::Allow ? QStringLiteral("allow")
                                                                                             : QStringLiteral("deny"),
                                        answer.reason, answer.rule);
    }

private:
    hooks::HookSocketServer &m_server;
};

} // namespace halcyra::approvals
