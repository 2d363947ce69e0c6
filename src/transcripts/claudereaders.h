#pragma once

#include "model/sessionphase.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace halcyra::transcripts {

// What Claude Code's own files say, beyond the conversation: its records of
// its processes, the request its dialog shows, a plan's text. Every file is
// opened by the rule of claudefiles.h; the callers (discovery, start-up
// restore, the store and the session monitor) run them off the main thread.

// Claude Code's record of its running process, ~/.claude/sessions/<pid>.json
// under `home` (as 2.1 writes it): the process, its session, its folder and
// what its own dialog waits for.
struct ClaudeProcessRecord
{
    qint64 pid = 0;
    QString sessionId;
    QString cwd;
    QString waitingFor; // empty when no dialog of its own is open
    // When the process started, in clock ticks since boot (its "procStart"),
    // when the record names it: a pid used again is told apart by it.
    std::optional<qint64> procStart = std::nullopt;
};
inline constexpr qint64 MaxProcessRecordBytes = 64 * 1024;
// The record of the process `pid`, read by the rule of claudefiles.h: a
// regular file of at most MaxProcessRecordBytes, read whole, holding a JSON
// object whose "pid" is `pid` and whose "sessionId" is a safe id; none
// otherwise.
std::optional<ClaudeProcessRecord> readProcessRecord(const QString &home, qint64 pid);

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
// with the agent's id and kind. With no call of the turn open, the oldest
// call left open among the background agents still running (launched, as
// the call's result says, and not yet notified as ended), named by its agent.
// Without one, a request with no tool named. The calls `passOver` (answered
// already) count as settled; `passedOver` (when given) tells whether one of
// them was left open.
model::PermissionContext dialogRequest(const QString &transcriptPath, const QDateTime &now,
                                       const QSet<QString> &passOver = {}, bool *passedOver = nullptr);

// The plan of the ExitPlanMode call `toolUseId` (any, when empty), as the
// transcript's last 256 KiB hold it: the call's own "plan", else the plan
// file Claude Code named last (the call's "planFilePath" or its plan-mode
// notes), read only as a regular file directly in `home`/.claude/plans (not
// through a link, opened once from the opened folder and read from what was
// checked) and up to 1 MiB. None without any.
std::optional<QString> planText(const QString &transcriptPath, const QString &toolUseId, const QString &home);

// The working directory a transcript names: the "cwd" of the first record
// that carries one among the first CwdHeadLines lines of its first
// CwdHeadBytes (Claude Code writes it into most records, not into its first
// bookkeeping ones).
inline constexpr qint64 CwdHeadBytes = 16384;
inline constexpr int CwdHeadLines = 20;
std::optional<QString> transcriptCwd(const QString &transcriptPath);

// How Claude Code settled a tool call, as its transcript records it.
enum class CallOutcome {
    Open,        // no result recorded yet
    Ran,         // it ran (or a question was answered, a plan approved), whatever came of it
    Refused,     // "No" in its dialog, or its plan rejected
    Interrupted, // stopped by the user while it ran, or before
};

// The outcome of the call `toolUseId` in the transcript at `transcriptPath`
// (read from its last 256 KiB); Open when no result is there.
CallOutcome callOutcome(const QString &transcriptPath, const QString &toolUseId);

// The transcript a call of `agentId` (empty: the session's own) is recorded
// in, next to the session's transcript `sessionTranscript`.
QString callTranscript(const QString &sessionTranscript, const QString &agentId);

} // namespace halcyra::transcripts
