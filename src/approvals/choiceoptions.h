#pragma once

#include "approvals/inputrequest.h"

#include <QList>
#include <QStringView>

namespace halcyra::approvals {

struct ChoiceOptions
{
    QList<InputOption> options; // at most kMaxCardChoices
    qsizetype moreInTerminal = 0;
    qsizetype listStart = -1; // where the choices' list starts in the message, with options
    qsizetype listEnd = -1;   // where its last line ends (what follows is prose about it)
};

// The choices a message ends with: its final list block, numbered ("1.",
// "2)") or lettered ("a)", "B:"), read from the message's last lines only,
// when the message asks the user to pick one: the list on its own, a short
// question or request to pick after it ("Which would you prefer?"), or a
// line leading into it that asks ("Which approach should I take?", "Would
// you like me to:", "Options:"). A list that reports what was done ("Done,
// here is what I did:", "Summary of changes:") or a how-to list followed by
// more prose offers none. Fewer than two choices give none; past the first
// nine, the count of the rest.
ChoiceOptions parseChoiceOptions(QStringView text);

} // namespace halcyra::approvals
