#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace halcyra::ui::models {

// What a row's update changed: nothing (nullopt), every role (an empty list),
// or the listed roles.
using ChangedRoles = std::optional<QList<int>>;

// Rows the caller already knows to be the same in both lists, at the end of
// both (the merge neither reads nor reports them).
struct MergeHints
{
    qsizetype sameTail = 0;
};

// A list model whose rows are keyed: a new list is merged in as moves,
// inserts, removals and in-place changes of the rows by key, never a reset,
// so a view keeps each row's delegate (its state, hover, animation) while the
// row's key stays.
//
// The merge drives the model's own storage through `Ops`:
//   key(row)            the key of the row now at `row` (of the storage as it
//                       changes during the merge)
//   targetKey(i)        the key of the new list's item i
//   update(row, i)      make row `row` hold item i; returns the ChangedRoles
//   insert(row, i, j)   insert items i..j (inclusive) at `row`
//   remove(first, last) remove rows first..last (inclusive)
//   move(from, to)      move the row at `from` up to `to` (to < from)
// Keys are compared with ==; a key that comes twice in the new list gets a
// row per occurrence.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template <typename Ops> void mergeRows(Ops &ops, qsizetype targetCount, MergeHints hints = {});

    // The plain case: `rows` become `target`, rows matched by `keyOf(row)`;
    // a kept row takes the new value and its change is reported as
    // `diff(old, new)` says (ChangedRoles).
    template <typename Row, typename KeyOf, typename Diff>
    void mergeList(QList<Row> &rows, const QList<Row> &target, KeyOf keyOf, Diff diff);
    template <typename Row, typename KeyOf>
    void mergeList(QList<Row> &rows, const QList<Row> &target, KeyOf keyOf)
    {
        mergeList(rows, target, keyOf, [](const Row &a, const Row &b) {
            return a == b ? ChangedRoles() : ChangedRoles(QList<int>());
        });
    }

private:
    template <typename Ops> void changeRow(Ops &ops, qsizetype row, qsizetype item)
    {
        if (const ChangedRoles roles = ops.update(row, item)) {
            const QModelIndex at = index(int(row));
            emit dataChanged(at, at, *roles);
        }
    }
};

template <typename Ops> void KeyedListModel::mergeRows(Ops &ops, qsizetype targetCount, MergeHints hints)
{
    const qsizetype tail = std::max<qsizetype>(0, hints.sameTail);
    // Rows [0, end) are merged; the known-same tail stays below them.
    qsizetype end = std::max<qsizetype>(0, rowCount() - tail);
    const qsizetype targetEnd = std::max<qsizetype>(0, targetCount - tail);

    // The common head and the common foot, by key, change in place.
    qsizetype head = 0;
    while (head < end && head < targetEnd && ops.key(head) == ops.targetKey(head)) {
        changeRow(ops, head, head);
        ++head;
    }
    qsizetype foot = 0;
    while (foot < end - head && foot < targetEnd - head &&
           ops.key(end - 1 - foot) == ops.targetKey(targetEnd - 1 - foot)) {
        changeRow(ops, end - 1 - foot, targetEnd - 1 - foot);
        ++foot;
    }
    end -= foot;
    const qsizetype wantedEnd = targetEnd - foot;
    if (head == end && head == wantedEnd)
        return;
    // Only new rows, or only rows that went: one insert or removal.
    if (head == end) {
        beginInsertRows({}, int(head), int(wantedEnd - 1));
        ops.insert(head, head, wantedEnd - 1);
        endInsertRows();
        return;
    }
    if (head == wantedEnd) {
        beginRemoveRows({}, int(head), int(end - 1));
        ops.remove(head, end - 1);
        endRemoveRows();
        return;
    }

    using Key = std::remove_cvref_t<decltype(ops.targetKey(0))>;
    // How often each key is wanted in the middle, and how many rows of it
    // are still to be placed.
    QHash<Key, qsizetype> wanted;
    for (qsizetype i = head; i < wantedEnd; ++i)
        ++wanted[ops.targetKey(i)];

    // Rows whose key is not wanted (or wanted fewer times), last first, in runs.
    QHash<Key, qsizetype> kept;
    QList<bool> stays(end - head);
    for (qsizetype row = head; row < end; ++row) {
        const Key &key = ops.key(row);
        const qsizetype count = ++kept[key];
        stays[row - head] = count <= wanted.value(key);
    }
    for (qsizetype row = end - 1; row >= head;) {
        if (stays[row - head]) {
            --row;
            continue;
        }
        qsizetype first = row;
        while (first - 1 >= head && !stays[first - 1 - head])
            --first;
        beginRemoveRows({}, int(first), int(row));
        ops.remove(first, row);
        endRemoveRows();
        end -= row - first + 1;
        row = first - 1;
    }
    QHash<Key, qsizetype> remaining; // rows not yet placed, by key
    for (qsizetype row = head; row < end; ++row)
        ++remaining[ops.key(row)];

    // Then each position in turn: in place, moved up from below, or new.
    for (qsizetype i = head; i < wantedEnd; ++i) {
        const Key &key = ops.targetKey(i);
        const auto left = remaining.find(key);
        if (left != remaining.end() && *left > 0) {
            --*left;
            if (ops.key(i) != key) {
                qsizetype from = i + 1;
                while (ops.key(from) != key)
                    ++from;
                beginMoveRows({}, int(from), int(from), {}, int(i));
                ops.move(from, i);
                endMoveRows();
            }
            changeRow(ops, i, i);
            continue;
        }
        // A run of new items goes in at once.
        qsizetype last = i;
        while (last + 1 < wantedEnd && remaining.value(ops.targetKey(last + 1)) == 0)
            ++last;
        beginInsertRows({}, int(i), int(last));
        ops.insert(i, i, last);
        endInsertRows();
        i = last;
    }
}

template <typename Row, typename KeyOf, typename Diff>
void KeyedListModel::mergeList(QList<Row> &rows, const QList<Row> &target, KeyOf keyOf, Diff diff)
{
    struct ListOps
    {
        QList<Row> &rows;
        const QList<Row> &target;
        KeyOf &keyOf;
        Diff &diff;
        decltype(auto) key(qsizetype row) const { return keyOf(rows.at(row)); }
        decltype(auto) targetKey(qsizetype i) const { return keyOf(target.at(i)); }
        ChangedRoles update(qsizetype row, qsizetype i)
        {
            ChangedRoles roles = diff(std::as_const(rows)[row], target.at(i));
            rows[row] = target.at(i); // also what no role shows
            return roles;
        }
        void insert(qsizetype row, qsizetype first, qsizetype last)
        {
            rows.insert(row, last - first + 1, Row());
            for (qsizetype i = first; i <= last; ++i)
                rows[row + i - first] = target.at(i);
        }
        void remove(qsizetype first, qsizetype last) { rows.remove(first, last - first + 1); }
        void move(qsizetype from, qsizetype to) { rows.move(from, to); }
    } ops{rows, target, keyOf, diff};
    mergeRows(ops, target.size());
}

} // namespace halcyra::ui::models
