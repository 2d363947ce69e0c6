#pragma once

#include <QByteArray>
#include <QJsonArray>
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
    // More permission updates Claude Code applies with an allow, after the
    // rule's (e.g. the ones it suggested with the request).
    QJsonArray updatedPermissions = {};
    // The tool input Claude Code runs the tool with instead of its own (a
    // question's answers go back this way).
    std::optional<QJsonObject> updatedInput = {};

    // The largest reply the hook script passes on to Claude Code (its
    // MAX_REPLY_BYTES): a longer one it drops, and Claude Code then asks in
    // its own dialog. The app offers no answer whose reply could be longer,
    // and writes none.
    static constexpr qsizetype maxBytes = 8 * 1024 * 1024;

    // Every permission update the reply carries: the rule's, then the others.
    QJsonArray permissionUpdates() const;
    // The whole reply: one compact JSON object, no trailing newline.
    std::optional<QByteArray> jsonData() const;
};

} // namespace halcyra::model
