#pragma once

#include "approvals/domain.h"

#include <QJsonArray>
#include <QStringList>

#include <optional>

namespace halcyra::approvals {

// What "Yes, and don't ask again" (a card's option 2) answers with: the
// permission updates Claude Code applies with the allow, and the option's words.
struct AlwaysAllowChoice
{
    QJsonArray updates;
    QString label;
    QString ruleTool; // the first rule's tool; empty for a mode switch
    friend bool operator==(const AlwaysAllowChoice &, const AlwaysAllowChoice &) = default;
};

// The always-allow answer of a tool call, chosen so that the identical call is
// not asked again: the rules Claude Code suggested with the request when it
// sent any ("addRules"; for a file edit its switch to accept edits), else a
// rule built here. Claude Code's "addDirectories" suggestion is never taken:
// a command asked for again after it (a redirection, `touch`). Nothing when no
// rule is known to stop the asking.
std::optional<AlwaysAllowChoice> alwaysAllowChoice(const QString &toolName, const ToolInput &toolInput,
                                                   const std::optional<QJsonArray> &suggestions);

// The rules built here for a Bash command Claude Code suggested none for:
// for each command of a list or a pipe the prefix of its words
// (bashRulePrefix), and an Edit rule for each file written through a
// redirection (Claude Code asks for each command and each such write on its
// own). Nothing for an input redirection, a substitution, a background job,
// a second line or a target it cannot read.
std::optional<QList<PermissionRule>> bashRules(const QString &command);

// The rule offered behind "always allow" for one tool call of a tool other
// than Bash, if any (for Bash, the prefix of its first command).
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
