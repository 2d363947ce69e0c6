#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::model {

// Token counts of one model reply.
struct TokenUsage
{
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheCreationTokens = 0;
    qint64 cacheReadTokens = 0;
    bool operator==(const TokenUsage &) const = default;
};

// A recent tool call of a session, for context lines.
struct ToolContext
{
    QString toolName;
    QString summary;
    bool succeeded = false;
    bool operator==(const ToolContext &) const = default;
};

// Summary facts of a transcript. Default-constructed: every optional absent,
// no recent tools.
struct ConversationInfo
{
    std::optional<QString> summary;
    std::optional<QString> lastMessage;
    std::optional<QString> lastMessageRole; // "user", "assistant" or "tool"
    std::optional<QString> lastToolName;
    std::optional<QString> firstUserMessage;
    QList<ToolContext> recentTools;
    std::optional<QDateTime> lastUserMessageDate;
    std::optional<TokenUsage> lastAssistantUsage;
    std::optional<QString> lastAssistantModel;
    bool operator==(const ConversationInfo &) const = default;
};

// The raw result of one tool call as read from a transcript (the transcript
// parser's ToolResult record).
struct TranscriptToolResult
{
    std::optional<QString> content;
    std::optional<QString> stdout; // glibc's stdout/stderr macros name themselves
    std::optional<QString> stderr;
    bool isError = false;
    bool isInterrupted = false;
    bool operator==(const TranscriptToolResult &) const = default;
};

} // namespace halcyra::model
