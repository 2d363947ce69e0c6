#pragma once

#include "transcripts/claudereaders.h"

#include <QString>

namespace halcyra::sessions {

// The reader of a call's outcome lives with the other readers of Claude
// Code's files.
using transcripts::CallOutcome;
using transcripts::callOutcome;
using transcripts::callTranscript;

// What the user is told when Claude Code settled a call otherwise than the
// card answered (`refused`: the card's answer refused it), e.g. "Claude Code
// ran the command: a key in its terminal chose Yes"; empty when they agree
// or nothing is settled yet.
QString outcomeDisagreement(CallOutcome outcome, bool refused, const QString &toolName);

} // namespace halcyra::sessions
