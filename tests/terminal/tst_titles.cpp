/*
 * Table-driven checks of two helpers. normalizeTitle strips a short leading symbol prefix and the
 * space after it from a terminal title, then trims. normalizedCwd trims a path, lowercases it and
 * drops trailing slashes.
 */
#include "terminal/titles.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace halcyra::terminal;

class TstTitles : public QObject
{
    Q_OBJECT

private slots:
    void normalizeTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("Claude's asterisk") << u"✳ Fix login flow"_s << u"Fix login flow"_s;
        QTest::newRow("spinner frame, extra blanks") << u"  ⠋  Build  "_s << u"Build"_s;
        // A flag is two scalars and is still removed, so the prefix may span two.
        QTest::newRow("flag: two scalars") << u"🇫🇷 Bonjour"_s << u"Bonjour"_s;
        // The trailing variation selector is a mark, so the heart prefix is kept.
        QTest::newRow("variation selector is a mark") << u"❤️ love"_s << u"❤️ love"_s;
        QTest::newRow("a word stays") << u"ab cd"_s << u"ab cd"_s;
        QTest::newRow("a digit stays") << u"1 task"_s << u"1 task"_s;
        // Three scalars exceed the prefix limit.
        QTest::newRow("three scalars stay") << u"*** task"_s << u"*** task"_s;
        // With no space after the symbol, only surrounding whitespace is removed.
        QTest::newRow("no blank: trimmed only") << u"  ✳\n"_s << u"✳"_s;
        // Whitespace alone normalizes to an empty string.
        QTest::newRow("only blanks") << u" \t "_s << QString();
        // Only a space after the prefix triggers removal.
        QTest::newRow("a line break is not the blank looked for") << u"✳\nTask name"_s << u"✳\nTask name"_s;
    }

    void normalizeTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, normalized);
        QCOMPARE(halcyra::terminal::normalizeTitle(title), normalized);
    }

    void normalizedCwd_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("case and trailing slashes") << u" /Home/Dana/Proj// "_s << u"/home/dana/proj"_s;
        // The root slash is not stripped to an empty path.
        QTest::newRow("root stays") << u"/"_s << u"/"_s;
    }

    void normalizedCwd()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, normalized);
        QCOMPARE(halcyra::terminal::normalizedCwd(cwd), normalized);
    }
};

QTEST_GUILESS_MAIN(TstTitles)
#include "tst_titles.moc"
