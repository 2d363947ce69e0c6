#include "transcripts/toolresults.h"

#include "transcripts/jsonvalues.h"

#include "model/tooldisplay.h"

#include <QHash>

#include <functional>

namespace halcyra::transcripts {

namespace {

using json::object;
using Reader = model::ToolResultData (*)(object);

// Takes both arguments by value so the chosen one can be moved out.
template <typename T> T or_(std::optional<T> value, T fallback)
{
    return value ? std::move(*value) : std::move(fallback);
}

std::optional<QList<model::PatchHunk>> patchAt(object o)
{
    // An absent key or a non-object item gives nullopt. Hunks that fail parsePatchHunk are
    // dropped, so a list of only invalid hunks gives an empty list rather than nullopt.
    const auto list = json::objectListAt(o, "structuredPatch");
    if (!list)
        return std::nullopt;
    QList<model::PatchHunk> hunks;
    for (simdjson::dom::element e : *list) {
        if (auto hunk = parsePatchHunk(e.get_object().value_unsafe()))
            hunks << std::move(*hunk);
    }
    return hunks;
}

template <typename T, typename Parse> QList<T> objectsAt(object o, std::string_view key, Parse parse)
{
    // Absent, mistyped or invalid entries just leave the list shorter; there is no absent state.
    QList<T> out;
    if (const auto list = json::objectListAt(o, key)) {
        for (simdjson::dom::element e : *list) {
            if (auto item = parse(e.get_object().value_unsafe()))
                out << std::move(*item);
        }
    }
    return out;
}

model::ToolResultData readRead(object r)
{
    // When a "file" object is present its fields are read from it; otherwise they are read from
    // the result itself.
    const object o = or_(json::objectAt(r, "file"), r);
    // Lines count from 1, so a missing startLine is 1 while the counts default to 0.
    return model::ReadResult{
        .filePath = or_(json::text(o, "filePath"), QString()),
        .content = or_(json::text(o, "content"), QString()),
        .numLines = or_(json::integer(o, "numLines"), qint64(0)),
        .startLine = or_(json::integer(o, "startLine"), qint64(1)),
        .totalLines = or_(json::integer(o, "totalLines"), qint64(0)),
    };
}

model::ToolResultData readEdit(object o)
{
    return model::EditResult{
        .filePath = or_(json::text(o, "filePath"), QString()),
        .oldString = or_(json::text(o, "oldString"), QString()),
        .newString = or_(json::text(o, "newString"), QString()),
        .replaceAll = or_(json::boolean(o, "replaceAll"), false),
        .userModified = or_(json::boolean(o, "userModified"), false),
        .structuredPatch = patchAt(o),
    };
}

model::ToolResultData readWrite(object o)
{
    // Any "type" other than "overwrite", including none, counts as creating a file.
    return model::WriteResult{
        .type = json::textEquals(o, "type", "overwrite") ? model::WriteResult::WriteType::overwrite
                                                         : model::WriteResult::WriteType::create,
        .filePath = or_(json::text(o, "filePath"), QString()),
        .content = or_(json::text(o, "content"), QString()),
        .structuredPatch = patchAt(o),
    };
}

model::ToolResultData readBash(object o)
{
    return model::BashResult{
        .stdout = or_(json::text(o, "stdout"), QString()),
        .stderr = or_(json::text(o, "stderr"), QString()),
        .interrupted = or_(json::boolean(o, "interrupted"), false),
        .isImage = or_(json::boolean(o, "isImage"), false),
        .returnCodeInterpretation = json::text(o, "returnCodeInterpretation"),
        .backgroundTaskId = json::text(o, "backgroundTaskId"),
    };
}

model::ToolResultData readGrep(object o)
{
    using Mode = model::GrepResult::Mode;
    // A missing or unknown mode is filesWithMatches; only "content" and "count" change it.
    Mode mode = Mode::filesWithMatches;
    if (json::textEquals(o, "mode", "content"))
        mode = Mode::content;
    else if (json::textEquals(o, "mode", "count"))
        mode = Mode::count;
    return model::GrepResult{
        .mode = mode,
        .filenames = or_(json::read(o, "filenames", json::asTextList), QStringList()),
        .numFiles = or_(json::integer(o, "numFiles"), qint64(0)),
        .content = json::text(o, "content"),
        .numLines = json::integer(o, "numLines"),
        .appliedLimit = json::integer(o, "appliedLimit"),
    };
}

model::ToolResultData readGlob(object o)
{
    return model::GlobResult{
        .filenames = or_(json::read(o, "filenames", json::asTextList), QStringList()),
        .durationMs = or_(json::integer(o, "durationMs"), qint64(0)),
        .numFiles = or_(json::integer(o, "numFiles"), qint64(0)),
        .truncated = or_(json::boolean(o, "truncated"), false),
    };
}

model::ToolResultData readTodoWrite(object o)
{
    return model::TodoWriteResult{
        .oldTodos = parseTodoItems(json::objectListAt(o, "oldTodos")),
        .newTodos = parseTodoItems(json::objectListAt(o, "newTodos")),
    };
}

model::ToolResultData readTask(object o)
{
    // A missing status reads as "unknown". The totals stay absent rather than 0 when missing.
    return model::TaskResult{
        .agentId = or_(json::text(o, "agentId"), QString()),
        .status = or_(json::text(o, "status"), QStringLiteral("unknown")),
        .content = or_(json::text(o, "content"), QString()),
        .prompt = json::text(o, "prompt"),
        .totalDurationMs = json::integer(o, "totalDurationMs"),
        .totalTokens = json::integer(o, "totalTokens"),
        .totalToolUseCount = json::integer(o, "totalToolUseCount"),
    };
}

model::ToolResultData readWebFetch(object o)
{
    return model::WebFetchResult{
        .url = or_(json::text(o, "url"), QString()),
        .code = or_(json::integer(o, "code"), qint64(0)),
        .codeText = or_(json::text(o, "codeText"), QString()),
        .bytes = or_(json::integer(o, "bytes"), qint64(0)),
        .durationMs = or_(json::integer(o, "durationMs"), qint64(0)),
        .result = or_(json::text(o, "result"), QString()),
    };
}

model::ToolResultData readWebSearch(object o)
{
    return model::WebSearchResult{
        .query = or_(json::text(o, "query"), QString()),
        .durationSeconds = or_(json::decimal(o, "durationSeconds"), 0.0),
        .results = objectsAt<model::SearchResultItem>(o, "results", parseSearchResultItem),
    };
}

model::ToolResultData readAskUserQuestion(object o)
{
    return model::AskUserQuestionResult{
        .questions = objectsAt<model::QuestionItem>(o, "questions", parseQuestionItem),
        .answers = or_(json::read(o, "answers", json::asTextMap), model::StringMap()),
    };
}

model::ToolResultData readBashOutput(object o)
{
    return model::BashOutputResult{
        .shellId = or_(json::text(o, "shellId"), QString()),
        .status = or_(json::text(o, "status"), QString()),
        .stdout = or_(json::text(o, "stdout"), QString()),
        .stderr = or_(json::text(o, "stderr"), QString()),
        .stdoutLines = or_(json::integer(o, "stdoutLines"), qint64(0)),
        .stderrLines = or_(json::integer(o, "stderrLines"), qint64(0)),
        .exitCode = json::integer(o, "exitCode"),
        .command = json::text(o, "command"),
        .timestamp = json::text(o, "timestamp"),
    };
}

model::ToolResultData readKillShell(object o)
{
    // "shell_id" wins over "shellId" when both are strings.
    auto shellId = json::text(o, "shell_id");
    if (!shellId)
        shellId = json::text(o, "shellId");
    return model::KillShellResult{
        .shellId = or_(std::move(shellId), QString()),
        .message = or_(json::text(o, "message"), QString()),
    };
}

model::ToolResultData readExitPlanMode(object o)
{
    return model::ExitPlanModeResult{
        .filePath = json::text(o, "filePath"),
        .plan = json::text(o, "plan"),
        .isAgent = or_(json::boolean(o, "isAgent"), false),
    };
}

model::ToolResultData readMcp(const QString &toolName, object o)
{
    // The slice needs at least five characters. parseStructuredResult calls this only for names
    // starting with "mcp__".
    const QStringView rest = QStringView(toolName).sliced(5); // after "mcp__"
    qsizetype start = 0;
    // Underscores right after the prefix are skipped, so "mcp___srv__x" reads server "srv".
    while (start < rest.size() && rest[start] == u'_')
        ++start;
    model::MCPResult result;
    // Every path below keeps the whole result as raw JSON.
    result.rawResult = json::toQJsonObject(o);
    // If nothing but underscores follows the prefix, as in "mcp__" or "mcp____", the server is
    // "unknown" and the full name is the tool.
    if (start == rest.size()) {
        result.serverName = QStringLiteral("unknown");
        result.toolName = toolName;
        return result;
    }
    const qsizetype underscore = rest.indexOf(u'_', start);
    // With no separator, or only a trailing one, "mcp__srv" and "mcp__srv_" give server "srv" and
    // keep the full name as the tool.
    if (underscore < 0 || underscore == rest.size() - 1) {
        result.serverName =
            rest.sliced(start, (underscore < 0 ? rest.size() : underscore) - start).toString();
        result.toolName = toolName;
        return result;
    }
    result.serverName = rest.sliced(start, underscore - start).toString();
    QStringView tool = rest.sliced(underscore + 1);
    // Exactly one more underscore is dropped. So "mcp__files__read_text" gives server "files" and
    // tool "read_text", and "mcp__a___b" gives tool "_b".
    if (tool.startsWith(u'_'))
        tool = tool.sliced(1);
    result.toolName = tool.toString();
    return result;
}

model::ToolResultData readGeneric(object o)
{
    // The first string among "content", "stdout" and "result", in that order, becomes rawContent;
    // the raw data is kept either way.
    std::optional<QString> content = json::text(o, "content");
    if (!content)
        content = json::text(o, "stdout");
    if (!content)
        content = json::text(o, "result");
    return model::GenericResult{.rawContent = std::move(content), .rawData = json::toQJsonObject(o)};
}

const QHash<QString, Reader> &readers()
{
    // Built once on first use. "Task" and "Agent" share readTask, and names match
    // case-sensitively.
    static const QHash<QString, Reader> table{
        {QStringLiteral("Read"), readRead},
        {QStringLiteral("Edit"), readEdit},
        {QStringLiteral("Write"), readWrite},
        {QStringLiteral("Bash"), readBash},
        {QStringLiteral("Grep"), readGrep},
        {QStringLiteral("Glob"), readGlob},
        {QStringLiteral("TodoWrite"), readTodoWrite},
        {QStringLiteral("Task"), readTask},
        {QStringLiteral("Agent"), readTask},
        {QStringLiteral("WebFetch"), readWebFetch},
        {QStringLiteral("WebSearch"), readWebSearch},
        {QStringLiteral("AskUserQuestion"), readAskUserQuestion},
        {QStringLiteral("BashOutput"), readBashOutput},
        {QStringLiteral("KillShell"), readKillShell},
        {QStringLiteral("ExitPlanMode"), readExitPlanMode},
    };
    return table;
}

} // namespace

// Forwards to the model's definition.
bool isSubagentTool(const QString &toolName)
{
    return model::isSubagentTool(toolName);
}

std::optional<TaskNotification> parseTaskNotification(QStringView text)
{
    static const QString opening = QStringLiteral("<task-notification>");
    // Surrounding whitespace is ignored before checking for the opening tag.
    const QStringView body = text.trimmed();
    if (!body.startsWith(opening))
        return std::nullopt;
    // The first element of that name; the agent's own result comes after them.
    auto element = [body](QLatin1String open, QLatin1String close) -> QString {
        const qsizetype start = body.indexOf(open);
        if (start < 0)
            return {};
        // The closing tag is searched only after the opening one, so a stray earlier closing tag
        // is passed over.
        const qsizetype end = body.indexOf(close, start + open.size());
        if (end < 0)
            return {};
        return body.sliced(start + open.size(), end - start - open.size()).trimmed().toString();
    };
    // Example: "<task-notification> <task-id> 7 </task-id><tool-use-id>t1</tool-use-id>" gives
    // taskId "7" and toolUseId "t1". A missing closing tag leaves that id empty.
    TaskNotification notice{element(QLatin1String("<task-id>"), QLatin1String("</task-id>")),
                            element(QLatin1String("<tool-use-id>"), QLatin1String("</tool-use-id>"))};
    // Both ids are required; either one empty rejects the text.
    if (notice.taskId.isEmpty() || notice.toolUseId.isEmpty())
        return std::nullopt;
    return notice;
}

model::ToolResultData parseStructuredResult(const QString &toolName, object toolUseResult)
{
    // This is checked first so that no "mcp__" name reaches the table, and readMcp can rely on the
    // prefix.
    if (toolName.startsWith(QLatin1String("mcp__")))
        return readMcp(toolName, toolUseResult);
    if (const Reader reader = readers().value(toolName))
        return reader(toolUseResult);
    return readGeneric(toolUseResult);
}

model::StringMap toolInputAsText(std::optional<simdjson::dom::element> input)
{
    model::StringMap map;
    if (!input)
        return map;
    object o;
    // An input that is not an object gives an empty map.
    if (input->get_object().get(o) != simdjson::SUCCESS)
        return map;
    // Strings are kept as they are, booleans become "true" or "false", and whole numbers become
    // their decimal form. Null, objects, arrays and fractional numbers are left out, so {"limit":
    // 20, "x": 1.5} gives only limit → "20".
    for (const auto [key, value] : o) {
        if (value.is_string()) {
            map.insert(json::toQString(key), json::toQString(value.get_string().value_unsafe()));
        } else if (value.is_bool()) {
            map.insert(json::toQString(key),
                       value.get_bool().value_unsafe() ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (const auto n = json::asInteger(value)) {
            map.insert(json::toQString(key), QString::number(*n));
        }
    }
    map.squeeze();
    return map;
}

std::optional<model::ToolUseBlock> parseToolUseBlock(object block)
{
    auto id = json::text(block, "id");
    auto name = json::text(block, "name");
    // Both must be strings, or the block is dropped.
    if (!id || !name)
        return std::nullopt;
    model::ToolUseBlock tool;
    const auto input = json::field(block, "input");
    tool.input = toolInputAsText(input);
    if (*name == QLatin1String("AskUserQuestion") && input) {
        if (const auto inputObject = json::asObject(*input)) {
            // Questions are parsed only when "questions" is a list of objects; otherwise
            // parsedQuestions is left as constructed.
            if (json::objectListAt(*inputObject, "questions"))
                tool.parsedQuestions =
                    objectsAt<model::QuestionItem>(*inputObject, "questions", parseQuestionItem);
        }
    }
    tool.id = std::move(*id);
    tool.name = std::move(*name);
    return tool;
}

std::optional<model::PatchHunk> parsePatchHunk(object hunk)
{
    const auto oldStart = json::integer(hunk, "oldStart");
    const auto oldLines = json::integer(hunk, "oldLines");
    const auto newStart = json::integer(hunk, "newStart");
    const auto newLines = json::integer(hunk, "newLines");
    auto lines = json::read(hunk, "lines", json::asTextList);
    // All four numbers and a list of string lines are required; one missing or mistyped field
    // drops the whole hunk.
    if (!oldStart || !oldLines || !newStart || !newLines || !lines)
        return std::nullopt;
    return model::PatchHunk{*oldStart, *oldLines, *newStart, *newLines, std::move(*lines)};
}

QList<model::TodoItem> parseTodoItems(std::optional<simdjson::dom::array> items)
{
    QList<model::TodoItem> todos;
    if (!items)
        return todos;
    for (simdjson::dom::element e : *items) {
        object o;
        // Unlike the other lists, a non-object item here is skipped on its own rather than failing
        // the whole array.
        if (e.get_object().get(o) != simdjson::SUCCESS)
            continue;
        auto content = json::text(o, "content");
        auto status = json::text(o, "status");
        // An item needs both content and status; activeForm is optional.
        if (!content || !status)
            continue;
        todos << model::TodoItem{std::move(*content), std::move(*status), json::text(o, "activeForm")};
    }
    return todos;
}

std::optional<model::SearchResultItem> parseSearchResultItem(object item)
{
    auto title = json::text(item, "title");
    auto url = json::text(item, "url");
    // Title and url are required; a missing snippet becomes empty.
    if (!title || !url)
        return std::nullopt;
    return model::SearchResultItem{std::move(*title), std::move(*url),
                                   or_(json::text(item, "snippet"), QString())};
}

std::optional<model::QuestionItem> parseQuestionItem(object item)
{
    auto question = json::text(item, "question");
    if (!question)
        return std::nullopt;
    model::QuestionItem result;
    result.question = std::move(*question);
    result.header = json::text(item, "header");
    result.multiSelect = json::boolean(item, "multiSelect").value_or(false);
    // Options without a string label are dropped, and a mistyped options value leaves no options.
    if (const auto options = json::objectListAt(item, "options")) {
        for (simdjson::dom::element e : *options) {
            const object o = e.get_object().value_unsafe();
            if (auto label = json::text(o, "label"))
                result.options << model::QuestionOption{std::move(*label), json::text(o, "description")};
        }
    }
    return result;
}

} // namespace halcyra::transcripts
