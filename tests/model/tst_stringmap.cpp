/*
 * Checks that StringMap iterates in key order whatever the insertion order, that a repeated key
 * keeps its last value, and that lookups miss every key not stored. It also checks that equality
 * compares contents rather than insertion history.
 */
#include "model/stringmap.h"

#include <QTest>

using namespace halcyra::model;
using namespace Qt::StringLiterals;

class TestStringMap : public QObject
{
    Q_OBJECT

private slots:
    // Entries come back in key order, a repeated key keeps its last value,
    // and lookups find every key and nothing else, whatever the insertion order.
    void ordersReplacesAndFinds_data()
    {
        // Each entry is written as key=value and split at the first '=', so a value may itself
        // contain further '=' characters.
        QTest::addColumn<QStringList>("inserted"); // key=value
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QStringList() << QStringList();
        QTest::newRow("one") << QStringList{u"command=ls"_s} << QStringList{u"command=ls"_s};
        QTest::newRow("reversed") << QStringList{u"c=3"_s, u"b=2"_s, u"a=1"_s}
                                  << QStringList{u"a=1"_s, u"b=2"_s, u"c=3"_s};
        QTest::newRow("middle first") << QStringList{u"m=1"_s, u"z=2"_s, u"a=3"_s, u"q=4"_s}
                                      << QStringList{u"a=3"_s, u"m=1"_s, u"q=4"_s, u"z=2"_s};
        QTest::newRow("repeated key") << QStringList{u"path=/a"_s, u"limit=5"_s, u"path=/b"_s}
                                      << QStringList{u"limit=5"_s, u"path=/b"_s};
        // An empty key is stored like any other and sorts before "x".
        QTest::newRow("empty key and value")
            << QStringList{u"x="_s, u"=y"_s} << QStringList{u"=y"_s, u"x="_s};
    }
    void ordersReplacesAndFinds()
    {
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, expected);
        StringMap map;
        for (const QString &entry : inserted)
            map.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));

        QStringList entries;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries << it.key() + u'=' + it.value();
        QCOMPARE(entries, expected);
        QCOMPARE(map.size(), expected.size());
        for (const QString &entry : expected) {
            const QString key = entry.section(u'=', 0, 0);
            QVERIFY(map.contains(key));
            QCOMPARE(*map.constFind(key), entry.section(u'=', 1));
        }
        // These probes sit just before, between and after the stored keys, so a lookup that lands
        // on a neighbour instead of the exact key is caught.
        for (const QString &missing : {u"0"_s, u"aa"_s, u"zz"_s, u"path/"_s})
            QVERIFY2(map.constFind(missing) == map.cend(), qPrintable(missing));
        // A missing key gives the supplied default.
        QCOMPARE(map.value(u"zz"_s, u"fallback"_s), u"fallback"_s);
    }

    void equalityIgnoresInsertionOrder()
    {
        // Built from a list in b, a order, yet equal to a map filled in a, b order.
        const StringMap a{{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}};
        StringMap b;
        b.insert(u"a"_s, u"1"_s);
        b.insert(u"b"_s, u"2"_s);
        QCOMPARE(a, b);
        // Replacing a single value breaks equality.
        b.insert(u"b"_s, u"3"_s);
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(TestStringMap)
#include "tst_stringmap.moc"
