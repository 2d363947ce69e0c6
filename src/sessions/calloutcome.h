#pragma once

#include <QString>

namespace halcyra::sessions {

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

// What the user is told when Claude Code settled a call otherwise than the
// card answered (`refused`: the card's answer refused it), e.g. "Claude Code
// ran the command: a key in its terminal chose Yes"; empty when they agree
// or nothing is settled yet.
QString outcomeDisagreement(CallOutcome outcome, bool refused, const QString &toolName);

} // namespace halcyra::sessions
