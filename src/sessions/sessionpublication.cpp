#include "sessions/sessionpublication.h"

#include <algorithm>

namespace halcyra::sessions {

void SessionChanges::append(const SessionChanges &later)
{
    if (everything)
        return;
    if (later.everything) {
        *this = later;
        return;
    }
    reordered = reordered || later.reordered;
    for (const QString &id : later.added) {
        if (removed.remove(id)) {
            // Gone and back: the receiver holds an older state, and the
            // session may sort elsewhere now (another project name).
            changed.insert(id);
            reordered = true;
        } else
            added.insert(id);
    }
    for (const QString &id : later.removed) {
        if (!added.remove(id)) { // came and went: the receiver never had it
            changed.remove(id);
            removed.insert(id);
        }
    }
    for (const QString &id : later.changed) {
        if (!added.contains(id))
            changed.insert(id);
    }
}

QList<qsizetype> SessionPublication::changedPlaces() const
{
    QList<qsizetype> at;
    at.reserve(changes.changed.size());
    for (const QString &id : changes.changed) {
        if (const auto it = places->constFind(id); it != places->cend())
            at.append(*it);
    }
    std::sort(at.begin(), at.end());
    return at;
}

} // namespace halcyra::sessions
