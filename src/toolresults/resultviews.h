#pragma once

#include "model/chathistory.h"
#include "model/toolresult.h"
#include "toolresults/diffview.h"
#include "toolresults/excerpt.h"
#include "toolresults/label.h"
#include "toolresults/patchview.h"

#include <QList>
#include <QVariantMap>

#include <optional>
#include <variant>

// The result view of each kind of finished tool call, as plain values: every
// text, cut, count, colour and line limit is decided here; the QML views in
// qml/ only lay them out.
namespace halcyra::toolresults {

struct ReadView
{
    std::optional<FileCodeView> code;
};
struct EditView
{
    std::optional<LineDiffView> diff;
    std::optional<Label> note;
};
struct WriteView
{
    Label verb;
    Label filename;
    std::optional<CodePreview> preview;
    std::optional<PatchView> patch;
};
struct BashView
{
    std::optional<Label> backgroundTask;
    std::optional<Label> interpretation;
    std::optional<CodePreview> output;
    std::optional<Label> errorTitle;
    std::optional<Label> errorText;
    std::optional<Label> placeholder;
};
struct BashOutputView
{
    Label status;
    std::optional<Label> exitCode;
    std::optional<CodePreview> output;
    std::optional<Label> errorText;
};
struct KillShellView
{
    Label text;
};
struct GrepView
{
    std::optional<FileListView> files;
    std::optional<CodePreview> content;
    std::optional<Label> text; // a count or "No matches found"
};
struct GlobView
{
    std::optional<FileListView> files;
    std::optional<Label> note; // "... and more (truncated)" or "No files found"
};
struct TodoView
{
    QList<Label> rows;
};
struct TaskView
{
    Label status;
    std::optional<Label> duration;
    std::optional<Label> toolCount;
    std::optional<Label> content;
};
struct WebFetchView
{
    Label code;
    Label url;
    std::optional<Label> result;
};
struct SearchRow
{
    Label title;
    std::optional<Label> snippet;
};
struct WebSearchView
{
    QList<SearchRow> results;
    std::optional<Label> more;
    std::optional<Label> placeholder;
};
struct QuestionRow
{
    Label question;
    std::optional<Label> answer;
};
struct QuestionView
{
    QList<QuestionRow> questions;
};
struct PlanView
{
    std::optional<Label> file;
    std::optional<Label> plan;
};
struct McpEntry
{
    Label key;
    Label value;
};
struct McpView
{
    Label header;
    QList<McpEntry> entries;
};
struct GenericTextView
{
    Label text;
};
struct GenericView
{
    std::optional<GenericTextView> text;
    std::optional<Label> placeholder;
};
struct EditInputDiffView
{
    std::optional<LineDiffView> diff;
    bool notApplied = false; // the call failed or never ran: the file is as it was
};
struct NoView
{
};

// The view the dispatcher chose for a tool call.
struct ResultView
{
    std::variant<NoView, ReadView, EditView, WriteView, BashView, GrepView, GlobView, TodoView, TaskView,
                 WebFetchView, WebSearchView, QuestionView, BashOutputView, KillShellView, PlanView, McpView,
                 GenericView, EditInputDiffView, GenericTextView>
        value;

    template <typename T> const T *get() const { return std::get_if<T>(&value); }
    // "none", "read", "edit", ..., "editInputDiff", "genericText": the QML view to load.
    QString kind() const;
    // What the QML view reads: {"kind": ..., plus the view's own fields}.
    QVariantMap toVariant() const;
};

ReadView readView(const model::ReadResult &result);
// An edit's line diff carries the file's line numbers: from the patch Claude
// Code reported (editlines.h), else where the file now holds the new text;
// where neither tells them, its rows are not numbered (never from 1 by guess).
EditView editView(const model::EditResult &result, const model::StringMap &toolInput);
WriteView writeView(const model::WriteResult &result);
BashView bashView(const model::BashResult &result);
BashOutputView bashOutputView(const model::BashOutputResult &result);
KillShellView killShellView(const model::KillShellResult &result);
GrepView grepView(const model::GrepResult &result);
GlobView globView(const model::GlobResult &result);
TodoView todoView(const model::TodoWriteResult &result);
TaskView taskView(const model::TaskResult &result);
WebFetchView webFetchView(const model::WebFetchResult &result);
WebSearchView webSearchView(const model::WebSearchResult &result);
QuestionView questionView(const model::AskUserQuestionResult &result);
PlanView planView(const model::ExitPlanModeResult &result);
McpView mcpView(const model::MCPResult &result);
GenericView genericView(const model::GenericResult &result);
GenericTextView genericTextView(const QString &text);
// An edit not applied (running, waiting, refused): numbered where the file
// holds its old text, as the approval card numbers it; else not numbered.
EditInputDiffView editInputDiffView(const model::StringMap &input);

// The view of a structured result, by its case.
ResultView viewFor(const model::ToolResultData &result, const model::StringMap &toolInput);

// The view of a finished tool call: its structured result's view; without one,
// an "Edit" call's input as a diff, else its raw result text, else nothing.
ResultView viewFor(const model::ToolCallItem &tool);

// A subagent's duration: "950ms", "59s", "1m 1s".
QString formatDuration(qint64 ms);
// A subagent status's colour: green, orange, red or dimmed white.
QColor taskStatusColor(const QString &status);

} // namespace halcyra::toolresults
