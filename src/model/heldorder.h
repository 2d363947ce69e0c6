#pragma once

#include <QDateTime>
#include <QStringView>

namespace halcyra::model {

// The one order of the requests held for the user, "the next decision"
// first, which the card queue, the approval queue, the session list and the
// chat's bar all follow: the request held longest; of requests held at the
// same moment, the one whose session comes first in the published list; of
// a session's own requests held together, by tool-use id.
struct HeldOrder
{
    qint64 receivedMs = 0; // when it was held, in ms since the epoch
    qsizetype place = 0;   // its session's place in the published list
    QStringView toolUseId;

    static HeldOrder of(const QDateTime &receivedAt, qsizetype place, QStringView toolUseId)
    {
        return {receivedAt.isValid() ? receivedAt.toMSecsSinceEpoch() : 0, place, toolUseId};
    }
    friend bool operator<(const HeldOrder &a, const HeldOrder &b)
    {
        if (a.receivedMs != b.receivedMs)
            return a.receivedMs < b.receivedMs;
        if (a.place != b.place)
            return a.place < b.place;
        return a.toolUseId < b.toolUseId;
    }
};

} // namespace halcyra::model
