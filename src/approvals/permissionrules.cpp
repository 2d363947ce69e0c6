#include "permissionrules.h"

#include "approvals/textutil.h"
#include "model/text.h"

#include <QUrl>

namespace halcyra::approvals {

namespace {

const QString kLocalSettings = QStringLiteral("localSettings");

std::optional<QString> nonEmptyString(const ToolInput &input, const QString &key)
{
    auto v = inputString(input, key);
    if (v && v->isEmpty())
        return std::nullopt;
    return v;
}

QString pathRule(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? QString(QLatin1Char('/') + path) : path;
}

PermissionRule rule(const QString &toolName, std::optional<QString> content)
{
    return PermissionRule{toolName, std::move(content), kLocalSettings};
}

// Shared quote and backslash rules of the command walks. Returns true when
// the character at `i` is quoted or escaped text (`i` moved past it). Every
// character a walk keeps is kept as it stands, so what it collects are
// stretches of the text.
struct QuoteState
{
    bool inSingle = false;
    bool inDouble = false;

    bool quoted() const { return inSingle || inDouble; }

    bool skip(const QString &s, qsizetype &i)
    {
        const QChar c = s[i];
        if (c == QLatin1Char('\\') && !inSingle) {
            if (i + 1 < s.size())
                ++i;
            return true;
        }
        if (c == QLatin1Char('\'') && !inDouble) {
            inSingle = !inSingle;
            return true;
        }
        if (c == QLatin1Char('"') && !inSingle) {
            inDouble = !inDouble;
            return true;
        }
        return quoted();
    }
};

// The length of a top-level separator (";", "&&", "||") at `i`, or 0.
qsizetype separatorAt(const QString &s, qsizetype i)
{
    const QChar c = s[i];
    if (c == QLatin1Char(';'))
        return 1;
    if ((c == QLatin1Char('&') || c == QLatin1Char('|')) && i + 1 < s.size() && s[i + 1] == c)
        return 2;
    return 0;
}

// Where the first top-level command of `command` ends.
qsizetype firstCommandEnd(const QString &command)
{
    QuoteState q;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (!q.skip(command, i) && separatorAt(command, i))
            return i;
    }
    return command.size();
}

// The words of a segment up to the first pipe or redirection, as stretches
// of it; with a limit, the walk ends as soon as a word beyond it begins
// (`more` set).
struct WordWalk
{
    QList<QStringView> words;
    bool stoppedAtRedirect = false;
    bool more = false;
};

WordWalk walkWords(const QString &segment, qsizetype limit)
{
    WordWalk result;
    qsizetype start = -1; // where the word being read began
    auto emitWord = [&](qsizetype end) {
        if (start >= 0)
            result.words << QStringView(segment).mid(start, end - start);
        start = -1;
    };
    QuoteState q;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const qsizetype at = i;
        const bool quoted = q.skip(segment, i);
        const QChar c = segment[at];
        const QChar next = at + 1 < segment.size() ? segment[at + 1] : QChar();
        if (!quoted) {
            const bool redirect =
                c == QLatin1Char('|') || c == QLatin1Char('>') || c == QLatin1Char('<') ||
                ((c == QLatin1Char('1') || c == QLatin1Char('2') || c == QLatin1Char('&')) &&
                 next == QLatin1Char('>'));
            if (redirect) {
                emitWord(at);
                result.stoppedAtRedirect = true;
                return result;
            }
            if (c.isSpace()) {
                emitWord(at);
                continue;
            }
        }
        if (start < 0) {
            if (limit >= 0 && result.words.size() >= limit) {
                result.more = true;
                return result;
            }
            start = at;
        }
    }
    emitWord(segment.size());
    return result;
}

} // namespace

QStringList splitTopLevelCommands(const QString &command)
{
    QStringList segments;
    qsizetype start = 0;
    QuoteState q;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (q.skip(command, i))
            continue;
        if (const qsizetype n = separatorAt(command, i)) {
            segments << command.mid(start, i - start);
            i += n - 1;
            start = i + 1;
        }
    }
    if (start < command.size())
        segments << command.mid(start);
    return segments;
}

CommandWords commandWords(const QString &segment)
{
    const WordWalk walk = walkWords(segment, -1);
    CommandWords result;
    for (QStringView word : walk.words)
        result.words << word.toString();
    result.stoppedAtRedirect = walk.stoppedAtRedirect;
    return result;
}

std::optional<QString> bashRulePrefix(const QString &command)
{
    // The prefix depends on the first command's first three words at most:
    // the walk reads no further, however long the command is.
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString first = trimSpacesAndTabs(trimmed.left(firstCommandEnd(trimmed)));
    if (first.isEmpty())
        return std::nullopt;
    const WordWalk walk = walkWords(first, 2);
    const QList<QStringView> &w = walk.words;
    if (w.isEmpty())
        return std::nullopt;
    if (walk.more || (walk.stoppedAtRedirect && w.size() == 2))
        return QString(w[0] + QLatin1Char(' ') + w[1] + QStringLiteral(":*"));
    if (walk.stoppedAtRedirect)
        return QString(w[0] + QStringLiteral(":*"));
    if (w.size() == 1)
        return w[0].toString();
    return QString(w[0] + QLatin1Char(' ') + w[1]);
}

std::optional<PermissionRule> suggestedPermissionRule(const QString &toolName, const ToolInput &input)
{
    if (toolName == QLatin1String("Bash")) {
        const auto cmd = inputString(input, QStringLiteral("command"));
        if (!cmd)
            return std::nullopt;
        if (auto prefix = bashRulePrefix(*cmd))
            return rule(toolName, *prefix);
        return std::nullopt;
    }
    if (toolName == QLatin1String("Read") || toolName == QLatin1String("Edit") ||
        toolName == QLatin1String("Write")) {
        if (auto path = nonEmptyString(input, QStringLiteral("file_path")))
            return rule(toolName, pathRule(*path));
        return std::nullopt;
    }
    if (toolName == QLatin1String("NotebookEdit")) {
        auto path = nonEmptyString(input, QStringLiteral("notebook_path"));
        if (!path)
            path = nonEmptyString(input, QStringLiteral("file_path"));
        if (path)
            return rule(toolName, pathRule(*path));
        return std::nullopt;
    }
    if (toolName == QLatin1String("WebFetch")) {
        const auto url = inputString(input, QStringLiteral("url"));
        if (!url)
            return std::nullopt;
        const QUrl parsed(*url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
            return std::nullopt;
        return rule(toolName, QStringLiteral("domain:") + parsed.host());
    }
    if (toolName == QLatin1String("WebSearch"))
        return rule(toolName, std::nullopt);
    if (toolName == QLatin1String("Grep") || toolName == QLatin1String("Glob") ||
        toolName == QLatin1String("AskUserQuestion"))
        return std::nullopt;
    return rule(toolName, std::nullopt);
}

namespace {

QString ruleLabelSuffix(const QString &toolName, const std::optional<QString> &content)
{
    if (!content)
        return toolName;
    if (toolName == QLatin1String("Bash"))
        return *content;
    if (toolName == QLatin1String("Read") || toolName == QLatin1String("Edit") ||
        toolName == QLatin1String("Write") || toolName == QLatin1String("NotebookEdit")) {
        const QString path = content->startsWith(QStringLiteral("//")) ? content->mid(1) : *content;
        const QString last = model::lastPathComponent(path);
        return last.isEmpty() ? toolName : last;
    }
    if (toolName == QLatin1String("WebFetch"))
        return content->startsWith(QStringLiteral("domain:")) ? content->mid(7) : *content;
    return toolName;
}

} // namespace

QString alwaysAllowLabel(const QString &toolName, const std::optional<QString> &ruleContent)
{
    const QString suffix = ruleLabelSuffix(toolName, ruleContent);
    if (toolName == QLatin1String("Bash"))
        return QStringLiteral("Yes, and don't ask again for: ") + suffix;
    if (toolName == QLatin1String("Read"))
        return QStringLiteral("Yes, always allow reading ") + suffix;
    if (toolName == QLatin1String("Edit"))
        return QStringLiteral("Yes, always allow editing ") + suffix;
    if (toolName == QLatin1String("Write"))
        return QStringLiteral("Yes, always allow writing ") + suffix;
    if (toolName == QLatin1String("NotebookEdit"))
        return QStringLiteral("Yes, always allow notebook edits to ") + suffix;
    if (toolName == QLatin1String("WebFetch"))
        return QStringLiteral("Yes, always allow fetching ") + suffix;
    if (toolName == QLatin1String("WebSearch"))
        return QStringLiteral("Yes, always allow WebSearch");
    return QStringLiteral("Yes, always allow ") + toolName;
}

} // namespace halcyra::approvals
