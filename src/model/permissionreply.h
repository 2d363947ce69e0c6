#pragma once

#include "model/hookresponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halcyra::model {

// Whether a hook's plain allow answers a request of this tool. A question
// needs its answers to come with the allow, and Claude Code (2.1.346) ignores
// a hook's allow of a plan (it goes on waiting in its own dialog): those are
// answered on their card, never by a plain allow.
inline bool takesPlainAllow(const QString &toolName)
{
    return toolName != u"AskUserQuestion" && toolName != u"ExitPlanMode";
}

// The user's answer to one held permission request, as every place that
// answers (the card and its keys, the approval queue and its Return/Escape,
// the session list) hands it to the session monitor.
struct PermissionReply
{
    enum class Decision { Allow, AllowAlways, Deny };

    QString sessionId;
    QString toolUseId;
    Decision decision = Decision::Allow;
    std::optional<PermissionRule> rule; // AllowAlways: a rule Claude Code adds
    // AllowAlways: the permission updates Claude Code applies (those it
    // suggested with the request), besides or instead of `rule`.
    QJsonArray permissionUpdates;
    std::optional<QString> reason;           // Deny: told to Claude Code
    std::optional<QJsonObject> updatedInput; // Allow: the input the tool runs with (a question's answers)

    static PermissionReply allow(QString sessionId, QString toolUseId)
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Allow, {}, {}, {}, {}};
    }
    static PermissionReply allowAlways(QString sessionId, QString toolUseId, PermissionRule rule)
    {
        return {
            std::move(sessionId), std::move(toolUseId), Decision::AllowAlways, std::move(rule), {}, {}, {}};
    }
    static PermissionReply allowAlways(QString sessionId, QString toolUseId, QJsonArray updates)
    {
        return {std::move(sessionId),
                std::move(toolUseId),
                Decision::AllowAlways,
                {},
                std::move(updates),
                {},
                {}};
    }
    static PermissionReply deny(QString sessionId, QString toolUseId, std::optional<QString> reason = {})
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Deny, {}, {}, std::move(reason), {}};
    }
    // Allows the tool with another input: a question's, with the answers chosen.
    static PermissionReply allowWithInput(QString sessionId, QString toolUseId, QJsonObject input)
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Allow, {}, {}, {}, std::move(input)};
    }

    bool isAllow() const { return decision != Decision::Deny; }
    // The reply as the hook script takes it.
    HookResponse hookResponse() const
    {
        return {isAllow() ? QStringLiteral("allow") : QStringLiteral("deny"), reason, rule, permissionUpdates,
                updatedInput};
    }
    friend bool operator==(const PermissionReply &, const PermissionReply &) = default;
};

} // namespace halcyra::model
