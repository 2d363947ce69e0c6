#pragma once

#include "approvals/domain.h"

#include <QStringList>

#include <optional>

namespace halcyra::approvals {

// The rule offered behind "always allow" for one tool call, if any.
std::optional<PermissionRule> suggestedPermissionRule(const QString &toolName, const ToolInput &toolInput);

// The label of the always-allow option that shows the rule to the user.
QString alwaysAllowLabel(const QString &toolName, const std::optional<QString> &ruleContent);

// The command prefix a Bash rule allows ("npm test", "git commit:*"); nothing
// when the command has no leading words.
std::optional<QString> bashRulePrefix(const QString &command);

// The command split at top-level ";", "&&" and "||" (quotes and backslashes respected).
QStringList splitTopLevelCommands(const QString &command);

struct CommandWords
{
    QStringList words;
    bool stoppedAtRedirect = false; // the walk ended at a pipe or redirection
    friend bool operator==(const CommandWords &, const CommandWords &) = default;
};
CommandWords commandWords(const QString &segment);

} // namespace halcyra::approvals
