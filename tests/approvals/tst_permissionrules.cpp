/*
 * Checks the permission-rule helpers against a JSON fixture, recorded hook payloads and rows built
 * here. suggestedPermissionRule is checked for a single rule and its label, and
 * splitTopLevelCommands and commandWords for how they walk a shell command. bashRulePrefix is
 * compared with a prefix rebuilt from those walks, and alwaysAllowChoice with the updates and
 * wording of option 2. describeUpdates turns a list of permission updates into one line such as
 * "Bash(npm test *) Edit(out.txt)", so rows compare rules in order. checkAlwaysAllow is shared by
 * the two slots whose rows carry tool, input, suggestions, rules and label columns.
 */
#include "approvals/permissionrules.h"
#include "approvals/textutil.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::approvals;

// Registered so that QTest data columns can hold these types and QFETCH can read them back.
Q_DECLARE_METATYPE(ToolInput)
Q_DECLARE_METATYPE(std::optional<QJsonArray>)

using namespace Qt::StringLiterals;

namespace {

// "Bash(npm test *) Edit(out.txt)", "mode(acceptEdits)": the updates' rules in order.
QString describeUpdates(const QJsonArray &updates)
{
    QStringList out;
    for (const QJsonValue &update : updates) {
        const QJsonObject u = update.toObject();
        // A setMode update adds mode(<mode>). The rules loop still runs for every update, and a
        // missing "rules" key yields an empty array, so it adds nothing.
        if (u.value(u"type").toString() == u"setMode")
            out << QStringLiteral("mode(") + u.value(u"mode").toString() + u')';
        for (const QJsonValue &rule : u.value(u"rules").toArray()) {
            const QJsonObject r = rule.toObject();
            // A rule without ruleContent prints as the bare tool name, so {toolName:"Bash"} gives
            // "Bash" and a whole-tool rule stays apart from "Bash(npm test *)".
            out << r.value(u"toolName").toString() + (r.contains(u"ruleContent")
                                                          ? u'(' + r.value(u"ruleContent").toString() + u')'
                                                          : QString());
        }
    }
    return out.join(u' ');
}

// Builds a QStringList from Latin-1 literals so that rows can list expected segments and words
// briefly.
QStringList texts(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out << QString::fromLatin1(s);
    return out;
}

} // namespace

class TstPermissionRules : public QObject
{
    Q_OBJECT

    // The option 2 a row expects: its updates' rules and its words.
    void checkAlwaysAllow()
    {
        QFETCH(QString, tool);
        QFETCH(ToolInput, input);
        QFETCH(std::optional<QJsonArray>, suggestions);
        QFETCH(QString, rules);
        QFETCH(QString, label);
        // No value means option 2 is not offered. An empty rules column encodes that, so has_value
        // must match rules being non-empty, and the label is then left unchecked.
        const std::optional<AlwaysAllowChoice> choice = alwaysAllowChoice(tool, input, suggestions);
        QCOMPARE(choice.has_value(), !rules.isEmpty());
        if (!choice)
            return;
        // Rules are compared in order through describeUpdates; the label is compared word for
        // word.
        QCOMPARE(describeUpdates(choice->updates), rules);
        QCOMPARE(choice->label, label);
    }

private slots:
    // Rows live in a fixture so the exact JSON Claude Code receives reads as JSON.
    // A row with "update", "content" or "label" expects a rule; "content" absent
    // then means a whole-tool rule; "update" is compared key for key, so a null
    // "ruleContent" where it should be absent fails.
    void suggestedRule_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<ToolInput>("input");
        QTest::addColumn<QJsonObject>("row");

        // Read at run time. A missing file or an empty array fails the data function instead of
        // yielding zero rows, which would pass silently.
        QFile f(QStringLiteral(HALCYRA_TEST_DATA "/approvals/permission-rules.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray rows = QJsonDocument::fromJson(f.readAll()).array();
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            // The row's "name" becomes the test tag. An input that is absent or not an object
            // gives an empty ToolInput, covering tools called without input.
            QTest::newRow(row.value(QLatin1String("name")).toString().toUtf8().constData())
                << row.value(QLatin1String("tool")).toString()
                << (row.value(QLatin1String("input")).isObject()
                        ? halcyra::model::anyCodableMapFromJson(row.value(QLatin1String("input")).toObject())
                        : ToolInput())
                << row;
        }
    }

    void suggestedRule()
    {
        QFETCH(QString, tool);
        QFETCH(ToolInput, input);
        QFETCH(QJsonObject, row);

        const auto rule = suggestedPermissionRule(tool, input);
        // Any one of the three keys marks the row as expecting a rule; a row with none of them
        // expects no rule at all.
        const bool expectRule = row.contains(QLatin1String("update")) ||
                                row.contains(QLatin1String("content")) ||
                                row.contains(QLatin1String("label"));
        QCOMPARE(rule.has_value(), expectRule);
        if (!rule)
            return;
        // Every suggested rule names the request's own tool and is kept in localSettings, whatever
        // the row says.
        QCOMPARE(rule->toolName, tool);
        QCOMPARE(rule->destination, QStringLiteral("localSettings"));
        if (row.contains(QLatin1String("update")))
            QCOMPARE(rule->permissionUpdate(), row.value(QLatin1String("update")).toObject());
        const QJsonValue content = row.value(QLatin1String("content"));
        // Checked only when no update is given, since the full update already covers the content.
        // Absent or non-string content means nullopt.
        if (!row.contains(QLatin1String("update")))
            QCOMPARE(rule->ruleContent,
                     content.isString() ? std::optional(content.toString()) : std::nullopt);
        // The label is built from the rule's own tool and content, not from the row's.
        if (row.contains(QLatin1String("label")))
            QCOMPARE(alwaysAllowLabel(rule->toolName, rule->ruleContent),
                     row.value(QLatin1String("label")).toString());
    }

    // The command walks as they split and word the whole text: quotes and
    // backslashes keep what they hold, separators and spaces go.
    void commandWalks_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QStringList>("firstWords");
        QTest::addColumn<bool>("stopped");
        // ";", "&&" and "||" split the text, and the empty segment between ";;" is kept. A single
        // "|" does not split, so "d|e" stays one segment; the first segment "a" gives one word and
        // no stop.
        QTest::newRow("separators") << "a;;b&&c||d|e" << texts({"a", "", "b", "c", "d|e"}) << texts({"a"})
                                    << false;
        // Single quotes and a backslash protect ";", so the first segment keeps 'a;b' x\;y, and
        // its words keep their quotes and backslashes as written.
        QTest::newRow("quoted and escaped separators")
            << "'a;b' x\\;y;c" << texts({"'a;b' x\\;y", "c"}) << texts({"'a;b'", "x\\;y"}) << false;
        // The pipe leaves the segment whole, but the word walk stops at it, which is reported as
        // stoppedAtRedirect.
        QTest::newRow("quoted words")
            << "a 'b c'd\\ e|f" << texts({"a 'b c'd\\ e|f"}) << texts({"a", "'b c'd\\ e"}) << true;
        // "2>z" ends the word walk after x and y, and the walk reports the stop.
        QTest::newRow("redirect of a descriptor")
            << "x y 2>z" << texts({"x y 2>z"}) << texts({"x", "y"}) << true;
        // A trailing backslash stays part of the word and is not taken as a stop.
        QTest::newRow("trailing backslash") << "a\\" << texts({"a\\"}) << texts({"a\\"}) << false;
        // The unclosed quote takes in the rest of the text, ";" included, so nothing splits after
        // it.
        QTest::newRow("unclosed quote")
            << "a \"b; c" << texts({"a \"b; c"}) << texts({"a", "\"b; c"}) << false;
    }
    void commandWalks()
    {
        QFETCH(QString, command);
        QTEST(splitTopLevelCommands(command), "segments");
        // Only the first segment is walked for words; every row has at least one segment, as
        // first() needs.
        const CommandWords words = commandWords(splitTopLevelCommands(command).first());
        QTEST(words.words, "firstWords");
        QTEST(words.stoppedAtRedirect, "stopped");
    }

    // The rule prefix reads the first command's first words only; it must be
    // what the whole walks give (the first command trimmed, all its words).
    void bashPrefixMatchesTheWholeWalk_data()
    {
        QTest::addColumn<QString>("command");
        // A 200,000-character run exercises long quoted spans and very long words; the row tags
        // keep only the first 24 characters.
        const QString huge(200'000, u'A');
        for (const QString &command :
             {QStringLiteral("a"),
              QStringLiteral("a b"),
              QStringLiteral("a b c"),
              QStringLiteral("a b|c"),
              QStringLiteral("a |c"),
              QStringLiteral("a b |"),
              QStringLiteral("a 'b c' d"),
              QStringLiteral("a b\\ ;c"),
              QStringLiteral("a b\\ "),
              QStringLiteral("a\tb\t;"),
              QStringLiteral("echo 'x;y' && z"),
              QStringLiteral("  ; a"),
              QStringLiteral("&&"),
              QStringLiteral("a\\"),
              QStringLiteral("x 2>y"),
              QStringLiteral("x y 1>z w"),
              QStringLiteral("\"a b\" 'c"),
              QStringLiteral("a b ||c d e"),
              QStringLiteral(" \t x"),
              QString(QStringLiteral("echo '") + huge + QStringLiteral("' | base64 -d")),
              QString(QStringLiteral("python3 -c \"") + huge + u'"'),
              QString(huge + QStringLiteral(" x y")),
              QString(QStringLiteral("a b c ") + huge)})
            QTest::addRow("%s", qPrintable(command.left(24))) << command;
    }
    void bashPrefixMatchesTheWholeWalk()
    {
        QFETCH(QString, command);
        std::optional<QString> whole;
        // The expected prefix is rebuilt from the whole walks: trim the command, take the first
        // top-level segment trimmed of spaces and tabs, then walk all its words.
        const QString trimmed = command.trimmed();
        const QStringList segments = splitTopLevelCommands(trimmed);
        const QString first = segments.isEmpty() ? QString() : trimSpacesAndTabs(segments.first());
        const CommandWords cw = commandWords(first);
        const QStringList &w = cw.words;
        // No prefix when the command, its first segment or its words are empty; for example "  ;
        // a" trims to "; a", whose first segment is empty.
        if (!trimmed.isEmpty() && !first.isEmpty() && !w.isEmpty()) {
            // A walk stopped at a redirect keeps at most two words plus ":*", so "x 2>y" gives
            // "x:*" and "x y 1>z w" gives "x y:*". Otherwise one or two words stand alone ("a b"
            // gives "a b"), and three or more give the first two plus ":*" ("a b c" gives "a
            // b:*").
            if (cw.stoppedAtRedirect)
                whole = (w.size() == 1 ? w[0] : w[0] + u' ' + w[1]) + QStringLiteral(":*");
            else if (w.size() == 1)
                whole = w[0];
            else if (w.size() == 2)
                whole = w[0] + u' ' + w[1];
            else
                whole = w[0] + u' ' + w[1] + QStringLiteral(":*");
        }
        // bashRulePrefix gets the untrimmed command, so its own trimming must agree with the
        // rebuild above.
        QCOMPARE(bashRulePrefix(command), whole);
    }

    // Option 2 of the requests Claude Code 2.1.346 sent (recorded against the
    // stand-in API, with the suggestions it sent along): its own addRules
    // and, for a file edit, its switch to accept edits are taken as sent;
    // its addDirectories never is (the identical call was asked again after
    // it, in its own dialog as well); otherwise the rules are built so that
    // the identical call is not asked again (each checked with the real CLI:
    // a redirection's target needs an Edit rule beside the command's).
    void alwaysAllowOfRecordedRequests_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<ToolInput>("input");
        QTest::addColumn<std::optional<QJsonArray>>("suggestions");
        QTest::addColumn<QString>("rules"); // empty: no option 2
        QTest::addColumn<QString>("label");
        // Expected rules and label for each recorded request, keyed by the name built below; every
        // recorded request must have an entry.
        const QHash<QString, std::pair<QString, QString>> expected{
            {u"touch x"_s, {u"Bash(touch x)"_s, u"Yes, and don't ask again for: touch x"_s}},
            {u"npm test"_s, {u"Bash(npm test *)"_s, u"Yes, and don't ask again for: npm test *"_s}},
            {u"Write notes.txt"_s,
             {u"mode(acceptEdits)"_s, u"Yes, and switch to accept edits for this session"_s}},
            {u"Edit notes.txt"_s,
             {u"mode(acceptEdits)"_s, u"Yes, and switch to accept edits for this session"_s}},
            {u"git status && make build"_s,
             {u"Bash(make build *)"_s, u"Yes, and don't ask again for: make build *"_s}},
            {u"python3 -c 'print(1)' > out.txt"_s,
             {u"Bash(python3 -c:*) Edit(out.txt)"_s,
              u"Yes, and don't ask again for: python3 -c:*, writing out.txt"_s}},
            {u"rm -f x"_s, {u"Bash(rm -f:*)"_s, u"Yes, and don't ask again for: rm -f:*"_s}},
            {u"WebFetch https://example.com/a"_s,
             {u"WebFetch(domain:example.com)"_s, u"Yes, and don't ask again for example.com"_s}},
            {u"cat /etc/hostname"_s,
             {u"Read(//etc/**)"_s, u"Yes, allow reading from /etc/ during this session"_s}},
            {u"echo rule >> rule.txt"_s,
             {u"Bash(echo rule:*) Edit(rule.txt)"_s,
              u"Yes, and don't ask again for: echo rule:*, writing rule.txt"_s}},
        };
        // Both recordings are read as JSON lines. Lines that are not PermissionRequest events are
        // skipped, including blank ones, which parse to an empty object.
        for (const char *recording : {"permission-suggestions", "redirect-always-allowed-once"}) {
            QFile file(
                QStringLiteral(HALCYRA_TEST_DATA "/claudecode/%1/hooks.jsonl").arg(QLatin1String(recording)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject payload =
                    QJsonDocument::fromJson(line).object().value(u"payload").toObject();
                if (payload.value(u"hook_event_name").toString() != u"PermissionRequest")
                    continue;
                const QString tool = payload.value(u"tool_name").toString();
                const QJsonObject input = payload.value(u"tool_input").toObject();
                // The key is the Bash command itself, the tool plus the URL for WebFetch, or the
                // tool plus the file's last path component: a Write of .../notes.txt gives "Write
                // notes.txt".
                const QString name =
                    tool == u"Bash" ? input.value(u"command").toString()
                    : tool == u"WebFetch"
                        ? tool + u' ' + input.value(u"url").toString()
                        : tool + u' ' + input.value(u"file_path").toString().section(u'/', -1);
                // An unknown request fails with its name, so a new request in a recording needs an
                // entry above.
                QVERIFY2(expected.contains(name), qPrintable(name));
                // Suggestions are always passed as present; a payload without
                // permission_suggestions gives an empty array, not nullopt.
                QTest::newRow(qPrintable(name))
                    << tool << ToolInput(halcyra::model::anyCodableMapFromJson(input))
                    << std::optional(payload.value(u"permission_suggestions").toArray())
                    << expected.value(name).first << expected.value(name).second;
            }
        }
    }
    void alwaysAllowOfRecordedRequests() { checkAlwaysAllow(); }

    // Option 2 says what it grants: every rule (the widest first, the first
    // three, then a count), a rule without content as every call of its tool,
    // and where the rules are kept when that is wider than this project on
    // this machine. Rules reaching beyond the request's own tool, and rules
    // built here for a command the risk rule marks, are not offered at all.
    void alwaysAllowNamesWhatItGrants_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<ToolInput>("input");
        QTest::addColumn<std::optional<QJsonArray>>("suggestions");
        QTest::addColumn<QString>("rules"); // empty: no option 2
        QTest::addColumn<QString>("label");
        // Builds a ToolInput with a single string field.
        const auto input = [](const QString &key, const QString &value) {
            return ToolInput(halcyra::model::anyCodableMapFromJson(QJsonObject{{key, value}}));
        };
        // A content left null omits ruleContent, making a whole-tool rule. An empty but non-null
        // string would still be inserted.
        const auto rule = [](const QString &tool, const QString &content = {}) {
            QJsonObject r{{u"toolName"_s, tool}};
            if (!content.isNull())
                r.insert(u"ruleContent"_s, content);
            return r;
        };
        // One allow update of type addRules, kept at the given destination.
        const auto add = [](const QString &destination, const QJsonArray &rules) {
            return QJsonObject{{u"type"_s, u"addRules"_s},
                               {u"rules"_s, rules},
                               {u"behavior"_s, u"allow"_s},
                               {u"destination"_s, destination}};
        };
        const ToolInput npmTest = input(u"command"_s, u"npm test"_s);
        const ToolInput readNotes = input(u"file_path"_s, u"/home/u/notes/a.md"_s);
        // The Bash rule has no content, so it covers every command, reaching past the Read
        // request's own tool; no option 2 is offered.
        QTest::newRow("a folder and every command: beyond a read")
            << u"Read"_s << readNotes
            << std::optional(QJsonArray{
                   add(u"localSettings"_s, {rule(u"Read"_s, u"//home/u/notes/**"_s), rule(u"Bash"_s)})})
            << QString() << QString();
        // The same overreach split across two updates and two destinations is still refused.
        QTest::newRow("every command, in all projects: beyond a read")
            << u"Read"_s << readNotes
            << std::optional(QJsonArray{add(u"localSettings"_s, {rule(u"Read"_s, u"//home/u/notes/**"_s)}),
                                        add(u"userSettings"_s, {rule(u"Bash"_s)})})
            << QString() << QString();
        // The rule names the server, wider than the one tool mcp__notes__save that asked.
        QTest::newRow("an MCP server's every tool: beyond its one tool")
            << u"mcp__notes__save"_s << input(u"text"_s, u"hi"_s)
            << std::optional(QJsonArray{add(u"localSettings"_s, {rule(u"mcp__notes"_s)})}) << QString()
            << QString();
        // A whole-tool rule of the request's own tool is offered and named as every call of that
        // tool.
        QTest::newRow("a rule without content")
            << u"Bash"_s << npmTest << std::optional(QJsonArray{add(u"localSettings"_s, {rule(u"Bash"_s)})})
            << u"Bash"_s << u"Yes, always allow every Bash call"_s;
        QTest::newRow("a command and the files it reads")
            << u"Bash"_s << input(u"command"_s, u"npm test > /tmp/log"_s)
            << std::optional(QJsonArray{add(
                   u"localSettings"_s, {rule(u"Bash"_s, u"npm test *"_s), rule(u"Read"_s, u"//etc/**"_s)})})
            << u"Bash(npm test *) Read(//etc/**)"_s
            << u"Yes, always allow running npm test *, reading from /etc/"_s;
        // The rules stay in the order sent, but the label names the whole-tool rule first.
        QTest::newRow("the widest named first")
            << u"Bash"_s << npmTest
            << std::optional(
                   QJsonArray{add(u"localSettings"_s, {rule(u"Bash"_s, u"npm test *"_s), rule(u"Bash"_s)})})
            << u"Bash(npm test *) Bash"_s << u"Yes, always allow every Bash call, running npm test *"_s;
        // Five rules: the label names a, b and c, then counts the remaining two.
        QTest::newRow("three named, then a count")
            << u"Bash"_s << npmTest
            << std::optional(
                   QJsonArray{add(u"localSettings"_s,
                                  {rule(u"Bash"_s, u"a"_s), rule(u"Bash"_s, u"b"_s), rule(u"Bash"_s, u"c"_s),
                                   rule(u"Bash"_s, u"d"_s), rule(u"Bash"_s, u"e"_s)})})
            << u"Bash(a) Bash(b) Bash(c) Bash(d) Bash(e)"_s
            << u"Yes, and don't ask again for: a, b, c and 2 more rules"_s;
        // userSettings reaches every project, which the label says before what it grants.
        QTest::newRow("in the user's settings")
            << u"Bash"_s << npmTest
            << std::optional(QJsonArray{add(u"userSettings"_s, {rule(u"Bash"_s, u"npm test *"_s)})})
            << u"Bash(npm test *)"_s << u"Yes, in all your projects, don't ask again for: npm test *"_s;
        // projectSettings is named as the project's shared settings.
        QTest::newRow("in the project's shared settings")
            << u"WebFetch"_s << input(u"url"_s, u"https://example.com/a"_s)
            << std::optional(
                   QJsonArray{add(u"projectSettings"_s, {rule(u"WebFetch"_s, u"domain:example.com"_s)})})
            << u"WebFetch(domain:example.com)"_s
            << u"Yes, in this project's shared settings, don't ask again for example.com"_s;
        // With a session update and a userSettings update, the label's place follows userSettings,
        // the wider of the two.
        QTest::newRow("the widest place, not the session")
            << u"Read"_s << readNotes
            << std::optional(QJsonArray{add(u"session"_s, {rule(u"Read"_s, u"//home/u/notes/**"_s)}),
                                        add(u"userSettings"_s, {rule(u"Read"_s, u"//home/u/**"_s)})})
            << u"Read(//home/u/notes/**) Read(//home/u/**)"_s
            << u"Yes, in all your projects, always allow reading from /home/u/notes/, reading from /home/u/"_s;
        // No suggestions and a command the risk rule marks: nothing is built, so there is no
        // option 2.
        QTest::newRow("a risky command, nothing suggested")
            << u"Bash"_s
            << input(u"command"_s, u"sudo rm -rf /var/lib/app/cache/* && git push --force origin main"_s)
            << std::optional<QJsonArray>() << QString() << QString();
        // One risky command in a "&&" list is enough to withhold option 2 for the whole list.
        QTest::newRow("a risky part of a list")
            << u"Bash"_s << input(u"command"_s, u"make && git reset --hard origin/main"_s)
            << std::optional<QJsonArray>() << QString() << QString();
    }
    void alwaysAllowNamesWhatItGrants() { checkAlwaysAllow(); }

    // Commands Claude Code suggested nothing for: the rules built so the
    // identical call is not asked again, or no option 2 where none is known
    // to do that (rather than one that asks again).
    void builtRulesOrNone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("rules");
        // Each command of a list or a pipe asks on its own (checked with the real CLI).
        QTest::newRow("pipe") << u"ls -la | sort -r > listing.txt"_s
                              << u"Bash(ls -la) Bash(sort -r:*) Edit(listing.txt)"_s;
        QTest::newRow("list") << u"mkdir -p out && touch out/a"_s << u"Bash(mkdir -p:*) Bash(touch out/a)"_s;
        // Identical repeated commands yield one rule set, not two.
        QTest::newRow("list with a repeat") << u"echo a > a; echo a > a"_s << u"Bash(echo a:*) Edit(a)"_s;
        // Each of these forms leads to no option 2, since no built rule is known to stop the same
        // call asking again.
        QTest::newRow("two lines") << u"echo a > a\necho b > b"_s << QString();
        QTest::newRow("substitution") << u"echo $(rm -rf x) > y"_s << QString();
        QTest::newRow("backquotes") << u"echo `date` > y"_s << QString();
        QTest::newRow("input redirect") << u"sort < in.txt > out.txt"_s << QString();
        QTest::newRow("quoted target") << u"echo a > 'my file'"_s << QString();
        QTest::newRow("variable target") << u"echo a > $HOME/x"_s << QString();
        QTest::newRow("background") << u"sleep 1 & wait"_s << QString();
        QTest::newRow("dangling redirect") << u"echo a >"_s << QString();
        // "2>&1" only copies a descriptor, so there is no Edit rule, though the command still
        // takes ":*".
        QTest::newRow("descriptor copy only") << u"make 2>&1"_s << u"Bash(make:*)"_s;
        // Output sent to /dev/null needs no Edit rule.
        QTest::newRow("null device") << u"echo hi 2>/dev/null"_s << u"Bash(echo hi:*)"_s;
        QTest::newRow("glued append") << u"echo a>>log.txt"_s << u"Bash(echo a:*) Edit(log.txt)"_s;
        // An absolute target is written with a leading "//".
        QTest::newRow("absolute target") << u"date > /tmp/now"_s << u"Bash(date:*) Edit(//tmp/now)"_s;
        // A quoted ">" is text, so the exact command is kept without ":*".
        QTest::newRow("quoted > is text") << u"echo 'a > b'"_s << u"Bash(echo 'a > b')"_s;
        QTest::newRow("all output") << u"make &> build.log"_s << u"Bash(make:*) Edit(build.log)"_s;
    }
    void builtRulesOrNone()
    {
        QFETCH(QString, command);
        QFETCH(QString, rules);
        // The suggestions hold only an addDirectories update, which is never taken as sent, so
        // every rule here is built from the command.
        const QJsonArray directoryOnly{QJsonObject{{u"type"_s, u"addDirectories"_s},
                                                   {u"directories"_s, QJsonArray{u"/home/dev/project"_s}},
                                                   {u"destination"_s, u"session"_s}}};
        const ToolInput input = halcyra::model::anyCodableMapFromJson(QJsonObject{{u"command"_s, command}});
        const auto choice = alwaysAllowChoice(u"Bash"_s, input, directoryOnly);
        // No choice compares as an empty string, matching the rows that expect QString().
        QCOMPARE(choice ? describeUpdates(choice->updates) : QString(), rules);
    }

    void labelFallbacks_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("content"); // null: no content
        QTest::addColumn<QString>("label");
        // Without content, the tool name itself follows "reading".
        QTest::newRow("read without content") << "Read" << QString() << "Yes, always allow reading Read";
        // "//" is shown as the root "/".
        QTest::newRow("read of the root") << "Read"
                                          << "//"
                                          << "Yes, always allow reading /";
        // Content without a "domain:" prefix is shown as it is.
        QTest::newRow("fetch without domain prefix") << "WebFetch"
                                                     << "example.org"
                                                     << "Yes, always allow fetching example.org";
        // Bash content is kept verbatim, the double space and ":*" included.
        QTest::newRow("bash content unchanged") << "Bash"
                                                << "a  b:*"
                                                << "Yes, and don't ask again for: a  b:*";
        // For a tool with no wording of its own, the content is dropped and only the tool is
        // named.
        QTest::newRow("other tool ignores content") << "Task"
                                                    << "x"
                                                    << "Yes, always allow Task";
    }

    void labelFallbacks()
    {
        QFETCH(QString, tool);
        QFETCH(QString, content);
        QFETCH(QString, label);
        // A null QString in the row stands for absent content and is passed as nullopt.
        QCOMPARE(alwaysAllowLabel(tool, content.isNull() ? std::nullopt : std::optional(content)), label);
    }
};

QTEST_GUILESS_MAIN(TstPermissionRules)
#include "tst_permissionrules.moc"
