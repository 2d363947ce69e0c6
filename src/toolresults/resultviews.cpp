/*
 * Builds the plain-value view of each kind of finished tool call and turns it into maps for QML.
 * viewFor picks the builder: a structured result goes through a switch on its kind to one of the
 * view functions, each of which cuts texts, picks colours and fills only the optional fields it
 * has content for. Without a structured result, an Edit call's input becomes a diff, and otherwise
 * the raw result text is shown. ResultView::toVariant visits the chosen case with ToVariant and
 * adds the name from kind(), so the variant's order and the names table must stay in step.
 */
#include "toolresults/resultviews.h"

#include "toolresults/editlines.h"

#include "model/text.h"
#include "ui/theme/palette.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantList>

#include <cmath>

namespace halcyra::toolresults {

namespace theme = ui::theme;
using theme::Symbol;
using theme::white;

namespace {

constexpr int kSmall = theme::smallSize;     // 10
constexpr int kBody = theme::bodySmallSize;  // 11
constexpr int kCaption = theme::captionSize; // 9

QColor tone(QColor colour, double opacity)
{
    return theme::withOpacity(colour, opacity);
}

// Every empty-state text ("No matches found", "Completed", ...) uses this dimmed mono style, so
// changing it changes them all.
Label placeholder(const QString &text)
{
    return mono(text, kBody, white(0.3));
}

// A file-system path's last component; "/" stays "/".
QString fileName(const QString &path)
{
    return model::lastPathComponent(path);
}

// Renders one JSON value as a single line for the MCP entries: strings without quotes, arrays and
// objects as compact JSON, and Undefined as an empty string.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers print without a fraction, so 42.0 gives "42". The bound 9.0e15 lies below
        // 2^53, where every whole double still converts to qint64 exactly; larger, fractional or
        // non-finite values fall back to 17 significant digits.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// An absent optional becomes an invalid QVariant and a present one its toVariant(). For
// std::optional<Label> the non-template overload below wins and hands the whole optional to
// toolresults::toVariant.
template <typename T> QVariant opt(const std::optional<T> &value)
{
    return value ? QVariant(value->toVariant()) : QVariant();
}
QVariant opt(const std::optional<Label> &label)
{
    return toolresults::toVariant(label);
}

// The two texts of an Edit call's input, missing keys as empty texts.
QString inputText(const model::StringMap &input, const char *key)
{
    return input.value(QString::fromLatin1(key));
}

} // namespace

ReadView readView(const model::ReadResult &result)
{
    // Empty content yields a ReadView with no code, which ToVariant turns into an invalid "code"
    // entry.
    if (result.content.isEmpty())
        return {};
    return {fileCodeView(fileName(result.filePath), result.content, result.startLine, 10)};
}

EditView editView(const model::EditResult &result, const model::StringMap &toolInput)
{
    // The result's own texts win; only an empty one is replaced by the matching text from the
    // call's input, so a result with old text but no new text takes "new_string" from the input.
    const QString oldText =
        result.oldString.isEmpty() ? inputText(toolInput, "old_string") : result.oldString;
    const QString newText =
        result.newString.isEmpty() ? inputText(toolInput, "new_string") : result.newString;
    EditView view;
    // When both texts are still empty after the fallback, diff stays absent and only the note, if
    // any, shows.
    if (!oldText.isEmpty() || !newText.isEmpty()) {
        // Numbered by the file's lines: where the reported patch holds the old
        // text, else where the file now holds the new one; else not numbered.
        std::optional<qint64> linesAbove;
        // A present, non-empty patch decides alone, and the file is not searched even when the
        // patch does not locate the old text. The file is searched for the new text only when
        // there is no patch, and nothing is searched when the new text is empty.
        if (result.structuredPatch && !result.structuredPatch->isEmpty())
            linesAbove = linesAboveInPatch(*result.structuredPatch, oldText);
        else if (!newText.isEmpty())
            linesAbove = linesAboveInFile(result.filePath, newText);
        view.diff = lineDiffView(oldText, newText, fileName(result.filePath), linesAbove);
    }
    // userModified adds an orange note without touching the diff.
    if (result.userModified)
        view.note = text(QStringLiteral("(User modified)"), kSmall, tone(theme::orange(), 0.7));
    return view;
}

WriteView writeView(const model::WriteResult &result)
{
    // Every write type other than create is labelled "Wrote".
    const bool created = result.type == model::WriteResult::WriteType::create;
    WriteView view;
    view.verb = mono(created ? QStringLiteral("Created") : QStringLiteral("Wrote"), kBody, white(0.5));
    view.filename = medium(mono(fileName(result.filePath), kBody, white(0.7)));
    // A created file with content gets a code preview and never the patch. An update, or a create
    // with empty content, shows the patch if one is reported, and otherwise neither.
    if (created && !result.content.isEmpty())
        view.preview = codePreview(result.content, 8);
    else if (result.structuredPatch && !result.structuredPatch->isEmpty())
        view.patch = patchView(*result.structuredPatch);
    return view;
}

BashView bashView(const model::BashResult &result)
{
    BashView view;
    // A background task id adds a line with a clock symbol, whatever the output.
    if (result.backgroundTaskId) {
        view.backgroundTask = mono(QStringLiteral("Background task: %1").arg(*result.backgroundTaskId),
                                   kSmall, tone(theme::blue(), 0.7))
                                  .withSymbol(Symbol::clockArrow, kSmall);
    }
    if (result.returnCodeInterpretation)
        view.interpretation = mono(*result.returnCodeInterpretation, kBody, white(0.5));
    if (!result.stdout.isEmpty())
        view.output = codePreview(result.stdout, 15);
    // stderr gets its own red title and text, shown alongside any stdout.
    if (!result.stderr.isEmpty()) {
        view.errorTitle = medium(text(QStringLiteral("stderr:"), kSmall, tone(theme::red(), 0.7)));
        view.errorText = mono(result.stderr, kBody, tone(theme::red(), 0.8), 10);
    }
    // The placeholder appears only when nothing else would be shown: no output by hasOutput(), no
    // background task and no interpretation.
    if (!result.hasOutput() && !result.backgroundTaskId && !result.returnCodeInterpretation)
        view.placeholder = placeholder(QStringLiteral("(No content)"));
    return view;
}

BashOutputView bashOutputView(const model::BashOutputResult &result)
{
    BashOutputView view;
    view.status = mono(QStringLiteral("Status: %1").arg(result.status), kSmall, white(0.5));
    // Exit code 0 is tinted green and any other code red; with no exit code the field stays
    // absent.
    if (result.exitCode) {
        view.exitCode = mono(QStringLiteral("Exit: %1").arg(*result.exitCode), kSmall,
                             tone(*result.exitCode == 0 ? theme::green() : theme::red(), 0.6));
    }
    if (!result.stdout.isEmpty())
        view.output = codePreview(result.stdout, 10);
    if (!result.stderr.isEmpty())
        view.errorText = mono(result.stderr, kBody, tone(theme::red(), 0.7), 5);
    return view;
}

KillShellView killShellView(const model::KillShellResult &result)
{
    // An empty message is replaced by one naming the shell, e.g. "Shell 3 terminated" for shellId
    // 3.
    const QString message =
        result.message.isEmpty() ? QStringLiteral("Shell %1 terminated").arg(result.shellId) : result.message;
    return {mono(message, kBody, white(0.5)).withSymbol(Symbol::xmarkCircle, kBody, tone(theme::red(), 0.6))};
}

GrepView grepView(const model::GrepResult &result)
{
    using Mode = model::GrepResult::Mode;
    GrepView view;
    // Each mode fills exactly one of files, content or text. filesWithMatches and content fall
    // back to "No matches found" when empty, while count always shows numFiles, so zero reads "0
    // files with matches".
    switch (result.mode) {
    case Mode::filesWithMatches:
        if (!result.filenames.isEmpty())
            view.files = fileListView(result.filenames, 10);
        else
            view.text = placeholder(QStringLiteral("No matches found"));
        break;
    case Mode::content:
        if (result.content && !result.content->isEmpty())
            view.content = codePreview(*result.content, 15);
        else
            view.text = placeholder(QStringLiteral("No matches found"));
        break;
    case Mode::count:
        view.text = mono(QStringLiteral("%1 files with matches").arg(result.numFiles), kBody, white(0.5));
        break;
    }
    return view;
}

GlobView globView(const model::GlobResult &result)
{
    GlobView view;
    // An empty list returns early with only the placeholder, so the truncated note never joins it;
    // otherwise truncated adds the note under the list.
    if (result.filenames.isEmpty()) {
        view.note = placeholder(QStringLiteral("No files found"));
        return view;
    }
    view.files = fileListView(result.filenames, 10);
    if (result.truncated)
        view.note = text(QStringLiteral("… and more (truncated)"), kSmall, white(0.3));
    return view;
}

TodoView todoView(const model::TodoWriteResult &result)
{
    TodoView view;
    for (const model::TodoItem &item : result.newTodos) {
        // Only "completed" counts as done: such rows are dimmed and struck through. The status
        // also chooses which symbol and colour are passed to withSymbol: a green check, an orange
        // half-filled circle for "in_progress", and a dimmed circle for every other status.
        const bool done = item.status == u"completed";
        Label row = text(item.content, kBody, white(done ? 0.4 : 0.7), 2);
        row.strike = done;
        if (done)
            row.withSymbol(Symbol::checkmarkCircleFill, kSmall, tone(theme::green(), 0.7));
        else if (item.status == u"in_progress")
            row.withSymbol(Symbol::circleLeftHalfFilled, kSmall, tone(theme::orange(), 0.7));
        else
            row.withSymbol(Symbol::circle, kSmall, white(0.4));
        row.symbolFrame = 12;
        view.rows.append(row);
    }
    return view;
}

QString formatDuration(qint64 ms)
{
    if (ms < 1000)
        return QStringLiteral("%1ms").arg(ms);
    // Under a minute only whole seconds show, so 59999 gives "59s". Negative values fall in the
    // first branch, so -5 gives "-5ms".
    if (ms < 60000)
        return QStringLiteral("%1s").arg(ms / 1000);
    const qint64 minutes = ms / 60000;
    // The seconds are what remains after whole minutes, truncated: 125999 ms gives "2m 5s". Hours
    // are never split out, so 3600000 ms reads "60m 0s".
    return QStringLiteral("%1m %2s").arg(minutes).arg((ms - minutes * 60000) / 1000);
}

QColor taskStatusColor(const QString &status)
{
    if (status == u"completed")
        return tone(theme::green(), 0.7);
    if (status == u"in_progress")
        return tone(theme::orange(), 0.7);
    // "failed" and "error" share red; any status not matched here, an empty one included, gets
    // dimmed white.
    if (status == u"failed" || status == u"error")
        return tone(theme::red(), 0.7);
    return white(0.5);
}

TaskView taskView(const model::TaskResult &result)
{
    TaskView view;
    // The status is capitalized for display, but taskStatusColor matches it unchanged, so the
    // colour depends on the exact forms compared there.
    view.status = medium(text(model::capitalizedWords(result.status), kBody, taskStatusColor(result.status)));
    if (result.totalDurationMs)
        view.duration = mono(formatDuration(*result.totalDurationMs), kSmall, white(0.4));
    if (result.totalToolUseCount)
        view.toolCount = mono(QStringLiteral("%1 tools").arg(*result.totalToolUseCount), kSmall, white(0.4));
    // Long content is cut by truncatedWithEllipsis at 200.
    if (!result.content.isEmpty())
        view.content = text(model::truncatedWithEllipsis(result.content, 200), kBody, white(0.6), 5);
    return view;
}

WebFetchView webFetchView(const model::WebFetchResult &result)
{
    WebFetchView view;
    view.code = medium(mono(QString::number(result.code), kSmall,
                            tone(result.code > 399 ? theme::red() : theme::green(), 0.7)));
    // A URL longer than 50 by characterCount keeps its first 47 and gains "…", so a 60-character
    // URL shows 48; one of 50 or fewer is kept whole.
    const QString url = model::characterCount(result.url) > 50
                            ? model::prefixCharacters(result.url, 47) + QStringLiteral("…")
                            : result.url;
    view.url = mono(url, kSmall, white(0.5));
    view.url.singleLine = true;
    if (!result.result.isEmpty())
        view.result = text(model::truncatedWithEllipsis(result.result, 300), kBody, white(0.6), 8);
    return view;
}

WebSearchView webSearchView(const model::WebSearchResult &result)
{
    WebSearchView view;
    if (result.results.isEmpty()) {
        view.placeholder = placeholder(QStringLiteral("No results found"));
        return view;
    }
    // At most 5 results become rows, each with a snippet only when it has one. With 7 results, the
    // last 2 are summed up as "… and 2 more results".
    for (qsizetype i = 0; i < qMin<qsizetype>(result.results.size(), 5); ++i) {
        const model::SearchResultItem &item = result.results.at(i);
        SearchRow row{medium(text(item.title, kBody, tone(theme::blue(), 0.8))), std::nullopt};
        row.title.singleLine = true;
        if (!item.snippet.isEmpty())
            row.snippet = text(item.snippet, kSmall, white(0.5), 2);
        view.results.append(row);
    }
    if (result.results.size() > 5)
        view.more =
            text(QStringLiteral("… and %1 more results").arg(result.results.size() - 5), kSmall, white(0.3));
    return view;
}

QuestionView questionView(const model::AskUserQuestionResult &result)
{
    QuestionView view;
    for (qsizetype i = 0; i < result.questions.size(); ++i) {
        const QString &question = result.questions.at(i).question;
        QuestionRow row{text(question, kBody, white(0.6)), std::nullopt};
        // Claude Code keys the answers by the question's text; a key made of
        // the question's position is taken too.
        std::optional<QString> answer;
        // The position key is tried first, so when both "0" and the question's text are keys, the
        // positional answer wins. A question with neither key shows no answer.
        if (const auto it = result.answers.constFind(QString::number(i)); it != result.answers.cend())
            answer = it.value();
        else if (const auto byText = result.answers.constFind(question); byText != result.answers.cend())
            answer = byText.value();
        if (answer) {
            row.answer = medium(text(*answer, kBody, tone(theme::green(), 0.7)))
                             .withSymbol(Symbol::arrowTurnDownRight, kCaption);
        }
        view.questions.append(row);
    }
    return view;
}

PlanView planView(const model::ExitPlanModeResult &result)
{
    PlanView view;
    if (result.filePath)
        view.file = mono(fileName(*result.filePath), kBody, white(0.6)).withSymbol(Symbol::docText, kSmall);
    // An empty plan string counts as no plan.
    if (result.plan && !result.plan->isEmpty())
        view.plan = text(model::truncatedWithEllipsis(*result.plan, 200), kBody, white(0.5), 6);
    return view;
}

McpView mcpView(const model::MCPResult &result)
{
    McpView view;
    view.header = mono(QStringLiteral("%1 - %2").arg(model::titleCaseWords(result.serverName),
                                                     model::titleCaseWords(result.toolName)),
                       kSmall, tone(theme::purple(), 0.7))
                      .withSymbol(Symbol::puzzlePiece, kSmall);
    // Stops after 5 entries, taken in rawResult's iteration order. Each value is rendered by
    // jsonText and cut to 100 by prefixCharacters, so a nested object shows as the start of its
    // compact JSON.
    for (auto it = result.rawResult.begin(); it != result.rawResult.end() && view.entries.size() < 5; ++it) {
        view.entries.append(
            {mono(it.key() + u':', kSmall, white(0.4)),
             mono(model::prefixCharacters(jsonText(it.value()), 100), kSmall, white(0.6), 2)});
    }
    return view;
}

GenericTextView genericTextView(const QString &text)
{
    return {mono(text, kBody, white(0.5), 15)};
}

GenericView genericView(const model::GenericResult &result)
{
    GenericView view;
    // Empty raw content counts as none and shows "Completed".
    if (result.rawContent && !result.rawContent->isEmpty())
        view.text = genericTextView(*result.rawContent);
    else
        view.placeholder = placeholder(QStringLiteral("Completed"));
    return view;
}

EditInputDiffView editInputDiffView(const model::StringMap &input)
{
    const QString oldText = inputText(input, "old_string");
    const QString newText = inputText(input, "new_string");
    // Both texts empty gives no diff at all.
    if (oldText.isEmpty() && newText.isEmpty())
        return {};
    const auto path = input.constFind(QStringLiteral("file_path"));
    // Without "file_path" the diff is titled "file" and no line numbers are looked up.
    const QString name = path != input.cend() ? fileName(path.value()) : QStringLiteral("file");
    // Not applied (yet): numbered where the file holds the old text.
    const std::optional<qint64> linesAbove =
        path != input.cend() ? linesAboveInFile(path.value(), oldText) : std::nullopt;
    return {lineDiffView(oldText, newText, name, linesAbove)};
}

ResultView viewFor(const model::ToolResultData &result, const model::StringMap &toolInput)
{
    using K = model::ToolResultKind;
    // Each case dereferences result.get<T>() unchecked, so it relies on kind() naming the type
    // that result holds. The trailing return covers a kind value outside the enumerators.
    switch (result.kind()) {
    case K::read:
        return {readView(*result.get<model::ReadResult>())};
    case K::edit:
        return {editView(*result.get<model::EditResult>(), toolInput)};
    case K::write:
        return {writeView(*result.get<model::WriteResult>())};
    case K::bash:
        return {bashView(*result.get<model::BashResult>())};
    case K::grep:
        return {grepView(*result.get<model::GrepResult>())};
    case K::glob:
        return {globView(*result.get<model::GlobResult>())};
    case K::todoWrite:
        return {todoView(*result.get<model::TodoWriteResult>())};
    case K::task:
        return {taskView(*result.get<model::TaskResult>())};
    case K::webFetch:
        return {webFetchView(*result.get<model::WebFetchResult>())};
    case K::webSearch:
        return {webSearchView(*result.get<model::WebSearchResult>())};
    case K::askUserQuestion:
        return {questionView(*result.get<model::AskUserQuestionResult>())};
    case K::bashOutput:
        return {bashOutputView(*result.get<model::BashOutputResult>())};
    case K::killShell:
        return {killShellView(*result.get<model::KillShellResult>())};
    case K::exitPlanMode:
        return {planView(*result.get<model::ExitPlanModeResult>())};
    case K::mcp:
        return {mcpView(*result.get<model::MCPResult>())};
    case K::generic:
        return {genericView(*result.get<model::GenericResult>())};
    }
    return {};
}

ResultView viewFor(const model::ToolCallItem &tool)
{
    // A structured result takes precedence even for an Edit call.
    if (tool.structuredResult)
        return viewFor(*tool.structuredResult, tool.input);
    if (tool.name == u"Edit") {
        EditInputDiffView view = editInputDiffView(tool.input);
        // An error or interrupted status marks the diff as not applied; any other status leaves
        // notApplied false.
        view.notApplied =
            tool.status == model::ToolStatus::error || tool.status == model::ToolStatus::interrupted;
        return {view};
    }
    if (tool.result)
        return {genericTextView(*tool.result)};
    return {};
}

// ---- what the QML views read ----

namespace {

QVariantList labels(const QList<Label> &list)
{
    QVariantList out;
    for (const Label &l : list)
        out.append(l.toVariant());
    return out;
}

// Gives each view case its map for QML. Optional fields always appear as keys, as invalid
// QVariants when absent, so a QML view reads the same keys whatever the content.
struct ToVariant
{
    QVariantMap operator()(const NoView &) const { return {}; }
    QVariantMap operator()(const ReadView &v) const { return {{QStringLiteral("code"), opt(v.code)}}; }
    QVariantMap operator()(const EditView &v) const
    {
        return {{QStringLiteral("diff"), opt(v.diff)}, {QStringLiteral("note"), opt(v.note)}};
    }
    QVariantMap operator()(const WriteView &v) const
    {
        return {{QStringLiteral("verb"), v.verb.toVariant()},
                {QStringLiteral("filename"), v.filename.toVariant()},
                {QStringLiteral("preview"), opt(v.preview)},
                {QStringLiteral("patch"), opt(v.patch)}};
    }
    QVariantMap operator()(const BashView &v) const
    {
        return {{QStringLiteral("backgroundTask"), opt(v.backgroundTask)},
                {QStringLiteral("interpretation"), opt(v.interpretation)},
                {QStringLiteral("output"), opt(v.output)},
                {QStringLiteral("errorTitle"), opt(v.errorTitle)},
                {QStringLiteral("errorText"), opt(v.errorText)},
                {QStringLiteral("placeholder"), opt(v.placeholder)}};
    }
    QVariantMap operator()(const BashOutputView &v) const
    {
        return {{QStringLiteral("status"), v.status.toVariant()},
                {QStringLiteral("exitCode"), opt(v.exitCode)},
                {QStringLiteral("output"), opt(v.output)},
                {QStringLiteral("errorText"), opt(v.errorText)}};
    }
    QVariantMap operator()(const KillShellView &v) const
    {
        return {{QStringLiteral("text"), v.text.toVariant()}};
    }
    QVariantMap operator()(const GrepView &v) const
    {
        return {{QStringLiteral("files"), opt(v.files)},
                {QStringLiteral("content"), opt(v.content)},
                {QStringLiteral("text"), opt(v.text)}};
    }
    QVariantMap operator()(const GlobView &v) const
    {
        return {{QStringLiteral("files"), opt(v.files)}, {QStringLiteral("note"), opt(v.note)}};
    }
    QVariantMap operator()(const TodoView &v) const { return {{QStringLiteral("rows"), labels(v.rows)}}; }
    QVariantMap operator()(const TaskView &v) const
    {
        return {{QStringLiteral("status"), v.status.toVariant()},
                {QStringLiteral("duration"), opt(v.duration)},
                {QStringLiteral("toolCount"), opt(v.toolCount)},
                {QStringLiteral("content"), opt(v.content)}};
    }
    QVariantMap operator()(const WebFetchView &v) const
    {
        return {{QStringLiteral("code"), v.code.toVariant()},
                {QStringLiteral("url"), v.url.toVariant()},
                {QStringLiteral("result"), opt(v.result)}};
    }
    QVariantMap operator()(const WebSearchView &v) const
    {
        QVariantList rows;
        for (const SearchRow &row : v.results)
            rows.append(QVariantMap{{QStringLiteral("title"), row.title.toVariant()},
                                    {QStringLiteral("snippet"), opt(row.snippet)}});
        return {{QStringLiteral("results"), rows},
                {QStringLiteral("more"), opt(v.more)},
                {QStringLiteral("placeholder"), opt(v.placeholder)}};
    }
    QVariantMap operator()(const QuestionView &v) const
    {
        QVariantList rows;
        for (const QuestionRow &row : v.questions)
            rows.append(QVariantMap{{QStringLiteral("question"), row.question.toVariant()},
                                    {QStringLiteral("answer"), opt(row.answer)}});
        return {{QStringLiteral("questions"), rows}};
    }
    QVariantMap operator()(const PlanView &v) const
    {
        return {{QStringLiteral("file"), opt(v.file)}, {QStringLiteral("plan"), opt(v.plan)}};
    }
    QVariantMap operator()(const McpView &v) const
    {
        QVariantList rows;
        for (const McpEntry &entry : v.entries)
            rows.append(QVariantMap{{QStringLiteral("key"), entry.key.toVariant()},
                                    {QStringLiteral("value"), entry.value.toVariant()}});
        return {{QStringLiteral("header"), v.header.toVariant()}, {QStringLiteral("entries"), rows}};
    }
    QVariantMap operator()(const GenericView &v) const
    {
        // The nested GenericTextView is unwrapped to its label, so "text" has the same shape as in
        // the GenericTextView case.
        return {{QStringLiteral("text"), v.text ? QVariant(v.text->text.toVariant()) : QVariant()},
                {QStringLiteral("placeholder"), opt(v.placeholder)}};
    }
    QVariantMap operator()(const EditInputDiffView &v) const
    {
        return {{QStringLiteral("diff"), opt(v.diff)}, {QStringLiteral("notApplied"), v.notApplied}};
    }
    QVariantMap operator()(const GenericTextView &v) const
    {
        return {{QStringLiteral("text"), v.text.toVariant()}};
    }
};

} // namespace

QString ResultView::kind() const
{
    static const char *const names[] = {"none",       "read",          "edit",         "write",
                                        "bash",       "grep",          "glob",         "todoWrite",
                                        "task",       "webFetch",      "webSearch",    "askUserQuestion",
                                        "bashOutput", "killShell",     "exitPlanMode", "mcp",
                                        "generic",    "editInputDiff", "genericText"};
    // The assert checks only the count, not the order: the names must follow the variant's
    // alternatives one for one, since index() selects the name, e.g. a GrepView has index 5 and
    // gives "grep".
    static_assert(std::size(names) == std::variant_size_v<decltype(value)>);
    return QString::fromLatin1(names[value.index()]);
}

QVariantMap ResultView::toVariant() const
{
    QVariantMap map = std::visit(ToVariant{}, value);
    // "kind" is inserted after the case's own fields, so it would overwrite a field of that name;
    // no case in ToVariant uses that key.
    map.insert(QStringLiteral("kind"), kind());
    return map;
}

} // namespace halcyra::toolresults
