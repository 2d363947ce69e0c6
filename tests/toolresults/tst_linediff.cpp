/*
 * These tests check the line diff behind the tool-result cards. computeLineDiff turns two texts
 * into removed and added rows, each with its line number. It cuts the rows at kDiffLineLimit and
 * flags when more changes exist, and a second flag records whether the middle of the texts fitted
 * the comparison table's bound. plainDiff replays longestCommonLines over the whole untrimmed
 * texts, so 3000 seeded random pairs can show that trimming common first and last lines changes no
 * row. lineDiffView is checked for its markers, colours, ellipsis flags and corner masks, and
 * roundedCornerPath is checked by which points its path contains.
 */
#include "toolresults/diffview.h"
#include "toolresults/linediff.h"
#include "toolresults/roundedcorner.h"
#include "ui/theme/palette.h"

#include <QRandomGenerator>
#include <QTest>

using namespace halcyra::toolresults;
using namespace Qt::StringLiterals;

// Lets RectCorners be a QTest data column in roundedCornerPath_data.
Q_DECLARE_METATYPE(halcyra::toolresults::RectCorners)

namespace {

// Rows written "-b2" (removed b, line 2) and "+x2" (added x, line 2).
QStringList rowsOf(const LineDiff &diff)
{
    QStringList out;
    for (const DiffLine &line : diff.lines)
        out << (line.type == DiffLineType::added ? u"+"_s : u"-"_s) + line.text +
                   QString::number(line.lineNumber);
    return out;
}

// Joins with '\n' and adds no final newline, so {"a", "b"} is exactly two lines.
QString lines(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *l : list)
        out << QString::fromLatin1(l);
    return out.join(u'\n');
}

// The diff over whole texts, straight from the table with no trimming:
// what the trimmed computation must equal.
QStringList plainDiff(const QString &oldText, const QString &newText)
{
    // split keeps empty parts, so "" is one empty line and a trailing "\n" adds an empty last
    // line. computeLineDiff must count lines the same way.
    const QStringList a = oldText.split(u'\n');
    const QStringList b = newText.split(u'\n');
    const QStringList common = longestCommonLines(a, b);
    QStringList out;
    // i walks the old lines, j the new lines and k the common lines. Each row's number is its
    // index plus one on its own side.
    qsizetype i = 0, j = 0, k = 0;
    // Stops at the same row limit as the real diff. The hasMoreChanges flag is not modelled, only
    // the rows.
    while ((i < a.size() || j < b.size()) && out.size() < kDiffLineLimit) {
        const QString *c = k < common.size() ? &common[k] : nullptr;
        // Old lines that differ from the next common line come out first, then new lines, and only
        // then do both sides step past the common line. So each stretch lists its removals before
        // its additions. For a={a,b} and b={b,a} with common {b}: "-a1", then both sides meet at
        // "b", then "+a2".
        if (i < a.size() && (!c || a[i] != *c)) {
            out << u"-"_s + a[i] + QString::number(i + 1);
            ++i;
        } else if (j < b.size() && (!c || b[j] != *c)) {
            out << u"+"_s + b[j] + QString::number(j + 1);
            ++j;
        } else {
            // Both sides sit on the common line, so it and the common entry are consumed together.
            ++i, ++j, ++k;
        }
    }
    return out;
}

} // namespace

class TstLineDiff : public QObject
{
    Q_OBJECT

private slots:
    void diff_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("more");

        // Every row expects `compared` to be true (checked in diff()), because all these inputs
        // are far below the table's bound.
        QTest::newRow("equal texts") << lines({"a", "b"}) << lines({"a", "b"}) << QStringList{} << false;
        QTest::newRow("one line changed")
            << lines({"a", "b", "c"}) << lines({"a", "x", "c"}) << QStringList{u"-b2"_s, u"+x2"_s} << false;
        QTest::newRow("removed before added, stretch by stretch")
            << lines({"a", "b", "c", "d"}) << lines({"a", "B", "c", "D"})
            << QStringList{u"-b2"_s, u"+B2"_s, u"-d4"_s, u"+D4"_s} << false;
        QTest::newRow("tie rule keeps b")
            << lines({"a", "b"}) << lines({"b", "a"}) << QStringList{u"-a1"_s, u"+a2"_s} << false;
        QTest::newRow("single lines") << u"x"_s << u"y"_s << QStringList{u"-x1"_s, u"+y1"_s} << false;
        // The old text is one empty line, so it is removed as "-1", with empty text followed by
        // line number 1.
        QTest::newRow("empty old text is one empty line")
            << u""_s << u"x"_s << QStringList{u"-1"_s, u"+x1"_s} << false;
        // "a\n" splits into {"a", ""}, so only the empty second line is added.
        QTest::newRow("trailing newline adds an empty line")
            << u"a"_s << u"a\n"_s << QStringList{u"+2"_s} << false;
        QTest::newRow("12 changes: all, none more")
            << lines({"a", "b", "c", "d", "e", "f"}) << lines({"A", "B", "C", "D", "E", "F"})
            << QStringList{u"-a1"_s, u"-b2"_s, u"-c3"_s, u"-d4"_s, u"-e5"_s, u"-f6"_s,
                           u"+A1"_s, u"+B2"_s, u"+C3"_s, u"+D4"_s, u"+E5"_s, u"+F6"_s}
            << false;
        // With 13 changes only 12 rows come back. All seven removals come first, so the cut falls
        // on the additions, dropping "+F6", and hasMoreChanges is set.
        QTest::newRow("13 changes: 12 and more")
            << lines({"a", "b", "c", "d", "e", "f", "g"}) << lines({"A", "B", "C", "D", "E", "F"})
            << QStringList{u"-a1"_s, u"-b2"_s, u"-c3"_s, u"-d4"_s, u"-e5"_s, u"-f6"_s,
                           u"-g7"_s, u"+A1"_s, u"+B2"_s, u"+C3"_s, u"+D4"_s, u"+E5"_s}
            << true;
        QStringList twenty;
        QStringList twentyRows{u"-a1"_s};
        for (int i = 1; i <= 20; ++i) {
            twenty << u"n%1"_s.arg(i);
            if (i <= 11)
                twentyRows << u"+n%1%1"_s.arg(i);
        }
        QTest::newRow("one old line against 20 new ones")
            << u"a"_s << twenty.join(u'\n') << twentyRows << true;
        // The only common line matches the first "c", as plainDiff's walk does, not the last one.
        // Trimming common last lines would instead have matched "c5" and removed "c3" and "c4".
        QTest::newRow("repeated lines in the tail match as the table does")
            << lines({"a", "b", "c", "c", "c"}) << u"c"_s
            << QStringList{u"-a1"_s, u"-b2"_s, u"-c4"_s, u"-c5"_s} << false;
    }
    void diff()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QStringList, rows);
        QFETCH(bool, more);
        const LineDiff diff = computeLineDiff(oldText, newText);
        QCOMPARE(rowsOf(diff), rows);
        QCOMPARE(diff.hasMoreChanges, more);
        QVERIFY(diff.compared);
    }

    // Matching common first and last lines outside the table gives the very
    // rows the table over whole texts gives, ties and repeats included. Lines
    // that share their first or last characters ("a", "ab", "ba"), empty lines
    // and a final "\n" put the texts' common characters mid-line.
    void trimmingKeepsTheResult()
    {
        // A fixed seed makes the same 3000 pairs run every time, so a failing pair can be
        // reproduced.
        QRandomGenerator random(19);
        const QStringList pieces = {u"a"_s, u"b"_s, u"ab"_s, u"ba"_s, u""_s};
        for (int round = 0; round < 3000; ++round) {
            auto text = [&]() -> QString {
                QStringList out;
                // bounded(1, 8) excludes 8, so each text has one to seven lines.
                const int n = random.bounded(1, 8);
                for (int i = 0; i < n; ++i)
                    out << pieces[random.bounded(pieces.size())];
                // About one text in four gets a final "\n", which adds an empty last line.
                return out.join(u'\n') + (random.bounded(4) == 0 ? u"\n"_s : QString());
            };
            const QString a = text();
            const QString b = text();
            // Requires row-for-row equality, in order, against the untrimmed walk.
            QCOMPARE(rowsOf(computeLineDiff(a, b)), plainDiff(a, b));
        }
    }

    // Past the table's bound the middle is shown as replaced; the common first
    // and last lines still match, and the count of changes stays right.
    void hugeMiddleIsNotCompared()
    {
        const QString oldText = lines({"head", "x", "same", "y", "tail"});
        const QString newText = lines({"head", "p", "same", "q", "tail"});
        // The last argument bounds the table. Once the common "head" and "tail" are trimmed, three
        // lines are left on each side: 8 is too small for them, and 9 lets the comparison run.
        const LineDiff bounded = computeLineDiff(oldText, newText, kDiffLineLimit, 8);
        QVERIFY(!bounded.compared);
        // An uncompared middle is shown as all old lines removed, then all new ones added. "same"
        // appears on both sides because nothing inside the middle was matched. Line numbers still
        // count from the real text.
        QCOMPARE(rowsOf(bounded),
                 (QStringList{u"-x2"_s, u"-same3"_s, u"-y4"_s, u"+p2"_s, u"+same3"_s, u"+q4"_s}));
        // The six rows are under the limit, so nothing more is flagged even though the middle went
        // uncompared.
        QVERIFY(!bounded.hasMoreChanges);
        const LineDiff full = computeLineDiff(oldText, newText, kDiffLineLimit, 9);
        QVERIFY(full.compared);
        QCOMPARE(rowsOf(full), (QStringList{u"-x2"_s, u"+p2"_s, u"-y4"_s, u"+q4"_s}));
    }

    // The card's header, "..." rows and corner flags.
    void card_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<bool>("withName");
        QTest::addColumn<bool>("upper");
        // The corner masks, as these rows use them: 3 rounds the two top corners, 12 the two
        // bottom ones, 15 all four, and 0 none.
        QTest::addColumn<int>("upperCorners");
        QTest::addColumn<QList<int>>("rowCorners");
        QTest::addColumn<bool>("lower");

        // Equal texts give no rows, so only the header remains and no corner is rounded.
        QTest::newRow("equal texts with a name: header only")
            << u"a"_s << u"a"_s << true << false << 0 << QList<int>{} << false;
        QTest::newRow("no name, change on line 1: first row rounds the top")
            << u"x"_s << u"y"_s << false << false << 3 << QList<int>{3, 12} << false;
        // "x\ny" against "y" removes only "x", so that one row is both first and last and rounds
        // all four corners.
        QTest::newRow("one row alone rounds all four")
            << lines({"x", "y"}) << u"y"_s << false << false << 3 << QList<int>{15} << false;
        QTest::newRow("header above: first row square at the top")
            << u"x"_s << u"y"_s << true << false << 0 << QList<int>{0, 12} << false;
        QTest::newRow("upper dots without header round the top")
            << lines({"a", "b"}) << lines({"a", "c"}) << false << true << 3 << QList<int>{0, 12} << false;
        QTest::newRow("upper dots under a header are square")
            << lines({"a", "b"}) << lines({"a", "c"}) << true << true << 0 << QList<int>{0, 12} << false;
        // The 13 changes are cut to 12 rows. The last row stays square because the lower dots
        // follow it; the dots' own corners are not checked here.
        QTest::newRow("cut list: last row square, lower dots")
            << lines({"a", "b", "c", "d", "e", "f", "g"}) << lines({"A", "B", "C", "D", "E", "F"}) << false
            << false << 3 << QList<int>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << true;
    }
    void card()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(bool, withName);
        QFETCH(bool, upper);
        QFETCH(int, upperCorners);
        QFETCH(QList<int>, rowCorners);
        QFETCH(bool, lower);
        const LineDiffView view =
            lineDiffView(oldText, newText, withName ? std::optional<QString>(u"a.txt"_s) : std::nullopt);
        QCOMPARE(view.upperEllipsis, upper);
        QCOMPARE(int(view.upperCorners.toInt()), upperCorners);
        QList<int> corners;
        for (const DiffRow &row : view.rows)
            corners << int(row.corners.toInt());
        QCOMPARE(corners, rowCorners);
        QCOMPARE(view.lowerEllipsis, lower);
    }

    void rowLooks()
    {
        // The first lines are equal and empty, so only "old" (removed) and "new" (added) become
        // rows.
        const LineDiffView view = lineDiffView(u"\nold"_s, u"\nnew"_s, u""_s);
        QVERIFY(view.filename.has_value()); // an empty name still draws the header
        QCOMPARE(view.rows.size(), 2);
        QCOMPARE(view.rows[0].marker, u"-"_s);
        QCOMPARE(view.rows[0].color, halcyra::ui::theme::diffRemoved());
        QCOMPARE(view.rows[1].marker, u"+"_s);
        QCOMPARE(view.rows[1].tint, halcyra::ui::theme::diffAddedTint());
        // A removed empty line is shown as a single space rather than as empty text.
        QCOMPARE(lineDiffView(u""_s, u"x"_s, std::nullopt).rows[0].text, u" "_s);
    }

    void roundedCornerPath_data()
    {
        QTest::addColumn<RectCorners>("corners");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<QList<bool>>("cornerPointsInside"); // tl, tr, bl, br at 0.5 from the corner
        QTest::newRow("no corners: a rectangle")
            << RectCorners() << 6.0 << QList<bool>{true, true, true, true};
        QTest::newRow("radius 0: a rectangle") << kAllCorners << 0.0 << QList<bool>{true, true, true, true};
        QTest::newRow("all four") << kAllCorners << 6.0 << QList<bool>{false, false, false, false};
        QTest::newRow("top only") << kTopCorners << 6.0 << QList<bool>{false, false, true, true};
        QTest::newRow("bottom only") << kBottomCorners << 6.0 << QList<bool>{true, true, false, false};
    }
    void roundedCornerPath()
    {
        QFETCH(RectCorners, corners);
        QFETCH(qreal, radius);
        QFETCH(QList<bool>, cornerPointsInside);
        // In a 100×20 rectangle, each point sits 0.5 from a corner. That lies outside a corner
        // rounded with radius 6, and inside a square one.
        const QRectF rect(0, 0, 100, 20);
        const QPainterPath path = halcyra::toolresults::roundedCornerPath(rect, radius, corners);
        const QList<QPointF> points{{0.5, 0.5}, {99.5, 0.5}, {0.5, 19.5}, {99.5, 19.5}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(path.contains(points[i]), cornerPointsInside[i]);
        QVERIFY(path.contains(QPointF(50, 10)));
        // The arcs stay within the rectangle, so the path's bounds are exactly the rectangle's.
        QCOMPARE(path.boundingRect(), rect);
        // Edges stay straight between the arcs.
        QVERIFY(path.contains(QPointF(50, 0.5)));
        QVERIFY(path.contains(QPointF(0.5, 10)));
    }

    void oversizedRadiusIsUsedAsGiven()
    {
        // A radius of 30 is more than half the 20 height. The function does not clamp it, so the
        // arcs run past the rectangle.
        const QPainterPath path =
            halcyra::toolresults::roundedCornerPath(QRectF(0, 0, 100, 20), 30, kAllCorners);
        QVERIFY(!path.isEmpty());
        QVERIFY(path.boundingRect().height() > 20); // the arcs overshoot and cross
    }
};

// A QCoreApplication is enough here: colours and painter paths are built without any window.
QTEST_GUILESS_MAIN(TstLineDiff)
#include "tst_linediff.moc"
