#pragma once

#include "model/sessionstate.h"

#include <QList>

namespace halcyra::ui::notch {

using SessionList = QList<model::SessionState>;

// 0 for sessions with a held request, 1 for those waiting at their prompt, 2
// for working ones, 3 for idle ones.
int urgencyRank(const model::SessionState &session);
// When the user last wrote to the session, else its last activity.
QDateTime recency(const model::SessionState &session);
// Whether `a` is listed before `b` within one rank: held requests in the
// order of held requests (model::HeldOrder, as the card queue answers them:
// the oldest first, two held at once in the list's order), the others the
// most recent first. Equal ones keep their order.
bool listedBeforeInRank(const model::SessionState &a, const model::SessionState &b);
// Live sessions (ended ones dropped), most urgent first, in each rank as
// listedBeforeInRank says; ties keep the given order.
SessionList sortByUrgency(const SessionList &sessions);

// The list's two groups of an urgency-ordered list.
SessionList activeSessions(const SessionList &sorted);
SessionList completedSessions(const SessionList &sorted);

} // namespace halcyra::ui::notch
