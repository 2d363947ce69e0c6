/*
 * Converts the result enums to and from the strings Claude Code writes, compares JSON values
 * deeply, and turns a tool call into a short status line. runningStatusText picks a line from the
 * tool name and its input while a call runs. completionSummaryText hands a finished result to
 * SummaryVisitor, which has one summary per result record. failureSummaryText checks the error
 * text of a failed or refused call against known wordings, from the most specific to the generic
 * outcome, and otherwise adds the first sentence of the error.
 */
#include "model/toolresult.h"

#include "model/anycodable.h"
#include "model/text.h"
#include "model/tooldisplay.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace halcyra::model {

QString rawValue(WriteResult::WriteType type)
{
    // Any value other than create maps to "overwrite"; the strings round-trip through
    // writeTypeFromString.
    return type == WriteResult::WriteType::create ? QStringLiteral("create") : QStringLiteral("overwrite");
}

std::optional<WriteResult::WriteType> writeTypeFromString(const QString &raw)
{
    // Matching is exact and case-sensitive; any other string, the empty one included, gives
    // nullopt.
    if (raw == u"create")
        return WriteResult::WriteType::create;
    if (raw == u"overwrite")
        return WriteResult::WriteType::overwrite;
    return std::nullopt;
}

QString rawValue(GrepResult::Mode mode)
{
    switch (mode) {
    case GrepResult::Mode::filesWithMatches:
        return QStringLiteral("files_with_matches");
    case GrepResult::Mode::content:
        return QStringLiteral("content");
    case GrepResult::Mode::count:
        return QStringLiteral("count");
    }
    // Reached only for a value outside the three enumerators: an empty string, which
    // grepModeFromString never matches.
    return {};
}

std::optional<GrepResult::Mode> grepModeFromString(const QString &raw)
{
    // Tries each mode against its rawValue, so the strings live only in rawValue; "content" gives
    // Mode::content.
    for (auto mode :
         {GrepResult::Mode::filesWithMatches, GrepResult::Mode::content, GrepResult::Mode::count}) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

bool jsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    // Values of different types are never equal, so the number 1 and the string "1" differ.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Double:
        // Integers beyond 2^53 must not be compared through doubles.
        if (jsonHoldsInteger(a) && jsonHoldsInteger(b))
            return a.toInteger() == b.toInteger();
        // When either side is not held as an integer, both are compared as doubles.
        return a.toDouble() == b.toDouble();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        // Arrays are equal only element by element in order, each pair compared recursively, so
        // [1,2] differs from [2,1].
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!jsonEqual(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // Equal sizes, plus every key of x found in y with an equal value, means the key sets
        // match, so key order never matters.
        if (x.size() != y.size())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.constEnd() || !jsonEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        // Strings, booleans, null and undefined use QJsonValue's own equality.
        return a == b;
    }
}

bool MCPResult::operator==(const MCPResult &other) const
{
    // rawResult goes through jsonEqual rather than QJsonObject's ==, so its numbers compare by
    // value as jsonEqual defines it.
    return serverName == other.serverName && toolName == other.toolName &&
           jsonEqual(rawResult, other.rawResult);
}

QString runningStatusText(const QString &toolName, const StringMap &input)
{
    // Treats a missing key and an empty value alike, so an empty description still falls back to
    // the default text.
    const auto nonEmpty = [&](const QString &key) -> std::optional<QString> {
        const QString value = input.value(key);
        if (value.isEmpty())
            return std::nullopt;
        return value;
    };
    // Unlike nonEmpty, a present but empty value gives "Searching: " with nothing after it; only a
    // missing key gives "Searching…".
    const auto searching = [&](const QString &key) {
        const auto it = input.constFind(key);
        return it == input.constEnd() ? QStringLiteral("Searching…") : QStringLiteral("Searching: ") + *it;
    };

    if (toolName == u"Read")
        return QStringLiteral("Reading…");
    if (toolName == u"Edit")
        return QStringLiteral("Editing…");
    if (toolName == u"Write")
        return QStringLiteral("Writing…");
    if (toolName == u"Bash")
        return nonEmpty(QStringLiteral("description")).value_or(QStringLiteral("Running…"));
    if (toolName == u"Grep" || toolName == u"Glob")
        return searching(QStringLiteral("pattern"));
    if (toolName == u"WebSearch")
        return searching(QStringLiteral("query"));
    if (toolName == u"WebFetch")
        return QStringLiteral("Fetching…");
    // Checked after the fixed names; both names a subagent tool can have reach this branch.
    if (isSubagentTool(toolName))
        return nonEmpty(QStringLiteral("description")).value_or(QStringLiteral("Running agent…"));
    if (toolName == u"TodoWrite")
        return QStringLiteral("Updating todos…");
    if (toolName == u"EnterPlanMode")
        return QStringLiteral("Entering plan mode…");
    if (toolName == u"ExitPlanMode")
        return QStringLiteral("Exiting plan mode…");
    // Any tool not listed, MCP tools included, gets the generic text.
    return QStringLiteral("Running…");
}

namespace {

QString foundFiles(qint64 numFiles)
{
    // Singular only for exactly 1: "Found 1 file", but "Found 0 files" and "Found 3 files".
    return QStringLiteral("Found %1 %2").arg(numFiles).arg(numFiles == 1 ? u"file" : u"files");
}

QString searchDuration(double seconds)
{
    // 2^63 as a double: anything at or beyond it does not fit an integer.
    constexpr double limit = 9223372036854775808.0;
    // At one second or more whole seconds are shown, 2.7 giving "2s"; below that milliseconds,
    // 0.4567 giving "456ms".
    if (seconds >= 1.0) {
        // Infinity and values too large for qint64 give an empty string, so the cast cannot
        // overflow; the caller then shows no duration.
        if (!std::isfinite(seconds) || seconds >= limit)
            return {};
        return QString::number(qint64(std::trunc(seconds))) + u's';
    }
    // NaN fails the comparison above and lands here, where the isfinite check turns it into an
    // empty string, as it does a product at or below -2^63.
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms) || ms <= -limit)
        return {};
    return QString::number(qint64(std::trunc(ms))) + QStringLiteral("ms");
}

// Gives the completion line for each kind of result record; completionSummaryText hands it to
// ToolResultData::visit.
struct SummaryVisitor
{
    QString operator()(const ReadResult &r) const
    {
        // Claude Code counts the empty line after a final line feed ("hello\n"
        // is 2); the result view shows the lines the text has, which is one.
        const qint64 shown = r.content.endsWith(u'\n') && r.numLines > 0 ? r.numLines - 1 : r.numLines;
        // A partial read (numLines below totalLines) gets "+ lines" whatever the count, e.g. "Read
        // a.txt (2000+ lines)"; otherwise it is singular only when one line is shown.
        const QString lines = r.numLines < r.totalLines ? QStringLiteral("+ lines")
                              : shown == 1              ? QStringLiteral(" line")
                                                        : QStringLiteral(" lines");
        return QStringLiteral("Read ") + lastPathComponent(r.filePath) + QStringLiteral(" (") +
               QString::number(shown) + lines + u')';
    }
    QString operator()(const EditResult &r) const
    {
        return QStringLiteral("Edited ") + lastPathComponent(r.filePath);
    }
    QString operator()(const WriteResult &r) const
    {
        const QString verb =
            r.type == WriteResult::WriteType::create ? QStringLiteral("Created") : QStringLiteral("Wrote");
        return verb + u' ' + lastPathComponent(r.filePath);
    }
    QString operator()(const BashResult &r) const
    {
        // A background task id wins over the return-code interpretation; with neither, the line
        // reads "Completed".
        if (r.backgroundTaskId)
            return QStringLiteral("Running in background (") + *r.backgroundTaskId + u')';
        if (r.returnCodeInterpretation)
            return *r.returnCodeInterpretation;
        return QStringLiteral("Completed");
    }
    QString operator()(const GrepResult &r) const { return foundFiles(r.numFiles); }
    QString operator()(const GlobResult &r) const
    {
        // Glob says "No files found" where Grep would say "Found 0 files".
        return r.numFiles == 0 ? QStringLiteral("No files found") : foundFiles(r.numFiles);
    }
    QString operator()(const TodoWriteResult &) const { return QStringLiteral("Updated todos"); }
    QString operator()(const TaskResult &r) const { return capitalizedWords(r.status); }
    // Code 200 with codeText "OK" gives "200 OK".
    QString operator()(const WebFetchResult &r) const { return QString::number(r.code) + u' ' + r.codeText; }
    QString operator()(const WebSearchResult &r) const
    {
        // Claude Code runs one search per call; the noun follows the result count.
        QString text = QStringLiteral("Did 1 ") +
                       (r.results.size() == 1 ? QStringLiteral("search") : QStringLiteral("searches"));
        // One result and 2.5 seconds give "Did 1 search in 2s"; an unusable duration drops the "
        // in" part.
        const QString duration = searchDuration(r.durationSeconds);
        if (!duration.isEmpty())
            text += QStringLiteral(" in ") + duration;
        return text;
    }
    QString operator()(const AskUserQuestionResult &) const { return QStringLiteral("Answered"); }
    QString operator()(const BashOutputResult &r) const { return QStringLiteral("Status: ") + r.status; }
    QString operator()(const KillShellResult &) const { return QStringLiteral("Terminated"); }
    QString operator()(const ExitPlanModeResult &) const { return QStringLiteral("Plan ready"); }
    QString operator()(const MCPResult &) const { return QStringLiteral("Completed"); }
    QString operator()(const GenericResult &) const { return QStringLiteral("Completed"); }
};

} // namespace

QString completionSummaryText(const std::optional<ToolResultData> &result)
{
    // An absent result gives the same "Completed" as the MCP and generic records.
    if (!result)
        return QStringLiteral("Completed");
    return result->visit(SummaryVisitor{});
}

namespace {

// The first line of an error result without the wrapping Claude Code puts
// around it ("<tool_use_error>…</tool_use_error>", "Error: ").
QString errorLine(const QString &text)
{
    QString line = text.trimmed();
    // The prefixes are stripped in this order, each at most once, so "<tool_use_error>Error: x"
    // loses both but "Error: <tool_use_error>x" keeps the tag.
    for (const QLatin1String prefix : {QLatin1String("<tool_use_error>"), QLatin1String("Error: ")}) {
        if (line.startsWith(prefix))
            line = line.mid(prefix.size()).trimmed();
    }
    // Keeps only the first line; the closing tag is looked for after this, so it is removed only
    // when it ends that line.
    line = line.section(QLatin1Char('\n'), 0, 0);
    if (line.endsWith(QLatin1String("</tool_use_error>")))
        line.chop(int(QLatin1String("</tool_use_error>").size()));
    // The first sentence: what follows is advice to the model.
    if (const qsizetype stop = line.indexOf(QLatin1String(". ")); stop > 0)
        line.truncate(stop + 1);
    // The cut keeps the full stop: "String not found. Use Read first." gives "String not found.".
    return line.trimmed();
}

} // namespace

QString failureSummaryText(const QString &toolName, const std::optional<QString> &errorText)
{
    // Absent or blank error text gives "Not run" before any wording is checked.
    const QString text = errorText ? errorText->trimmed() : QString();
    if (text.isEmpty())
        return QStringLiteral("Not run");
    // What Claude Code writes for a "No" in its own dialog (or a rejected plan).
    if (text.startsWith(QLatin1String("The user doesn't want to proceed with this tool use")) ||
        text == u"User rejected tool use")
        return toolName == u"ExitPlanMode" ? QStringLiteral("Plan not approved")
                                           : QStringLiteral("Did not run");
    // What it writes for a permission request a hook denied without a message,
    // and for one denied where nobody could be asked (print mode).
    static const QRegularExpression deniedWithoutAsking(
        QStringLiteral("^Permission to use \\S+ has been denied"));
    if (text.startsWith(QLatin1String("Permission denied by hook")) ||
        deniedWithoutAsking.match(text).hasMatch())
        return QStringLiteral("Not run \u00B7 permission denied");
    // The wrapping is stripped only now; the rejection and denial tests above match the whole
    // trimmed text.
    const QString line = errorLine(text);
    if (toolName == u"Bash") {
        // The whole first line must be "Exit code N", so "Exit code 3" gives "Failed · exit code
        // 3" while "Exit code 3 (killed)" falls through to the generic failure.
        static const QRegularExpression exitCode(QStringLiteral("^Exit code (\\d+)$"));
        if (const QRegularExpressionMatch match = exitCode.match(line); match.hasMatch())
            return QStringLiteral("Failed \u00B7 exit code ") + match.captured(1);
    }
    // Edit, MultiEdit and Write say "Not applied", any other tool "Failed"; the error line follows
    // after " · " when there is one.
    const QString outcome = toolName == u"Edit" || toolName == u"MultiEdit" || toolName == u"Write"
                                ? QStringLiteral("Not applied")
                                : QStringLiteral("Failed");
    return line.isEmpty() ? outcome : outcome + QStringLiteral(" \u00B7 ") + line;
}

} // namespace halcyra::model
