#pragma once

#include "approvals/inputrequest.h"
#include "model/permissionreply.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace halcyra::approvals {

// What choosing one of a card's options does, in one place: the reply the
// hook server writes for the held request, the choice typed into the
// session's terminal, a pick in Claude Code's own dialog, or the terminal
// brought to the front.
struct OptionReply
{
    enum class Kind {
        Reply,          // `reply` goes to the held request
        TypeAnswer,     // `text` is typed into the session's terminal
        PickInDialog,   // `text` picked in Claude Code's dialog asking one of `questions`
        RefuseInDialog, // that dialog refused (`text`: the refusing row's label)
        GoToTerminal,   // the session's terminal comes to the front
        Unfit,          // the choices made do not fit the card's questions: nothing goes
    };
    Kind kind = Kind::GoToTerminal;
    std::optional<model::PermissionReply> reply;
    QString text;
    QStringList questions;
    // The dialog's option is named whole (a row read from the dialog), not
    // by how it starts (a plan's or a question's row).
    bool wholeLabel = false;
};

// The reply to `option` of `card`; `chosen` holds, question by question, the
// 0-based choices made on a card that asks Claude Code's questions.
OptionReply replyFor(const InputRequest &card, const InputOption &option, const QList<QList<int>> &chosen);

} // namespace halcyra::approvals
