#pragma once

#include "model/sessionstate.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>

namespace halcyra::sessions {

// One publication: every session, sorted by project name (then by id). A
// value: the receivers own their copy, and chat lists are shared until changed.
using SessionList = QList<model::SessionState>;

// Which sessions a publication changed against an earlier one the receiver
// holds, by id. `everything` says nothing is known (the first list a receiver
// gets): the receiver takes the whole list.
struct SessionChanges
{
    bool everything = false;
    QSet<QString> changed; // in both lists (its state may differ)
    QSet<QString> added;   // in the newer list only
    QSet<QString> removed; // in the older list only
    // A changed session moved among the others (it came back under another
    // project name). Otherwise sessions in both lists keep their order.
    bool reordered = false;

    bool isEmpty() const
    {
        return !everything && !reordered && changed.isEmpty() && added.isEmpty() && removed.isEmpty();
    }
    // Whether every session keeps its place in the list.
    bool keepsPlaces() const { return !everything && !reordered && added.isEmpty() && removed.isEmpty(); }
    // Every id named, whatever happened to it.
    QSet<QString> ids() const { return changed + added + removed; }
    // Becomes the changes from the older list to the list after `later`.
    void append(const SessionChanges &later);
    bool operator==(const SessionChanges &) const = default;
};

// The place of each session id in a published list.
using SessionPlaces = QHash<QString, qsizetype>;

// A published list with what changed since the one before, and where each
// session is (shared between publications that keep every place).
struct SessionPublication
{
    SessionList sessions;
    SessionChanges changes;
    std::shared_ptr<const SessionPlaces> places = std::make_shared<const SessionPlaces>();

    // The session with this id, or null.
    const model::SessionState *find(const QString &sessionId) const
    {
        const auto it = places->constFind(sessionId);
        return it == places->cend() ? nullptr : &sessions.at(*it);
    }
    // The places of the changed sessions, in list order; only meaningful
    // when the changes keep every place.
    QList<qsizetype> changedPlaces() const;
};

// Brings `rows`, one per session of the list whose places were `before`, up
// to `publication` without looking at the sessions it does not name: each
// named session is taken out at its old place (last place first, so the
// places left do not move), then put back at its new one (first place first,
// so each lands among the sessions before it). `rowOf` makes a session's row.
template <typename Row, typename RowOf>
void followNamedPlaces(QList<Row> &rows, const SessionPlaces &before, const SessionPublication &publication,
                       RowOf rowOf)
{
    const SessionPlaces &after = *publication.places;
    QList<qsizetype> out, in;
    for (const QString &id : publication.changes.ids()) {
        if (const auto at = before.constFind(id); at != before.cend())
            out.append(*at);
        if (const auto at = after.constFind(id); at != after.cend())
            in.append(*at);
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    std::sort(in.begin(), in.end());
    for (const qsizetype at : std::as_const(out))
        rows.removeAt(at);
    for (const qsizetype at : std::as_const(in))
        rows.insert(at, rowOf(publication.sessions.at(at)));
}

} // namespace halcyra::sessions
