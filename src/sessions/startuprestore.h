#pragma once

#include "model/sessionevent.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionpersistence.h"
#include "transcripts/lastturn.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::sessions {

class SessionDiscoveryService;

// Whether a process's command line still runs Claude Code, for sessions known
// by pid: its first word is "claude" or ends in "/claude", or it mentions
// "claude-code" in any letter case.
bool runsClaudeCode(const QString &command);

// Signal 0: whether `pid` names a process this user may signal. Ids outside
// the range of a process id never do.
bool processExists(qint64 pid);

// The phase a restored session comes back in, from the one its log recorded:
// a session that was working or waiting for the user is listed as it was
// (one waiting for an answer to a held request waits for the user: the
// request did not outlive the app); anything else comes back idle. A working
// one whose transcript records, after its last prompt, that the turn ended
// while the app was away (its Stop went to no one) waits for the user, or is
// idle when the user interrupted the turn. One that Claude Code's own record
// says waits at its permission dialog (`atPermissionPrompt`) waits for
// approval, whatever its log says.
model::SessionPhase::Kind restoredPhase(const QString &logged,
                                        transcripts::LastTurn lastTurn = transcripts::LastTurn::Unknown,
                                        bool atPermissionPrompt = false);

// The logged sessions that come back after a restart: those whose process
// still exists, is in the snapshot and runs Claude Code, and whose record
// (transcripts::claudeRecordVerdict) does not name another session, each in its
// restoredPhase() (a working one's transcript read for how its turn stands;
// Claude Code's record of its process read for its permission dialog, whose
// request then comes with it). A session without any known pid cannot be
// checked and is not brought back.
QList<model::events::SessionDiscovered> restorableSessions(const QList<ReplayedSession> &logged,
                                                           const platform::ProcessSnapshot &snapshot);

// The start-up restore. Unless HALCYRA_DISABLE_DISCOVERY is set: replays the
// log, keeps the sessions that still run, and hands each to `discovered`,
// then each other session the discovery service finds (one waiting at
// Claude Code's own dialog, by its record of the process, as a decision with
// the request it asks, as a logged one comes back). Each session is handed
// over once. Blocking: runs on the caller's thread, which must not be the
// main one. Returns how many sessions were handed over.
int restoreAndDiscoverSessions(SessionPersistence &log, platform::ProcessTable &processes,
                               const SessionDiscoveryService &discovery,
                               const std::function<void(model::events::SessionDiscovered)> &discovered);

} // namespace halcyra::sessions
