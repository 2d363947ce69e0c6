/*
 * Table-driven Qt tests of the tool-result model. They cover the one-line status shown while a
 * tool runs, chosen from the tool name and its input map, and the summary shown once it finishes,
 * chosen from whichever result case the variant holds. Each _data slot builds named rows, and its
 * partner slot fetches every row and compares the free function's output with the expected text.
 * The remaining slots check result equality, including JSON payloads compared by value rather than
 * by key order or number type, BashResult::hasOutput, and the exact string conversions for grep
 * modes and write types.
 */
#include "model/toolresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::model;

using OptionalResult = std::optional<ToolResultData>;

// QtTest runs every private slot as a test; a slot named X_data supplies the rows for slot X,
// which then runs once per row.
class TestToolResults : public QObject
{
    Q_OBJECT

private slots:
    void runningStatus_data();
    void runningStatus();
    void completionSummary_data();
    void completionSummary();
    void equality();
    void hasOutput();
    void rawValues();
};

void TestToolResults::runningStatus_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<StringMap>("input");
    QTest::addColumn<QString>("expected");

    // An empty map stands for a tool called with no input fields at all.
    const StringMap none;
    QTest::newRow("read") << u"Read"_qs << none << u"Reading…"_qs;
    QTest::newRow("edit") << u"Edit"_qs << none << u"Editing…"_qs;
    QTest::newRow("write") << u"Write"_qs << none << u"Writing…"_qs;
    // For Bash and Task a non-empty description replaces the generic text, but an empty one falls
    // back to it, as the next row shows.
    QTest::newRow("bash description")
        << u"Bash"_qs << StringMap{{u"description"_qs, u"Run tests"_qs}} << u"Run tests"_qs;
    QTest::newRow("bash empty description")
        << u"Bash"_qs << StringMap{{u"description"_qs, QString()}} << u"Running…"_qs;
    QTest::newRow("grep pattern") << u"Grep"_qs << StringMap{{u"pattern"_qs, u"main"_qs}}
                                  << u"Searching: main"_qs;
    // Unlike Bash's description, a pattern that is present but empty is still used: the key's
    // presence, not its content, picks "Searching: " over "Searching…".
    QTest::newRow("glob empty pattern still shown")
        << u"Glob"_qs << StringMap{{u"pattern"_qs, QString()}} << u"Searching: "_qs;
    QTest::newRow("glob without pattern") << u"Glob"_qs << none << u"Searching…"_qs;
    QTest::newRow("web search") << u"WebSearch"_qs << StringMap{{u"query"_qs, u"qt 6.4"_qs}}
                                << u"Searching: qt 6.4"_qs;
    QTest::newRow("web search without query") << u"WebSearch"_qs << none << u"Searching…"_qs;
    QTest::newRow("web fetch") << u"WebFetch"_qs << none << u"Fetching…"_qs;
    QTest::newRow("task") << u"Task"_qs << StringMap{{u"description"_qs, u"Inspect files"_qs}}
                          << u"Inspect files"_qs;
    QTest::newRow("task without description") << u"Task"_qs << none << u"Running agent…"_qs;
    QTest::newRow("todo") << u"TodoWrite"_qs << none << u"Updating todos…"_qs;
    QTest::newRow("enter plan") << u"EnterPlanMode"_qs << none << u"Entering plan mode…"_qs;
    QTest::newRow("exit plan") << u"ExitPlanMode"_qs << none << u"Exiting plan mode…"_qs;
    // Tool names match case-sensitively, and any unknown name, such as an "mcp__" one, gets the
    // generic "Running…".
    QTest::newRow("lower-case name") << u"read"_qs << none << u"Running…"_qs;
    QTest::newRow("mcp tool") << u"mcp__github__create_issue"_qs << none << u"Running…"_qs;
}

void TestToolResults::runningStatus()
{
    QFETCH(QString, tool);
    QFETCH(StringMap, input);
    QFETCH(QString, expected);
    QCOMPARE(runningStatusText(tool, input), expected);
}

void TestToolResults::completionSummary_data()
{
    QTest::addColumn<OptionalResult>("result");
    QTest::addColumn<QString>("expected");

    // The summary adds "+" only when the shown count is below the total: 20 of 350 gives "20+
    // lines", while 30 of 20 just prints 30.
    auto read = [](qint64 num, qint64 total) {
        return OptionalResult(ReadResult{u"/src/a.txt"_qs, {}, num, 1, total});
    };
    auto bash = [](std::optional<QString> interpretation, std::optional<QString> background) {
        return OptionalResult(BashResult{{}, {}, false, false, interpretation, background});
    };
    auto grep = [](qint64 n) {
        // Built in count mode, where the number passed in is the file count the summary reports.
        return OptionalResult(GrepResult{GrepResult::Mode::count, {}, n, {}, {}, {}});
    };
    // Only n reaches the summary here; 0 has its own wording, unlike grep's "Found 0 files".
    auto glob = [](qint64 n) { return OptionalResult(GlobResult{{}, 3, n, false}); };
    // The list holds `results` default items; in the rows below the count shown stays 1, and the
    // singular "search" appears only when the list holds exactly one item.
    auto search = [](double seconds, int results) {
        return OptionalResult(WebSearchResult{u"q"_qs, seconds, QList<SearchResultItem>(results)});
    };

    // An absent result reads "Completed", as do the cases the summary has no wording for, such as
    // MCP and generic results.
    QTest::newRow("none") << OptionalResult() << u"Completed"_qs;
    QTest::newRow("read whole") << read(20, 20) << u"Read a.txt (20 lines)"_qs;
    QTest::newRow("read part") << read(20, 350) << u"Read a.txt (20+ lines)"_qs;
    QTest::newRow("read more than total") << read(30, 20) << u"Read a.txt (30 lines)"_qs;
    // As Claude Code 2.1 reports "hello\n": 2 lines, of which the result view shows the one.
    QTest::newRow("read, a final line feed")
        << OptionalResult(ReadResult{u"/home/dev/project/out.txt"_qs, u"hello\n"_qs, 2, 1, 2})
        << u"Read out.txt (1 line)"_qs;
    QTest::newRow("edit") << OptionalResult(EditResult{u"/x/y/main.cpp"_qs, {}, {}, false, false, {}})
                          << u"Edited main.cpp"_qs;
    QTest::newRow("write create") << OptionalResult(
                                         WriteResult{WriteResult::WriteType::create, u"/x/new.md"_qs, {}, {}})
                                  << u"Created new.md"_qs;
    QTest::newRow("write overwrite") << OptionalResult(WriteResult{
                                            WriteResult::WriteType::overwrite, u"/x/old.md"_qs, {}, {}})
                                     << u"Wrote old.md"_qs;
    // A background id takes precedence over the interpretation; with neither, the text is
    // "Completed", but an interpretation that is present and empty yields an empty summary instead
    // of that fallback.
    QTest::newRow("bash background wins")
        << bash(u"Success"_qs, u"b42"_qs) << u"Running in background (b42)"_qs;
    QTest::newRow("bash interpretation") << bash(u"No matches found"_qs, {}) << u"No matches found"_qs;
    QTest::newRow("bash empty interpretation") << bash(u""_qs, {}) << QString();
    QTest::newRow("bash plain") << bash({}, {}) << u"Completed"_qs;
    QTest::newRow("grep one") << grep(1) << u"Found 1 file"_qs;
    QTest::newRow("grep none") << grep(0) << u"Found 0 files"_qs;
    QTest::newRow("glob none") << glob(0) << u"No files found"_qs;
    QTest::newRow("glob many") << glob(12) << u"Found 12 files"_qs;
    // Counts are not clamped: a negative count is printed as it is, and only exactly 0 gets "No
    // files found".
    QTest::newRow("glob negative") << glob(-1) << u"Found -1 files"_qs;
    QTest::newRow("todo") << OptionalResult(TodoWriteResult{}) << u"Updated todos"_qs;
    QTest::newRow("task status") << OptionalResult(TaskResult{u"a"_qs, u"completed"_qs, {}, {}, {}, {}, {}})
                                 << u"Completed"_qs;
    // Task status is title-cased word by word, so "NEEDS input" becomes "Needs Input".
    QTest::newRow("task two words") << OptionalResult(
                                           TaskResult{u"a"_qs, u"NEEDS input"_qs, {}, {}, {}, {}, {}})
                                    << u"Needs Input"_qs;
    // The HTTP code and its reason text are joined by one space.
    QTest::newRow("web fetch") << OptionalResult(WebFetchResult{u"u"_qs, 404, u"Not Found"_qs, 0, 0, {}})
                               << u"404 Not Found"_qs;
    // Durations under a second are given in whole milliseconds, 0.8456 s becoming 845ms (cut off,
    // not rounded to 846), and longer ones in whole seconds, 2.9 s becoming 2s.
    QTest::newRow("search ms") << search(0.8456, 1) << u"Did 1 search in 845ms"_qs;
    QTest::newRow("search seconds") << search(2.9, 3) << u"Did 1 searches in 2s"_qs;
    QTest::newRow("search no results") << search(1.0, 0) << u"Did 1 searches in 1s"_qs;
    // Infinite, NaN and absurdly large durations leave the time part out entirely.
    QTest::newRow("search infinite") << search(qInf(), 1) << u"Did 1 search"_qs;
    QTest::newRow("search nan") << search(qQNaN(), 1) << u"Did 1 search"_qs;
    QTest::newRow("search huge") << search(1e300, 1) << u"Did 1 search"_qs;
    QTest::newRow("question") << OptionalResult(AskUserQuestionResult{}) << u"Answered"_qs;
    QTest::newRow("bash output") << OptionalResult(
                                        BashOutputResult{u"s"_qs, u"running"_qs, {}, {}, 0, 0, {}, {}, {}})
                                 << u"Status: running"_qs;
    QTest::newRow("kill shell") << OptionalResult(KillShellResult{}) << u"Terminated"_qs;
    QTest::newRow("plan") << OptionalResult(ExitPlanModeResult{}) << u"Plan ready"_qs;
    QTest::newRow("mcp") << OptionalResult(MCPResult{}) << u"Completed"_qs;
    QTest::newRow("generic") << OptionalResult(GenericResult{u"text"_qs, {}}) << u"Completed"_qs;
}

void TestToolResults::completionSummary()
{
    QFETCH(OptionalResult, result);
    QFETCH(QString, expected);
    QCOMPARE(completionSummaryText(result), expected);
}

void TestToolResults::equality()
{
    // a and b hold the same values with the keys in another order and integers written as 1.0, so
    // MCPResult equality has to compare the JSON by value, not by text or number type.
    const QJsonObject a = QJsonDocument::fromJson(R"({"x":1,"y":{"z":[1,"s",null]},"w":true})").object();
    const QJsonObject b = QJsonDocument::fromJson(R"({"w":true,"y":{"z":[1.0,"s",null]},"x":1.0})").object();
    QJsonObject reordered;
    reordered.insert(u"w"_qs, true);
    reordered.insert(u"x"_qs, 1.0); // a double in memory equals the integer 1
    reordered.insert(u"y"_qs, b.value(u"y"_qs));
    // This differs from a only in one element of a nested array, so the comparison has to recurse
    // into arrays.
    const QJsonObject changed =
        QJsonDocument::fromJson(R"({"x":1,"y":{"z":[2,"s",null]},"w":true})").object();

    QVERIFY((MCPResult{u"srv"_qs, u"t"_qs, a} == MCPResult{u"srv"_qs, u"t"_qs, b}));
    QVERIFY((MCPResult{u"srv"_qs, u"t"_qs, a} == MCPResult{u"srv"_qs, u"t"_qs, reordered}));
    QVERIFY((MCPResult{u"srv"_qs, u"t"_qs, a} != MCPResult{u"srv"_qs, u"t"_qs, changed}));
    // The server name takes part in equality just like the payload does.
    QVERIFY((MCPResult{u"srv"_qs, u"t"_qs, a} != MCPResult{u"other"_qs, u"t"_qs, a}));
    // 2^53+1 and 2^53 round to the same double, so jsonEqual has to compare such integers exactly
    // to tell them apart.
    QVERIFY(!jsonEqual(QJsonValue(qint64(9007199254740993)), QJsonValue(qint64(9007199254740992))));

    // Generic results compare their main text only.
    QVERIFY((GenericResult{u"t"_qs, a} == GenericResult{u"t"_qs, changed}));
    QVERIFY((GenericResult{{}, a} == GenericResult{{}, {}}));
    // An absent text {} and an empty "" text still compare unequal.
    QVERIFY((GenericResult{{}, {}} != GenericResult{u""_qs, {}}));

    // Different cases never compare equal, even with the same texts.
    const ToolResultData edit = EditResult{u"f"_qs, u"a"_qs, u"b"_qs, false, false, {}};
    const ToolResultData write = WriteResult{WriteResult::WriteType::create, u"f"_qs, u"a"_qs, {}};
    QVERIFY(edit != write);
    QVERIFY(edit == ToolResultData(EditResult{u"f"_qs, u"a"_qs, u"b"_qs, false, false, {}}));
    // The last field's default {} and an explicitly empty QList<PatchHunk> compare unequal, so
    // absent and empty hunks are kept apart.
    QVERIFY(edit != ToolResultData(EditResult{u"f"_qs, u"a"_qs, u"b"_qs, false, false, QList<PatchHunk>{}}));
}

void TestToolResults::hasOutput()
{
    // Either non-empty stdout or non-empty stderr counts as output; a default result has neither.
    QVERIFY(!BashResult{}.hasOutput());
    QVERIFY((BashResult{{}, u"warn"_qs, false, false, {}, {}}.hasOutput()));
    QVERIFY((BashResult{u"out"_qs, {}, false, false, {}, {}}.hasOutput()));
}

void TestToolResults::rawValues()
{
    // Conversions are exact and case-sensitive: "Content" and "Create" give an empty optional, and
    // rawValue maps an enum back to its lower-case string.
    QVERIFY(grepModeFromString(u"files_with_matches"_qs) == GrepResult::Mode::filesWithMatches);
    QCOMPARE(rawValue(GrepResult::Mode::count), u"count"_qs);
    QVERIFY(!grepModeFromString(u"Content"_qs));
    QVERIFY(writeTypeFromString(u"overwrite"_qs) == WriteResult::WriteType::overwrite);
    QVERIFY(!writeTypeFromString(u"Create"_qs));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestToolResults)
#include "tst_toolresults.moc"
