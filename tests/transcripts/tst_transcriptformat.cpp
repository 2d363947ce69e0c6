/*
 * Tests the transcript file helpers: mapping a working directory to a folder and path under
 * `HOME/.claude/projects`, deciding which ids may become path parts, and remembering
 * hook-announced paths per session. They also cover the key/value probe on raw lines, timestamp
 * parsing, context windows by model, and line splitting in memory and from a file in blocks.
 * Finally, they check the last-turn state read from a transcript's tail and the skipping of
 * over-long lines across scans. `HOME` is set once in `initTestCase`, so every expected path
 * begins with `/home/tester`. A path noted for a session id stays in effect until
 * `forgetTranscriptPath` drops it.
 */
#include "transcripts/contextwindow.h"
#include "transcripts/jsonlines.h"
#include "transcripts/lastturn.h"
#include "transcripts/transcriptfiles.h"

#include "recordedtranscripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra::transcripts;
using namespace Qt::StringLiterals;

namespace {

// A project folder in a temporary ~/.claude: transcripts are read only below one.
struct ProjectDir
{
    // `QTemporaryDir` removes the folder when the struct goes away, so each test's files vanish
    // with it.
    QTemporaryDir home;
    // `mkpath` creates the whole chain down to the project folder that the tests write into.
    ProjectDir() { QDir(home.path()).mkpath(u".claude/projects/p"_s); }
    QString filePath(const QString &name) const { return home.filePath(u".claude/projects/p/"_s + name); }
};

} // namespace

class TstTranscriptFormat : public QObject
{
    Q_OBJECT

private slots:
    // Must run before any path is computed, because every expected path hardcodes this home.
    void initTestCase() { qputenv("HOME", "/home/tester"); }

    // As the real Claude Code 2.1 named the folders it made: only ASCII
    // letters and digits kept, every other UTF-16 unit a "-".
    void projectFolderName_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("folder");
        QTest::newRow("ascii punctuation") << u"/Users/me/my_app.beta"_s << u"-Users-me-my-app-beta"_s;
        // é is one UTF-16 unit, so it becomes a single "-".
        QTest::newRow("café") << u"/tmp/sf-probe/proj/caf\u00e9"_s << u"-tmp-sf-probe-proj-caf-"_s;
        QTest::newRow("letters of other scripts, blanks, brackets, quotes")
            << u"/tmp/sf-probe/proj/\u00e9\u6f22 [x] 'q'"_s << u"-tmp-sf-probe-proj-----x---q-"_s;
        QTest::newRow("an emoji is two units")
            << u"/tmp/sf-probe/proj/emoji\U0001F600dir"_s << u"-tmp-sf-probe-proj-emoji--dir"_s;
        // The combining accent is its own unit after the e, so it becomes "-" and the e stays.
        QTest::newRow("combining mark") << u"/a/e\u0301x"_s << u"-a-e-x"_s;
        QTest::newRow("blanks") << u"/a b\tc"_s << u"-a-b-c"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void projectFolderName()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, folder);
        QCOMPARE(halcyra::transcripts::projectFolderName(cwd), folder);
    }

    // The folder Claude Code names in its hook events is the one read, and
    // only a file named after the session directly in a folder of
    // ~/.claude/projects is taken from it.
    void transcriptPathClaudeCodeNamed_data()
    {
        QTest::addColumn<QString>("told");
        QTest::addColumn<bool>("taken");
        const QString projects = u"/home/tester/.claude/projects/"_s;
        const QString id = u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s;
        QTest::newRow("its own folder") << projects + u"-srv-caf-/"_s + id + u".jsonl"_s << true;
        QTest::newRow("with a dot step") << projects + u"./-srv-caf-/"_s + id + u".jsonl"_s << true;
        QTest::newRow("another session's file") << projects + u"-srv-caf-/other.jsonl"_s << false;
        QTest::newRow("outside the projects") << u"/tmp/-srv-caf-/"_s + id + u".jsonl"_s << false;
        QTest::newRow("climbing out") << projects + u"../../x/"_s + id + u".jsonl"_s << false;
        QTest::newRow("a folder deeper") << projects + u"a/b/"_s + id + u".jsonl"_s << false;
        QTest::newRow("in the projects folder itself") << projects + id + u".jsonl"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    // The cwd "/srv/café" maps to the same `-srv-caf-` folder as the told path. So the check that
    // a noted folder wins over the cwd rests on the subagent candidate asked for "/elsewhere".
    void transcriptPathClaudeCodeNamed()
    {
        QFETCH(QString, told);
        QFETCH(bool, taken);
        const QString id = u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s;
        const QString computed = transcriptPath(u"/srv/caf\u00e9"_s, id + u".jsonl"_s);
        // `noteTranscriptPath` returns whether it accepted the told path.
        QCOMPARE(noteTranscriptPath(id, told), taken);
        const QString read = sessionTranscriptPath(u"/srv/caf\u00e9"_s, id);
        // For the "./" row the expected path has no dot step, so the noted path is normalised
        // before it is used.
        QCOMPARE(read, taken ? u"/home/tester/.claude/projects/-srv-caf-/"_s + id + u".jsonl"_s : computed);
        if (taken) {
            QCOMPARE(subagentTranscriptCandidates(u"/elsewhere"_s, id, u"a1"_s).first(),
                     u"/home/tester/.claude/projects/-srv-caf-/"_s + id + u"/subagents/agent-a1.jsonl"_s);
        }
        // Every row uses the same session id, so the note is dropped at the end of each row to
        // keep it out of the next. The following check shows the cwd-computed path coming back.
        forgetTranscriptPath(id);
        QCOMPARE(sessionTranscriptPath(u"/srv/caf\u00e9"_s, id), computed);
    }

    void transcriptPathUsesHome()
    {
        QCOMPARE(transcriptPath(u"/home/dev/project"_s, u"abc.jsonl"_s),
                 u"/home/tester/.claude/projects/-home-dev-project/abc.jsonl"_s);
        // An empty cwd gives an empty folder name, and the path is still formed around it.
        QCOMPARE(transcriptPath(QString(), u"abc.jsonl"_s), u"/home/tester/.claude/projects//abc.jsonl"_s);
    }

    void unsafeIdsNeverBecomePaths_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        // Rows show the rules: up to 128 characters, and no dot, slash, non-ASCII letter or NUL.
        // Letters, digits and "-" pass.
        QTest::newRow("uuid") << u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s << true;
        QTest::newRow("hex agent") << u"ae5803607aedeb5f5"_s << true;
        QTest::newRow("128 chars") << QString(128, u'a') << true;
        QTest::newRow("129 chars") << QString(129, u'a') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("parent dir") << u"../../etc/passwd"_s << false;
        QTest::newRow("dot") << u"a.b"_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("non-ascii letter") << u"caf\u00e9"_s << false;
        QTest::newRow("nul") << u"a\u0000b"_s << false;
    }
    void unsafeIdsNeverBecomePaths()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(isSafeTranscriptId(id), safe);
        // An unsafe id yields no session path at all, rather than a path built from it.
        QCOMPARE(sessionTranscriptPath(u"/p"_s, id).isEmpty(), !safe);
        // An unsafe agent id leaves no candidates at all.
        QCOMPARE(subagentTranscriptCandidates(u"/p"_s, u"s1"_s, id).isEmpty(), !safe);
        // An empty session id only drops the subagents-folder candidate.
        QCOMPARE(subagentTranscriptCandidates(u"/p"_s, id, u"a1"_s).isEmpty(), !safe && !id.isEmpty());
    }

    void subagentCandidatesPreferSubagentsFolder()
    {
        // The folder under the session comes first, then the file beside the session transcripts.
        QCOMPARE(subagentTranscriptCandidates(u"/p"_s, u"s1"_s, u"a1"_s),
                 (QStringList{u"/home/tester/.claude/projects/-p/s1/subagents/agent-a1.jsonl"_s,
                              u"/home/tester/.claude/projects/-p/agent-a1.jsonl"_s}));
    }

    void keyValueToleratesBlanks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("found");
        // The value is matched with its quotes, so "users" does not match. The key is matched with
        // its quotes, so "subtype" does not match. Blanks are allowed on either side of the colon.
        QTest::newRow("compact") << uR"({"type":"user","x":1})"_s << true;
        QTest::newRow("blank after colon") << uR"({"type": "user"})"_s << true;
        QTest::newRow("blanks both sides") << uR"({"type" : "user"})"_s << true;
        QTest::newRow("longer value") << uR"({"type": "users"})"_s << false;
        QTest::newRow("different value") << uR"({"type": "assistant"})"_s << false;
        QTest::newRow("key is a suffix") << uR"({"subtype": "user"})"_s << false;
        // The probe works on raw text, not parsed JSON, so a nested "type" counts too.
        QTest::newRow("second occurrence") << uR"({"type": "x", "m": {"type": "user"}})"_s << true;
        QTest::newRow("value elsewhere") << uR"({"role": "user"})"_s << false;
    }
    void keyValueToleratesBlanks()
    {
        QFETCH(QString, line);
        QFETCH(bool, found);
        const QByteArray bytes = line.toUtf8();
        QCOMPARE(containsKeyValue(std::string_view(bytes.constData(), bytes.size()), "type", "\"user\""),
                 found);
    }

    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime t(QDate(2025, 6, 1), QTime(12, 34, 56, 789), Qt::UTC);
        // Digits past milliseconds are cut, so 789123 gives 789. A single digit is tenths: 7 gives
        // 700 ms.
        QTest::newRow("millis Z") << u"2025-06-01T12:34:56.789Z"_s << t;
        QTest::newRow("micros Z") << u"2025-06-01T12:34:56.789123Z"_s << t;
        QTest::newRow("one digit") << u"2025-06-01T12:34:56.7Z"_s
                                   << QDateTime(QDate(2025, 6, 1), QTime(12, 34, 56, 700), Qt::UTC);
        // The offset is applied: 14:34 at +02:00 is 12:34 UTC, equal to `t`.
        QTest::newRow("offset") << u"2025-06-01T14:34:56.789+02:00"_s << t;
        // Both a fraction and a zone are required. A day that does not exist in its month, or any
        // text after the zone, gives an invalid `QDateTime`.
        QTest::newRow("no fraction") << u"2025-06-01T12:34:56Z"_s << QDateTime();
        QTest::newRow("no zone") << u"2025-06-01T12:34:56.789"_s << QDateTime();
        QTest::newRow("bad date") << u"2025-02-30T12:34:56.789Z"_s << QDateTime();
        QTest::newRow("trailing") << u"2025-06-01T12:34:56.789Zx"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QByteArray bytes = text.toUtf8();
        QCOMPARE(parseTimestamp(std::string_view(bytes.constData(), bytes.size())), expected);
    }

    void contextWindowByModel_data()
    {
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<std::optional<qint64>>("window");
        using W = std::optional<qint64>;
        // Matching is by prefix: an id that starts with a known key gets that key's window,
        // whatever follows. An id shorter than every key, another family, an empty string or no
        // model gives `nullopt`.
        QTest::newRow("exact") << std::optional(u"claude-sonnet-4-5"_s) << W(200000);
        QTest::newRow("dated suffix") << std::optional(u"claude-haiku-4-5-20251001"_s) << W(200000);
        QTest::newRow("prefix ignores what follows") << std::optional(u"claude-opus-4-70"_s) << W(1000000);
        QTest::newRow("id shorter than key") << std::optional(u"claude-opus-4"_s) << W();
        QTest::newRow("other family") << std::optional(u"gpt-4o"_s) << W();
        QTest::newRow("empty") << std::optional(QString()) << W();
        QTest::newRow("absent") << std::optional<QString>() << W();
    }
    void contextWindowByModel()
    {
        QFETCH(std::optional<QString>, model);
        QFETCH(std::optional<qint64>, window);
        QCOMPARE(contextWindow(model), window);
    }

    void linesHoldBackAnUnfinishedTail()
    {
        // Worked trace: `HoldBack` returns 6, the bytes through the last newline in "a\n\nbb\n".
        // The empty line is skipped and "cc" is held back. `Include` returns all 8 bytes and hands
        // out "cc" too.
        const std::string_view text = "a\n\nbb\ncc";
        QStringList seen;
        auto collect = [&](std::string_view line) {
            seen << QString::fromUtf8(line.data(), qsizetype(line.size()));
        };
        QCOMPARE(forEachLine(text, Tail::HoldBack, collect), std::size_t(6));
        QCOMPARE(seen, (QStringList{u"a"_s, u"bb"_s}));
        seen.clear();
        QCOMPARE(forEachLine(text, Tail::Include, collect), text.size());
        QCOMPARE(seen, (QStringList{u"a"_s, u"bb"_s, u"cc"_s}));
        seen.clear();
        // Walking backward also hands out the unfinished tail. Returning true keeps the walk going
        // to the first line.
        forEachLineBackward(text, [&](std::string_view line) {
            collect(line);
            return true;
        });
        QCOMPARE(seen, (QStringList{u"cc"_s, u"bb"_s, u"a"_s}));
    }

    // Reading a file in blocks hands out the same complete lines as reading
    // it whole, also when lines are longer than a block.
    void blockReadsMatchWholeReads()
    {
        ProjectDir dir;
        const QString path = dir.filePath(u"t.jsonl"_s);
        QByteArray text;
        // This builds 40 lines of 1 to 13 letters, with an empty line after every fifth, then an
        // unfinished tail. With 5-byte blocks, many lines span several blocks.
        for (int i = 0; i < 40; ++i)
            text += QByteArray(i % 13 + 1, char('a' + i % 26)) + (i % 5 ? "\n" : "\n\n");
        text += "unfinished";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        // Offset 17 starts the scan and the in-memory split at the same byte, which need not be a
        // line start, so both must agree from there.
        for (const quint64 offset : {quint64(0), quint64(17)}) {
            QStringList whole, blocks;
            const std::string_view all(text.constData() + offset, size_t(text.size()) - offset);
            const auto consumed = forEachLine(all, Tail::HoldBack, [&](std::string_view line) {
                whole << QString::fromUtf8(line.data(), qsizetype(line.size()));
            });
            const auto scan = scanLines(
                path, offset,
                [&](std::string_view line) {
                    blocks << QString::fromUtf8(line.data(), qsizetype(line.size()));
                },
                ScanOptions{.blockSize = 5});
            QVERIFY(scan.has_value());
            QCOMPARE(blocks, whole);
            // The bytes consumed match what `HoldBack` consumed over the same slice, while
            // `fileSize` is the whole file's size.
            QCOMPARE(scan->consumed, quint64(consumed));
            QCOMPARE(scan->fileSize, quint64(text.size()));
        }
        // A missing file is reported as an error value, not as an empty scan.
        QCOMPARE(scanLines(dir.filePath(u"none"_s), 0, [](std::string_view) {}).error(),
                 ReadFailure::Missing);
    }

    // How the last turn stands, read from the transcript's tail: recorded
    // transcripts, whole and cut after each kind of line (t4: a turn, a
    // prompt interrupted while streaming, one interrupted in its tool, a
    // compaction, a turn after it).
    void lastTurn_data()
    {
        QTest::addColumn<QString>("fixture");
        // `lines` gives the number of leading lines of the fixture to keep.
        QTest::addColumn<int>("lines"); // -1: the whole file
        QTest::addColumn<qint64>("tailBytes");
        QTest::addColumn<LastTurn>("turn");
        const QString t4 =
            u"t4_tui_interrupt_compact_clear/-home-dev-project/4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s;
        // 512 << 10 is 524288 bytes of tail to read.
        const qint64 tail = qint64(512) << 10;
        QTest::newRow("approved turn, whole")
            << u"t1_tui_approve/-home-dev-project/876a1d78-60e8-406c-92de-08e1184a8eab"_s << -1 << tail
            << LastTurn::Ended;
        QTest::newRow("question turn, whole")
            << u"t5_tui_ask_question/-home-dev-project/63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_s << -1 << tail
            << LastTurn::Ended;
        QTest::newRow("print mode, whole")
            << u"p1_print_accept_edits/-home-dev-project/a70911b5-672d-4233-9ac6-06edf982524e"_s << -1 << tail
            << LastTurn::Ended;
        QTest::newRow("after a tool result") << t4 << 53 << tail << LastTurn::Running;
        QTest::newRow("turn ended") << t4 << 59 << tail << LastTurn::Ended;
        QTest::newRow("next prompt") << t4 << 60 << tail << LastTurn::Running;
        QTest::newRow("interrupted while streaming") << t4 << 66 << tail << LastTurn::Interrupted;
        QTest::newRow("prompt after the interruption") << t4 << 68 << tail << LastTurn::Running;
        QTest::newRow("interrupted in its tool") << t4 << 75 << tail << LastTurn::Interrupted;
        QTest::newRow("compacted: summary and command are no prompts")
            << t4 << 87 << tail << LastTurn::Interrupted;
        QTest::newRow("prompt after compaction") << t4 << 94 << tail << LastTurn::Running;
        // A 3000-byte tail begins inside a line; that partial line must not keep the state from
        // being found.
        QTest::newRow("whole, from a tail starting mid-line") << t4 << -1 << qint64(3000) << LastTurn::Ended;
        // A 200-byte tail with no line marking the turn's state gives `Unknown`.
        QTest::newRow("a tail without any mark") << t4 << 119 << qint64(200) << LastTurn::Unknown;
    }
    void lastTurn()
    {
        QFETCH(QString, fixture);
        QFETCH(int, lines);
        QFETCH(qint64, tailBytes);
        QFETCH(LastTurn, turn);
        ProjectDir dir;
        const QString cut = dir.filePath(u"t.jsonl"_s);
        // Writes the first `lines` lines of the recorded transcript into the project folder.
        QVERIFY(halcyra::testing::writeRecordedTranscript(fixture, lines, cut));
        // `tailBytes` limits how much of the file's end is read.
        QCOMPARE(lastTurnInTranscript(cut, tailBytes), turn);
    }
    void lastTurnOfNoTranscript()
    {
        ProjectDir dir;
        // Both a missing file and an empty one give `Unknown` rather than an error.
        QCOMPARE(lastTurnInTranscript(dir.filePath(u"missing.jsonl"_s)), LastTurn::Unknown);
        QFile empty(dir.filePath(u"empty.jsonl"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(lastTurnInTranscript(empty.fileName()), LastTurn::Unknown);
    }

    // A line longer than the limit is never handed out, nor buffered beyond
    // the limit: it is skipped as it streams by, also when it arrives over
    // several scans, and everything after it is read.
    void overLongLinesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("cuts"); // the file's sizes at each scan
        // The long line is 101 bytes with its newline, well over the 16-byte limit used below.
        const QByteArray longLine = QByteArray(100, 'L') + '\n';
        const QByteArray text = "a\n" + longLine + "b\n" + longLine + longLine + "cc\n";
        QTest::newRow("one scan") << text << QList<int>{int(text.size())};
        // Cuts are cumulative file sizes, so each scan sees only what has been written so far;
        // several cuts fall inside long lines.
        QTest::newRow("split inside long lines")
            << text << QList<int>{10, 60, 104, 120, 200, 230, int(text.size())};
        QTest::newRow("starting with one") << longLine + "d\n" << QList<int>{50, 103};
        // 80 bytes with no newline at the end and over the limit, so the scan must still report
        // being inside a long line.
        QTest::newRow("unfinished at the end") << "e\n" + longLine.left(80) << QList<int>{40, 82};
    }
    void overLongLinesAreSkipped()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, cuts);
        ProjectDir dir;
        const QString path = dir.filePath(u"t.jsonl"_s);
        QFile f(path);
        // Unbuffered, so each write is in the file before `scanLines` reads it.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QStringList expected, seen;
        // The expected lines are the in-memory split with every line over 16 bytes removed.
        forEachLine(std::string_view(text.constData(), size_t(text.size())), Tail::HoldBack,
                    [&](std::string_view line) {
                        if (line.size() <= 16)
                            expected << QString::fromUtf8(line.data(), qsizetype(line.size()));
                    });
        quint64 offset = 0;
        bool inside = false;
        qsizetype written = 0;
        for (const int cut : cuts) {
            f.write(text.mid(written, cut - written));
            written = cut;
            const auto scan = scanLines(
                path, offset,
                [&](std::string_view line) {
                    QVERIFY(line.size() <= 16);
                    seen << QString::fromUtf8(line.data(), qsizetype(line.size()));
                },
                ScanOptions{.blockSize = 4, .maxLineLength = 16, .insideLongLine = inside});
            QVERIFY(scan.has_value());
            offset += scan->consumed;
            inside = scan->insideLongLine;
        }
        QCOMPARE(seen, expected);
        // Everything up to the last newline is consumed, a long unfinished line too.
        const qsizetype lastNewline = text.lastIndexOf('\n') + 1;
        // The offset can go past the last newline, because an unfinished long line is consumed as
        // it streams by. For "unfinished at the end", 80 bytes follow the last newline, and 80 >
        // 16, so `inside` stays true.
        QVERIFY(offset >= quint64(lastNewline));
        QCOMPARE(inside, text.size() - lastNewline > 16);
    }
};

QTEST_GUILESS_MAIN(TstTranscriptFormat)
#include "tst_transcriptformat.moc"
