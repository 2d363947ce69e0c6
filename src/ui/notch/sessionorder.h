#pragma once

#include "model/sessionstate.h"

#include <QList>

namespace halcyra::ui::notch {

using SessionList = QList<model::SessionState>;

// 0 for sessions that wait for the user, 1 for working ones, 2 for idle ones.
int urgencyRank(const model::SessionState &session);
// When the user last wrote to the session, else its last activity.
QDateTime recency(const model::SessionState &session);
// Live sessions (ended ones dropped), most urgent first, the most recent first
// within a rank; ties keep the given order.
SessionList sortByUrgency(const SessionList &sessions);

// The list's two groups of an urgency-ordered list.
SessionList activeSessions(const SessionList &sorted);
SessionList completedSessions(const SessionList &sorted);

} // namespace halcyra::ui::notch
