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

// What Claude Code's record of its running process (~/.claude/sessions/
// <pid>.json under `home`, as 2.1 writes it) says this session waits for at
// its own dialog: "permission prompt", "input needed" (a question), "dialog
// open" (another of its dialogs, such as auto mode's when it cannot check a
// call), or empty for a missing or unreadable record, or one of another
// session.
QString dialogWaitingFor(const QString &home, qint64 pid, const QString &sessionId);
// Whether that record says "permission prompt".
bool waitsAtPermissionPrompt(const QString &home, qint64 pid, const QString &sessionId);
// Whether Claude Code's record of the process `pid` shows a dialog of its
// own open for the session (any `waitingFor`): false for a record that names
// none, or names another session; none without a readable record.
std::optional<bool> recordShowsDialog(const QString &home, qint64 pid, const QString &sessionId);

// What Claude Code's record of the process `pid` (~/.claude/sessions/
// <pid>.json under `home`) says of the logged session: the process runs that
// session (`Same`) or another one (`Other`: the pid reused by another
// session, or the session cleared), or there is no readable record (`None`).
enum class RecordVerdict { None, Same, Other };
RecordVerdict claudeRecordVerdict(const QString &home, qint64 pid, const QString &sessionId);

// The request Claude Code's permission dialog shows, as its transcript names
// it: the first tool call of the last turn still without a result (read from
// the file's last 256 KiB), marked inTerminalDialog and received `now`. Where
// that call is an Agent or Task call, its agent works and asks: the first
// call its own transcript (in the session's "subagents" folder, found by the
// agent's description file or its first prompt) leaves without a result,
// with the agent's id and kind. Without one, a request with no tool named.
model::PermissionContext dialogRequest(const QString &transcriptPath, const QDateTime &now);

// The plan of the ExitPlanMode call `toolUseId` (any, when empty), as the
// transcript's last 256 KiB hold it: the call's own "plan", else the plan
// file Claude Code named last (the call's "planFilePath" or its plan-mode
// notes), read only as a regular file directly in `home`/.claude/plans (not
// through a link, opened once from the opened folder and read from what was
// checked) and up to 1 MiB. None without any.
std::optional<QString> planText(const QString &transcriptPath, const QString &toolUseId, const QString &home);

// The logged sessions that come back after a restart: those whose process
// still exists, is in the snapshot and runs Claude Code, and whose record
// (claudeRecordVerdict) does not name another session, each in its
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
