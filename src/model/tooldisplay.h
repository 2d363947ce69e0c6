#pragma once

#include "model/anycodable.h"
#include "model/toolresult.h"

#include <QString>

#include <optional>

namespace halcyra::model {

// The name shown for a tool: a fixed name for some built-in tools
// ("TodoWrite" -> "Todo"), "Server - Tool Name" for MCP tools
// ("mcp__github__create_issue" -> "Github - Create Issue"), else the name.
QString toolDisplayName(const QString &toolName);

// Whether a tool runs a subagent: "Agent" (Claude Code 2.1), "Task" before it.
bool isSubagentTool(const QString &toolName);

// One line summarising a tool input: up to `maxKeys` keys in ascending order as
// key: "value" (values cut to `maxValueLength` characters plus "..."), joined
// by ", ", with ", ..." when keys were left out. Absent for an empty input.
std::optional<QString> inputSummaryLine(const StringMap &input, qsizetype maxValueLength, qsizetype maxKeys);

// Whether a Bash request's "command" contains a destructive fragment such as
// "rm -rf", "git push --force" or "sudo" (case-sensitive).
bool isHighRiskCommand(const QString &toolName, const std::optional<AnyCodableMap> &toolInput);

// A one-line summary of a tool call, e.g. "Bash: npm test" or
// "Read: /src/main.cpp"; the bare tool name when the input has nothing to show.
QString toolSummary(const QString &toolName, const std::optional<AnyCodableMap> &toolInput);
// The part of toolSummary after the tool's name: what the call works on (a
// fetch's URL, a file, a pattern, a command in one line); nothing when the
// input has nothing to show.
std::optional<QString> toolSummaryDetail(const QString &toolName, const AnyCodableMap &toolInput);

// A long or multi-line shell command shortened to one line.
QString compactCommand(const QString &command);

// An MCP tool's name as Claude Code writes it, "mcp__<server>__<tool>", split
// at the double underscore that ends the server's name ("mcp__my_db__run_query"
// gives "my_db" and "run_query"); a name with no tool part gives the server
// alone. Nothing for other names, and for "mcp__" followed by nothing but
// underscores.
struct McpToolName
{
    QString server;
    QString tool; // empty when the name has none
};
std::optional<McpToolName> mcpToolName(const QString &toolName);

// The tool a card asks about, as its header names it: an MCP tool by its
// server and tool, "github · create_issue"; any other by its name.
QString cardToolLabel(const QString &toolName);

// What an MCP call's card shows of its input, one "key: value" line a field:
// first the fields that say what the call works on (title, name, repository,
// owner, path, url, ... in that order), then the other short ones, then the
// long ones (several lines, or over 60 characters), each group in ascending
// key order. A value shows its first non-blank line, cut to 80 characters
// with "…" when it goes on; a value that is not a string is shown as compact
// JSON; null and empty values are left out. Past `maxLines` fields, one last
// line says how many more there are ("… 3 more fields").
QStringList mcpInputLines(const AnyCodableMap &input, qsizetype maxLines = 6);

} // namespace halcyra::model
