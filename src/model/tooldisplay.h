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

} // namespace halcyra::model
