/*
 * Renders each kind of tool result through the QML ToolResultContent component in a real window
 * and checks which texts end up on screen. The data function builds one ResultView per kind with
 * viewFor and pairs it with the strings expected to be shown. The test function passes the view's
 * variant map to the component as an initial property, waits for the inner item to load and lay
 * out, and fits the window to the content height. It then collects the visible texts with
 * shownTexts. A second test checks that a call with nothing to show creates no inner item and has
 * zero height.
 */
#include "toolresults/resultviews.h"
#include "viewinspection.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Linking the static QML plugins here lets the qrc module URL used below resolve inside this test
// binary.
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra::model;
using namespace halcyra::toolresults;
using namespace Qt::StringLiterals;

// Registering ResultView lets it serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(halcyra::toolresults::ResultView)

using namespace halcyra::testing;

namespace {

// Produces count code-like lines that each carry their 1-based index, joined without a final
// newline, so rows can assert how many lines an excerpt keeps and what its footer says.
QString numbered(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << u"    int value%1 = compute(%1); // line %1"_s.arg(i);
    return out.join(u'\n');
}

} // namespace

class TstResultRender : public QObject
{
    Q_OBJECT

private slots:
    // Each kind of result draws through the dispatcher's view with its texts;
    // pictures go to HALCYRA_SCREENSHOT_DIR when it is set.
    void rendersEveryKind_data()
    {
        QTest::addColumn<ResultView>("view");
        QTest::addColumn<QStringList>("expected");
        using WT = WriteResult::WriteType;
        // The first hunk is expected to render with the header "@@ -3,2 +3,3 @@", built from its
        // old start, old count, new start and new count.
        const QList<PatchHunk> patch{
            {3, 2, 3, 3, {u" keep"_s, u"-old line"_s, u"+new line"_s, u"+another"_s}},
            {40, 1, 41, 1, {u"-x"_s, u"+y"_s}}};
        QTest::newRow("read") << viewFor(ReadResult{u"/src/app/main.cpp"_s, numbered(25), 25, 41, 300}, {})
                              << QStringList{u"main.cpp"_s, u"41"_s, u"50"_s, u"… (15 more lines)"_s};
        // Only the middle line differs between the two texts, so both versions of it appear; the
        // true fifth field adds the "(User modified)" note.
        QTest::newRow("edit") << viewFor(EditResult{u"/src/a.cpp"_s, u"int a = 1;\nint b = 2;\nint c;"_s,
                                                    u"int a = 1;\nint b = 3;\nint c;"_s, false, true,
                                                    std::nullopt},
                                         {})
                              << QStringList{u"a.cpp"_s, u"int b = 2;"_s, u"int b = 3;"_s,
                                             u"(User modified)"_s};
        // A waiting Edit call without a structured result is drawn from its input strings; with no
        // file_path in the input, the filename reads "file".
        QTest::newRow("edit input diff")
            << viewFor(ToolCallItem{u"Edit"_s,
                                    {{u"old_string"_s, u"a"_s}, {u"new_string"_s, u"b"_s}},
                                    ToolStatus::waitingForApproval,
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    {}})
            << QStringList{u"file"_s, u"a"_s, u"b"_s};
        // A created file previews 8 lines, so 12 lines leave 4 for the footer; because the content
        // is not empty, the patch is not drawn.
        QTest::newRow("write created")
            << viewFor(WriteResult{WT::create, u"/p/new.py"_s, numbered(12), patch}, {})
            << QStringList{u"Created"_s, u"new.py"_s, u"… (4 more lines)"_s};
        // An overwrite draws the patch hunks instead of a content preview.
        QTest::newRow("write patch") << viewFor(WriteResult{WT::overwrite, u"/p/old.py"_s, u"x"_s, patch}, {})
                                     << QStringList{u"Wrote"_s, u"@@ -3,2 +3,3 @@"_s, u"+new line"_s};
        // Bash output keeps 15 lines, so 18 lines of stdout leave 3 for the footer, while stderr,
        // the background task and the exit interpretation each get a row of their own.
        BashResult bash;
        bash.stdout = numbered(18);
        bash.stderr = u"warning: something odd"_s;
        bash.returnCodeInterpretation = u"Exit code 1"_s;
        bash.backgroundTaskId = u"bash_7"_s;
        QTest::newRow("bash") << viewFor(bash, {})
                              << QStringList{u"Background task: bash_7"_s, u"Exit code 1"_s, u"stderr:"_s,
                                             u"… (3 more lines)"_s};
        // With no output, no interpretation and no task, only the placeholder is drawn.
        QTest::newRow("bash empty") << viewFor(BashResult{}, {}) << QStringList{u"(No content)"_s};
        // In files mode the paths are shown by their base names only.
        QTest::newRow("grep files") << viewFor(GrepResult{GrepResult::Mode::filesWithMatches,
                                                          {u"/a/one.cpp"_s, u"/a/two.cpp"_s, u"/b/three.h"_s},
                                                          3,
                                                          {},
                                                          {},
                                                          {}},
                                               {})
                                    << QStringList{u"one.cpp"_s, u"three.h"_s};
        // Count mode shows the count as a sentence instead of a list.
        QTest::newRow("grep count") << viewFor(GrepResult{GrepResult::Mode::count, {}, 12, {}, {}, {}}, {})
                                    << QStringList{u"12 files with matches"_s};
        // The true truncated flag adds the "and more" note below the listed names.
        QTest::newRow("glob") << viewFor(GlobResult{{u"/x/a.qml"_s, u"/x/b.qml"_s}, 3, 2, true}, {})
                              << QStringList{u"a.qml"_s, u"… and more (truncated)"_s};
        QTest::newRow("todo") << viewFor(TodoWriteResult{{},
                                                         {{u"Write the parser"_s, u"completed"_s, {}},
                                                          {u"Draw the views"_s, u"in_progress"_s, {}},
                                                          {u"Ship it"_s, u"pending"_s, {}}}},
                                         {})
                              << QStringList{u"Write the parser"_s, u"Draw the views"_s, u"Ship it"_s};
        // 12345 ms is shown as whole seconds ("12s"), the status gets a capital first letter, and
        // 7 becomes "7 tools".
        QTest::newRow("task")
            << viewFor(TaskResult{u"a"_s, u"completed"_s, u"Found three call sites."_s, {}, 12345, {}, 7}, {})
            << QStringList{u"Completed"_s, u"12s"_s, u"7 tools"_s, u"Found three call sites."_s};
        // This URL is 56 characters long and gets shortened, so it is left out of the expected
        // texts; the code and the body are shown.
        QTest::newRow("web fetch")
            << viewFor(WebFetchResult{u"https://example.com/a/very/long/path/that/goes/on/and/on"_s, 404,
                                      u"Not Found"_s, 0, 0, u"Nothing here."_s},
                       {})
            << QStringList{u"404"_s, u"Nothing here."_s};
        // Seven results: the view lists five of them and counts the remaining two in a "more"
        // line.
        QList<SearchResultItem> results;
        for (int i = 1; i <= 7; ++i)
            results << SearchResultItem{u"Result %1"_s.arg(i), u"https://x"_s,
                                        u"Snippet of result %1"_s.arg(i)};
        QTest::newRow("web search") << viewFor(WebSearchResult{u"q"_s, 0.4, results}, {})
                                    << QStringList{u"Result 1"_s, u"Result 5"_s, u"… and 2 more results"_s};
        // The answer is matched to its question by the question's text.
        QTest::newRow("question")
            << viewFor(AskUserQuestionResult{{QuestionItem{u"Which greeting should I write?"_s, {}, {}}},
                                             {{u"Which greeting should I write?"_s, u"bonjour"_s}}},
                       {})
            << QStringList{u"Which greeting should I write?"_s, u"bonjour"_s};
        // A nonzero exit code is shown next to the status, and stdout's last line must appear.
        BashOutputResult output;
        output.status = u"completed"_s;
        output.exitCode = 127;
        output.stdout = u"building...\ndone"_s;
        output.stderr = u"sh: foo: not found"_s;
        QTest::newRow("bash output") << viewFor(output, {})
                                     << QStringList{u"Status: completed"_s, u"Exit: 127"_s, u"done"_s};
        // An empty message makes the view build its own sentence from the shell id.
        QTest::newRow("kill shell") << viewFor(KillShellResult{u"bash_3"_s, u""_s}, {})
                                    << QStringList{u"Shell bash_3 terminated"_s};
        QTest::newRow("plan") << viewFor(ExitPlanModeResult{u"/p/plan.md"_s, u"1. Read the code\n2. Fix it"_s,
                                                            false},
                                         {})
                              << QStringList{u"plan.md"_s};
        // Snake-case server and tool names become capitalised words joined by " - "; each JSON key
        // is shown with a trailing colon.
        QTest::newRow("mcp")
            << viewFor(MCPResult{u"git_hub"_s, u"create_issue"_s,
                                 QJsonObject{{u"number"_s, 42}, {u"title"_s, u"Crash on start"_s}}},
                       {})
            << QStringList{u"Git Hub - Create Issue"_s, u"number:"_s, u"42"_s, u"Crash on start"_s};
        // An empty generic result falls back to the "Completed" placeholder.
        QTest::newRow("generic") << viewFor(GenericResult{u""_s, {}}, {}) << QStringList{u"Completed"_s};
        // The expected string is the raw markup itself, so the error text must reach the screen as
        // given, neither rendered as rich text nor unescaped.
        QTest::newRow("raw text") << viewFor(ToolCallItem{u"Read"_s,
                                                          {},
                                                          ToolStatus::error,
                                                          u"<b>not bold</b> &amp;"_s,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          {}})
                                  << QStringList{u"<b>not bold</b> &amp;"_s};
    }
    void rendersEveryKind()
    {
        QFETCH(ResultView, view);
        QFETCH(QStringList, expected);
        QQuickView window;
        window.setColor(Qt::black);
        window.setResizeMode(QQuickView::SizeViewToRootObject);
        // Initial properties are set before setSource so the root receives the view and the 380
        // width as it is created, not after a first layout.
        window.setInitialProperties({{u"view"_s, view.toVariant()}, {u"width"_s, 380}});
        window.setSource(QUrl(u"qrc:/qt/qml/Halcyra/ToolResults/ToolResultContent.qml"_s));
        // On a load failure, the component's QML errors are printed as the failure message.
        QVERIFY2(window.status() == QQuickView::Ready, qPrintable(QDebug::toString(window.errors())));
        QQuickItem *root = window.rootObject();
        // Polls until the root exposes its loaded inner item, which need not exist right after
        // setSource returns.
        QTRY_VERIFY(root->property("item").value<QQuickItem *>());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The implicit height only settles once the exposed window has laid the content out.
        QTRY_VERIFY(root->implicitHeight() > 0);
        // The window is resized to the content height plus one, and the following check waits
        // until the window has really taken that size before any texts are read or a picture is
        // grabbed.
        window.resize(380, int(root->implicitHeight()) + 1);
        QTRY_COMPARE(window.height(), int(root->implicitHeight()) + 1);
        const QStringList shown = shownTexts(root);
        for (const QString &text : expected)
            QVERIFY2(shown.contains(text), qPrintable(text + u" not in "_s + shown.join(u" | "_s)));
        // When the variable is set, each row saves a picture named after its data tag with spaces
        // turned into dashes, e.g. "write created" gives result-write-created.png.
        const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(window.grabWindow().save(
                dir + u"/result-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                u".png"_s));
    }

    // A default ToolCallItem has neither raw nor structured result, so the dispatcher gives kind
    // "none"; the component must then create no item and report zero height, with no window shown.
    void nothingShowsNothing()
    {
        QQuickView window;
        window.setInitialProperties({{u"view"_s, viewFor(ToolCallItem{}).toVariant()}});
        window.setSource(QUrl(u"qrc:/qt/qml/Halcyra/ToolResults/ToolResultContent.qml"_s));
        QVERIFY(window.rootObject());
        QVERIFY(!window.rootObject()->property("item").value<QQuickItem *>());
        QCOMPARE(window.rootObject()->implicitHeight(), 0.0);
    }
};

QTEST_MAIN(TstResultRender)
#include "tst_resultrender.moc"
