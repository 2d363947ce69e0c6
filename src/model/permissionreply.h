#pragma once

#include "model/hookresponse.h"

#include <QString>

#include <optional>

namespace halcyra::model {

// The user's answer to one held permission request, as every place that
// answers (the card and its keys, the approval queue and its Return/Escape,
// the session list) hands it to the session monitor.
struct PermissionReply
{
    enum class Decision { Allow, AllowAlways, Deny };

    QString sessionId;
    QString toolUseId;
    Decision decision = Decision::Allow;
    std::optional<PermissionRule> rule;   // AllowAlways: the rule Claude Code adds
    std::optional<QString> reason;        // Deny: told to Claude Code
    std::optional<QString> typeAfterward; // typed into the session's pane once the allow was written

    static PermissionReply allow(QString sessionId, QString toolUseId)
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Allow, {}, {}, {}};
    }
    static PermissionReply allowAlways(QString sessionId, QString toolUseId, PermissionRule rule)
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::AllowAlways, std::move(rule), {}, {}};
    }
    static PermissionReply deny(QString sessionId, QString toolUseId, std::optional<QString> reason = {})
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Deny, {}, std::move(reason), {}};
    }
    // Allows, then types `key` (a question's option) into the session.
    static PermissionReply allowAndType(QString sessionId, QString toolUseId, QString key)
    {
        return {std::move(sessionId), std::move(toolUseId), Decision::Allow, {}, {}, std::move(key)};
    }

    bool isAllow() const { return decision != Decision::Deny; }
    friend bool operator==(const PermissionReply &, const PermissionReply &) = default;
};

} // namespace halcyra::model
