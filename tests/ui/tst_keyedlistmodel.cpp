/*
 * Tests the merge in KeyedListModel. ItemModel holds key/value items and merges a target list into
 * them, either with mergeList or with mergeRows through a hand-written ops struct that records
 * reads of a shared tail. Replica rebuilds the rows from the model's signals alone and stamps
 * every inserted row with a serial. checkTransition then uses those serials to prove that a kept
 * key was moved or changed rather than removed and inserted again, that no reset was sent, and
 * that only rows whose value differs were reported. QAbstractItemModelTester watches the signals
 * while fixed rows, random lists and tail hints drive the merges.
 */
#include "ui/models/keyedlistmodel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace halcyra::ui::models;

namespace {

// The defaulted equality compares key and value, so QCOMPARE of lists and Ops::update both see a
// value change as a difference.
struct Item
{
    QString key;
    QString value;
    friend bool operator==(const Item &, const Item &) = default;
};

// "a b=2 c": keys a, b, c; b's value 2, the others' 1.
QList<Item> items(const QString &text)
{
    // Empty words are skipped, so "" gives an empty list; a word is split at its first '=', so
    // "b=2" is key "b" with value "2".
    QList<Item> list;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = word.indexOf(u'=');
        list.append(eq < 0 ? Item{word, QStringLiteral("1")} : Item{word.left(eq), word.mid(eq + 1)});
    }
    return list;
}

class ItemModel : public KeyedListModel
{
public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole };

    // Any valid parent has no rows, which keeps the model flat for the tester.
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // An invalid index or one with a parent yields an empty QVariant instead of reading m_rows
        // out of range.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Item &item = m_rows.at(index.row());
        return role == KeyRole ? item.key : role == ValueRole ? item.value : QVariant();
    }

    void set(const QList<Item> &target)
    {
        // The comparator returns an empty ChangedRoles when the values match, which is why an
        // identical list sends no dataChanged at all.
        mergeList(
            m_rows, target, [](const Item &i) { return i.key; },
            [](const Item &a, const Item &b) {
                return a.value == b.value ? ChangedRoles() : ChangedRoles(QList<int>{ValueRole});
            });
    }

    // A merge told that the last `tail` rows are the same in both lists:
    // it must not look at them. Returns false when it did.
    bool setWithSameTail(const QList<Item> &target, qsizetype tail)
    {
        // The operations mergeRows calls. key, targetKey and update raise lookedAtTail when they
        // touch one of the last `tail` entries of either list; insert, remove and move never read
        // keys.
        struct Ops
        {
            QList<Item> &rows;
            const QList<Item> &target;
            qsizetype tail;
            bool lookedAtTail = false;
            QString key(qsizetype row)
            {
                // The limit uses the current size of rows, which shrinks or grows as the merge
                // removes and inserts. Example: 5 rows with tail 2 flags rows 3 and 4.
                lookedAtTail |= row >= rows.size() - tail;
                return rows.at(row).key;
            }
            QString targetKey(qsizetype i)
            {
                lookedAtTail |= i >= target.size() - tail;
                return target.at(i).key;
            }
            ChangedRoles update(qsizetype row, qsizetype i)
            {
                lookedAtTail |= row >= rows.size() - tail;
                // An identical item reports no change; a differing one is copied over and reported
                // under ValueRole only.
                if (rows.at(row) == target.at(i))
                    return std::nullopt;
                rows[row] = target.at(i);
                return QList<int>{ValueRole};
            }
            void insert(qsizetype row, qsizetype first, qsizetype last)
            {
                // Copies target[first..last] in order, starting at `row`.
                for (qsizetype i = first; i <= last; ++i)
                    rows.insert(row + i - first, target.at(i));
            }
            // first and last are inclusive, so removing rows 1..3 removes three rows.
            void remove(qsizetype first, qsizetype last) { rows.remove(first, last - first + 1); }
            void move(qsizetype from, qsizetype to) { rows.move(from, to); }
        } ops{m_rows, target, tail};
        // MergeHints carries the tail length, telling the merge that those trailing rows need no
        // reading.
        mergeRows(ops, target.size(), MergeHints{tail});
        return !ops.lookedAtTail;
    }

    const QList<Item> &rows() const { return m_rows; }

private:
    QList<Item> m_rows;
};

// What a view sees: a copy of the rows kept only from the model's signals.
// Each row carries the serial of the insertion that made it, so a row that
// was removed and inserted again (instead of moved or changed) is told apart.
class Replica : public QObject
{
public:
    struct Row
    {
        QString key;
        QString value;
        int serial;
    };

    // The rows already present are read before connecting, so they get serials 1..n.
    explicit Replica(ItemModel &model) : m_model(model)
    {
        for (int r = 0; r < model.rowCount(); ++r)
            m_rows.append(read(r));
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) {
                    // Each inserted row is read from the model after the insert and takes a fresh
                    // serial. A key that was removed and inserted again therefore shows a new
                    // serial.
                    for (int r = first; r <= last; ++r)
                        m_rows.insert(r, read(r));
                });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { m_rows.remove(first, last - first + 1); });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                    QList<Row> moved = m_rows.mid(first, last - first + 1);
                    m_rows.remove(first, last - first + 1);
                    // A Qt move destination counts positions before the move, so moving down must
                    // subtract the moved rows. Example: a b c d with a (0..0) moved to 3 gives b c
                    // d and at = 2, which yields b c a d.
                    const int at = to > first ? to - int(moved.size()) : to;
                    for (qsizetype i = 0; i < moved.size(); ++i)
                        m_rows.insert(at + i, moved.at(i));
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) {
                    for (int r = from.row(); r <= to.row(); ++r) {
                        // Only the value is read again; the key is recorded so checkTransition can
                        // compare changed keys with changed values.
                        m_rows[r].value = m_model.data(m_model.index(r), ItemModel::ValueRole).toString();
                        m_changedKeys.insert(m_rows[r].key);
                    }
                });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { ++m_resets; });
        // A layout change also counts as a reset, so checkTransition's zero rules out both.
        connect(&model, &QAbstractItemModel::layoutChanged, this, [this] { ++m_resets; });
    }

    QList<Item> items() const
    {
        QList<Item> list;
        for (const Row &r : m_rows)
            list.append({r.key, r.value});
        return list;
    }
    int serialOf(const QString &key) const
    {
        // Finds the first row with the key; a key that is absent gives -1.
        const auto it =
            std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const Row &r) { return r.key == key; });
        return it == m_rows.cend() ? -1 : it->serial;
    }
    const QSet<QString> &changedKeys() const { return m_changedKeys; }
    int resets() const { return m_resets; }
    void clearChanges() { m_changedKeys.clear(); }

private:
    Row read(int r)
    {
        // Every read increments m_serial, so no two rows read by one Replica share a serial.
        return {m_model.data(m_model.index(r), ItemModel::KeyRole).toString(),
                m_model.data(m_model.index(r), ItemModel::ValueRole).toString(), ++m_serial};
    }

    ItemModel &m_model;
    QList<Row> m_rows;
    QSet<QString> m_changedKeys;
    int m_serial = 0;
    int m_resets = 0;
};

// Keys that occur exactly once. A duplicated key has no single row whose identity could be
// followed, so it is left out of the identity checks.
QSet<QString> uniqueKeys(const QList<Item> &list)
{
    QHash<QString, int> counts;
    for (const Item &i : list)
        ++counts[i.key];
    QSet<QString> once;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() == 1)
            once.insert(it.key());
    return once;
}

// Merges `to` over `from` and checks what a view saw: exactly the new list, no
// reset, every row whose key stayed (once in each list) kept its delegate, and
// only rows whose value changed were reported changed.
void checkTransition(const QList<Item> &from, const QList<Item> &to)
{
    ItemModel model;
    // The first list is set before the tester and the Replica exist, so only the merge under test
    // is observed.
    model.set(from);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Replica view(model);
    // Records each old key's serial before the merge; for a duplicated key, serialOf gives its
    // first row.
    QHash<QString, int> serials;
    for (const Item &i : from)
        serials.insert(i.key, view.serialOf(i.key));

    model.set(to);

    // Both the model's own rows and the view rebuilt from signals must equal the target exactly,
    // duplicates included.
    QCOMPARE(model.rows(), to);
    QCOMPARE(view.items(), to);
    QCOMPARE(view.resets(), 0);
    const QSet<QString> kept = uniqueKeys(from) & uniqueKeys(to);
    for (const QString &key : kept) {
        QVERIFY2(view.serialOf(key) == serials.value(key), qPrintable(key + u" lost its row"));
        const Item &before =
            *std::find_if(from.cbegin(), from.cend(), [&](const Item &i) { return i.key == key; });
        const Item &after =
            *std::find_if(to.cbegin(), to.cend(), [&](const Item &i) { return i.key == key; });
        // A key counts as reported changed exactly when its value differs between the two lists.
        QCOMPARE(view.changedKeys().contains(key), before.value != after.value);
    }
}

} // namespace

class tst_KeyedListModel : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("empty to rows") << ""
                                       << "a b c";
        QTest::newRow("rows to empty") << "a b c"
                                       << "";
        QTest::newRow("unchanged") << "a b c"
                                   << "a b c";
        QTest::newRow("append") << "a b"
                                << "a b c d";
        QTest::newRow("prepend") << "c d"
                                 << "a b c d";
        QTest::newRow("insert between") << "a d"
                                        << "a b c d";
        QTest::newRow("insert apart") << "b d"
                                      << "a b c d e";
        QTest::newRow("remove head") << "a b c d"
                                     << "c d";
        QTest::newRow("remove middle run") << "a b c d e"
                                           << "a e";
        QTest::newRow("remove apart") << "a b c d e"
                                      << "b d";
        QTest::newRow("last to first") << "a b c d"
                                       << "d a b c";
        QTest::newRow("first to last") << "a b c d"
                                       << "b c d a";
        QTest::newRow("swap neighbours") << "a b c d"
                                         << "a c b d";
        QTest::newRow("reverse") << "a b c d e"
                                 << "e d c b a";
        QTest::newRow("change in place") << "a b c"
                                         << "a b=2 c";
        QTest::newRow("change and move") << "a b c"
                                         << "c=2 a b";
        QTest::newRow("replace all") << "a b"
                                     << "c d";
        QTest::newRow("mixed") << "a b c d e"
                               << "f d=2 b g a";
        // The second "a" carries value 2, so equal keys with different values must both appear.
        QTest::newRow("key twice in new list") << "a b"
                                               << "a b a=2";
        QTest::newRow("key twice in old list") << "a a=2 b"
                                               << "b a";
        QTest::newRow("key twice in both") << "a b a"
                                           << "a a b";
    }
    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Both strings are parsed with items().
        checkTransition(items(from), items(to));
    }

    // An unchanged list, or one whose only change is a value, touches nothing else.
    void unchangedListSendsNothing()
    {
        ItemModel model;
        model.set(items(QStringLiteral("a b c")));
        // Counts every kind of structural change, resets included, so one counter proves none
        // happened.
        int structural = 0;
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this, [&] { ++structural; });
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&] { ++structural; });
        connect(&model, &QAbstractItemModel::rowsAboutToBeMoved, this, [&] { ++structural; });
        connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [&] { ++structural; });
        QList<QModelIndex> changed;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    // Each value change must come as a single-row dataChanged naming only
                    // ValueRole.
                    QCOMPARE(from, to);
                    QCOMPARE(roles, QList<int>{ItemModel::ValueRole});
                    changed.append(from);
                });
        model.set(items(QStringLiteral("a b c")));
        QCOMPARE(structural, 0);
        QVERIFY(changed.isEmpty());
        model.set(items(QStringLiteral("a b=5 c")));
        QCOMPARE(structural, 0);
        // Only b's value changed, so exactly row 1 is reported.
        QCOMPARE(changed, QList<QModelIndex>{model.index(1)});
    }

    // Random lists: a random part of the old keys in random order, new keys
    // among them, some values changed; the view must end up with the target.
    void randomPermutations()
    {
        // A fixed seed makes a failing round repeat. The round is printed before returning.
        QRandomGenerator random(20261213);
        for (int round = 0; round < 400; ++round) {
            QList<Item> from;
            // From 0 to 13 old rows, keyed "0".."13", with values 0..2.
            const int oldCount = int(random.bounded(14));
            for (int i = 0; i < oldCount; ++i)
                from.append({QString::number(i), QString::number(random.bounded(3))});
            QList<Item> to;
            // Each old item stays with odds 3 in 4; a quarter of those draw a new value, which may
            // equal the old one.
            for (const Item &i : std::as_const(from))
                if (random.bounded(4) != 0)
                    to.append({i.key, random.bounded(4) == 0 ? QString::number(random.bounded(3)) : i.value});
            const int added = int(random.bounded(5));
            // New keys start at "100", so they never clash with the old keys.
            for (int i = 0; i < added; ++i)
                to.append({QString::number(100 + i), QStringLiteral("1")});
            std::shuffle(to.begin(), to.end(), random);
            // One round in ten appends a copy of a random item, so its key appears twice.
            if (random.bounded(10) == 0 && !to.isEmpty())
                to.append(to.at(int(random.bounded(int(to.size()))))); // a key twice
            checkTransition(from, to);
            // Stops at the first failing round, so one fault does not repeat 400 times.
            if (QTest::currentTestFailed()) {
                qWarning() << "round" << round;
                return;
            }
        }
    }

    // Rows the caller knows to be the same at the end of both lists (a long
    // chat's shared oldest items) are neither read nor reported.
    void sameTailIsNotRead_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("tail");
        // Here the tail is x y; the merge must settle a, b and c without reading x or y.
        QTest::newRow("new head") << "b c x y"
                                  << "a b c x y" << 2;
        QTest::newRow("head removed") << "a b c x y"
                                      << "c x y" << 2;
        QTest::newRow("middle reordered") << "a b c x y"
                                          << "c a=2 b x y" << 2;
        QTest::newRow("all known") << "x y"
                                   << "x y" << 2;
        // Only x is shared, and a and b before it must be removed without reading x.
        QTest::newRow("only the tail stays") << "a b x"
                                             << "x" << 1;
    }
    void sameTailIsNotRead()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, tail);
        ItemModel model;
        model.set(items(from));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Replica view(model);
        // A false result means the merge read inside the tail it was told to skip.
        QVERIFY(model.setWithSameTail(items(to), tail));
        QCOMPARE(model.rows(), items(to));
        QCOMPARE(view.items(), items(to));
        QCOMPARE(view.resets(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_KeyedListModel)
#include "tst_keyedlistmodel.moc"
