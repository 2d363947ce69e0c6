#pragma once

#include <QHashFunctions>
#include <QString>

namespace halcyra::model {

// What names a card everywhere (the queue, the card gate, the views, the
// sound, the card sizer): its session's id and its own id (a held request's
// tool-use id, or the id of the prompt card of the session's turn). An id
// is unique only within its session, so neither goes without the other.
struct CardKey
{
    QString sessionId;
    QString id;

    friend bool operator==(const CardKey &, const CardKey &) = default;
    friend size_t qHash(const CardKey &key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.sessionId, key.id);
    }
};

} // namespace halcyra::model
