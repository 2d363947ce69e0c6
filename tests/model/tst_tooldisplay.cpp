/*
 * Data-driven Qt Test cases for the tool-call display helpers in model/tooldisplay.h. They cover
 * display names, one-line input summaries, detection of high-risk shell commands, per-tool
 * summaries, card labels and the input lines shown for MCP calls. Each _data slot builds rows,
 * most with tool inputs made by input() as an optional map of AnyCodable values, and the matching
 * slot passes them to one helper and compares the result. An empty optional stands for a call with
 * no input at all, which the helpers treat apart from an empty map.
 */
#include "model/tooldisplay.h"

#include <QJsonArray>
#include <QTest>

using namespace halcyra::model;

using OptionalInput = std::optional<AnyCodableMap>;

// Each private slot pair is one case: the _data slot fills rows, and the plain slot runs once per
// row through moc registration from the included .moc file.
class TestToolDisplay : public QObject
{
    Q_OBJECT

private slots:
    void displayName_data();
    void displayName();
    void inputSummary_data();
    void inputSummary();
    void highRisk_data();
    void highRisk();
    void summary_data();
    void summary();
    void cardLabel_data();
    void cardLabel();
    void mcpInput_data();
    void mcpInput();
};

namespace {
// Wraps a braced list of key and value pairs in an engaged optional, so rows can write
// input({...}); input({}) gives a present but empty map.
OptionalInput input(std::initializer_list<std::pair<const QString, AnyCodable>> entries)
{
    return AnyCodableMap(entries);
}
} // namespace

void TestToolDisplay::displayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // A few built-in names map to fixed labels; any other name without the MCP prefix passes
    // through unchanged, and matching is case-sensitive.
    QTest::newRow("todo read") << u"TodoRead"_qs << u"Todo"_qs;
    QTest::newRow("todo write") << u"TodoWrite"_qs << u"Todo"_qs;
    QTest::newRow("kill shell") << u"KillShell"_qs << u"Shell"_qs;
    QTest::newRow("agent output") << u"AgentOutputTool"_qs << u"Await Agent"_qs;
    QTest::newRow("slash command") << u"SlashCommand"_qs << u"Command"_qs;
    QTest::newRow("plain tool") << u"Bash"_qs << u"Bash"_qs;
    QTest::newRow("case matters") << u"todowrite"_qs << u"todowrite"_qs;
    // For an MCP name the server is title-cased, then a spaced dash, then the rest title-cased
    // with its underscores turned into spaces.
    QTest::newRow("mcp") << u"mcp__github__create_issue"_qs << u"Github - Create Issue"_qs;
    // After the prefix and any leading underscores, the server ends at the first underscore, so my
    // becomes the server and server__do_it becomes Server Do It.
    QTest::newRow("mcp server with underscore") << u"mcp__my_server__do_it"_qs << u"My - Server Do It"_qs;
    QTest::newRow("mcp server only") << u"mcp__slack"_qs << u"Slack"_qs;
    // A trailing underscore leaves an empty tool part, so only the server is shown.
    QTest::newRow("mcp server and underscore") << u"mcp__slack_"_qs << u"Slack"_qs;
    // With nothing but underscores after the prefix, the name is returned unchanged.
    QTest::newRow("mcp alone") << u"mcp__"_qs << u"mcp__"_qs;
    QTest::newRow("mcp underscores only") << u"mcp_____"_qs << u"mcp_____"_qs;
    QTest::newRow("mcp leading underscores") << u"mcp___x__y_z"_qs << u"X - Y Z"_qs;
    QTest::newRow("mcp upper case") << u"mcp__GITHUB__LIST_PRS"_qs << u"Github - List Prs"_qs;
    QTest::newRow("MCP prefix case matters") << u"MCP__github__x"_qs << u"MCP__github__x"_qs;
}

void TestToolDisplay::displayName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(toolDisplayName(name), expected);
}

void TestToolDisplay::inputSummary_data()
{
    QTest::addColumn<StringMap>("map");
    QTest::addColumn<int>("maxKeys");
    QTest::addColumn<std::optional<QString>>("expected");

    const QString thirty(30, u'v');
    const QString emoji = QString::fromUtf8("\xF0\x9F\x9A\x80");
    using S = std::optional<QString>;
    // An empty map gives no summary at all (nullopt), not an empty string.
    QTest::newRow("empty") << StringMap{} << 3 << S();
    // Keys are sorted and each pair is written as key: "value", joined by a comma and a space.
    QTest::newRow("sorted") << StringMap{{u"b"_qs, u"2"_qs}, {u"a"_qs, u"1"_qs}} << 3
                            << S(u"a: \"1\", b: \"2\""_qs);
    // Past maxKeys, only the first maxKeys sorted keys are written and a comma and an ellipsis
    // follow.
    QTest::newRow("more keys than shown") << StringMap{{u"e"_qs, u"5"_qs},
                                                       {u"d"_qs, u"4"_qs},
                                                       {u"c"_qs, u"3"_qs},
                                                       {u"b"_qs, u"2"_qs},
                                                       {u"a"_qs, u"1"_qs}}
                                          << 3 << S(u"a: \"1\", b: \"2\", c: \"3\", …"_qs);
    QTest::newRow("exactly max keys") << StringMap{{u"a"_qs, u"1"_qs}, {u"b"_qs, u"2"_qs}, {u"c"_qs, u"3"_qs}}
                                      << 3 << S(u"a: \"1\", b: \"2\", c: \"3\""_qs);
    // The slot passes 30 as the value limit: 30 characters stay whole, and 31 are cut to 30 plus
    // an ellipsis inside the quotes.
    QTest::newRow("30 characters whole")
        << StringMap{{u"k"_qs, thirty}} << 3 << S(u"k: \""_qs + thirty + u'"');
    QTest::newRow("31 characters cut")
        << StringMap{{u"k"_qs, thirty + u'w'}} << 3 << S(u"k: \""_qs + thirty + u"…\""_qs);
    // The limit counts characters, not UTF-16 units, so 31 of the emoji constant are cut to 30.
    QTest::newRow("31 emoji cut by character")
        << StringMap{{u"k"_qs, emoji.repeated(31)}} << 3 << S(u"k: \""_qs + emoji.repeated(30) + u"…\""_qs);
    // With maxKeys 0 no pair is written, but the separator and ellipsis still are.
    QTest::newRow("no keys allowed") << StringMap{{u"a"_qs, u"1"_qs}} << 0 << S(u", …"_qs);
    // Sorting is by code point, so B (0x42) comes before a (0x61) and fills the one shown slot.
    QTest::newRow("code point order")
        << StringMap{{u"a"_qs, u"1"_qs}, {u"B"_qs, u"2"_qs}} << 1 << S(u"B: \"2\", …"_qs);
}

void TestToolDisplay::inputSummary()
{
    QFETCH(StringMap, map);
    QFETCH(int, maxKeys);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(inputSummaryLine(map, 30, maxKeys), expected);
}

void TestToolDisplay::highRisk_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<OptionalInput>("toolInput");
    QTest::addColumn<bool>("risky");

    // Builds an input whose only key is command, holding the given text as a string.
    const auto bash = [](const char16_t *command) {
        return input({{u"command"_qs, AnyCodable(QString::fromUtf16(command))}});
    };
    // Matching is case-sensitive, so only lower-case sudo counts, and it must stand as a word, so
    // pseudocode does not.
    QTest::newRow("sudo") << u"Bash"_qs << bash(u"sudo ls") << true;
    QTest::newRow("Sudo") << u"Bash"_qs << bash(u"Sudo ls") << false;
    QTest::newRow("SUDO") << u"Bash"_qs << bash(u"SUDO ls") << false;
    QTest::newRow("inside a word") << u"Bash"_qs << bash(u"echo pseudocode") << false;
    QTest::newRow("push -f") << u"Bash"_qs << bash(u"git push -f origin") << true;
    // A force flag on git push counts in either form, --force-with-lease included, while a plain
    // push does not.
    QTest::newRow("push --force-with-lease") << u"Bash"_qs << bash(u"git push --force-with-lease") << true;
    QTest::newRow("push") << u"Bash"_qs << bash(u"git push origin main") << false;
    QTest::newRow("reset --hard") << u"Bash"_qs << bash(u"git reset --hard HEAD~1") << true;
    QTest::newRow("reset --soft") << u"Bash"_qs << bash(u"git reset --soft HEAD~1") << false;
    QTest::newRow("rm -rf") << u"Bash"_qs << bash(u"rm -rf ./build") << true;
    // rm -r counts only when an absolute path follows; alone or with a relative path it does not,
    // and -fr is not taken for -rf.
    QTest::newRow("rm -r root path") << u"Bash"_qs << bash(u"rm -r /tmp/x") << true;
    QTest::newRow("rm -r alone") << u"Bash"_qs << bash(u"rm -r") << false;
    QTest::newRow("rm -r relative") << u"Bash"_qs << bash(u"rm -r tmp") << false;
    QTest::newRow("rm -fr") << u"Bash"_qs << bash(u"rm -fr build") << false;
    // The SQL keywords match in upper case only.
    QTest::newRow("drop table") << u"Bash"_qs << bash(u"psql -c 'DROP TABLE users'") << true;
    QTest::newRow("drop table lower") << u"Bash"_qs << bash(u"psql -c 'drop table users'") << false;
    QTest::newRow("drop database") << u"Bash"_qs << bash(u"mysql -e 'DROP DATABASE app'") << true;
    QTest::newRow("truncate") << u"Bash"_qs << bash(u"TRUNCATE logs") << true;
    QTest::newRow("chmod 777") << u"Bash"_qs << bash(u"chmod 777 /srv") << true;
    QTest::newRow("chmod 755") << u"Bash"_qs << bash(u"chmod 755 /srv") << false;
    // Any line of a multi-line command can make it risky.
    QTest::newRow("second line") << u"Bash"_qs << bash(u"cd /srv\nsudo make install") << true;
    // Only the tool named exactly Bash is checked; other tools, a non-string command, a missing
    // command key, an empty map and no input are not risky.
    QTest::newRow("lower-case tool") << u"bash"_qs << bash(u"sudo ls") << false;
    QTest::newRow("other tool") << u"Write"_qs << input({{u"command"_qs, AnyCodable(u"sudo ls"_qs)}})
                                << false;
    QTest::newRow("numeric command") << u"Bash"_qs << input({{u"command"_qs, AnyCodable(7)}}) << false;
    QTest::newRow("no command key") << u"Bash"_qs << input({{u"cmd"_qs, AnyCodable(u"sudo ls"_qs)}}) << false;
    QTest::newRow("empty input") << u"Bash"_qs << OptionalInput(AnyCodableMap{}) << false;
    QTest::newRow("no input") << u"Bash"_qs << OptionalInput() << false;
}

void TestToolDisplay::highRisk()
{
    QFETCH(QString, tool);
    QFETCH(OptionalInput, toolInput);
    QFETCH(bool, risky);
    QCOMPARE(isHighRiskCommand(tool, toolInput), risky);
}

void TestToolDisplay::summary_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<OptionalInput>("toolInput");
    QTest::addColumn<QString>("expected");

    // s wraps text as a string AnyCodable for the rows below.
    const auto s = [](const QString &text) { return AnyCodable(text); };
    const QString eighty(80, u'x');
    const QString long81 = QString(50, u'a') + QString(11, u'b') + QString(20, u'z');
    // With no input, or nothing worth showing, the summary is the tool name alone; otherwise it is
    // the name, a colon and a detail.
    QTest::newRow("no input") << u"Bash"_qs << OptionalInput() << u"Bash"_qs;
    QTest::newRow("empty input") << u"Read"_qs << input({}) << u"Read"_qs;
    QTest::newRow("bash") << u"Bash"_qs << input({{u"command"_qs, s(u"npm test"_qs)}})
                          << u"Bash: npm test"_qs;
    // A Bash line of up to 80 characters stays whole; past that, its first 50 and last 20 are kept
    // around an ellipsis, so 50 a + 11 b + 20 z drops all the b's.
    QTest::newRow("bash 80 stays") << u"Bash"_qs << input({{u"command"_qs, s(eighty)}})
                                   << u"Bash: "_qs + eighty;
    QTest::newRow("bash 81 compacted") << u"Bash"_qs << input({{u"command"_qs, s(long81)}})
                                       << u"Bash: "_qs + QString(50, u'a') + u"…"_qs + QString(20, u'z');
    // Blank and whitespace-only lines are skipped, then the first line, an ellipsis with how many
    // more, and the last are shown; cd app, make and make test leave 1 between.
    QTest::newRow("bash lines") << u"Bash"_qs
                                << input({{u"command"_qs, s(u"cd app\n\n  \nmake\nmake test\n"_qs)}})
                                << u"Bash: cd app … (1 more) make test"_qs;
    // Two lines give 0 more, and the last line keeps its leading tab.
    QTest::newRow("bash two lines") << u"Bash"_qs << input({{u"command"_qs, s(u"a\n\tb"_qs)}})
                                    << u"Bash: a … (0 more) \tb"_qs;
    // When no line has content, the command is shown as written.
    QTest::newRow("bash blank only") << u"Bash"_qs << input({{u"command"_qs, s(u" \n "_qs)}})
                                     << u"Bash:  \n "_qs;
    // A huge command shows the same parts as a short one.
    const QString huge = u"echo '"_qs + QString(1'000'000, u'A') + u"' | base64 -d"_qs;
    // The echo prefix and quote are 6 characters, so the first 50 hold 44 A's; the closing quote
    // and pipe to base64 -d are 13, so the last 20 hold 7 A's.
    QTest::newRow("bash one huge line")
        << u"Bash"_qs << input({{u"command"_qs, s(huge)}})
        << u"Bash: echo '"_qs + QString(44, u'A') + u"…"_qs + QString(7, u'A') + u"' | base64 -d"_qs;
    QString steps;
    for (int i = 0; i < 100'000; ++i)
        steps += u"step "_qs + QString::number(i) + u"\n  \n"_qs;
    // 100,000 lines with content less the first and the last leave 99,998 between.
    QTest::newRow("bash many lines") << u"Bash"_qs << input({{u"command"_qs, s(steps)}})
                                     << u"Bash: step 0 … (99998 more) step 99999"_qs;
    const QString flagDE = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    // Each flag is one character, so the first 50 are the 5 characters of echo and a space plus 45
    // flags, and the last 20 are 20 flags.
    QTest::newRow("bash long line of flags")
        << u"Bash"_qs << input({{u"command"_qs, s(u"echo "_qs + flagDE.repeated(3000))}})
        << u"Bash: echo "_qs + flagDE.repeated(45) + u"…"_qs + flagDE.repeated(20);
    // A non-string command gives the tool name alone.
    QTest::newRow("bash number") << u"Bash"_qs << input({{u"command"_qs, AnyCodable(3)}}) << u"Bash"_qs;
    // Read shows file_path and ignores other keys; Grep shows the pattern, not the path.
    QTest::newRow("read") << u"Read"_qs
                          << input({{u"file_path"_qs, s(u"/src/a.cpp"_qs)}, {u"limit"_qs, AnyCodable(5)}})
                          << u"Read: /src/a.cpp"_qs;
    QTest::newRow("grep") << u"Grep"_qs
                          << input({{u"pattern"_qs, s(u"TODO"_qs)}, {u"path"_qs, s(u"/src"_qs)}})
                          << u"Grep: TODO"_qs;
    // ExitPlanMode shows the plan's first line with content, leading spaces kept; a plan of blank
    // lines only gives the name alone.
    QTest::newRow("plan first line") << u"ExitPlanMode"_qs
                                     << input({{u"plan"_qs, s(u"\n  \n  ## Plan\nstep"_qs)}})
                                     << u"ExitPlanMode:   ## Plan"_qs;
    QTest::newRow("plan blank") << u"ExitPlanMode"_qs << input({{u"plan"_qs, s(u"\n \t\n"_qs)}})
                                << u"ExitPlanMode"_qs;
    // TaskUpdate shows subject over description, and TaskCreate prefers activeForm over subject.
    QTest::newRow("task update") << u"TaskUpdate"_qs
                                 << input(
                                        {{u"subject"_qs, s(u"Subj"_qs)}, {u"description"_qs, s(u"Desc"_qs)}})
                                 << u"TaskUpdate: Subj"_qs;
    QTest::newRow("task create active form")
        << u"TaskCreate"_qs << input({{u"activeForm"_qs, s(u"Writing"_qs)}, {u"subject"_qs, s(u"Subj"_qs)}})
        << u"TaskCreate: Writing"_qs;
    QTest::newRow("agent") << u"Agent"_qs << input({{u"subagent_type"_qs, s(u"explorer"_qs)}})
                           << u"Agent: explorer"_qs;
    // What is fetched, not what is done with it.
    QTest::newRow("web fetch url before prompt")
        << u"WebFetch"_qs << input({{u"prompt"_qs, s(eighty + u"yz"_qs)}, {u"url"_qs, s(u"https://x"_qs)}})
        << u"WebFetch: https://x"_qs;
    // Without a url the prompt is shown, cut to 80 characters with no ellipsis added.
    QTest::newRow("web fetch prompt cut")
        << u"WebFetch"_qs << input({{u"prompt"_qs, s(eighty + u"yz"_qs)}}) << u"WebFetch: "_qs + eighty;
    QTest::newRow("web fetch url") << u"WebFetch"_qs << input({{u"url"_qs, s(u"https://example.org"_qs)}})
                                   << u"WebFetch: https://example.org"_qs;
    // An MCP call by what it works on: a short field before a long one.
    QTest::newRow("mcp: a short field first")
        << u"mcp__github__create_issue"_qs
        << input({{u"a"_qs, AnyCodable(1)}, {u"b"_qs, s(eighty + u'!')}, {u"c"_qs, s(u"c"_qs)}})
        << u"mcp__github__create_issue: 1"_qs;
    // For an MCP tool the number 1 in a came first, as a short field ranks before the 81-character
    // b; here title is chosen over body.
    QTest::newRow("mcp: the title before the body")
        << u"mcp__github__create_issue"_qs
        << input({{u"body"_qs, s(u"Steps"_qs)}, {u"title"_qs, s(u"Crash on start"_qs)}})
        << u"mcp__github__create_issue: Crash on start"_qs;
    // A tool with no rule of its own takes its first string value, so b is shown, cut to 80
    // characters.
    QTest::newRow("other: first string")
        << u"Custom"_qs
        << input({{u"a"_qs, AnyCodable(1)}, {u"b"_qs, s(eighty + u'!')}, {u"c"_qs, s(u"c"_qs)}})
        << u"Custom: "_qs + eighty;
    // With no string value at all, only the name is shown.
    QTest::newRow("other: no string") << u"Custom"_qs << input({{u"n"_qs, AnyCodable(true)}}) << u"Custom"_qs;
}

void TestToolDisplay::summary()
{
    QFETCH(QString, tool);
    QFETCH(OptionalInput, toolInput);
    QFETCH(QString, expected);
    QCOMPARE(toolSummary(tool, toolInput), expected);
}

// A card names an MCP tool by its server and its tool, as Claude Code's
// "mcp__<server>__<tool>" writes them; other tools by their names.
void TestToolDisplay::cardLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    // Server and tool keep their underscores, hyphens and case and are joined by a spaced middle
    // dot.
    QTest::newRow("mcp") << u"mcp__github__create_issue"_qs << u"github · create_issue"_qs;
    QTest::newRow("server with underscores") << u"mcp__my_db__run_query"_qs << u"my_db · run_query"_qs;
    QTest::newRow("server with a hyphen")
        << u"mcp__claude-in-chrome__navigate"_qs << u"claude-in-chrome · navigate"_qs;
    QTest::newRow("server only") << u"mcp__slack"_qs << u"slack"_qs;
    // An empty tool part leaves the server alone; with no server, the name stays as written.
    QTest::newRow("nothing after the server") << u"mcp__slack__"_qs << u"slack"_qs;
    QTest::newRow("mcp alone stays") << u"mcp__"_qs << u"mcp__"_qs;
    QTest::newRow("underscores only stay") << u"mcp_____"_qs << u"mcp_____"_qs;
    QTest::newRow("built-in tool") << u"Bash"_qs << u"Bash"_qs;
    // Only the lower-case prefix is recognized.
    QTest::newRow("prefix case matters") << u"MCP__github__x"_qs << u"MCP__github__x"_qs;
}

void TestToolDisplay::cardLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(cardToolLabel(name), label);
}

// What an MCP call's card lists of its input: the fields that say what the
// call works on first, short ones before long ones, each on one line.
void TestToolDisplay::mcpInput_data()
{
    QTest::addColumn<OptionalInput>("toolInput");
    QTest::addColumn<QStringList>("lines");
    const auto s = [](const QString &text) { return AnyCodable(text); };
    const QString ninety(90, u'x');
    // title, repo and owner come first, then the short labels array written as JSON, and last the
    // long body, whose first line is kept with an ellipsis after it.
    QTest::newRow("an issue: title, repository, owner, then the body")
        << input({{u"body"_qs, s(u"Steps to reproduce:\n\n1. start\n2. crash"_qs)},
                  {u"labels"_qs, AnyCodable(QJsonArray{u"bug"_qs})},
                  {u"owner"_qs, s(u"morvane"_qs)},
                  {u"repo"_qs, s(u"halcyra"_qs)},
                  {u"title"_qs, s(u"Crash on start"_qs)}})
        << QStringList{u"title: Crash on start"_qs, u"repo: halcyra"_qs, u"owner: morvane"_qs,
                       u"labels: [\"bug\"]"_qs, u"body: Steps to reproduce: …"_qs};
    // path and url rank ahead of other short keys, path before url.
    QTest::newRow("a path and a url before other short fields")
        << input({{u"a"_qs, s(u"1"_qs)},
                  {u"url"_qs, s(u"https://example.org"_qs)},
                  {u"path"_qs, s(u"/tmp/x"_qs)}})
        << QStringList{u"path: /tmp/x"_qs, u"url: https://example.org"_qs, u"a: 1"_qs};
    // Keys are ranked without regard to case, so Title counts as title and comes before z.
    QTest::newRow("keys compared without case") << input({{u"z"_qs, s(u"z"_qs)}, {u"Title"_qs, s(u"T"_qs)}})
                                                << QStringList{u"Title: T"_qs, u"z: z"_qs};
    // Values over 80 characters are cut to 80 plus an ellipsis; 42 and true are written as they
    // stand.
    QTest::newRow("a long value cut, numbers and booleans as written")
        << input({{u"n"_qs, AnyCodable(42)}, {u"ok"_qs, AnyCodable(true)}, {u"text"_qs, s(ninety)}})
        << QStringList{u"n: 42"_qs, u"ok: true"_qs, u"text: "_qs + QString(80, u'x') + u"…"_qs};
    // Null values and whitespace-only strings are dropped.
    QTest::newRow("null and empty values left out")
        << input({{u"a"_qs, AnyCodable()}, {u"b"_qs, s(u"  "_qs)}, {u"c"_qs, s(u"c"_qs)}})
        << QStringList{u"c: c"_qs};
    // At most six fields are listed, and the rest become one line saying how many more, here 8 − 6
    // = 2.
    QTest::newRow("past six fields, how many more")
        << input({{u"a"_qs, s(u"1"_qs)},
                  {u"b"_qs, s(u"2"_qs)},
                  {u"c"_qs, s(u"3"_qs)},
                  {u"d"_qs, s(u"4"_qs)},
                  {u"e"_qs, s(u"5"_qs)},
                  {u"f"_qs, s(u"6"_qs)},
                  {u"g"_qs, s(u"7"_qs)},
                  {u"h"_qs, s(u"8"_qs)}})
        << QStringList{u"a: 1"_qs, u"b: 2"_qs, u"c: 3"_qs,           u"d: 4"_qs,
                       u"e: 5"_qs, u"f: 6"_qs, u"… 2 more fields"_qs};
    // An empty input gives no lines.
    QTest::newRow("empty input") << input({}) << QStringList();
}

void TestToolDisplay::mcpInput()
{
    QFETCH(OptionalInput, toolInput);
    QFETCH(QStringList, lines);
    // Each row builds toolInput with input(), which always holds a map, so *toolInput reads that
    // map.
    QCOMPARE(mcpInputLines(*toolInput), lines);
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestToolDisplay)
#include "tst_tooldisplay.moc"
