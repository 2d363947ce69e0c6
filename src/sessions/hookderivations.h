#pragma once

#include "model/hookevent.h"
#include "model/sessionphase.h"
#include "model/terminalidentity.h"

#include <QDateTime>

#include <optional>

namespace halcyra::sessions {

// The terminal tab identity a hook event carries: none without a pid or a
// non-empty tty.
std::optional<model::EnrichedFocus> enrichedFocusOf(const model::HookEvent &event, const QDateTime &now);

// The phase that decides whether the session's transcript is watched for
// interrupts (not the phase the store records).
model::SessionPhase watchPhaseOf(const model::HookEvent &event, const QDateTime &now);

} // namespace halcyra::sessions
