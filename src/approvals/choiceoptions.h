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
};

// The choices a message ends with: its final list block (after its last
// paragraph or question), numbered ("1.", "2)") or lettered ("a)", "B:"),
// read from the message's last lines only. Fewer than two choices give none;
// past the first nine, the count of the rest.
ChoiceOptions parseChoiceOptions(QStringView text);

} // namespace halcyra::approvals
