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

// What a card's answer in Claude Code's dialog came to. Claude Code's record
// of the call says whether it counted: its decision agrees with the card's
// (a run, stopped while it ran or not, agrees with a Yes; a refusal with a
// No). The screen only tells where the keys went: where the record has
// nothing yet once the answer wait is over, keys the dialog was seen to take
// count.
struct PickVerdict
{
    bool counted = false;
    // The call's outcome is known: its phase settles (`refused`: as after
    // a refusal, the call refused or stopped while it ran, Claude Code
    // waiting for the user).
    bool settled = false;
    bool refused = false;
    // The record shows the dialog answered otherwise and the keys' digit
    // went to the prompt: it may be taken back out (DialogPicker::takeBack
    // decides).
    bool takeBack = false;
};
// `cardRefuses`: the card's answer refuses; `landing`: where its keys went
// (none: no key was pressed, the dialog answered before); `outcome`: the
// record as read last.
PickVerdict judgePick(bool cardRefuses, const terminal::PickLanding *landing, CallOutcome outcome);

// What the user is told of it, true to the record and to where what the
// keys typed stands; empty where the card's answer counted as it was given.
// E.g. "Claude Code's dialog was answered in its terminal: it ran the
// command. The card's answer did not count. The app's "4" is at the start of
// your prompt: delete it before you press Enter."
QString pickNotice(const PickVerdict &verdict, bool cardRefuses, CallOutcome outcome, const QString &toolName,
                   const terminal::PickLanding *landing);

} // namespace halcyra::sessions
