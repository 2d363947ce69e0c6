/*
 * Maps each session phase onto one of the four statuses views colour by.
 */
#include "model/sessionstatus.h"

namespace halcyra::model {

SessionStatus sessionStatus(SessionPhase::Kind phase)
{
    using Kind = SessionPhase::Kind;
    switch (phase) {
    case Kind::waitingForApproval:
    case Kind::waitingForInput:
        return SessionStatus::attention;
    case Kind::processing:
    case Kind::compacting:
        return SessionStatus::working;
    case Kind::idle:
        return SessionStatus::idle;
    case Kind::ended:
        return SessionStatus::ended;
    }
    // Reached only for a value outside the listed kinds, which counts as idle.
    return SessionStatus::idle;
}

} // namespace halcyra::model
