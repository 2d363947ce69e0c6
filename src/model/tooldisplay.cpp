/*
 * Turns a tool call's name and input into the short texts a card shows: a display name, a label, a
 * one-line summary, the lines of an MCP call's input, and a flag for risky shell commands. Names
 * starting "mcp__" are split into a server and a tool. summaryDetail picks, per tool, which input
 * field stands for the call, and for MCP calls it ranks the fields with orderedMcpFields. Every
 * cut goes through text.h's character functions, so no user-perceived character is split. The only
 * state is the display-name table, built once on first use.
 */
#include "model/tooldisplay.h"

#include "model/text.h"

#include <QHash>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <array>

namespace halcyra::model {

namespace {

// Looked up by toolDisplayName before any "mcp__" handling, so a name listed here always wins.
const QHash<QString, QString> &builtInDisplayNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("AgentOutputTool"), QStringLiteral("Await Agent")},
        {QStringLiteral("AskUserQuestion"), QStringLiteral("Question")},
        {QStringLiteral("TodoWrite"), QStringLiteral("Todo")},
        {QStringLiteral("TodoRead"), QStringLiteral("Todo")},
        {QStringLiteral("WebFetch"), QStringLiteral("Fetch")},
        {QStringLiteral("WebSearch"), QStringLiteral("Search")},
        {QStringLiteral("NotebookEdit"), QStringLiteral("Notebook")},
        {QStringLiteral("BashOutput"), QStringLiteral("Bash")},
        {QStringLiteral("KillShell"), QStringLiteral("Shell")},
        {QStringLiteral("EnterPlanMode"), QStringLiteral("Plan")},
        {QStringLiteral("ExitPlanMode"), QStringLiteral("Plan")},
        {QStringLiteral("SlashCommand"), QStringLiteral("Command")},
    };
    return names;
}

// Matched as case-sensitive substrings anywhere in the command, so "sudo" also matches inside a
// longer word and "drop table" in lower case does not match.
constexpr std::array<const char16_t *, 10> kHighRiskFragments = {
    u"rm -rf",     u"rm -r /",       u"git push --force", u"git push -f", u"git reset --hard",
    u"DROP TABLE", u"DROP DATABASE", u"TRUNCATE",         u"sudo",        u"chmod 777",
};

// A missing key gives nothing; otherwise the entry's toString() result is passed on as it is.
std::optional<QString> stringEntry(const AnyCodableMap &input, const QString &key)
{
    const auto it = input.constFind(key);
    if (it == input.constEnd())
        return std::nullopt;
    return it->toString();
}

// Keys are tried in list order, and the first one that yields a string wins; an entry that is
// present but gives no string falls through to the next key.
std::optional<QString> firstStringEntry(const AnyCodableMap &input, std::initializer_list<QString> keys)
{
    for (const QString &key : keys) {
        if (std::optional<QString> value = stringEntry(input, key))
            return value;
    }
    return std::nullopt;
}

// Only spaces and tabs count as blank, so an empty line is blank and a line holding just "\r" is
// not.
bool isBlank(QStringView line)
{
    for (QChar c : line) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

QStringList nonBlankLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        if (!isBlank(line))
            lines.append(line);
    }
    return lines;
}

// The input fields that name what an MCP call works on, in the order a card
// shows them; compared without regard to case.
constexpr std::array<const char16_t *, 18> kMcpIdentifyingKeys = {
    u"title",   u"name",    u"subject",      u"repository",  u"repo",   u"owner",
    u"project", u"branch",  u"path",         u"file_path",   u"url",    u"uri",
    u"query",   u"channel", u"issue_number", u"pull_number", u"number", u"id",
};

// The cut applied to the one line mcpValueLine shows.
constexpr qsizetype kMcpValueCharacters = 80;
// A field outside the identifying keys whose value is longer than this is ranked after the short
// ones.
constexpr qsizetype kMcpShortValueCharacters = 60;

struct McpField
{
    QString key;
    QString text; // the whole value as text
    // Values 0..17 are the index among kMcpIdentifyingKeys, 18 is a short other field, and 19 is a
    // long or multi-line one.
    int rank = 0; // its place among the identifying keys; past them: short, then long
};

// An input value as one text: a string as it is, anything else as compact
// JSON; nothing for null and for an empty string.
std::optional<QString> mcpValueText(const AnyCodable &value)
{
    // A whitespace-only string is dropped, but a non-blank string is kept untrimmed. Integers are
    // tried before doubles, so 3 reads "3" and not "3.0".
    if (value.isNull())
        return std::nullopt;
    if (std::optional<QString> text = value.toString())
        return text->trimmed().isEmpty() ? std::nullopt : text;
    const QJsonValue json = value.json();
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (std::optional<qint64> n = value.toInteger())
        return QString::number(*n);
    if (std::optional<double> d = value.toDouble())
        return QString::number(*d);
    if (std::optional<bool> b = value.toBool())
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

// The fields of an MCP call's input in the order a card shows them.
QList<McpField> orderedMcpFields(const AnyCodableMap &input)
{
    const int identifying = int(kMcpIdentifyingKeys.size());
    QList<McpField> fields;
    for (auto it = input.cbegin(); it != input.cend(); ++it) {
        std::optional<QString> text = mcpValueText(it.value());
        if (!text)
            continue;
        McpField field{it.key(), std::move(*text), identifying};
        // The first matching key sets the rank; the match ignores case, so "Repo" ranks as "repo"
        // (3).
        for (int i = 0; i < identifying; ++i) {
            if (it.key().compare(QStringView(kMcpIdentifyingKeys[std::size_t(i)]), Qt::CaseInsensitive) ==
                0) {
                field.rank = i;
                break;
            }
        }
        // Only unranked fields are demoted; an identifying key keeps its rank however long its
        // value is.
        if (field.rank == identifying &&
            (field.text.contains(u'\n') || hasMoreCharactersThan(field.text, kMcpShortValueCharacters)))
            field.rank = identifying + 1;
        fields << std::move(field);
    }
    // A stable sort keeps the input's iteration order among equal ranks. Example: {body: a long
    // text, zeta: "x", Repo: "a/b"} ranks 19, 18, 3 and sorts to Repo, zeta, body.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const McpField &a, const McpField &b) { return a.rank < b.rank; });
    return fields;
}

// A value's first non-blank line, cut to what a card shows, with "…" when
// the value goes on.
QString mcpValueLine(const QString &text)
{
    // Example: "first\nsecond" gives "first …". A first line over 80 characters gives its first 80
    // plus "…", with no marker for the lines after it. An all-blank text gives "".
    const QStringList lines = nonBlankLines(text);
    const QString first = lines.isEmpty() ? QString() : lines.first().trimmed();
    const bool more = lines.size() > 1;
    if (hasMoreCharactersThan(first, kMcpValueCharacters))
        return prefixCharacters(first, kMcpValueCharacters) + QStringLiteral("…");
    return more ? first + QStringLiteral(" …") : first;
}

// The checks run in this order. WebFetch is handled before the MCP test, and any other tool falls
// back to the first string value in the input's iteration order, cut to 80 characters without an
// ellipsis.
std::optional<QString> summaryDetail(const QString &toolName, const AnyCodableMap &input)
{
    if (toolName == u"Bash") {
        const std::optional<QString> command = stringEntry(input, QStringLiteral("command"));
        return command ? std::optional(compactCommand(*command)) : std::nullopt;
    }
    if (toolName == u"Read" || toolName == u"Edit" || toolName == u"Write")
        return stringEntry(input, QStringLiteral("file_path"));
    if (toolName == u"Grep" || toolName == u"Glob")
        return stringEntry(input, QStringLiteral("pattern"));
    if (toolName == u"ExitPlanMode") {
        const std::optional<QString> plan = stringEntry(input, QStringLiteral("plan"));
        if (!plan)
            return std::nullopt;
        const QStringList lines = nonBlankLines(*plan);
        if (lines.isEmpty())
            return std::nullopt;
        // The line is not trimmed and is cut without "…".
        return prefixCharacters(lines.first(), 80);
    }
    if (toolName == u"TaskCreate" || toolName == u"TaskUpdate") {
        return firstStringEntry(
            input, {QStringLiteral("activeForm"), QStringLiteral("subject"), QStringLiteral("description")});
    }
    if (toolName == u"Agent")
        return firstStringEntry(input, {QStringLiteral("description"), QStringLiteral("subagent_type")});
    if (toolName == u"WebFetch") {
        // What is fetched first: the prompt only says what is done with it.
        if (std::optional<QString> url = stringEntry(input, QStringLiteral("url")))
            return url;
        if (std::optional<QString> prompt = stringEntry(input, QStringLiteral("prompt")))
            return prefixCharacters(*prompt, 80);
        return std::nullopt;
    }
    // Only a name that mcpToolName can parse takes this path; "mcp__" alone falls through to the
    // generic fallback.
    if (mcpToolName(toolName)) {
        // What the call works on, not the first long text of its input.
        const QList<McpField> fields = orderedMcpFields(input);
        if (fields.isEmpty())
            return std::nullopt;
        return mcpValueLine(fields.first().text);
    }
    for (const AnyCodable &value : input) {
        if (std::optional<QString> text = value.toString())
            return prefixCharacters(*text, 80);
    }
    return std::nullopt;
}

} // namespace

// Leading underscores after the prefix are skipped, and only the first "__" splits.
// "mcp__github__create_issue" gives {"github", "create_issue"}, "mcp__server" gives {"server",
// ""}, and "mcp__" or "mcp____" gives nothing.
std::optional<McpToolName> mcpToolName(const QString &toolName)
{
    if (!toolName.startsWith(u"mcp__"))
        return std::nullopt;
    QStringView rest = QStringView(toolName).sliced(5);
    while (rest.startsWith(u'_'))
        rest = rest.sliced(1);
    if (rest.isEmpty())
        return std::nullopt;
    const qsizetype split = rest.indexOf(u"__");
    if (split < 0)
        return McpToolName{rest.toString(), QString()};
    return McpToolName{rest.first(split).toString(), rest.sliced(split + 2).toString()};
}

QString cardToolLabel(const QString &toolName)
{
    const std::optional<McpToolName> mcp = mcpToolName(toolName);
    if (!mcp)
        return toolName;
    // Example: "mcp__github__create_issue" is labelled "github · create_issue"; a name with no
    // tool part shows the server alone.
    return mcp->tool.isEmpty() ? mcp->server : mcp->server + QStringLiteral(" · ") + mcp->tool;
}

QStringList mcpInputLines(const AnyCodableMap &input, qsizetype maxLines)
{
    const QList<McpField> fields = orderedMcpFields(input);
    QStringList lines;
    for (const McpField &field : fields) {
        // When there are more fields than maxLines, the slot after them counts the rest: 5 fields
        // with maxLines 3 give 3 lines plus "… 2 more fields". A negative maxLines never equals
        // the size, so every field is listed.
        if (lines.size() == maxLines) {
            const qsizetype more = fields.size() - maxLines;
            lines << QStringLiteral("… %1 more field%2")
                         .arg(more)
                         .arg(more == 1 ? QString() : QStringLiteral("s"));
            break;
        }
        lines << field.key + QStringLiteral(": ") + mcpValueLine(field.text);
    }
    return lines;
}

bool isSubagentTool(const QString &toolName)
{
    return toolName == u"Task" || toolName == u"Agent";
}

QString toolDisplayName(const QString &toolName)
{
    const auto builtIn = builtInDisplayNames().constFind(toolName);
    if (builtIn != builtInDisplayNames().constEnd())
        return *builtIn;
    if (!toolName.startsWith(u"mcp__"))
        return toolName;

    // "mcp__<server>_<rest>": the server is the first non-empty piece before
    // an underscore; everything after that underscore is the tool.
    const QString rest = toolName.mid(5);
    qsizetype start = 0;
    while (start < rest.size() && rest.at(start) == u'_')
        ++start;
    if (start == rest.size())
        return toolName;
    // Splits at the first single underscore. "mcp__github__create_issue" gives server "github" and
    // tool "_create_issue", which show as "Github - Create Issue".
    const qsizetype underscore = rest.indexOf(u'_', start);
    // With no underscore the whole rest is the name: "mcp__github" gives "Github".
    if (underscore < 0)
        return titleCaseWords(rest.mid(start));
    const QString server = rest.mid(start, underscore - start);
    QString tool = rest.mid(underscore + 1);
    if (tool.isEmpty())
        return titleCaseWords(server);
    if (tool.startsWith(u'_'))
        tool.remove(0, 1);
    return titleCaseWords(server) + QStringLiteral(" - ") + titleCaseWords(tool);
}

std::optional<QString> inputSummaryLine(const StringMap &input, qsizetype maxValueLength, qsizetype maxKeys)
{
    if (input.isEmpty())
        return std::nullopt;
    QStringList entries;
    // At most maxKeys entries, in the map's order, each value quoted and cut. Example: {a:"1",
    // b:"2", c:"3"} with maxKeys 2 gives a: "1", b: "2", followed by ", …".
    for (auto it = input.begin(); it != input.end() && entries.size() < maxKeys; ++it) {
        entries.append(it.key() + QStringLiteral(": \"") + truncatedWithEllipsis(it.value(), maxValueLength) +
                       u'"');
    }
    QString line = entries.join(QStringLiteral(", "));
    if (maxKeys < input.size())
        line += QStringLiteral(", …");
    return line;
}

bool isHighRiskCommand(const QString &toolName, const std::optional<AnyCodableMap> &toolInput)
{
    // Only Bash calls whose input has a string "command" are checked; anything else is not high
    // risk.
    if (toolName != u"Bash" || !toolInput)
        return false;
    const std::optional<QString> command = stringEntry(*toolInput, QStringLiteral("command"));
    if (!command)
        return false;
    for (const char16_t *fragment : kHighRiskFragments) {
        if (command->contains(QStringView(fragment)))
            return true;
    }
    return false;
}

std::optional<QString> toolSummaryDetail(const QString &toolName, const AnyCodableMap &toolInput)
{
    // The public entry point to the same per-tool choice that toolSummary uses.
    return summaryDetail(toolName, toolInput);
}

QString toolSummary(const QString &toolName, const std::optional<AnyCodableMap> &toolInput)
{
    // Example: Read with file_path "/a/b.txt" gives "Read: /a/b.txt". With no input, or no detail
    // for it, the bare tool name is returned.
    if (!toolInput)
        return toolName;
    const std::optional<QString> detail = summaryDetail(toolName, *toolInput);
    return detail ? toolName + QStringLiteral(": ") + *detail : toolName;
}

QString compactCommand(const QString &command)
{
    // Only the first and the last non-blank lines show, with the number of
    // those between: lines are found by their breaks (a blank one ends at its
    // first other character), and characters are counted only as far into a
    // shown line as its cut needs, however long the command.
    const QStringView all(command);
    QStringView first;
    QStringView last;
    qsizetype lines = 0;
    // The bound is inclusive, so the text after the last '\n' is also read as a line; a trailing
    // '\n' adds an empty line, which is blank and not counted.
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        const QStringView line = all.sliced(start, end - start);
        if (!isBlank(line)) {
            if (lines++ == 0)
                first = line;
            last = line;
        }
        start = end + 1;
    }
    // With no non-blank line the whole command is measured. A line over 80 characters becomes its
    // first 50, "…" and its last 20.
    if (lines < 2) {
        const QStringView line = lines == 0 ? all : first;
        if (hasMoreCharactersThan(line, 80))
            return prefixCharacters(line, 50) + QStringLiteral("…") + suffixCharacters(line, 20);
        // A single non-blank line comes back without the blank lines around it; an all-blank
        // command comes back unchanged.
        return lines == 0 ? command : line.toString();
    }
    // Example: five non-blank lines give the first cut to 60 characters, " … (3 more) ", then the
    // last cut to 40, with no ellipsis at either cut.
    return prefixCharacters(first, 60) + QStringLiteral(" … (") + QString::number(lines - 2) +
           QStringLiteral(" more) ") + prefixCharacters(last, 40);
}

} // namespace halcyra::model
