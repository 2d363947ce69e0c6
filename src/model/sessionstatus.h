#pragma once

#include "model/sessionphase.h"

namespace halcyra::model {

// A session's phase as the panel shows it at a glance: it needs the user, it
// works, it rests after its turn, or it has ended. Views colour a session by
// this (the palette's statusColor), never by the phase itself.
enum class SessionStatus { attention, working, idle, ended };

// Waiting for approval or for input need the user; processing and compacting work.
SessionStatus sessionStatus(SessionPhase::Kind phase);

} // namespace halcyra::model
