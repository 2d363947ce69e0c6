#include "permissionrules.h"

#include "approvals/textutil.h"
#include "model/text.h"
#include "model/tooldisplay.h"

#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace halcyra::approvals {

namespace {

const QString kLocalSettings = QStringLiteral("localSettings");

QString ruleLabelSuffix(const QString &toolName, const std::optional<QString> &content);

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

// A command split at each top-level "|" (a list's "||" is split before).
QStringList splitPipes(const QString &command)
{
    QStringList pieces;
    qsizetype start = 0;
    QuoteState q;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (q.skip(command, i))
            continue;
        // ">|" writes a file; "|&" pipes both outputs.
        if (command[i] == QLatin1Char('|') && !(i > 0 && command[i - 1] == QLatin1Char('>'))) {
            pieces << command.mid(start, i - start);
            if (i + 1 < command.size() && command[i + 1] == QLatin1Char('&'))
                ++i;
            start = i + 1;
        }
    }
    pieces << command.mid(start);
    return pieces;
}

// One command's words and the files it writes through redirections, as a
// shell reads them; `readable` is false for what this walk does not follow.
struct RedirectWalk
{
    QStringList words;
    QStringList writes;
    bool readable = true;
};

// A redirection target taken as it stands: a plain path, nothing a shell
// would expand or unquote.
bool plainTarget(const QString &word)
{
    static const QString special = QStringLiteral("'\"\\$`*?[]{}()~!#;|&<>");
    if (word.isEmpty())
        return false;
    for (const QChar c : word)
        if (special.contains(c) || c.isSpace())
            return false;
    return true;
}

RedirectWalk walkRedirects(const QString &segment)
{
    RedirectWalk walk;
    if (segment.contains(QStringLiteral("$(")) || segment.contains(QLatin1Char('`'))) {
        walk.readable = false; // a substitution runs commands of its own
        return walk;
    }
    QString word;
    bool inWord = false;
    enum class Next { Word, Target, Descriptor } next = Next::Word;
    auto endWord = [&] {
        if (!inWord)
            return;
        if (next == Next::Target) {
            if (plainTarget(word))
                walk.writes << word;
            else
                walk.readable = false;
        } else if (next == Next::Descriptor) {
            // "2>&1": a descriptor or "-", nothing written to a file.
            for (const QChar c : word)
                if (!c.isDigit() && c != QLatin1Char('-'))
                    walk.readable = false;
        } else {
            walk.words << word;
        }
        next = Next::Word;
        word.clear();
        inWord = false;
    };
    QuoteState q;
    for (qsizetype i = 0; i < segment.size() && walk.readable; ++i) {
        const qsizetype at = i;
        if (q.skip(segment, i)) {
            word += QStringView(segment).mid(at, i - at + 1);
            inWord = true;
            continue;
        }
        const QChar c = segment[at];
        const QChar after = at + 1 < segment.size() ? segment[at + 1] : QChar();
        if (c.isSpace()) {
            if (c == QLatin1Char('\n'))
                walk.readable = false; // a second command on the next line
            endWord();
            continue;
        }
        const bool descriptorRedirect = !inWord && c.isDigit() && after == QLatin1Char('>');
        const bool allRedirect = !inWord && c == QLatin1Char('&') && after == QLatin1Char('>');
        if (c == QLatin1Char('>') || descriptorRedirect || allRedirect) {
            endWord();
            if (next != Next::Word) {
                walk.readable = false; // a redirection without its target
                break;
            }
            i = c == QLatin1Char('>') ? at : at + 1; // at the '>'
            if (i + 1 < segment.size() && segment[i + 1] == QLatin1Char('>'))
                ++i; // ">>"
            if (i + 1 < segment.size() && segment[i + 1] == QLatin1Char('|'))
                ++i; // ">|"
            if (i + 1 < segment.size() && segment[i + 1] == QLatin1Char('&')) {
                ++i;
                next = Next::Descriptor;
            } else {
                next = Next::Target;
            }
            continue;
        }
        if (c == QLatin1Char('|') || c == QLatin1Char('<') || c == QLatin1Char('&') ||
            c == QLatin1Char(';')) {
            walk.readable = false; // a pipe, an input, a background job
            break;
        }
        word += c;
        inWord = true;
    }
    endWord();
    if (next != Next::Word || q.quoted())
        walk.readable = false;
    return walk;
}

const QString kSession = QStringLiteral("session");

bool isFileTool(const QString &toolName)
{
    return toolName == QLatin1String("Edit") || toolName == QLatin1String("Write") ||
           toolName == QLatin1String("MultiEdit") || toolName == QLatin1String("NotebookEdit");
}

// An "addRules" update as Claude Code sent it, when it has that shape.
bool isAddRules(const QJsonObject &update)
{
    static const QStringList destinations{QStringLiteral("localSettings"), QStringLiteral("userSettings"),
                                          QStringLiteral("projectSettings"), kSession};
    if (update.value(u"type").toString() != QLatin1String("addRules") ||
        update.value(u"behavior").toString() != QLatin1String("allow") ||
        !destinations.contains(update.value(u"destination").toString()))
        return false;
    const QJsonArray rules = update.value(u"rules").toArray();
    if (rules.isEmpty())
        return false;
    for (const QJsonValue &rule : rules) {
        const QJsonObject r = rule.toObject();
        if (!rule.isObject() || r.value(u"toolName").toString().isEmpty() ||
            (r.contains(u"ruleContent") && !r.value(u"ruleContent").isString()))
            return false;
    }
    return true;
}

// Whether a rule Claude Code suggested stays within what the request asks
// for: a rule of the request's own tool; for a command, the files it reads or
// writes (Claude Code checks those against Read and Edit rules); for a file
// edit, the edit tools' rules of a file or folder.
bool withinRequest(const QString &requestTool, const QString &ruleTool, const std::optional<QString> &content)
{
    if (ruleTool == requestTool)
        return true;
    if (!content)
        return false;
    if (requestTool == QLatin1String("Bash"))
        return ruleTool == QLatin1String("Read") || isFileTool(ruleTool);
    return isFileTool(requestTool) && isFileTool(ruleTool);
}

// A folder rule's path ("//home/u/x/**" -> "/home/u/x/"), or nothing.
std::optional<QString> folderOf(const QString &tool, const std::optional<QString> &content)
{
    if (!content || !(tool == QLatin1String("Read") || isFileTool(tool)))
        return std::nullopt;
    QString path = content->startsWith(QStringLiteral("//")) ? content->mid(1) : *content;
    if (!path.endsWith(QStringLiteral("/**")))
        return std::nullopt;
    path.chop(2);
    return path;
}

// What one rule grants, as a phrase in a list of several.
QString grantPhrase(const QString &tool, const std::optional<QString> &content)
{
    if (!content)
        return QStringLiteral("every ") + tool + QStringLiteral(" call");
    const bool reads = tool == QLatin1String("Read");
    if (const auto folder = folderOf(tool, content))
        return (reads ? QStringLiteral("reading from ") : QStringLiteral("editing files in ")) + *folder;
    if (reads || isFileTool(tool))
        return (reads ? QStringLiteral("reading ") : QStringLiteral("editing ")) +
               (content->startsWith(QStringLiteral("//")) ? content->mid(1) : *content);
    if (tool == QLatin1String("WebFetch") && content->startsWith(QStringLiteral("domain:")))
        return QStringLiteral("fetching ") + content->mid(7);
    if (tool == QLatin1String("Bash"))
        return QStringLiteral("running ") + *content;
    return tool + u'(' + *content + u')';
}

// What one rule grants, as the whole of the option's words after "Yes, ",
// as Claude Code's own dialog puts it where it has words for it.
QString grantSentence(const QString &tool, const std::optional<QString> &content)
{
    if (!content)
        return QStringLiteral("always allow every ") + tool + QStringLiteral(" call");
    if (const auto folder = folderOf(tool, content))
        return (tool == QLatin1String("Read") ? QStringLiteral("allow reading from ")
                                              : QStringLiteral("allow editing files in ")) +
               *folder;
    if (tool == QLatin1String("WebFetch") && content->startsWith(QStringLiteral("domain:")))
        return QStringLiteral("and don't ask again for ") + content->mid(7);
    if (tool == QLatin1String("Bash"))
        return QStringLiteral("and don't ask again for: ") + *content;
    return QStringLiteral("always allow ") + grantPhrase(tool, content);
}

// How many rules an option names before it counts the rest.
constexpr qsizetype kNamedRules = 3;

// Where the rules go, widest first: every project of the user, the
// project's shared settings, this project on this machine, this session.
int reachOf(const QString &destination)
{
    if (destination == QLatin1String("userSettings"))
        return 3;
    if (destination == QLatin1String("projectSettings"))
        return 2;
    if (destination == kSession)
        return 0;
    return 1;
}

// The option for the rules Claude Code suggested: every rule named (the
// widest first: a rule without content allows every call of its tool), the
// first few and then a count, and where they are kept when that is not this
// project's local settings. Nothing when a rule reaches beyond the request's
// own tool.
std::optional<AlwaysAllowChoice> fromRules(const QString &requestTool, const QJsonArray &updates)
{
    AlwaysAllowChoice choice;
    choice.updates = updates;
    QList<std::pair<QString, std::optional<QString>>> rules;
    int reach = 0;
    for (const QJsonValue &update : updates) {
        reach = std::max(reach, reachOf(update.toObject().value(u"destination").toString()));
        for (const QJsonValue &rule : update.toObject().value(u"rules").toArray()) {
            const QJsonObject r = rule.toObject();
            rules.append({r.value(u"toolName").toString(),
                          r.contains(u"ruleContent") ? std::optional(r.value(u"ruleContent").toString())
                                                     : std::nullopt});
            if (!withinRequest(requestTool, rules.last().first, rules.last().second))
                return std::nullopt;
        }
    }
    choice.ruleTool = rules.first().first;
    std::stable_partition(rules.begin(), rules.end(), [](const auto &r) { return !r.second; });
    const qsizetype more = std::max<qsizetype>(0, rules.size() - kNamedRules);
    const auto countMore = [more] {
        return more == 0   ? QString()
               : more == 1 ? QStringLiteral(" and 1 more rule")
                           : QStringLiteral(" and %1 more rules").arg(more);
    };
    QString words;
    const bool allBashCommands = std::all_of(rules.cbegin(), rules.cend(), [](const auto &r) {
        return r.first == QLatin1String("Bash") && r.second;
    });
    if (rules.size() == 1) {
        words = grantSentence(rules.first().first, rules.first().second);
    } else if (allBashCommands) {
        QStringList contents;
        for (qsizetype i = 0; i < rules.size() && i < kNamedRules; ++i)
            contents << *rules[i].second;
        words =
            QStringLiteral("and don't ask again for: ") + contents.join(QStringLiteral(", ")) + countMore();
    } else {
        QStringList phrases;
        for (qsizetype i = 0; i < rules.size() && i < kNamedRules; ++i)
            phrases << grantPhrase(rules[i].first, rules[i].second);
        words = QStringLiteral("always allow ") + phrases.join(QStringLiteral(", ")) + countMore();
    }
    // Where they are kept is said first, so a label cut short still says it.
    if (reach >= 2) {
        if (words.startsWith(QStringLiteral("and ")))
            words.remove(0, 4);
        words = (reach == 3 ? QStringLiteral("in all your projects, ")
                            : QStringLiteral("in this project's shared settings, ")) +
                words;
    }
    choice.label = QStringLiteral("Yes, ") + words;
    if (reach == 0)
        choice.label += QStringLiteral(" during this session");
    return choice;
}

} // namespace

std::optional<QList<PermissionRule>> bashRules(const QString &command)
{
    // Claude Code asks for each command of a list or a pipe, and for each
    // file written through a redirection, on its own: one rule each.
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QList<PermissionRule> rules;
    const auto add = [&rules](PermissionRule r) {
        if (!rules.contains(r))
            rules << std::move(r);
    };
    for (const QString &listed : splitTopLevelCommands(trimmed)) {
        for (const QString &piped : splitPipes(listed)) {
            const QString part = piped.trimmed();
            const RedirectWalk walk = walkRedirects(part);
            const std::optional<QString> prefix =
                walk.readable && !walk.words.isEmpty() ? bashRulePrefix(part) : std::nullopt;
            if (!prefix)
                return std::nullopt;
            add(rule(QStringLiteral("Bash"), *prefix));
            for (const QString &target : walk.writes)
                if (target != QLatin1String("/dev/null"))
                    add(rule(QStringLiteral("Edit"), pathRule(target)));
        }
    }
    return rules;
}

std::optional<AlwaysAllowChoice> alwaysAllowChoice(const QString &toolName, const ToolInput &input,
                                                   const std::optional<QJsonArray> &suggestions)
{
    QJsonArray addRules;
    std::optional<QJsonObject> acceptEdits;
    for (const QJsonValue &value : suggestions.value_or(QJsonArray())) {
        const QJsonObject update = value.toObject();
        if (isAddRules(update))
            addRules.append(update);
        else if (update.value(u"type").toString() == QLatin1String("setMode") &&
                 update.value(u"mode").toString() == QLatin1String("acceptEdits") &&
                 update.value(u"destination").toString() == kSession)
            acceptEdits = update;
    }
    if (!addRules.isEmpty())
        return fromRules(toolName, addRules);
    if (acceptEdits && isFileTool(toolName))
        return AlwaysAllowChoice{
            QJsonArray{*acceptEdits}, QStringLiteral("Yes, and switch to accept edits for this session"), {}};
    if (toolName == QLatin1String("Bash")) {
        // A command the risk rule marks gets no standing rule built here: one
        // key press would allow every later "sudo rm" or "git push".
        if (model::isHighRiskCommand(toolName, input))
            return std::nullopt;
        const auto command = inputString(input, QStringLiteral("command"));
        const auto rules = command ? bashRules(*command) : std::nullopt;
        if (!rules)
            return std::nullopt;
        AlwaysAllowChoice choice;
        QStringList commands, written;
        // One update with every rule, as Claude Code suggests them.
        QJsonObject update = rules->first().permissionUpdate();
        QJsonArray all;
        for (const PermissionRule &r : *rules)
            all.append(r.permissionUpdate().value(u"rules").toArray().first());
        update.insert(QStringLiteral("rules"), all);
        choice.updates.append(update);
        for (const PermissionRule &r : *rules) {
            if (r.toolName == QLatin1String("Bash"))
                commands << *r.ruleContent;
            else
                written << ruleLabelSuffix(r.toolName, r.ruleContent);
        }
        choice.ruleTool = QStringLiteral("Bash");
        choice.label = alwaysAllowLabel(QStringLiteral("Bash"), commands.join(QStringLiteral(", ")));
        if (!written.isEmpty())
            choice.label += QStringLiteral(", writing ") + written.join(QStringLiteral(", "));
        return choice;
    }
    const auto single = suggestedPermissionRule(toolName, input);
    if (!single)
        return std::nullopt;
    return AlwaysAllowChoice{QJsonArray{single->permissionUpdate()},
                             alwaysAllowLabel(single->toolName, single->ruleContent), single->toolName};
}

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
