#pragma once

#include "model/oneof.h"
#include "model/stringmap.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace halcyra::model {

struct PatchHunk
{
    qint64 oldStart = 0;
    qint64 oldLines = 0;
    qint64 newStart = 0;
    qint64 newLines = 0;
    QStringList lines; // unified-diff form: "+" added, "-" removed, else context
    bool operator==(const PatchHunk &) const = default;
};

struct QuestionOption
{
    QString label;
    std::optional<QString> description;
    bool operator==(const QuestionOption &) const = default;
};

// One question of a question-asking tool call.
struct QuestionItem
{
    QString question;
    std::optional<QString> header;
    QList<QuestionOption> options;
    bool multiSelect = false; // several options may be chosen
    bool operator==(const QuestionItem &) const = default;
};

struct ReadResult
{
    QString filePath;
    QString content;
    qint64 numLines = 0;
    qint64 startLine = 0;
    qint64 totalLines = 0;
    bool operator==(const ReadResult &) const = default;
};

struct EditResult
{
    QString filePath;
    QString oldString;
    QString newString;
    bool replaceAll = false;
    bool userModified = false;
    std::optional<QList<PatchHunk>> structuredPatch;
    bool operator==(const EditResult &) const = default;
};

struct WriteResult
{
    enum class WriteType { create, overwrite };
    WriteType type = WriteType::create;
    QString filePath;
    QString content;
    std::optional<QList<PatchHunk>> structuredPatch;
    bool operator==(const WriteResult &) const = default;
};
QString rawValue(WriteResult::WriteType type); // "create" / "overwrite"
std::optional<WriteResult::WriteType> writeTypeFromString(const QString &raw);

struct BashResult
{
    QString stdout; // glibc defines stdout/stderr as macros naming themselves,
    QString stderr; // so these member names are safe
    bool interrupted = false;
    bool isImage = false;
    std::optional<QString> returnCodeInterpretation;
    std::optional<QString> backgroundTaskId;

    bool hasOutput() const { return !stdout.isEmpty() || !stderr.isEmpty(); }
    bool operator==(const BashResult &) const = default;
};

struct GrepResult
{
    enum class Mode { filesWithMatches, content, count };
    Mode mode = Mode::filesWithMatches;
    QStringList filenames;
    qint64 numFiles = 0;
    std::optional<QString> content;
    std::optional<qint64> numLines;
    std::optional<qint64> appliedLimit;
    bool operator==(const GrepResult &) const = default;
};
QString rawValue(GrepResult::Mode mode); // "files_with_matches" / "content" / "count"
std::optional<GrepResult::Mode> grepModeFromString(const QString &raw);

struct GlobResult
{
    QStringList filenames;
    qint64 durationMs = 0;
    qint64 numFiles = 0;
    bool truncated = false;
    bool operator==(const GlobResult &) const = default;
};

struct TodoItem
{
    QString content;
    QString status; // as Claude Code writes it ("pending", "in_progress", "completed")
    std::optional<QString> activeForm;
    bool operator==(const TodoItem &) const = default;
};

struct TodoWriteResult
{
    QList<TodoItem> oldTodos;
    QList<TodoItem> newTodos;
    bool operator==(const TodoWriteResult &) const = default;
};

struct TaskResult
{
    QString agentId;
    QString status;
    QString content;
    std::optional<QString> prompt;
    std::optional<qint64> totalDurationMs;
    std::optional<qint64> totalTokens;
    std::optional<qint64> totalToolUseCount;
    bool operator==(const TaskResult &) const = default;
};

struct WebFetchResult
{
    QString url;
    qint64 code = 0;
    QString codeText;
    qint64 bytes = 0;
    qint64 durationMs = 0;
    QString result;
    bool operator==(const WebFetchResult &) const = default;
};

struct SearchResultItem
{
    QString title;
    QString url;
    QString snippet;
    bool operator==(const SearchResultItem &) const = default;
};

struct WebSearchResult
{
    QString query;
    double durationSeconds = 0;
    QList<SearchResultItem> results;
    bool operator==(const WebSearchResult &) const = default;
};

struct AskUserQuestionResult
{
    QList<QuestionItem> questions;
    StringMap answers; // question text -> chosen answer
    bool operator==(const AskUserQuestionResult &) const = default;
};

struct BashOutputResult
{
    QString shellId;
    QString status;
    QString stdout;
    QString stderr;
    qint64 stdoutLines = 0;
    qint64 stderrLines = 0;
    std::optional<qint64> exitCode;
    std::optional<QString> command;
    std::optional<QString> timestamp;
    bool operator==(const BashOutputResult &) const = default;
};

struct KillShellResult
{
    QString shellId;
    QString message;
    bool operator==(const KillShellResult &) const = default;
};

struct ExitPlanModeResult
{
    std::optional<QString> filePath;
    std::optional<QString> plan;
    bool isAgent = false;
    bool operator==(const ExitPlanModeResult &) const = default;
};

// Result of a tool of an MCP server; the raw object compares as JSON values
// (key order does not matter, 1 equals 1.0).
struct MCPResult
{
    QString serverName;
    QString toolName;
    QJsonObject rawResult;
    bool operator==(const MCPResult &other) const;
};

// Result of any other tool; only the main text takes part in equality.
struct GenericResult
{
    std::optional<QString> rawContent;
    std::optional<QJsonObject> rawData;
    bool operator==(const GenericResult &other) const { return rawContent == other.rawContent; }
};

enum class ToolResultKind {
    read,
    edit,
    write,
    bash,
    grep,
    glob,
    todoWrite,
    task,
    webFetch,
    webSearch,
    askUserQuestion,
    bashOutput,
    killShell,
    exitPlanMode,
    mcp,
    generic,
};

// The structured result of one finished tool call: one record per tool
// ("Read", "Edit", ..., any "mcp__" tool, anything else).
// Every record is kept out of line: a result is then two words wherever it is
// held (the parser's results, the chat's tool calls), its copies share one
// record, and each record costs its own size rather than the largest one's.
struct ToolResultData : OneOf<ToolResultKind, Boxed<ReadResult>, Boxed<EditResult>, Boxed<WriteResult>,
                              Boxed<BashResult>, Boxed<GrepResult>, Boxed<GlobResult>, Boxed<TodoWriteResult>,
                              Boxed<TaskResult>, Boxed<WebFetchResult>, Boxed<WebSearchResult>,
                              Boxed<AskUserQuestionResult>, Boxed<BashOutputResult>, Boxed<KillShellResult>,
                              Boxed<ExitPlanModeResult>, Boxed<MCPResult>, Boxed<GenericResult>>
{
    using OneOf::OneOf;
};

// Deep JSON equality with numbers compared by value.
bool jsonEqual(const QJsonValue &a, const QJsonValue &b);

// The status line of a running tool, e.g. "Reading..." or "Searching: main".
QString runningStatusText(const QString &toolName, const StringMap &input);

// The one-line summary of a finished tool, e.g. "Read a.txt (20 lines)".
QString completionSummaryText(const std::optional<ToolResultData> &result);

// The one-line summary of a call that failed or never ran, from the error
// text Claude Code wrote as its result (absent while none has been read, e.g.
// a request denied or given up before the transcript says more): "Failed ·
// exit code 3", "Not run · permission denied", "Did not run", "Not applied ·
// String to replace not found in file.". Never "Completed".
QString failureSummaryText(const QString &toolName, const std::optional<QString> &errorText);

} // namespace halcyra::model
