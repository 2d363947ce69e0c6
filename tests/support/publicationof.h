#pragma once

#include "sessions/sessionstore.h"

#include <QMap>
#include <QSet>

#include <memory>

namespace halcyra::testing {

// A publication of `now` after `before` (both ordered by id), naming
// `touched` as the store does: changed when it stayed, added or removed when
// it came or went.
inline sessions::SessionPublication publicationOf(const QMap<QString, model::SessionState> &before,
                                                  const QMap<QString, model::SessionState> &now,
                                                  const QSet<QString> &touched)
{
    sessions::SessionPublication p;
    p.sessions = QList<model::SessionState>(now.cbegin(), now.cend());
    auto places = std::make_shared<sessions::SessionPlaces>();
    for (qsizetype i = 0; i < p.sessions.size(); ++i)
        places->insert(p.sessions.at(i).sessionId, i);
    p.places = places;
    for (const QString &id : touched) {
        if (before.contains(id) && now.contains(id))
            p.changes.changed.insert(id);
        else if (now.contains(id))
            p.changes.added.insert(id);
        else if (before.contains(id))
            p.changes.removed.insert(id);
    }
    return p;
}

} // namespace halcyra::testing
