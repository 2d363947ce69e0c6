#pragma once

#include "model/oneof.h"
#include "model/toolresult.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::model {

enum class ChatRole { user, assistant, system };
QString rawValue(ChatRole role);                                // "user", "assistant", "system"
std::optional<ChatRole> chatRoleFromString(const QString &raw); // exact match only

// A tool call made by the assistant.
struct ToolUseBlock
{
    QString id; // tool-use id, pairs the call with its result and hook events
    QString name;
    StringMap input;
    std::optional<QList<QuestionItem>> parsedQuestions; // question-asking tools only
    bool operator==(const ToolUseBlock &) const = default;
};

struct TextBlock
{
    QString text;
    bool operator==(const TextBlock &) const = default;
};

struct ThinkingBlock
{
    QString text;
    bool operator==(const ThinkingBlock &) const = default;
};

// The user interrupted the request.
struct InterruptedBlock
{
    bool operator==(const InterruptedBlock &) const = default;
};

// The summary Claude Code writes when it compacts the conversation (a user
// record it marks "isCompactSummary"): not something the user typed.
struct CompactSummaryBlock
{
    QString summary;
    bool operator==(const CompactSummaryBlock &) const = default;
};

enum class MessageBlockKind { text, toolUse, thinking, interrupted, compactSummary };

// One content block of a transcript message; a tool call, several times the
// size of a text, out of line.
struct MessageBlock : OneOf<MessageBlockKind, TextBlock, Boxed<ToolUseBlock>, ThinkingBlock, InterruptedBlock,
                            CompactSummaryBlock>
{
    using OneOf::OneOf;

    // Identity within one run: "text-<hash>", "thinking-<hash>" (hash of the
    // first 20 characters, seeded per process), "tool-<tool-use id>",
    // "interrupted", "compacted".
    QString id() const;
};

// One user or assistant entry of a transcript. Messages compare by id only.
struct ChatMessage
{
    QString id;
    ChatRole role = ChatRole::user;
    QDateTime timestamp;
    QList<MessageBlock> content;

    bool operator==(const ChatMessage &other) const { return id == other.id; }
};

} // namespace halcyra::model
