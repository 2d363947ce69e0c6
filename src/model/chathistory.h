#pragma once

#include "model/oneof.h"
#include "model/toolresult.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::model {

enum class ToolStatus { running, waitingForApproval, success, error, interrupted };
QString description(ToolStatus status); // the case name, e.g. "waitingForApproval"

// One tool call made inside a subagent. All seven fields take part in equality.
struct SubagentToolCall
{
    QString id;
    QString name;
    StringMap input;
    ToolStatus status = ToolStatus::running;
    QDateTime timestamp;
    // What its result held, once it has one that says more than its status.
    std::optional<ToolResultData> result = {};
    // A failed call's error as Claude Code wrote it (its start only).
    std::optional<QString> error = {};
    bool operator==(const SubagentToolCall &) const = default;
};

// A subagent tool call as read from a subagent transcript.
struct SubagentToolInfo
{
    QString id;
    QString name;
    StringMap input;
    bool isCompleted = false;         // its result was read
    bool isError = false;             // the result is an error
    bool isInterrupted = false;       // an error because the user interrupted it
    std::optional<QString> errorText; // an error's text, its start only
    std::optional<ToolResultData> structuredResult;
    std::optional<QString> timestamp;
    bool operator==(const SubagentToolInfo &) const = default;
};

// One tool call shown in the chat; the enclosing item's id is its tool-use id.
struct ToolCallItem
{
    QString name;
    StringMap input;
    ToolStatus status = ToolStatus::running;
    std::optional<QString> result;
    std::optional<ToolResultData> structuredResult;
    std::optional<QList<QuestionItem>> parsedQuestions; // "AskUserQuestion" only
    QList<SubagentToolCall> subagentTools;              // "Task" only
    bool operator==(const ToolCallItem &) const = default;
};

struct UserChatText
{
    QString text;
    bool operator==(const UserChatText &) const = default;
};

struct AssistantChatText
{
    QString text;
    bool operator==(const AssistantChatText &) const = default;
};

struct ThinkingChatText
{
    QString text;
    bool operator==(const ThinkingChatText &) const = default;
};

struct InterruptedChatMark
{
    bool operator==(const InterruptedChatMark &) const = default;
};

// The conversation was compacted here; the summary Claude Code carries on from.
struct CompactedChatMark
{
    QString summary;
    bool operator==(const CompactedChatMark &) const = default;
};

enum class ChatItemKind { user, assistant, toolCall, thinking, interrupted, compacted };

// What a chat item shows. A tool call is many times the size of the other
// records and a minority of the items, so it is kept out of line.
struct ChatHistoryItemType : OneOf<ChatItemKind, UserChatText, AssistantChatText, Boxed<ToolCallItem>,
                                   ThinkingChatText, InterruptedChatMark, CompactedChatMark>
{
    using OneOf::OneOf;
};

// One display item of a session's chat. Equal when id and type are equal;
// the timestamp takes no part.
struct ChatHistoryItem
{
    QString id;
    ChatHistoryItemType type;
    QDateTime timestamp;

    bool operator==(const ChatHistoryItem &other) const { return id == other.id && type == other.type; }

    // Convenience accessors; null when the item is of another type.
    const ToolCallItem *toolCall() const { return type.get<ToolCallItem>(); }
    ToolCallItem *toolCall() { return type.get<ToolCallItem>(); }
};

} // namespace halcyra::model
