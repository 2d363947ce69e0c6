/*
 * Data-driven Qt Test cases for the text helpers in model/text.h. They cover counting and cutting
 * text by user-perceived character, truncating with an ellipsis, title-casing and capitalizing
 * words, and taking the last path component. They also cover stripping Markdown to plain prose,
 * shortening shown paths, and ordering strings by code point. Each _data slot adds typed columns
 * and named rows, and QTest then runs the matching slot once per row, where QFETCH reads that
 * row's values by column name and type. longTextCuts derives its expected strings from a
 * QTextBoundaryFinder run over the whole text instead of listing them.
 */
#include "model/text.h"

#include <QTest>
#include <QTextBoundaryFinder>

using namespace halcyra::model;
using namespace Qt::StringLiterals;

// Each private slot is a test case registered through the meta-object code from the included
// tst_text.moc; a slot named X_data supplies the rows that slot X runs on.
class TestText : public QObject
{
    Q_OBJECT

private slots:
    void graphemes_data();
    void graphemes();
    void longTextCuts_data();
    void longTextCuts();
    void truncation_data();
    void truncation();
    void titleCase_data();
    void titleCase();
    void capitalized_data();
    void capitalized();
    void pathComponent_data();
    void pathComponent();
    void plainMarkdownText_data();
    void plainMarkdownText();
    void shownPaths_data();
    void shownPaths();
    void codePointOrder_data();
    void codePointOrder();
};

namespace {
// A family emoji (four people joined by zero-width joiners): one character.
const QString family =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                      "\xE2\x80\x8D\xF0\x9F\x91\xA6");
// "e" followed by a combining acute accent and a combining cedilla.
const QString accented = QStringLiteral("e\u0301\u0327");
// A flag is two regional indicator symbols.
const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
} // namespace

// Each row pairs a string with its character count and its first and last two characters, so a cut
// that splits a joiner sequence, a base from its marks, a flag pair or CR LF shows up as a
// mismatch.
void TestText::graphemes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstTwo");
    QTest::addColumn<QString>("lastTwo");

    // An empty text has no characters, and both cuts of it give an empty string; QString compares
    // null and empty as equal.
    QTest::newRow("empty") << QString() << 0 << QString() << QString();
    QTest::newRow("ascii") << u"abc"_qs << 3 << u"ab"_qs << u"bc"_qs;
    QTest::newRow("emoji sequence") << family + family + u"x"_qs << 3 << family + family << family + u"x"_qs;
    QTest::newRow("combining marks") << accented + u"a"_qs + accented << 3 << accented + u"a"_qs
                                     << u"a"_qs + accented;
    // Two flags are 2 characters, so taking two from either end returns the whole text.
    QTest::newRow("flags") << flag + flag << 2 << flag + flag << flag + flag;
    // CR LF is one character: a, CR LF, b gives 3, and the first two end after the LF, never
    // between CR and LF.
    QTest::newRow("crlf is one") << u"a\r\nb"_qs << 3 << u"a\r\n"_qs << u"\r\nb"_qs;
}

void TestText::graphemes()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, firstTwo);
    QFETCH(QString, lastTwo);
    QCOMPARE(characterCount(text), count);
    QCOMPARE(prefixCharacters(text, 2), firstTwo);
    QCOMPARE(suffixCharacters(text, 2), lastTwo);
    // These two checks hold for every row: asking for more characters than exist returns the whole
    // text, and asking for zero returns an empty string.
    QCOMPARE(prefixCharacters(text, 99), text);
    QCOMPARE(prefixCharacters(text, 0), QString());
}

// Cuts of long texts read only a window near the end they keep; the
// characters they find are those of the whole text, wherever the window's
// edge falls: inside a long cluster, in a run of flags (which pair up from
// the run's start), inside an emoji sequence or a surrogate pair.
void TestText::longTextCuts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");

    const QString jamo = QStringLiteral("\u1100\u1161\u11A8"); // one Hangul syllable, three code points
    const QString indicator = QString::fromUtf8("\xF0\x9F\x87\xA9");
    const QString thumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D");
    // Each row's count drives cuts of 1, count and count + 1 characters from both ends, here 1, 50
    // and 51 characters of 200,000.
    QTest::newRow("ascii") << QString(200'000, u'a') << 50;
    QTest::newRow("clusters longer than a window")
        << QString(QStringLiteral("e\u0301\u0302\u0303\u0304\u0305\u0306")).repeated(300) << 50;
    // A base with 10,000 combining marks is one character, so the text is 4 characters and a
    // window near its start falls inside that cluster.
    QTest::newRow("one huge cluster")
        << QString(QStringLiteral("x") + QString(10'000, QChar(0x0301)) + QStringLiteral("abc")) << 4;
    // By the pairing rule above, the 401 indicators after yx make 200 pairs and one lone last
    // indicator, so a suffix of 3 must end with that lone one; a window that began mid-run could
    // pair them off by one.
    QTest::newRow("odd run of flags") << QString(QStringLiteral("yx") + indicator.repeated(401)) << 3;
    // With 400 indicators the run is all pairs, and z after it makes the last character plain.
    QTest::newRow("even run of flags") << QString(QStringLiteral("yx") + indicator.repeated(400) + u'z') << 3;
    QTest::newRow("flags after marks") << QString(accented.repeated(200) + indicator.repeated(301)) << 20;
    QTest::newRow("emoji sequences") << QString(family.repeated(300) + QStringLiteral("tail")) << 20;
    QTest::newRow("joiner sequence across a window edge")
        << QString(QStringLiteral("ab") + QString(thumbsUp + QStringLiteral("\u200D")).repeated(500) +
                   thumbsUp)
        << 3;
    QTest::newRow("hangul jamo") << jamo.repeated(2000) << 20;
    QTest::newRow("astral characters") << thumbsUp.repeated(5000) << 50;
    QTest::newRow("han") << QString(5000, QChar(0x4E2D)) << 20;
    QTest::newRow("crlf lines") << QStringLiteral("a\r\n").repeated(2000) << 21;
    // accented plus flag is 2 characters, fewer than every n tried, so each cut returns the whole
    // text and hasMoreCharactersThan is false.
    QTest::newRow("shorter than the cut") << QString(accented + flag) << 5;
}

void TestText::longTextCuts()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    // The characters as a finder over the whole text sees them.
    QList<qsizetype> starts{0};
    // starts collects every character boundary of the whole text after the initial 0;
    // toNextBoundary returns -1 past the end, so the list ends at text.size() and total is the
    // number of characters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        starts << at;
    const qsizetype total = starts.size() - 1;
    // n of 1, count and count + 1 tries a cut near the start, one at the row's count, and one just
    // past it.
    for (const qsizetype n : {qsizetype(1), qsizetype(count), qsizetype(count) + 1}) {
        // The expected prefix runs to the n-th boundary, clamped to the end when n exceeds total;
        // the expected suffix starts at boundary total - n, clamped at 0. With total 4 and n 5,
        // both are the whole text.
        QCOMPARE(prefixCharacters(text, n), text.left(starts.at(std::min(n, total))));
        QCOMPARE(suffixCharacters(text, n), text.mid(starts.at(std::max<qsizetype>(0, total - n))));
        // The QStringView overloads must give the same cuts as the QString ones.
        QCOMPARE(prefixCharacters(QStringView(text), n), prefixCharacters(text, n));
        QCOMPARE(suffixCharacters(QStringView(text), n), suffixCharacters(text, n));
        QCOMPARE(hasMoreCharactersThan(text, n), total > n);
    }
}

void TestText::truncation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");

    const QString hundred(100, u'x');
    // Text of exactly max characters comes back unchanged; one character more and it is cut to max
    // with an ellipsis appended, so the result has max + 1 characters.
    QTest::newRow("exactly max") << hundred << 100 << hundred;
    QTest::newRow("one over") << hundred + u'y' << 100 << hundred + u"…"_qs;
    // 5 emoji are 55 UTF-16 units but only 5 characters: nothing to cut.
    QTest::newRow("emoji under max") << family.repeated(5) << 5 << family.repeated(5);
    QTest::newRow("emoji over max") << family.repeated(6) << 5 << family.repeated(5) + u"…"_qs;
    // Four accented characters cut to 3 keep each base together with both its marks.
    QTest::newRow("marks kept with base") << accented.repeated(4) << 3 << accented.repeated(3) + u"…"_qs;
    // A max of zero leaves only the ellipsis.
    QTest::newRow("zero max") << u"ab"_qs << 0 << u"…"_qs;
}

void TestText::truncation()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(truncatedWithEllipsis(text, max), expected);
}

void TestText::titleCase_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Underscores split words, runs of them and underscores at either end collapse away, and each
    // word is lower-cased with its first letter upper-cased, so pullRequest becomes Pullrequest.
    QTest::newRow("shouting") << u"HELLO_WORLD"_qs << u"Hello World"_qs;
    QTest::newRow("stray underscores") << u"__a__b_"_qs << u"A B"_qs;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only underscores") << u"___"_qs << QString();
    QTest::newRow("mixed case") << u"create_pullRequest"_qs << u"Create Pullrequest"_qs;
    // Case mapping is not limited to ASCII: the accented letters change case both as the first
    // letter and as a later one.
    QTest::newRow("non-ascii first") << u"\u00e9t\u00c9_x"_qs << u"\u00c9t\u00e9 X"_qs;
}

void TestText::titleCase()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(titleCaseWords(input), expected);
}

void TestText::capitalized_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("word") << u"completed"_qs << u"Completed"_qs;
    // Spaces split words and are kept as written, double space included; each word is lower-cased
    // after its first letter.
    QTest::newRow("words") << u"in PROGRESS  now"_qs << u"In Progress  Now"_qs;
    // Unlike titleCaseWords, an underscore stays inside the word and starts no new one.
    QTest::newRow("underscore is not a break") << u"in_progress"_qs << u"In_progress"_qs;
    QTest::newRow("empty") << QString() << QString();
}

void TestText::capitalized()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(capitalizedWords(input), expected);
}

void TestText::pathComponent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file") << u"/home/dev/a.txt"_qs << u"a.txt"_qs;
    // A trailing slash is ignored, giving the last folder, while the root alone stays as a slash.
    QTest::newRow("trailing slash") << u"/home/dev/"_qs << u"dev"_qs;
    QTest::newRow("root") << u"/"_qs << u"/"_qs;
    QTest::newRow("relative") << u"a.txt"_qs << u"a.txt"_qs;
    QTest::newRow("empty") << QString() << QString();
}

void TestText::pathComponent()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(lastPathComponent(path), expected);
}

// Markdown drawn as plain text reads as prose: the marks go, what they mark
// stays, and what only looks like a mark (snake_case, a product "a * b", a
// path) is left as written.
void TestText::plainMarkdownText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("plain");
    QTest::newRow("code span") << u"Delete the `old-ui` branch?"_s << u"Delete the old-ui branch?"_s;
    // A span opened by two backticks may hold a single backtick, which is kept.
    QTest::newRow("double backticks hold one") << u"Use ``a`b`` here"_s << u"Use a`b here"_s;
    QTest::newRow("marks inside a code span stay")
        << u"Run `**/*.cpp` and `__init__`"_s << u"Run **/*.cpp and __init__"_s;
    QTest::newRow("strong") << u"**plain** and __also__"_s << u"plain and also"_s;
    QTest::newRow("emphasis") << u"*one* and _two_"_s << u"one and two"_s;
    QTest::newRow("heading") << u"# Release checklist"_s << u"Release checklist"_s;
    // Heading marks go in the middle of a line too, where a preview has joined lines into one; the
    // numbered 1. stays.
    QTest::newRow("headings of a flattened preview")
        << u"## Plan 1. build ### Notes done"_s << u"Plan 1. build Notes done"_s;
    QTest::newRow("heading lines") << u"# Title\nbody\n### Sub"_s << u"Title\nbody\nSub"_s;
    QTest::newRow("link and image") << u"See [the docs](https://x.org/a \"t\") or ![logo](l.png)"_s
                                    << u"See the docs or logo"_s;
    QTest::newRow("strike and quote") << u"> ~~old~~ new"_s << u"old new"_s;
    // The fence lines and their language word go, but the newlines around the code stay.
    QTest::newRow("fence") << u"```bash\nnpm test\n```"_s << u"\nnpm test\n"_s;
    // In a fence on one line the language word goes with the backticks, leaving the spaces on both
    // sides, so two spaces stand before and after make.
    QTest::newRow("flattened fence") << u"Run ```sh make ``` now"_s << u"Run  make  now"_s;
    // A backslash goes and its mark stays as a literal, so the escaped stars do not make emphasis.
    QTest::newRow("escapes") << u"1\\. not a list, \\*not em\\*"_s << u"1. not a list, *not em*"_s;
    QTest::newRow("snake_case stays")
        << u"set max_line_length and _private"_s << u"set max_line_length and _private"_s;
    QTest::newRow("a lone star stays")
        << u"2 * 3 * 4 and a list * item"_s << u"2 * 3 * 4 and a list * item"_s;
    QTest::newRow("a hash inside a word stays") << u"C# and #42"_s << u"C# and #42"_s;
    QTest::newRow("plain text") << u"Nothing to do here."_s << u"Nothing to do here."_s;
}

void TestText::plainMarkdownText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, plain);
    QCOMPARE(plainMarkdown(markdown), plain);
}

// A card names a file from the session's folder or from "~", and leaves out
// folders in the middle of a long path, never the file's name.
void TestText::shownPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");
    // The test passes a fixed home folder, so a tilde stands for that prefix in every row.
    const QString app = u"/home/ana/work/app"_s;
    QTest::newRow("inside the session's folder")
        << u"/home/ana/work/app/src/main.cpp"_s << app << 60 << u"src/main.cpp"_s;
    QTest::newRow("the folder with a slash at its end")
        << u"/home/ana/work/app/a.txt"_s << app + u'/' << 60 << u"a.txt"_s;
    // app2 only shares the folder's characters, not a path boundary, so the path is not inside it
    // and falls back to the home form.
    QTest::newRow("a sibling folder of the same prefix")
        << u"/home/ana/work/app2/a.txt"_s << app << 60 << u"~/work/app2/a.txt"_s;
    QTest::newRow("elsewhere under home") << u"/home/ana/.bashrc"_s << app << 60 << u"~/.bashrc"_s;
    QTest::newRow("outside home") << u"/etc/hosts"_s << app << 60 << u"/etc/hosts"_s;
    QTest::newRow("no folder known") << u"/home/ana/work/app/a.txt"_s << QString() << 60
                                     << u"~/work/app/a.txt"_s;
    // A root folder would make every path relative, so the path is shown as if no folder were
    // known.
    QTest::newRow("root as the folder is no folder") << u"/etc/hosts"_s << u"/"_s << 60 << u"/etc/hosts"_s;
    // Past max, folders after the first are replaced by an ellipsis while the trailing folders and
    // the name fit: src/ (4) + … (1) + /buttons (8) + /round (6) + /button.cpp (11) is exactly 30.
    QTest::newRow("long: the middle left out")
        << u"/home/ana/work/app/src/ui/widgets/controls/buttons/round/button.cpp"_s << app << 30
        << u"src/…/buttons/round/button.cpp"_s;
    // Outside home the kept start is the root slash: / + … + /examples + /config + /sample.conf is
    // 1 + 1 + 9 + 7 + 12 = 30.
    QTest::newRow("long outside home: from the root")
        << u"/usr/share/doc/some-package/examples/config/sample.conf"_s << app << 30
        << u"/…/examples/config/sample.conf"_s;
    // The tilde form is 20 characters here; adding /other would make 26, over the 25 allowed, so
    // it is left out.
    QTest::newRow("long under home") << u"/home/ana/projects/other/deep/er/notes.md"_s << app << 25
                                     << u"~/…/deep/er/notes.md"_s;
    // When even the file name is longer than max it is kept whole behind an ellipsis and a slash.
    QTest::newRow("the name alone is too long: still whole")
        << u"/srv/data/a-very-long-file-name-that-goes-on-and-on.txt"_s << app << 20
        << u"…/a-very-long-file-name-that-goes-on-and-on.txt"_s;
    // The first folder itself goes when it does not fit; the result, …/x/y/file.txt, is 14
    // characters.
    QTest::newRow("a long first folder is left out")
        << u"/home/ana/work/app/a-long-first-folder-name/x/y/file.txt"_s << app << 20 << u"…/x/y/file.txt"_s;
    // /etc/abcdef is 11 characters, equal to max, so nothing is cut.
    QTest::newRow("exactly the limit") << u"/etc/abcdef"_s << app << 11 << u"/etc/abcdef"_s;
}

void TestText::shownPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(int, max);
    QFETCH(QString, shown);
    // Home is passed in rather than read from the environment, so results do not depend on the
    // machine running the test.
    QCOMPARE(shownPath(path, folder, u"/home/ana"_s, max), shown);
}

void TestText::codePointOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    // In UTF-16 unit order the emoji's high surrogate would sort before U+FF21; in code point
    // order it comes after, as its code point lies above U+FFFF.
    QTest::newRow("full-width letter before an emoji") << u"\uFF21"_qs << u"\U0001F680"_qs << true;
    QTest::newRow("emoji after U+FFFD") << u"\U0001F680"_qs << u"\uFFFD"_qs << false;
    QTest::newRow("private use before astral") << u"\uE000"_qs << u"\U00010000"_qs << true;
    QTest::newRow("below the surrogates") << u"\uD7FF"_qs << u"\U00010000"_qs << true;
    QTest::newRow("two astral characters") << u"\U0001F680"_qs << u"\U00020000"_qs << true;
    // Uppercase ASCII comes before lowercase, since Z is 0x5A and a is 0x61.
    QTest::newRow("ASCII upper before lower") << u"Zeta"_qs << u"alpha"_qs << true;
    QTest::newRow("prefix first") << u"ab"_qs << u"abc"_qs << true;
    // Equal strings are not less than each other.
    QTest::newRow("equal") << u"a\U0001F680"_qs << u"a\U0001F680"_qs << false;
}

void TestText::codePointOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(codePointLess(a, b), less);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, and the .moc include supplies the
// meta-object code for the class declared in this file.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
