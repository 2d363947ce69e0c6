#pragma once

#include "model/sessionstate.h"
#include "terminal/tmux/claudedialog.h"

#include <QString>
#include <QStringList>

namespace halcyra::sessions {

// The calls of a session still open (no result read), its agents' among
// them, and how many of them Claude Code's dialog `dialog` could be asking
// about (TerminalDialog::showsCommand): a Bash call by its command, an
// agent's call as "Agent(description)".
struct CallsShown
{
    int open = 0;
    int shown = 0;

    bool operator==(const CallsShown &) const = default;
};

CallsShown callsShowing(const model::SessionState &session, const terminal::TerminalDialog &dialog);

// The one open call of the session, other than `except`, that `dialog`
// shows by its command; empty where it shows none of them, or several.
QString callShownBy(const model::SessionState &session, const terminal::TerminalDialog &dialog,
                    const QString &except);

} // namespace halcyra::sessions
