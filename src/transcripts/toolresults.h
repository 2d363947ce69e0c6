#pragma once

#include "model/chatmessage.h"
#include "model/toolresult.h"

#include <simdjson.h>

#include <optional>

// Readers of the structured parts of transcript records: a tool's
// "toolUseResult" object and the "tool_use" content blocks of assistant
// messages. Pure functions; a missing key or a value of another kind takes
// its default, nothing fails.
namespace halcyra::transcripts {

// One case per tool; names beginning with "mcp__" give an MCP result, names
// without a reader of their own a generic one. "Agent" is the name Claude
// Code 2.1 gives the subagent tool formerly called "Task".
model::ToolResultData parseStructuredResult(const QString &toolName, simdjson::dom::object toolUseResult);

// A tool call block; nothing when it lacks a string "id" or "name".
std::optional<model::ToolUseBlock> parseToolUseBlock(simdjson::dom::object block);

// A tool input as texts: strings unchanged, whole numbers as digits, booleans
// as "true"/"false"; any other value (and its key) left out. A missing or
// non-object input gives an empty map.
model::StringMap toolInputAsText(std::optional<simdjson::dom::element> input);

std::optional<model::PatchHunk> parsePatchHunk(simdjson::dom::object hunk);
QList<model::TodoItem> parseTodoItems(std::optional<simdjson::dom::array> items);
std::optional<model::SearchResultItem> parseSearchResultItem(simdjson::dom::object item);
std::optional<model::QuestionItem> parseQuestionItem(simdjson::dom::object item);

// Whether a tool name is the one that runs a subagent.
bool isSubagentTool(const QString &toolName);

// What a task notification names: the message Claude Code adds to the
// session's transcript each time a background agent stops
// ("<task-notification><task-id>...</task-id><tool-use-id>...").
struct TaskNotification
{
    QString taskId;    // the agent's id for an agent
    QString toolUseId; // the call that started it
};
// Nothing for any other text, or when either element is missing or empty.
std::optional<TaskNotification> parseTaskNotification(QStringView text);

} // namespace halcyra::transcripts
