/*
 * Checks how tool results in a recorded transcript become typed result values. `initTestCase` runs
 * one incremental parse of a fixture session and fills two maps keyed by tool-use id: one with
 * structured results and one with raw results. The data-driven checks then read those maps, so
 * `initTestCase` must run first; before it, both maps are empty. Other checks pass small inline
 * JSON objects through simdjson straight to `parseStructuredResult` and `parseToolUseBlock`, and
 * plain user text to `parseTaskNotification`. These pin down each reader's defaults, fallbacks and
 * rejections.
 */
#include "manualclock.h"
#include "transcripthome.h"
#include "transcripts/conversationparser.h"
#include "transcripts/toolresults.h"

#include <QJsonDocument>
#include <QTest>

using namespace halcyra;
using namespace halcyra::model;
using namespace Qt::StringLiterals;

// These declarations let QTest data columns hold these types, which `addColumn` and `QFETCH`
// require.
Q_DECLARE_METATYPE(halcyra::model::ToolResultData)
Q_DECLARE_METATYPE(std::optional<halcyra::model::ToolUseBlock>)

namespace {

// `initTestCase` writes the fixture under this project folder and session id, then passes the same
// pair to `parseIncrementalUpdate` so the parser finds that file.
const QString kCwd = u"/home/dev/project"_s;
const QString kSession = u"0b6c1f7e-6d0e-4f57-9d7a-1c2b3d4e5f60"_s;

// Parses `json` and hands its root object to `use`.
template <typename Use> auto withObject(const QByteArray &json, Use use)
{
    // The parser is local, so the object handed to `use` points into it and is valid only during
    // the call; `use` must copy out whatever it returns. `padded_string` copies the bytes and adds
    // the padding simdjson needs. Malformed JSON or a non-object root stops the whole run through
    // `qFatal`, because it means the test data itself is wrong.
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(json.constData(), size_t(json.size()));
    simdjson::dom::object o;
    if (parser.parse(padded).get_object().get(o) != simdjson::SUCCESS)
        qFatal("bad test json: %s", json.constData());
    return use(o);
}

// Runs the structured-result reader for one tool name over an inline object, without a transcript
// around it.
ToolResultData structured(const QString &tool, const QByteArray &json)
{
    return withObject(json,
                      [&](simdjson::dom::object o) { return transcripts::parseStructuredResult(tool, o); });
}

// The Edit and Overwrite rows both expect this same hunk, so they compare against one shared
// value.
PatchHunk hunk()
{
    return {1, 1, 1, 1, {u"-a"_s, u"+b"_s}};
}

} // namespace

// `m_home` must report valid before `TranscriptHome::write` places the fixture.
class TstStructuredResults : public QObject
{
    Q_OBJECT

    TranscriptHome m_home;
    // Structured results by tool-use id. An id can be in `m_raw` without being here, as
    // `t-refused` shows.
    QMap<QString, ToolResultData> m_results;
    // Raw results by the same ids; `resultOfEachTool` requires an entry here for every structured
    // result it checks.
    QMap<QString, TranscriptToolResult> m_raw;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        TranscriptHome::write(kCwd, kSession + u".jsonl"_s,
                              TranscriptHome::readFixture(u"own/tool-kinds.jsonl"_s));
        // The parser is built with a manual clock rather than the system time.
        testing::ManualClock clock;
        transcripts::ConversationParser parser(clock);
        // One incremental update over the freshly written file yields every result at once. The
        // maps are copied out so the parser and clock can go out of scope.
        const auto update = parser.parseIncrementalUpdate(kSession, kCwd);
        m_results = update.structuredResults;
        m_raw = update.toolResults;
    }

    // Every tool's structured result, read through the incremental parse.
    void resultOfEachTool_data()
    {
        // Each row names a tool-use id in the fixture and the value its record must produce; the
        // row name states the rule being checked.
        QTest::addColumn<QString>("toolUseId");
        QTest::addColumn<ToolResultData>("expected");
        // The path comes from the nested file object. No start line is recorded, so the expected 1
        // comes from the reader's default.
        QTest::newRow("Read from file object, startLine defaults to 1")
            << u"t-read"_s << ToolResultData(ReadResult{u"/p/a.txt"_s, u"héllo\n"_s, 1, 1, 9});
        QTest::newRow("Edit drops the incomplete hunk")
            << u"t-edit"_s
            << ToolResultData(EditResult{u"/p/a.txt"_s, u"a"_s, u"b"_s, false, true, QList{hunk()}});
        // A create records an empty patch list, unlike a Write with no patch at all, which reads
        // as `nullopt` (see `readerDefaults_data`).
        QTest::newRow("Write create with empty patch")
            << u"t-create"_s
            << ToolResultData(WriteResult{WriteResult::WriteType::create, u"/p/new.txt"_s, u"new"_s,
                                          QList<PatchHunk>{}});
        QTest::newRow("Write overwrite")
            << u"t-overwrite"_s
            << ToolResultData(
                   WriteResult{WriteResult::WriteType::overwrite, u"/p/a.txt"_s, u"over"_s, QList{hunk()}});
        QTest::newRow("Bash") << u"t-bash"_s
                              << ToolResultData(
                                     BashResult{u"ok"_s, u"warn"_s, false, false, u"exit 1"_s, u"bg1"_s});
        QTest::newRow("Grep content")
            << u"t-grep-content"_s
            << ToolResultData(GrepResult{GrepResult::Mode::content, {}, 0, u"a.txt:1:x"_s, 1, 20});
        QTest::newRow("Grep files") << u"t-grep-files"_s
                                    << ToolResultData(GrepResult{GrepResult::Mode::filesWithMatches,
                                                                 {u"a.txt"_s, u"b.txt"_s},
                                                                 2,
                                                                 std::nullopt,
                                                                 std::nullopt,
                                                                 std::nullopt});
        QTest::newRow("Grep count")
            << u"t-grep-count"_s
            << ToolResultData(GrepResult{
                   GrepResult::Mode::count, {u"a.txt"_s}, 1, u"a.txt:3"_s, std::nullopt, std::nullopt});
        QTest::newRow("Glob") << u"t-glob"_s << ToolResultData(GlobResult{{u"a.cpp"_s}, 12, 1, true});
        QTest::newRow("TodoWrite drops items without status")
            << u"t-todo"_s
            << ToolResultData(TodoWriteResult{{}, {TodoItem{u"Do it"_s, u"in_progress"_s, u"Doing it"_s}}});
        QTest::newRow("Task") << u"t-task"_s
                              << ToolResultData(
                                     TaskResult{u"a1"_s, u"completed"_s, u"done"_s, u"look"_s, 1200, 345, 3});
        QTest::newRow("WebFetch") << u"t-fetch"_s
                                  << ToolResultData(WebFetchResult{u"https://example.com"_s, 200, u"OK"_s,
                                                                   1024, 80, u"page"_s});
        QTest::newRow("WebSearch drops items without url")
            << u"t-search"_s
            << ToolResultData(
                   WebSearchResult{u"qt"_s, 1.5, {SearchResultItem{u"Qt"_s, u"https://qt.io"_s, u"s"_s}}});
        QTest::newRow("AskUserQuestion drops options without label")
            << u"t-ask"_s
            << ToolResultData(AskUserQuestionResult{
                   {QuestionItem{u"Which?"_s, u"H"_s, {QuestionOption{u"a"_s, u"A"_s}}}},
                   StringMap{{u"Which?"_s, u"a"_s}}});
        QTest::newRow("BashOutput") << u"t-bashoutput"_s
                                    << ToolResultData(BashOutputResult{u"bash_1"_s,
                                                                       u"completed"_s,
                                                                       u"out"_s,
                                                                       {},
                                                                       1,
                                                                       0,
                                                                       0,
                                                                       u"make"_s,
                                                                       u"2026-01-01T10:00:00.000Z"_s});
        // The record holds more than one id field, and `shell_id` is the one that ends up in the
        // result.
        QTest::newRow("KillShell prefers shell_id")
            << u"t-kill"_s << ToolResultData(KillShellResult{u"bash_1"_s, u"Killed"_s});
        QTest::newRow("ExitPlanMode")
            << u"t-plan"_s << ToolResultData(ExitPlanModeResult{u"/p/plan.md"_s, u"1. do"_s, false});
        // MCP results keep the tool's whole JSON object as it was, including fields the reader
        // does not know, such as `n`.
        QTest::newRow("MCP keeps the raw object")
            << u"t-mcp"_s
            << ToolResultData(MCPResult{
                   u"github"_s, u"create_issue"_s,
                   QJsonDocument::fromJson(R"({"content":[{"type":"text","text":"created"}],"n":1})")
                       .object()});
        QTest::newRow("generic") << u"t-generic"_s << ToolResultData(GenericResult{u"done"_s, {}});
        // Which reader runs follows the result record's own toolName, not the name on the call:
        // this record names Glob, so a `GlobResult` is expected.
        QTest::newRow("record's toolName wins over the call's")
            << u"t-hint"_s << ToolResultData(GlobResult{{u"x"_s}, 1, 1, false});
    }
    void resultOfEachTool()
    {
        QFETCH(QString, toolUseId);
        QFETCH(ToolResultData, expected);
        // `QVERIFY2` prints the id when it is missing, so a failing row says which record was not
        // read at all.
        QVERIFY2(m_results.contains(toolUseId), qPrintable(toolUseId));
        // The comparison uses `ToolResultData`'s `==` under `QVERIFY`, so a mismatch reports only
        // that the values differ, not what they were.
        QVERIFY(m_results.value(toolUseId) == expected);
        QVERIFY(m_raw.contains(toolUseId));
    }

    void rawResults()
    {
        const auto bash = m_raw.value(u"t-bash"_s);
        // The raw result carries the same stdout and stderr text as the structured `BashResult`
        // for this call.
        QCOMPARE(bash.stdout, std::optional(u"ok"_s));
        QCOMPARE(bash.stderr, std::optional(u"warn"_s));
        QVERIFY(!bash.isError && !bash.isInterrupted);
        const auto refused = m_raw.value(u"t-refused"_s);
        // A refused call is flagged both as an error and as interrupted.
        QVERIFY(refused.isError && refused.isInterrupted);
        QVERIFY(!m_results.contains(u"t-refused"_s)); // its toolUseResult is a string
        // This record's content comes back unset, and it is an error without being an
        // interruption.
        const auto listContent = m_raw.value(u"t-listcontent"_s);
        QCOMPARE(listContent.content, std::nullopt);
        QVERIFY(listContent.isError && !listContent.isInterrupted);
    }

    void readerDefaults_data()
    {
        // Each row feeds one tool name and one inline object to the reader, to check what absent
        // or odd fields turn into.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ToolResultData>("expected");
        // The value 2.0 is accepted as the integer 2, and the field the JSON lacks comes out as 0.
        QTest::newRow("Read from top level")
            << u"Read"_s << QByteArray(R"({"filePath":"/a","content":"x","numLines":2.0,"startLine":3})")
            << ToolResultData(ReadResult{u"/a"_s, u"x"_s, 2, 3, 0});
        // The type is matched case-sensitively, so "Overwrite" is not recognised and falls back to
        // create. A missing patch stays `nullopt`.
        QTest::newRow("Write with capital Overwrite is create")
            << u"Write"_s << QByteArray(R"({"type":"Overwrite"})")
            << ToolResultData(WriteResult{WriteResult::WriteType::create, {}, {}, std::nullopt});
        // `numFiles` given as a string is not read as a number, so the count stays 0; the mode
        // defaults to filesWithMatches.
        QTest::newRow("Grep without mode")
            << u"Grep"_s << QByteArray(R"({"numFiles":"3"})")
            << ToolResultData(GrepResult{GrepResult::Mode::filesWithMatches, {}, 0, {}, {}, {}});
        QTest::newRow("Edit without patch")
            << u"Edit"_s << QByteArray(R"({"filePath":"/a"})")
            << ToolResultData(EditResult{u"/a"_s, {}, {}, false, false, std::nullopt});
        // A results array holding a non-object element yields no items at all, not even the
        // well-formed object beside it.
        QTest::newRow("WebSearch with mixed results array")
            << u"WebSearch"_s << QByteArray(R"({"results":["text",{"title":"t","url":"u"}]})")
            << ToolResultData(WebSearchResult{{}, 0, {}});
        // An empty object still yields a `TaskResult`, with status "unknown" and every other field
        // at its default.
        QTest::newRow("Task status default") << u"Task"_s << QByteArray("{}") << ToolResultData([] {
            TaskResult t;
            t.status = u"unknown"_s;
            return t;
        }());
        // Tool names are case-sensitive, so "read" gets the generic reader. That reader prefers
        // content, then stdout, then result.
        QTest::newRow("lower-case read is generic, content first")
            << u"read"_s << QByteArray(R"({"result":"r","stdout":"o","content":"c"})")
            << ToolResultData(GenericResult{u"c"_s, {}});
        QTest::newRow("generic falls back to stdout")
            << u"Other"_s << QByteArray(R"({"result":"r","stdout":"o"})")
            << ToolResultData(GenericResult{u"o"_s, {}});
        // The server and tool come from the name after the prefix. For example, "mcp__a_b" splits
        // at the single underscore into server a and tool b. With no tool part the whole name is
        // the tool; with nothing after the prefix the server is "unknown"; underscores at the
        // start are skipped, so "mcp____srv__t" gives srv and t.
        QTest::newRow("mcp single underscore")
            << u"mcp__a_b"_s << QByteArray("{}") << ToolResultData(MCPResult{u"a"_s, u"b"_s, {}});
        QTest::newRow("mcp without tool")
            << u"mcp__solo"_s << QByteArray("{}") << ToolResultData(MCPResult{u"solo"_s, u"mcp__solo"_s, {}});
        QTest::newRow("mcp with nothing")
            << u"mcp__"_s << QByteArray("{}") << ToolResultData(MCPResult{u"unknown"_s, u"mcp__"_s, {}});
        QTest::newRow("mcp leading underscores")
            << u"mcp____srv__t"_s << QByteArray("{}") << ToolResultData(MCPResult{u"srv"_s, u"t"_s, {}});
    }
    void readerDefaults()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, json);
        QFETCH(ToolResultData, expected);
        QVERIFY(structured(tool, json) == expected);
    }

    void toolUseBlocks_data()
    {
        // `expected` is empty when the object must not yield a block at all.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<ToolUseBlock>>("expected");
        // Strings, integers and booleans become text ("3", "true"). The fraction, the list and the
        // null are left out of the map.
        QTest::newRow("input values as text")
            << QByteArray(
                   R"({"type":"tool_use","id":"i","name":"X","input":{"a":"x","n":3,"f":true,"d":1.5,"l":[1],"z":null}})")
            << std::optional(ToolUseBlock{u"i"_s, u"X"_s,
                                          StringMap{{u"a"_s, u"x"_s}, {u"n"_s, u"3"_s}, {u"f"_s, u"true"_s}},
                                          std::nullopt});
        // An absent questions list stays `nullopt`, while an empty one becomes an empty list, so
        // the two cases can be told apart.
        QTest::newRow("questions absent")
            << QByteArray(R"({"id":"i","name":"AskUserQuestion","input":{}})")
            << std::optional(ToolUseBlock{u"i"_s, u"AskUserQuestion"_s, {}, std::nullopt});
        QTest::newRow("questions empty")
            << QByteArray(R"({"id":"i","name":"AskUserQuestion","input":{"questions":[]}})")
            << std::optional(ToolUseBlock{u"i"_s, u"AskUserQuestion"_s, {}, QList<QuestionItem>{}});
        // A question without question text is dropped whole. Missing header and option description
        // stay `nullopt`.
        QTest::newRow("questions read, unreadable dropped")
            << QByteArray(
                   R"({"id":"i","name":"AskUserQuestion","input":{"questions":[{"question":"Q","options":[{"label":"y"}]},{"header":"no question"}]}})")
            << std::optional(ToolUseBlock{
                   u"i"_s,
                   u"AskUserQuestion"_s,
                   {},
                   QList{QuestionItem{u"Q"_s, std::nullopt, {QuestionOption{u"y"_s, std::nullopt}}}}});
        // Neither of these rows gives a "type", so it is the missing id or the non-text name that
        // rejects the block.
        QTest::newRow("no id") << QByteArray(R"({"name":"Bash","input":{"command":"ls"}})")
                               << std::optional<ToolUseBlock>();
        QTest::newRow("name not text")
            << QByteArray(R"({"id":"i","name":7})") << std::optional<ToolUseBlock>();
    }
    void toolUseBlocks()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<ToolUseBlock>, expected);
        // `parseToolUseBlock` itself is passed as `use`; its result is copied out before the
        // parser is destroyed.
        const auto block = withObject(json, transcripts::parseToolUseBlock);
        QVERIFY(block == expected);
    }

    // The agent and call a task notification names (the recorded one first);
    // any other user text names none.
    void taskNotifications_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("taskId"); // empty: no notification
        QTest::addColumn<QString>("toolUseId");
        // The first tool-use-id in the notification is taken; the one quoted inside the result
        // text is ignored.
        QTest::newRow("recorded") << u"<task-notification>\n<task-id>ae5803607aedeb5f5</"
                                     u"task-id>\n<tool-use-id>toolu_01EG884xaUuM04Q8oiwUmrLLkV"
                                     "</tool-use-id>\n<status>completed</status>\n<result>I read "
                                     "<tool-use-id>x</tool-use-id>.</result>\n"
                                     "</task-notification>"_s
                                  << u"ae5803607aedeb5f5"_s << u"toolu_01EG884xaUuM04Q8oiwUmrLLkV"_s;
        // Blanks around the whole text and around each id are trimmed, and the tag order does not
        // matter.
        QTest::newRow("surrounding blanks")
            << u"\n  <task-notification><tool-use-id> toolu_1 </tool-use-id><task-id>b1</task-id>"
               "</task-notification>\n"_s
            << u"b1"_s << u"toolu_1"_s;
        // A notification counts only when it names both a non-empty task id and a call; the next
        // rows also require the closing tag.
        QTest::newRow("no call named")
            << u"<task-notification><task-id>b1</task-id><status>failed</status></task-notification>"_s
            << QString() << QString();
        QTest::newRow("empty task id")
            << u"<task-notification><task-id></task-id><tool-use-id>toolu_1</tool-use-id></task-notification>"_s
            << QString() << QString();
        QTest::newRow("unclosed") << u"<task-notification><task-id>b1</task-id><tool-use-id>toolu_1"_s
                                  << QString() << QString();
        // Text that merely contains the tags, and does not consist of a notification, names
        // nothing.
        QTest::newRow("a prompt quoting one")
            << u"what does <task-notification><task-id>b1</task-id><tool-use-id>toolu_1</tool-use-id> mean?"_s
            << QString() << QString();
    }
    void taskNotifications()
    {
        QFETCH(QString, text);
        QFETCH(QString, taskId);
        QFETCH(QString, toolUseId);
        const auto notice = transcripts::parseTaskNotification(text);
        // A notice must exist exactly when the row expects a task id.
        QCOMPARE(notice.has_value(), !taskId.isEmpty());
        if (notice) {
            QCOMPARE(notice->taskId, taskId);
            QCOMPARE(notice->toolUseId, toolUseId);
        }
    }
};

// Runs the tests without a GUI application. The `.moc` include is needed because the `Q_OBJECT`
// class is defined in this `.cpp`.
QTEST_GUILESS_MAIN(TstStructuredResults)
#include "tst_structuredresults.moc"
