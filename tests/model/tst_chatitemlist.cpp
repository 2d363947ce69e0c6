/*
 * Exercises ChatItemList, a list of ChatHistoryItem held in chunks of ChunkSize items, with
 * ChunksPerPage chunks to a page, and shared between copies until one of them changes. The helpers
 * build lists whose ids are "0", "1", ... in order, so a list's whole contents can be checked by
 * comparing its ids with idRange. The data rows put counts and positions one below, on and one
 * above chunk and page boundaries, where the chunked layout is most likely to slip. The copy tests
 * use isSharedWith, sharesChunk and sharedLeadingChunks to see which storage a write through
 * mutableItem, an append, removeIf or stableSort has detached.
 */
#include "model/chatitemlist.h"

#include <QTest>

#include <algorithm>

using namespace halcyra::model;
using namespace Qt::StringLiterals;

namespace {

// Chunk and Page follow the list's own storage sizes, so the rows keep landing on real boundaries
// whatever those sizes are.
constexpr qsizetype Chunk = ChatItemList::ChunkSize;
constexpr qsizetype Page = ChatItemList::ChunkSize * ChatItemList::ChunksPerPage; // items a page holds
// Every item timestamp is an offset in seconds from this fixed time, so the sort test controls
// order exactly.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Builds item n with id and text taken from n, for example item(7) has id "7" and text "text 7";
// second moves its timestamp from t0.
ChatHistoryItem item(qsizetype n, qint64 second = 0)
{
    return ChatHistoryItem{QString::number(n), AssistantChatText{u"text "_s + QString::number(n)},
                           t0.addSecs(second)};
}

// Items 0 to count-1 go in through append one at a time, so every boundary the count crosses is
// reached by appending.
ChatItemList listOf(qsizetype count)
{
    ChatItemList list;
    for (qsizetype i = 0; i < count; ++i)
        list.append(item(i));
    return list;
}

// Reads ids through the forward iterator, so comparing the result with idRange checks iteration
// order as well as contents.
QStringList ids(const ChatItemList &list)
{
    QStringList result;
    for (const ChatHistoryItem &i : list)
        result << i.id;
    return result;
}

QStringList idRange(qsizetype count)
{
    QStringList result;
    for (qsizetype i = 0; i < count; ++i)
        result << QString::number(i);
    return result;
}

// Writes through mutableItem, which is what makes a shared chunk detach in the copy tests.
void setText(ChatItemList &list, qsizetype position, const QString &text)
{
    list.mutableItem(position).type = AssistantChatText{text};
}

// Expects the item at position to hold AssistantChatText and dereferences the result of get
// without a check.
QString textAt(const ChatItemList &list, qsizetype position)
{
    return list.at(position).type.get<AssistantChatText>()->text;
}

} // namespace

class TestChatItemList : public QObject
{
    Q_OBJECT

private slots:
    void appendAndRead_data();
    void appendAndRead();
    void copiesAreIndependent_data();
    void copiesAreIndependent();
    void removeIfKeepsOrder_data();
    void removeIfKeepsOrder();
    void stableSortByTime();
    void equality();
    void toolCallsSharedUntilChanged();
};

// The counts cover empty, one item, each side of one chunk, a partial fourth chunk (3 * Chunk + 5
// leaves 5 items in it), each side of one page, and past two pages.
void TestChatItemList::appendAndRead_data()
{
    QTest::addColumn<qsizetype>("count");
    for (qsizetype count : {qsizetype(0), qsizetype(1), Chunk - 1, Chunk, Chunk + 1, 3 * Chunk + 5, Page,
                            Page + 1, 2 * Page + Chunk + 3})
        QTest::addRow("%lld", qlonglong(count)) << count;
}

void TestChatItemList::appendAndRead()
{
    QFETCH(qsizetype, count);
    const ChatItemList list = listOf(count);
    QCOMPARE(list.size(), count);
    QCOMPARE(list.isEmpty(), count == 0);
    QCOMPARE(ids(list), idRange(count));
    for (qsizetype i = 0; i < count; ++i)
        QCOMPARE(list.at(i).id, QString::number(i));

    // Reverse iteration, collected and then reversed, must equal forward order, so crbegin and
    // crend visit every chunk backwards with no item skipped or repeated.
    QStringList backwards;
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        backwards << it->id;
    std::reverse(backwards.begin(), backwards.end());
    QCOMPARE(backwards, idRange(count));

    // Through a plain list and back.
    const QList<ChatHistoryItem> plain = list.toList();
    QCOMPARE(plain.size(), count);
    // A list rebuilt from the plain QList shares nothing with the original and must still compare
    // equal, so equality goes by items.
    QCOMPARE(ChatItemList(plain), list);
    // first and last are only read on a non-empty list.
    if (count > 0) {
        QCOMPARE(list.first().id, u"0"_s);
        QCOMPARE(list.last().id, QString::number(count - 1));
    }
}

void TestChatItemList::copiesAreIndependent_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<qsizetype>("position");
    // 2 * Chunk + 3 gives two full chunks and a third holding 3 items; the positions sit on both
    // sides of each boundary.
    const qsizetype count = 2 * Chunk + 3;
    QTest::newRow("first item") << count << qsizetype(0);
    QTest::newRow("end of a chunk") << count << Chunk - 1;
    QTest::newRow("start of a chunk") << count << Chunk;
    QTest::newRow("in the partial last chunk") << count << count - 1;
    QTest::newRow("last of full chunks") << 2 * Chunk << 2 * Chunk - 1;
    // The paged rows repeat the same edges at page scale: Page - 1 is the last item of the first
    // page and Page the first of the second.
    const qsizetype paged = 2 * Page + Chunk + 3;
    QTest::newRow("end of a page") << paged << Page - 1;
    QTest::newRow("start of a page") << paged << Page;
    QTest::newRow("in the partial last page") << paged << paged - 2;
    QTest::newRow("last of full pages") << 2 * Page << 2 * Page - 1;
}

void TestChatItemList::copiesAreIndependent()
{
    QFETCH(qsizetype, count);
    QFETCH(qsizetype, position);
    const ChatItemList pristine = listOf(count);

    // Changing the original leaves the copy alone, and the other way round.
    ChatItemList original = pristine;
    // Straight after copying, the two lists share all their storage; the first write must break
    // that.
    ChatItemList copy = original;
    QVERIFY(copy.isSharedWith(original));
    setText(original, position, u"changed in original"_s);
    QVERIFY(!copy.isSharedWith(original));
    QCOMPARE(textAt(original, position), u"changed in original"_s);
    QCOMPARE(copy, pristine);
    QCOMPARE(textAt(copy, position), u"text "_s + QString::number(position));
    // Only the changed item's chunk was copied: the others stay shared.
    QCOMPARE(copy.sharedLeadingChunks(original), position / Chunk);
    // Every chunk except the written one is still shared, including the chunks after it.
    for (qsizetype c = 0; c < copy.chunkCount(); ++c)
        QCOMPARE(copy.sharesChunk(original, c), c != position / Chunk);

    setText(copy, position, u"changed in copy"_s);
    QCOMPARE(textAt(original, position), u"changed in original"_s);
    QCOMPARE(textAt(copy, position), u"changed in copy"_s);
    // After writes through both lists, every other position still reads as in pristine in each of
    // them.
    for (qsizetype i = 0; i < count; ++i) {
        if (i != position) {
            QCOMPARE(original.at(i), pristine.at(i));
            QCOMPARE(copy.at(i), pristine.at(i));
        }
    }

    // Appending to a list whose last chunk a copy shares: the copy keeps its
    // length and items; so does the list when the copy grows.
    ChatItemList grown = pristine;
    grown.append(item(1000));
    grown.append(item(1001));
    // grown shared pristine's partly filled last chunk when it appended, yet pristine's size and
    // ids are unchanged.
    QCOMPARE(pristine.size(), count);
    QCOMPARE(ids(pristine), idRange(count));
    QCOMPARE(grown.size(), count + 2);
    QCOMPARE(grown.last().id, u"1001"_s);
    // other appends onto the same shared tail; grown still reads 1000 at count and other 2000, so
    // the two appends went to separate storage.
    ChatItemList other = pristine;
    other.append(item(2000));
    QCOMPARE(grown.at(count).id, u"1000"_s);
    QCOMPARE(other.at(count).id, u"2000"_s);
}

void TestChatItemList::removeIfKeepsOrder_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<QList<qsizetype>>("removed");
    // 3 * Chunk + 7 items make three full chunks and a fourth holding 7.
    const qsizetype count = 3 * Chunk + 7;
    QList<qsizetype> everyThird, aroundBoundary, all;
    for (qsizetype i = 0; i < count; ++i) {
        if (i % 3 == 1)
            everyThird << i;
        // aroundBoundary takes positions Chunk - 3 to Chunk + 3, seven items straddling the first
        // boundary.
        if (i >= Chunk - 3 && i < Chunk + 4)
            aroundBoundary << i;
        all << i;
    }
    QTest::newRow("none") << count << QList<qsizetype>{};
    QTest::newRow("first") << count << QList<qsizetype>{0};
    QTest::newRow("last") << count << QList<qsizetype>{count - 1};
    QTest::newRow("every third") << count << everyThird;
    QTest::newRow("a run across a chunk boundary") << count << aroundBoundary;
    QTest::newRow("a whole chunk") << count << [] {
        QList<qsizetype> chunk;
        for (qsizetype i = Chunk; i < 2 * Chunk; ++i)
            chunk << i;
        return chunk;
    }();
    QTest::newRow("all") << count << all;
    // Page + 2 * Chunk items; aroundPage takes every second position from Page - 3 while below
    // Page + Chunk + 2, so removals hit both pages and the first chunk of the second page.
    const qsizetype paged = Page + 2 * Chunk;
    QList<qsizetype> aroundPage;
    for (qsizetype i = Page - 3; i < Page + Chunk + 2; i += 2)
        aroundPage << i;
    QTest::newRow("across a page boundary") << paged << aroundPage;
    QTest::newRow("the first of a page") << paged << QList<qsizetype>{Page};
}

void TestChatItemList::removeIfKeepsOrder()
{
    QFETCH(qsizetype, count);
    QFETCH(QList<qsizetype>, removed);
    const ChatItemList before = listOf(count);
    ChatItemList list = before;
    // expected holds the surviving ids in their original order; removedIds holds the ids the
    // predicate will reject.
    QStringList expected;
    QSet<QString> removedIds;
    for (qsizetype i = 0; i < count; ++i) {
        if (removed.contains(i))
            removedIds.insert(QString::number(i));
        else
            expected << QString::number(i);
    }

    int calls = 0;
    // removeIf returns how many items it removed; the predicate counts its calls so the test can
    // check each item is judged exactly once.
    const qsizetype n = list.removeIf([&](const ChatHistoryItem &i) {
        ++calls;
        return removedIds.contains(i.id);
    });
    QCOMPARE(n, removed.size());
    QCOMPARE(calls, count); // each item judged once
    QCOMPARE(ids(list), expected);
    QCOMPARE(list.size(), expected.size());
    // list began as a copy of before, so removing from it must leave before's items untouched.
    QCOMPARE(ids(before), idRange(count));
    // With nothing removed the list stays shared with before; any removal must detach it.
    QCOMPARE(list.isSharedWith(before), removed.isEmpty());

    // Positions and appends still line up with the chunks afterwards.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(list.at(i).id, expected.at(i));
    // Chunk + 1 appends cross at least one chunk boundary, checking the shrunk list still places
    // appended items in order after the survivors.
    for (qsizetype i = 0; i < Chunk + 1; ++i)
        list.append(item(5000 + i));
    expected << [] {
        QStringList more;
        for (qsizetype i = 0; i < Chunk + 1; ++i)
            more << QString::number(5000 + i);
        return more;
    }();
    QCOMPARE(ids(list), expected);
    QCOMPARE(list.last().id, expected.last());
}

void TestChatItemList::stableSortByTime()
{
    // Compares timestamps only, so items from the same second tie and their final order shows
    // whether the sort is stable.
    const auto byTime = [](const ChatHistoryItem &a, const ChatHistoryItem &b) {
        return a.timestamp < b.timestamp;
    };

    // Three runs of time across chunk boundaries; items of one second keep
    // their order.
    ChatItemList list;
    QStringList expected;
    const qsizetype count = 2 * Chunk + 10;
    // Timestamps fall as i rises, 25 items to a second; the last item gets (count - (count - 1)) /
    // 25 = 0 and the first count / 25.
    for (qsizetype i = 0; i < count; ++i)
        list.append(item(i, (count - i) / 25)); // later items, earlier seconds
    // The reference order comes from std::stable_sort on (second, index) pairs compared by second
    // alone.
    QList<std::pair<qint64, qsizetype>> order;
    for (qsizetype i = 0; i < count; ++i)
        order.append({(count - i) / 25, i});
    std::stable_sort(order.begin(), order.end(), [](auto a, auto b) { return a.first < b.first; });
    for (const auto &[second, i] : order)
        expected << QString::number(i);

    // unsorted keeps the original storage, which sorting list must not reorder.
    const ChatItemList unsorted = list;
    // stableSort returns true when it moved at least one item.
    QVERIFY(list.stableSort(byTime));
    QCOMPARE(ids(list), expected);
    QVERIFY(std::is_sorted(list.begin(), list.end(), byTime));
    QCOMPARE(unsorted.size(), count);
    QCOMPARE(unsorted.first().id, u"0"_s);

    // Sorted already: nothing moves and the list stays shared.
    const ChatItemList sorted = list;
    // On a sorted list it returns false and leaves the storage shared with sorted.
    QVERIFY(!list.stableSort(byTime));
    QVERIFY(list.isSharedWith(sorted));
    // Item 9999 is appended at second 1000; stableSort still reports nothing moved and the item
    // stays last.
    list.append(item(9999, 1000));
    QVERIFY(!list.stableSort(byTime));
    QCOMPARE(list.last().id, u"9999"_s);
}

void TestChatItemList::equality()
{
    // 2 * Chunk + 1 items: two full chunks and a single item in the third.
    const qsizetype count = 2 * Chunk + 1;
    const ChatItemList a = listOf(count);
    ChatItemList b = listOf(count); // built apart: nothing shared
    // a and b were built apart, so this equality can only come from comparing items.
    QCOMPARE(a, b);
    QCOMPARE(a, ChatItemList(a.toList()));

    // b now differs only in the lone item of the last chunk.
    setText(b, count - 1, u"other"_s);
    QVERIFY(a != b);
    // b becomes a copy of a, so after the next write the two lists differ in one chunk and share
    // the rest.
    b = a;
    setText(b, 1, u"other"_s);
    QVERIFY(a != b); // differs in a chunk; the others are still shared

    ChatItemList longer = a;
    longer.append(item(count));
    QVERIFY(a != longer);
    // An empty list built by default equals one built from an empty QList; any non-empty list
    // differs from both.
    QVERIFY(ChatItemList{} == ChatItemList(QList<ChatHistoryItem>{}));
    QVERIFY(ChatItemList{} != listOf(1));
}

// Tool calls and their results are kept out of line and shared between
// copies: a change through one copy must never show in another, whichever
// part of the call changes, and a moved-from item still reads as what it was.
void TestChatItemList::toolCallsSharedUntilChanged()
{
    // A Bash call with one input and a BashResult, so a change can be made at three nested levels:
    // status, subagent list and structured result.
    ToolCallItem call;
    call.name = u"Bash"_s;
    call.input = StringMap{{u"command"_s, u"make"_s}};
    BashResult built;
    built.stdout = u"built"_s;
    call.structuredResult = ToolResultData(built);
    // Chunk - 1 plain items followed by the call fill exactly one chunk, putting the call in its
    // last slot.
    ChatItemList pristine = listOf(Chunk - 1);
    pristine.append(ChatHistoryItem{u"toolu_1"_s, call, t0});
    const qsizetype at = Chunk - 1;

    ChatItemList copy = pristine;
    // changed refers into copy's storage; each write goes through the item's toolCall pointer into
    // the out-of-line call data.
    ChatHistoryItem &changed = copy.mutableItem(at);
    changed.toolCall()->status = ToolStatus::success;
    changed.toolCall()->subagentTools.append(
        SubagentToolCall{u"s1"_s, u"Read"_s, {}, ToolStatus::running, t0});
    changed.toolCall()->structuredResult->get<BashResult>()->stdout = u"changed"_s;

    // pristine's item must still hold the untouched call in every nested part and equal the
    // original call.
    const ToolCallItem *kept = pristine.at(at).toolCall();
    QVERIFY(kept);
    QCOMPARE(kept->status, ToolStatus::running);
    QVERIFY(kept->subagentTools.isEmpty());
    QCOMPARE(kept->structuredResult->get<BashResult>()->stdout, u"built"_s);
    QCOMPARE(*kept, call);
    QCOMPARE(copy.at(at).toolCall()->structuredResult->get<BashResult>()->stdout, u"changed"_s);
    QVERIFY(copy != pristine);

    // A result copied out of a call and changed leaves the call alone.
    ToolResultData result = *kept->structuredResult;
    // Changing stderr on the copied-out result must leave the call's own result empty.
    result.get<BashResult>()->stderr = u"oops"_s;
    QVERIFY(kept->structuredResult->get<BashResult>()->stderr.isEmpty());

    // Moving an item out leaves a readable tool call behind.
    ChatHistoryItem source = pristine.at(at);
    // After the move, moved equals pristine's item and source still holds a readable call named
    // Bash.
    const ChatHistoryItem moved = std::move(source);
    QCOMPARE(moved, pristine.at(at));
    QVERIFY(source.toolCall());
    QCOMPARE(source.toolCall()->name, u"Bash"_s);
}

QTEST_GUILESS_MAIN(TestChatItemList)
#include "tst_chatitemlist.moc"
