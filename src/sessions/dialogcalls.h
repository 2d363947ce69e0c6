#pragma once

#include "model/sessionstate.h"

#include <QString>

namespace halcyra::sessions {

// The calls of a session still open (no result read), its agents' among
// them, and how many of them a dialog of Claude Code's whose command box
// shows `command` could be asking about: a Bash call by its command, an
// agent's call as "Agent(description)" (blanks and line breaks alike).
struct CallsShown
{
    int open = 0;
    int shown = 0;

    bool operator==(const CallsShown &) const = default;
};

CallsShown callsShowing(const model::SessionState &session, const QString &command);

} // namespace halcyra::sessions
