#pragma once

#include "model/hookevent.h"
#include "model/terminalidentity.h"

#include <QDateTime>

#include <optional>

namespace halcyra::hooks {

// The terminal identity of the event's session: the tty gains "/dev/" when
// missing, and the tab id is the most exact identifier the event carries.
// Absent without a pid (or one beyond 32 bits) or without a non-empty tty.
std::optional<model::EnrichedFocus> enrichedFocus(const model::HookEvent &event, const QDateTime &now);

} // namespace halcyra::hooks
