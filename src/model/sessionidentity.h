#pragma once

#include "model/sessionphase.h"
#include "model/sessionstate.h"
#include "model/sessionstatus.h"

#include <QString>

namespace halcyra::model {

// The first-launch walkthrough's made-up sessions: no Claude Code, no hook and
// no terminal behind them, told apart by the prefix "demo-" of their ids.
bool isDemonstrationSession(const QString &sessionId);

// A session's title: the first present of its conversation summary, its
// terminal tab title, its first user message and its project name. Only an
// absent value falls through; a present empty text gives an empty title.
QString sessionTitle(const SessionState &session);
// Makes the plain text of the session's title ahead, where it comes from
// Markdown, so that sessionTitle() only reads it. The session store calls it
// for every session it publishes changed; it costs nothing when the title's
// Markdown is the one already made plain.
void keepPlainTitle(SessionState &session);

// The last thing said in the session, as text, for a session that waits for
// the user: what Claude Code or the user wrote made plain (it may be
// Markdown), a tool call's summary (a command, a pattern) as it is; null when
// nothing was said.
std::optional<QString> lastMessageText(const SessionState &session);
// Makes that plain text ahead while the session waits for the user, so that
// lastMessageText() only reads it; lets go of it otherwise. The session store
// calls it with keepPlainTitle(); it costs nothing when the message is the
// one already made plain.
void keepPlainLastMessage(SessionState &session);

// The compact identity line of one session: its phase dot and its title.
struct SessionIdentity
{
    // The dot's glow: a shadow in the dot's own colour at this fraction of its
    // opacity, centred, with this blur radius in pixels.
    static constexpr double kGlowOpacity = 0.3;
    static constexpr double kGlowRadius = 4;

    QString title;
    SessionStatus status = SessionStatus::idle; // the dot's colour (the palette's statusColor)
    bool dotGlows = false;                      // every dot but the idle one glows

    static SessionIdentity of(const SessionState &session);
    bool operator==(const SessionIdentity &) const = default;
};

} // namespace halcyra::model
