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
// the character at `i` was consumed as quoted or escaped text (appended to
// `out`, `i` moved past it).
struct QuoteState
{
    bool inSingle = false;
    bool inDouble = false;

    bool quoted() const { return inSingle || inDouble; }

    bool consume(const QString &s, qsizetype &i, QString &out)
    {
        const QChar c = s[i];
        if (c == QLatin1Char('\\') && !inSingle) {
            out += c;
            if (i + 1 < s.size())
                out += s[++i];
            return true;
        }
        if (c == QLatin1Char('\'') && !inDouble) {
            out += c;
            inSingle = !inSingle;
            return true;
        }
        if (c == QLatin1Char('"') && !inSingle) {
            out += c;
            inDouble = !inDouble;
            return true;
        }
        if (quoted()) {
            out += c;
            return true;
        }
        return false;
    }
};

} // namespace

QStringList splitTopLevelCommands(const QString &command)
{
    QStringList segments;
    QString current;
    QuoteState q;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (q.consume(command, i, current))
            continue;
        const QChar c = command[i];
        const QChar next = i + 1 < command.size() ? command[i + 1] : QChar();
        if (c == QLatin1Char(';')) {
            segments << current;
            current.clear();
        } else if ((c == QLatin1Char('&') || c == QLatin1Char('|')) && next == c) {
            segments << current;
            current.clear();
            ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        segments << current;
    return segments;
}

CommandWords commandWords(const QString &segment)
{
    CommandWords result;
    QString word;
    auto emitWord = [&] {
        if (!word.isEmpty())
            result.words << word;
        word.clear();
    };
    QuoteState q;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        if (q.consume(segment, i, word))
            continue;
        const QChar c = segment[i];
        const QChar next = i + 1 < segment.size() ? segment[i + 1] : QChar();
        const bool redirect = c == QLatin1Char('|') || c == QLatin1Char('>') || c == QLatin1Char('<') ||
                              ((c == QLatin1Char('1') || c == QLatin1Char('2') || c == QLatin1Char('&')) &&
                               next == QLatin1Char('>'));
        if (redirect) {
            emitWord();
            result.stoppedAtRedirect = true;
            return result;
        }
        if (c.isSpace())
            emitWord();
        else
            word += c;
    }
    emitWord();
    return result;
}

std::optional<QString> bashRulePrefix(const QString &command)
{
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList segments = splitTopLevelCommands(trimmed);
    const QString first = segments.isEmpty() ? QString() : trimSpacesAndTabs(segments.first());
    if (first.isEmpty())
        return std::nullopt;
    const CommandWords cw = commandWords(first);
    const QStringList &w = cw.words;
    if (w.isEmpty())
        return std::nullopt;
    if (cw.stoppedAtRedirect)
        return QString(w.size() == 1 ? w[0] : w[0] + QLatin1Char(' ') + w[1]) + QStringLiteral(":*");
    if (w.size() == 1)
        return w[0];
    if (w.size() == 2)
        return QString(w[0] + QLatin1Char(' ') + w[1]);
    return QString(w[0] + QLatin1Char(' ') + w[1] + QStringLiteral(":*"));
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
