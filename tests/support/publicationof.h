#pragma once

#include "sessions/sessionstore.h"

#include <QMap>
#include <QRandomGenerator>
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

// One step of a random run over the sessions "s0" to "s9": one to three of
// them go (one time in four) or come or change by `change(session, id)`.
// Returns the ids the step touched.
template <typename Change>
QSet<QString> randomSessionStep(QRandomGenerator &random, QMap<QString, model::SessionState> &byId,
                                Change change)
{
    QSet<QString> touched;
    for (int k = 0, n = 1 + int(random.bounded(3)); k < n; ++k) {
        const QString id = QStringLiteral("s%1").arg(random.bounded(10));
        touched.insert(id);
        if (random.bounded(4) == 0) {
            byId.remove(id);
            continue;
        }
        model::SessionState s = byId.value(id);
        s.sessionId = id;
        change(s, id);
        byId.insert(id, s);
    }
    return touched;
}

} // namespace halcyra::testing
