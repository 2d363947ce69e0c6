#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halcyra::model {

// An always-allow rule that an answer to a held permission request may ask
// Claude Code to add.
struct PermissionRule
{
    QString toolName;
    std::optional<QString> ruleContent;
    QString destination; // e.g. "localSettings"

    // The "addRules" permission update Claude Code expects for this rule.
    QJsonObject permissionUpdate() const;

    bool operator==(const PermissionRule &) const = default;
};

// The answer written back to the hook script for a held permission request.
struct HookResponse
{
    QString decision;              // "allow" or "deny"
    std::optional<QString> reason; // sent only when not empty
    std::optional<PermissionRule> rule;

    // The whole reply: one compact JSON object, no trailing newline.
    std::optional<QByteArray> jsonData() const;
};

} // namespace halcyra::model
