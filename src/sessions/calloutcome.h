#pragma once

#include "terminal/tmux/dialogpick.h"
#include "transcripts/claudereaders.h"

#include <QString>

namespace halcyra::sessions {

// The reader of a call's outcome lives with the other readers of Claude
// Code's files.
using transcripts::CallOutcome;
using transcripts::callOutcome;
using transcripts::callTranscript;

// What the user is told when a card's answer to Claude Code's dialog did not
// count: a key in its terminal answered the dialog first (`landing` none: the
// dialog went before the pick pressed anything; else the pick's keys went
// on to its prompt), or where the keys went cannot be told. Says what Claude
// Code did, as its record has it (`outcome`, of a call of `toolName`), and
// where what the keys typed is: taken back out of the prompt, in it, or
// perhaps in it. E.g. "A key in Claude Code's terminal answered its dialog
// first: Claude Code did not run the command. The "1" the app typed went to
// its prompt and was taken back out."
QString pickNotCounted(CallOutcome outcome, const QString &toolName, const terminal::PickLanding *landing);

} // namespace halcyra::sessions
