// The store's index of chat item ids: the first position of every id, across
// the table's growth, with repeated ids and after the chat is rebuilt.
#include "sessions/sessionstore_record.h"

#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

namespace {

model::ChatHistoryItem item(const QString &id)
{
    return model::ChatHistoryItem{id, model::AssistantChatText{id}, {}};
}

} // namespace

class ChatItemIndexTest : public QObject
{
    Q_OBJECT

private slots:
    void firstPositions_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{u"a"_s};
        QTest::newRow("repeated ids") << QStringList{u"a"_s, u"b"_s, u"a"_s, u"c"_s, u"b"_s, u"a"_s};
        QStringList many; // past several growths, a repeat after each
        for (int i = 0; i < 300; ++i)
            many << u"toolu_%1"_s.arg(i) << u"toolu_%1"_s.arg(i / 2);
        QTest::newRow("many") << many;
    }
    void firstPositions()
    {
        QFETCH(QStringList, ids);
        model::ChatItemList items;
        sessions::ChatItemIndex added;
        for (const QString &id : std::as_const(ids)) {
            items.append(item(id));
            added.add(items, items.size() - 1);
        }
        sessions::ChatItemIndex rebuilt;
        rebuilt.rebuild(items);
        for (const QString &id : std::as_const(ids)) {
            QCOMPARE(added.find(items, id), ids.indexOf(id));
            QCOMPARE(rebuilt.find(items, id), ids.indexOf(id));
        }
        QCOMPARE(added.find(items, u"missing"_s), -1);
        QCOMPARE(rebuilt.find(items, u"missing"_s), -1);

        // Reordered and shortened: rebuilt from the new order.
        items.stableSort(
            [](const model::ChatHistoryItem &a, const model::ChatHistoryItem &b) { return a.id > b.id; });
        items.removeIf(
            [](const model::ChatHistoryItem &i) { return i.id == u"b"_s || i.id == u"toolu_7"_s; });
        rebuilt.rebuild(items);
        QStringList now;
        for (const model::ChatHistoryItem &i : std::as_const(items))
            now << i.id;
        for (const QString &id : std::as_const(ids))
            QCOMPARE(rebuilt.find(items, id), now.indexOf(id));
    }
};

QTEST_GUILESS_MAIN(ChatItemIndexTest)
#include "tst_chatitemindex.moc"
