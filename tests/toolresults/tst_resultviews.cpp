/*
 * Tests, without any window, the functions that turn tool calls and their results into view
 * structures. These are the dispatcher viewFor, shared helpers for numbered excerpts, previews,
 * file lists and patches, one builder per result kind, and duration and status-colour formatting.
 * Most slots are data-driven with QTest rows, and each one pins limits, footers, fallbacks and
 * colours through small worked inputs. The last slot feeds recorded transcript files through
 * ConversationParser and checks that every structured result maps to a real view kind.
 */
#include "manualclock.h"
#include "toolresults/resultviews.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using namespace halcyra::model;
using namespace halcyra::toolresults;
using namespace Qt::StringLiterals;
namespace theme = halcyra::ui::theme;

// Registering ToolCallItem lets whole calls be passed as a QTest data column.
Q_DECLARE_METATYPE(halcyra::model::ToolCallItem)

namespace {

QString linesText(int count, const QString &prefix = u"line "_s)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << prefix + QString::number(i);
    return out.join(u'\n');
}

// Full paths under /src/dir, so tests can check that views reduce them to base names such as
// "f1.cpp".
QStringList names(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << u"/src/dir/f%1.cpp"_s.arg(i);
    return out;
}

// Builds a successful call where the raw text and the structured result are set independently, so
// rows can cover each of their combinations.
ToolCallItem call(const QString &name, const StringMap &input, std::optional<QString> raw,
                  std::optional<ToolResultData> structured)
{
    ToolCallItem item;
    item.name = name;
    item.input = input;
    item.status = ToolStatus::success;
    item.result = std::move(raw);
    item.structuredResult = std::move(structured);
    return item;
}

// Shorthand for the theme's translucent colours, so expected colours are computed the same way the
// views compute them.
QColor tone(QColor c, double a)
{
    return theme::withOpacity(c, a);
}

} // namespace

class TstResultViews : public QObject
{
    Q_OBJECT

private slots:
    // Which view the dispatcher picks for a call.
    void dispatcher_data()
    {
        QTest::addColumn<ToolCallItem>("tool");
        QTest::addColumn<QString>("kind");
        const StringMap editInput{
            {u"file_path"_s, u"/p/a.txt"_s}, {u"old_string"_s, u"a"_s}, {u"new_string"_s, u"b"_s}};
        const ToolResultData edit = EditResult{u"/p/a.txt"_s, u"a"_s, u"b"_s, false, false, std::nullopt};
        QTest::newRow("structured Edit result") << call(u"Edit"_s, editInput, u"ok"_s, edit) << u"edit"_s;
        // Without a structured result, an Edit call falls back on a diff of its input.
        QTest::newRow("Edit without structured result shows its input")
            << call(u"Edit"_s, editInput, u"raw"_s, std::nullopt) << u"editInputDiff"_s;
        // The name is matched case-sensitively, so "edit" gets only the raw text.
        QTest::newRow("lower-case edit is not an Edit call")
            << call(u"edit"_s, editInput, u"raw"_s, std::nullopt) << u"genericText"_s;
        QTest::newRow("Read with raw text only")
            << call(u"Read"_s, {}, u"abc"_s, std::nullopt) << u"genericText"_s;
        // Raw text that is present but empty still counts as text, unlike an absent one, which
        // leads to "none" in the next row.
        QTest::newRow("present but empty raw text")
            << call(u"Bash"_s, {}, u""_s, std::nullopt) << u"genericText"_s;
        QTest::newRow("nothing at all") << call(u"Bash"_s, {}, std::nullopt, std::nullopt) << u"none"_s;
        QTest::newRow("structured generic wins over raw text")
            << call(u"Other"_s, {}, u"raw"_s, ToolResultData(GenericResult{u"done"_s, std::nullopt}))
            << u"generic"_s;
        QTest::newRow("the name plays no part with a structured result")
            << call(u"Edit"_s, {}, std::nullopt, ToolResultData(GlobResult{{u"a"_s}, 1, 1, false}))
            << u"glob"_s;
    }
    void dispatcher()
    {
        QFETCH(ToolCallItem, tool);
        QFETCH(QString, kind);
        const ResultView view = viewFor(tool);
        QCOMPARE(view.kind(), kind);
        // The variant map handed to QML must carry the same kind string the C++ view reports.
        QCOMPARE(view.toVariant().value(u"kind"_s).toString(), kind);
    }

    void editInputDiff_data()
    {
        QTest::addColumn<StringMap>("input");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<int>("rows");
        // With both texts empty or missing there is no diff, even when a file path is given.
        QTest::newRow("both texts empty")
            << StringMap{{u"old_string"_s, u""_s}, {u"file_path"_s, u"/a"_s}} << false << u""_s << 0;
        QTest::newRow("no texts at all") << StringMap{} << false << u""_s << 0;
        // One single-line text on either side still gives two rows; a missing file_path gives the
        // filename "file".
        QTest::newRow("no file path: \"file\"")
            << StringMap{{u"old_string"_s, u"x"_s}} << true << u"file"_s << 2;
        QTest::newRow("only the new text")
            << StringMap{{u"new_string"_s, u"y"_s}, {u"file_path"_s, u"/p/q/r.cpp"_s}} << true << u"r.cpp"_s
            << 2;
    }
    void editInputDiff()
    {
        QFETCH(StringMap, input);
        QFETCH(bool, shown);
        QFETCH(QString, filename);
        QFETCH(int, rows);
        const EditInputDiffView view = editInputDiffView(input);
        QCOMPARE(view.diff.has_value(), shown);
        if (shown) {
            // value_or turns a missing filename into a comparison failure rather than a crash.
            QCOMPARE(view.diff->filename.value_or(u"?"_s), filename);
            QCOMPARE(view.diff->rows.size(), rows);
        }
    }

    // The numbered excerpt: rows, "…" row, footer and corners. A text ending
    // in "\n" hides no extra line.
    void fileCode_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("startLine");
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<bool>("startsLater");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<int>("lastCorners");
        // The last row carries the corner value 12 only when no footer follows it; every other
        // row, and a last row followed by a footer, has 0.
        QTest::newRow("short excerpt from line 1")
            << linesText(3) << qint64(1) << QList<qint64>{1, 2, 3} << false << u""_s << 12;
        QTest::newRow("from line 41, 25 lines, 10 shown")
            << linesText(25) << qint64(41) << QList<qint64>{41, 42, 43, 44, 45, 46, 47, 48, 49, 50} << true
            << u"… (15 more lines)"_s << 0;
        QTest::newRow("exactly 10 lines")
            << linesText(10) << qint64(1) << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << false << u""_s
            << 12;
        QTest::newRow("10 lines and a final newline hide nothing")
            << linesText(10) + u"\n"_s << qint64(1) << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << false
            << u""_s << 12;
        // A final newline is not counted as a line: 11 lines plus "\n" hide exactly one, and the
        // footer uses the singular "line".
        QTest::newRow("11 lines and a final newline hide one")
            << linesText(11) + u"\n"_s << qint64(1) << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << false
            << u"… (1 more line)"_s << 0;
    }
    void fileCode()
    {
        QFETCH(QString, content);
        QFETCH(qint64, startLine);
        QFETCH(QList<qint64>, numbers);
        QFETCH(bool, startsLater);
        QFETCH(QString, footer);
        QFETCH(int, lastCorners);
        const FileCodeView view = fileCodeView(u"a.txt"_s, content, startLine, 10);
        QList<qint64> shown;
        for (const CodeLine &line : view.lines)
            shown << line.number;
        QCOMPARE(shown, numbers);
        QCOMPARE(view.startsLater, startsLater);
        QCOMPARE(view.footer.value_or(QString()), footer);
        QCOMPARE(int(view.lines.last().corners.toInt()), lastCorners);
        // Walks every row but the last to check that only the last one can carry corners.
        for (qsizetype i = 0; i + 1 < view.lines.size(); ++i)
            QCOMPARE(int(view.lines[i].corners.toInt()), 0);
    }

    void previewsAndLists()
    {
        // With a limit of 2, "a\n\nc" keeps "a" and an empty line drawn as a single space, and
        // leaves one line for the footer.
        CodePreview preview = codePreview(u"a\n\nc"_s, 2);
        QCOMPARE(preview.lines, (QStringList{u"a"_s, u" "_s}));
        QCOMPARE(preview.footer.value_or(QString()), u"… (1 more line)"_s);
        // The trailing newline adds no line, so two lines with a limit of 2 need no footer.
        QVERIFY(!codePreview(u"a\nb\n"_s, 2).footer);
        // Five paths with a limit of 3 keep three base names; the footer says "files" for 2 and
        // "file" for 1, and is absent when nothing is cut.
        FileListView list = fileListView(names(5), 3);
        QCOMPARE(list.names, (QStringList{u"f1.cpp"_s, u"f2.cpp"_s, u"f3.cpp"_s}));
        QCOMPARE(list.footer.value_or(QString()), u"… and 2 more files"_s);
        QCOMPARE(fileListView(names(4), 3).footer.value_or(QString()), u"… and 1 more file"_s);
        QVERIFY(!fileListView(names(3), 3).footer);
    }

    // Four hunks, where the first holds 250 added lines and the second has one line of each kind,
    // test both the hunk limit and the per-hunk line limit.
    void patch()
    {
        QList<PatchHunk> hunks;
        for (int i = 0; i < 4; ++i)
            hunks << PatchHunk{1, 0, 1, 3, {}};
        for (int i = 0; i < 250; ++i)
            hunks[0].lines << u"+x"_s;
        hunks[1].lines = {u"++plus"_s, u"--minus"_s, u" ctx"_s, u""_s};
        const PatchView view = patchView(hunks);
        // Only three hunks are kept, and the footer keeps the plural "hunks" even for one.
        QCOMPARE(view.hunks.size(), 3);
        QCOMPARE(view.footer.value_or(QString()), u"… and 1 more hunks"_s);
        QCOMPARE(view.hunks[0].header, u"@@ -1,0 +1,3 @@"_s);
        // 250 lines with a per-hunk limit of 10 leave 240 for the hunk footer.
        QCOMPARE(view.hunks[0].lines.size(), 10);
        QCOMPARE(view.hunks[0].footer.value_or(QString()), u"… (240 more lines)"_s);
        // The colour follows only the first character: "++plus" counts as added and "--minus" as
        // removed; a context line gets a fully transparent tint, and an empty line still gets the
        // context colour.
        QCOMPARE(view.hunks[1].lines[0].color, theme::diffAdded());
        QCOMPARE(view.hunks[1].lines[1].color, theme::diffRemoved());
        QCOMPARE(view.hunks[1].lines[2].tint.alpha(), 0);
        QCOMPARE(view.hunks[1].lines[3].color, theme::diffContext());
        QVERIFY(!view.hunks[1].footer);
        // Exactly three hunks fit, so there is no overall footer.
        QVERIFY(!patchView(hunks.mid(0, 3)).footer);
    }

    void fileViews()
    {
        // Empty read content gives no code block at all.
        QVERIFY(!readView({u"/p/a.txt"_s, u""_s, 0, 1, 5}).code);
        QCOMPARE(readView({u"/p/dir/a.txt"_s, u"x"_s, 1, 41, 100}).code->filename, u"a.txt"_s);

        // Each side of an Edit falls back on the input on its own.
        const EditView both = editView({u"/p/a.txt"_s, u"x"_s, u""_s, false, true, std::nullopt},
                                       {{u"old_string"_s, u"a"_s}, {u"new_string"_s, u"y"_s}});
        QCOMPARE(both.diff->rows.size(), 2);
        QCOMPARE(both.diff->rows[0].text, u"x"_s);
        QCOMPARE(both.diff->rows[1].text, u"y"_s);
        QCOMPARE(both.note->text, u"(User modified)"_s);
        // With no texts anywhere the diff disappears, but the true flag still produces the note;
        // with the flag false there is no note.
        const EditView noteOnly = editView({u"/p/a.txt"_s, u""_s, u""_s, false, true, std::nullopt}, {});
        QVERIFY(!noteOnly.diff);
        QVERIFY(noteOnly.note);
        QVERIFY(!editView({u"/p/a.txt"_s, u""_s, u""_s, false, false, std::nullopt}, {}).note);

        const QList<PatchHunk> patch{{1, 1, 1, 1, {u"-a"_s, u"+b"_s}}};
        using WT = WriteResult::WriteType;
        // A created file with content shows an 8-line preview and no patch.
        const WriteView created = writeView({WT::create, u"/p/new.txt"_s, linesText(20), patch});
        QCOMPARE(created.verb.text, u"Created"_s);
        QCOMPARE(created.filename.text, u"new.txt"_s);
        QCOMPARE(created.preview->lines.size(), 8);
        QVERIFY(!created.patch);
        // When the created content is empty, the patch is shown instead.
        const WriteView emptyCreate = writeView({WT::create, u"/p/new.txt"_s, u""_s, patch});
        QVERIFY(emptyCreate.patch);
        // An overwrite with no hunks shows neither a preview nor a patch.
        const WriteView overwrite = writeView({WT::overwrite, u"/p/a.txt"_s, u"body"_s, QList<PatchHunk>{}});
        QCOMPARE(overwrite.verb.text, u"Wrote"_s);
        QVERIFY(!overwrite.preview && !overwrite.patch);
    }

    void bashViews()
    {
        // An empty result has only the placeholder, and no output, error or task rows.
        const BashView empty = bashView({});
        QCOMPARE(empty.placeholder->text, u"(No content)"_s);
        QVERIFY(!empty.output && !empty.errorText && !empty.backgroundTask);

        BashResult interpreted;
        // An exit interpretation on its own is enough to drop the placeholder.
        interpreted.returnCodeInterpretation = u"No matches"_s;
        QVERIFY(!bashView(interpreted).placeholder);
        BashResult background;
        // An empty task id still counts as present, giving the bare "Background task: " text and
        // no placeholder.
        background.backgroundTaskId = u""_s;
        QCOMPARE(bashView(background).backgroundTask->text, u"Background task: "_s);
        QVERIFY(!bashView(background).placeholder);

        BashResult output;
        // stdout keeps 15 lines, so 40 lines leave 25 for the footer.
        output.stdout = linesText(40);
        QCOMPARE(bashView(output).output->lines.size(), 15);
        QCOMPARE(bashView(output).output->footer.value_or(QString()), u"… (25 more lines)"_s);
        BashResult errors;
        // stderr gets a "stderr:" title and a text capped at 10 lines, drawn in red at 0.8
        // opacity.
        errors.stderr = u"boom"_s;
        const BashView errorView = bashView(errors);
        QCOMPARE(errorView.errorTitle->text, u"stderr:"_s);
        QCOMPARE(errorView.errorText->maxLines, 10);
        QCOMPARE(errorView.errorText->color, tone(theme::red(), 0.8));
        QVERIFY(!errorView.placeholder);

        BashOutputResult out;
        out.status = u"completed"_s;
        // With no exit code there is no exit row; 0 is drawn green and any other code shown here
        // red, both at 0.6.
        QVERIFY(!bashOutputView(out).exitCode);
        out.exitCode = 0;
        QCOMPARE(bashOutputView(out).exitCode->text, u"Exit: 0"_s);
        QCOMPARE(bashOutputView(out).exitCode->color, tone(theme::green(), 0.6));
        out.exitCode = 127;
        QCOMPARE(bashOutputView(out).exitCode->color, tone(theme::red(), 0.6));
        QCOMPARE(bashOutputView(out).status.text, u"Status: completed"_s);

        // An empty message falls back on "Shell <id> terminated"; a non-empty one is shown as
        // given.
        QCOMPARE(killShellView({u"bash_1"_s, u""_s}).text.text, u"Shell bash_1 terminated"_s);
        QCOMPARE(killShellView({u"bash_1"_s, u"Killed it"_s}).text.text, u"Killed it"_s);
    }

    void searchViews()
    {
        using Mode = GrepResult::Mode;
        // Count mode shows the match count as text and no file list, even when file names are
        // present.
        const GrepView count =
            grepView({Mode::count, names(3), 12, std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(count.text->text, u"12 files with matches"_s);
        QVERIFY(!count.files);
        // Content mode with a zero count reports "No matches found".
        QCOMPARE(grepView({Mode::content, {}, 0, std::nullopt, std::nullopt, std::nullopt}).text->text,
                 u"No matches found"_s);
        // The file list keeps 10 names, so 25 leave 15 for the footer.
        const GrepView files =
            grepView({Mode::filesWithMatches, names(25), 25, std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(files.files->names.size(), 10);
        QCOMPARE(files.files->footer.value_or(QString()), u"… and 15 more files"_s);
        // In files mode the list decides: an empty list reads "No matches found" even though the
        // count is 9.
        QCOMPARE(
            grepView({Mode::filesWithMatches, {}, 9, std::nullopt, std::nullopt, std::nullopt}).text->text,
            u"No matches found"_s);
        // Matched content keeps 15 lines out of 20.
        QCOMPARE(
            grepView({Mode::content, {}, 1, linesText(20), std::nullopt, std::nullopt}).content->lines.size(),
            15);

        // The truncated flag adds the note only when there are files; with no files the note reads
        // "No files found", no list is built, and an untruncated list has no note.
        QCOMPARE(globView({names(3), 1, 3, true}).note->text, u"… and more (truncated)"_s);
        QCOMPARE(globView({{}, 1, 0, true}).note->text, u"No files found"_s);
        QVERIFY(!globView({{}, 1, 0, true}).files);
        QVERIFY(!globView({names(3), 1, 3, false}).note);
    }

    void todoAndTask()
    {
        // Statuses are matched case-sensitively, so "Completed" is drawn like a pending item with
        // an empty circle.
        const TodoView todos = todoView({{},
                                         {{u"a"_s, u"completed"_s, {}},
                                          {u"b"_s, u"in_progress"_s, {}},
                                          {u"c"_s, u"pending"_s, {}},
                                          {u"d"_s, u"Completed"_s, {}}}});
        QCOMPARE(todos.rows.size(), 4);
        QCOMPARE(todos.rows[0].symbol, theme::glyph(theme::Symbol::checkmarkCircleFill));
        QVERIFY(todos.rows[0].strike);
        QCOMPARE(todos.rows[0].color, theme::white(0.4));
        QCOMPARE(todos.rows[1].symbolColor, tone(theme::orange(), 0.7));
        QVERIFY(!todos.rows[1].strike);
        QCOMPARE(todos.rows[2].symbol, theme::glyph(theme::Symbol::circle));
        QCOMPARE(todos.rows[3].symbol, theme::glyph(theme::Symbol::circle)); // case-sensitive
        QCOMPARE(todos.rows[2].maxLines, 2);
        QCOMPARE(todos.rows[2].symbolFrame, 12);

        // Content over 200 characters is cut to 200 with "…" added, while exactly 200 is kept
        // whole; 12345 ms rounds down to "12s".
        const TaskView task = taskView({u"a"_s, u"completed"_s, QString(201, u'x'), {}, 12345, {}, 7});
        QCOMPARE(task.status.text, u"Completed"_s);
        QCOMPARE(task.duration->text, u"12s"_s);
        QCOMPARE(task.toolCount->text, u"7 tools"_s);
        QCOMPARE(task.content->text, QString(200, u'x') + u"…"_s);
        QCOMPARE(taskView({u"a"_s, u"x"_s, QString(200, u'x'), {}, {}, {}, {}}).content->text,
                 QString(200, u'x'));
        // Only the first letter of the status is capitalised ("In_progress"), and absent duration,
        // tool count or empty content give no rows.
        const TaskView bare = taskView({u"a"_s, u"in_progress"_s, u""_s, {}, {}, {}, {}});
        QCOMPARE(bare.status.text, u"In_progress"_s);
        QVERIFY(!bare.duration && !bare.toolCount && !bare.content);
    }

    // Below 1000 ms the value is shown in milliseconds, below a minute in whole seconds rounded
    // down (59999 gives 59s), and above that as minutes and seconds with no hours (3600000 gives
    // 60m 0s).
    void formatDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0ms"_s;
        QTest::newRow("950") << qint64(950) << u"950ms"_s;
        QTest::newRow("1000") << qint64(1000) << u"1s"_s;
        QTest::newRow("59999") << qint64(59999) << u"59s"_s;
        QTest::newRow("60000") << qint64(60000) << u"1m 0s"_s;
        QTest::newRow("61500") << qint64(61500) << u"1m 1s"_s;
        QTest::newRow("3600000") << qint64(3600000) << u"60m 0s"_s;
    }
    void formatDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(toolresults::formatDuration(ms), text);
    }

    // Only the exact lower-case statuses get a colour; "failed" and "error" share red, and
    // anything else, including "Completed", is white at 0.5.
    void taskStatusColours()
    {
        QCOMPARE(taskStatusColor(u"completed"_s), tone(theme::green(), 0.7));
        QCOMPARE(taskStatusColor(u"in_progress"_s), tone(theme::orange(), 0.7));
        QCOMPARE(taskStatusColor(u"failed"_s), tone(theme::red(), 0.7));
        QCOMPARE(taskStatusColor(u"error"_s), tone(theme::red(), 0.7));
        QCOMPARE(taskStatusColor(u"Completed"_s), theme::white(0.5));
    }

    void webViews()
    {
        // A 50-character URL is the longest that is shown whole; one more character shortens it to
        // 47 characters plus "…".
        const QString url50 = u"https://example.com/"_s + QString(30, u'a');
        QCOMPARE(url50.size(), 50);
        // A 301-character body is cut to 300 plus "…"; code 404 is drawn red and 399 green.
        WebFetchResult fetch{url50, 404, u"Not Found"_s, 0, 0, QString(301, u'r')};
        WebFetchView view = webFetchView(fetch);
        QCOMPARE(view.code.text, u"404"_s);
        QCOMPARE(view.code.color, tone(theme::red(), 0.7));
        QCOMPARE(view.url.text, url50);
        QCOMPARE(view.result->text, QString(300, u'r') + u"…"_s);
        fetch.code = 399;
        fetch.url += u'b';
        view = webFetchView(fetch);
        QCOMPARE(view.code.color, tone(theme::green(), 0.7));
        QCOMPARE(view.url.text, url50.left(47) + u"…"_s);

        // The first result has an empty snippet, so its view must carry no snippet at all.
        auto results = [](int n) {
            QList<SearchResultItem> out;
            for (int i = 0; i < n; ++i)
                out << SearchResultItem{u"t%1"_s.arg(i), u"https://x"_s, i == 0 ? u""_s : u"s"_s};
            return out;
        };
        // Five results fit without a "more" line; eight leave 3; none gives the "No results found"
        // placeholder.
        const WebSearchView five = webSearchView({u"q"_s, 1, results(5)});
        QCOMPARE(five.results.size(), 5);
        QVERIFY(!five.more);
        QVERIFY(!five.results[0].snippet);
        QCOMPARE(webSearchView({u"q"_s, 1, results(8)}).more->text, u"… and 3 more results"_s);
        QCOMPARE(webSearchView({u"q"_s, 1, {}}).placeholder->text, u"No results found"_s);
    }

    // Answers are found by the question's position and, as Claude Code writes
    // them, by the question's text.
    void questions()
    {
        AskUserQuestionResult result;
        result.questions = {QuestionItem{u"First?"_s, {}, {}}, QuestionItem{u"Second?"_s, {}, {}},
                            QuestionItem{u"Third?"_s, {}, {}}};
        // The key "1" answers the second question, so position keys count from zero; "Third?"
        // matches by text, and the first question stays unanswered.
        result.answers = {{u"1"_s, u"Yes"_s}, {u"Third?"_s, u"Later"_s}};
        const QuestionView view = questionView(result);
        QVERIFY(!view.questions[0].answer);
        QCOMPARE(view.questions[1].answer->text, u"Yes"_s);
        QCOMPARE(view.questions[2].answer->text, u"Later"_s);
        QCOMPARE(view.questions[2].answer->color, tone(theme::green(), 0.7));
    }

    void planMcpGeneric()
    {
        // An empty plan result has neither a file row nor a plan body; a path with an empty plan
        // shows only the base name.
        QVERIFY(!planView({}).file && !planView({}).plan);
        const PlanView filed = planView({u"/p/plans/plan.md"_s, u""_s, false});
        QCOMPARE(filed.file->text, u"plan.md"_s);
        QVERIFY(!filed.plan);

        // Seven keys, where k0 holds a 150-character string and k1 is replaced by an array, test
        // both the entry limit and value shortening.
        QJsonObject raw;
        for (int i = 0; i < 7; ++i)
            raw.insert(u"k%1"_s.arg(i), i == 0 ? QJsonValue(QString(150, u'v')) : QJsonValue(i));
        raw.insert(u"k1"_s, QJsonArray{QJsonValue(1), QJsonValue(u"a"_s)});
        const McpView mcp = mcpView({u"my_server"_s, u"do_THING"_s, raw});
        // Words are split on underscores, capitalised, and the rest of each word lower-cased, so
        // "do_THING" becomes "Do Thing".
        QCOMPARE(mcp.header.text, u"My Server - Do Thing"_s);
        // Only five entries are kept; a string value is cut to 100 characters with no "…", and an
        // array is written as compact JSON.
        QCOMPARE(mcp.entries.size(), 5);
        QCOMPARE(mcp.entries[0].key.text, u"k0:"_s);
        QCOMPARE(mcp.entries[0].value.text, QString(100, u'v'));
        QCOMPARE(mcp.entries[1].value.text, u"[1,\"a\"]"_s);
        QCOMPARE(mcp.entries[2].value.text, u"2"_s);

        // An empty or absent text falls back on "Completed"; a real text is drawn in a monospace
        // font capped at 15 lines.
        QCOMPARE(genericView({u""_s, {}}).placeholder->text, u"Completed"_s);
        QCOMPARE(genericView({std::nullopt, {}}).placeholder->text, u"Completed"_s);
        const GenericView done = genericView({u"done"_s, {}});
        QCOMPARE(done.text->text.text, u"done"_s);
        QVERIFY(done.text->text.mono);
        QCOMPARE(done.text->text.maxLines, 15);
    }

    // Every structured result of the recorded Claude Code runs gets a view of
    // its own kind, with the texts the run produced.
    void recordedRuns()
    {
        // HOME is pointed at a temporary directory so that transcriptPath, and the parser reading
        // from it, work under that directory.
        QTemporaryDir home;
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString root = QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code");
        QSet<QString> kinds;
        QStringList texts;
        QDirIterator it(root, {u"*.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Files under subagents folders are skipped, so only top-level session files are
            // parsed.
            if (path.contains(u"/subagents/"_s))
                continue;
            const QString session = QFileInfo(path).completeBaseName();
            const QString cwd = u"/home/dev/project"_s;
            // Each recorded file is copied to the place transcriptPath gives for a fixed cwd and
            // its session name, which is where the parser looks for it.
            const QString target = transcripts::transcriptPath(cwd, session + u".jsonl"_s);
            QDir().mkpath(QFileInfo(target).path());
            // QFile::copy does not overwrite, so any copy left from an earlier run is removed
            // first.
            QFile::remove(target);
            QVERIFY(QFile::copy(path, target));
            testing::ManualClock clock;
            transcripts::ConversationParser parser(clock);
            // Each session gets a fresh parser and clock, and its structured results are read from
            // one incremental update.
            const auto update = parser.parseIncrementalUpdate(session, cwd);
            for (auto r = update.structuredResults.begin(); r != update.structuredResults.end(); ++r) {
                const ResultView view = viewFor(r.value(), {});
                QVERIFY(view.kind() != u"none"_s);
                const QVariantMap map = view.toVariant();
                QCOMPARE(map.value(u"kind"_s).toString(), view.kind());
                kinds << view.kind();
                texts << QString::fromUtf8(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact));
            }
        }
        // The recordings must produce at least these four kinds.
        for (const QString &kind : {u"edit"_s, u"bash"_s, u"read"_s, u"askUserQuestion"_s})
            QVERIFY2(kinds.contains(kind), qPrintable(kind));
        const QString all = texts.join(u'\n');
        // The answer text must appear as a serialised "text" field in some view's JSON.
        QVERIFY(all.contains(u"\"text\":\"bonjour\""_s) || all.contains(u"\"text\":\"hello\""_s));
        QVERIFY(all.contains(u"out.txt"_s));
    }
};

QTEST_GUILESS_MAIN(TstResultViews)
#include "tst_resultviews.moc"
