#include "approvals/optionreply.h"

namespace halcyra::approvals {

using model::PermissionReply;

OptionReply replyFor(const InputRequest &card, const InputOption &option, const QList<QList<int>> &chosen)
{
    OptionReply out;
    const auto replying = [&](std::optional<PermissionReply> reply) {
        out.kind = reply ? OptionReply::Kind::Reply : OptionReply::Kind::Unfit;
        out.reply = std::move(reply);
        return out;
    };
    switch (option.action) {
    case InputOption::Action::Allow:
        return replying(PermissionReply::allow(card.sessionId, card.id));
    case InputOption::Action::Deny:
        return replying(PermissionReply::deny(card.sessionId, card.id, option.reason));
    case InputOption::Action::AllowAlways:
        return replying(
            option.permissionUpdates.isEmpty()
                ? PermissionReply::allow(card.sessionId, card.id)
                : PermissionReply::allowAlways(card.sessionId, card.id, option.permissionUpdates));
    case InputOption::Action::AllowAndSelect: {
        // The questions' answers go back with the allow, as the tool's input:
        // those chosen on the card, question by question (a card asking one
        // question answered by its number has chosen nothing yet).
        QList<QList<int>> choices = chosen;
        if (choices.size() == 1 && choices.first().isEmpty() && option.key.toInt() > 0)
            choices = {{option.key.toInt() - 1}};
        const auto input =
            card.toolApproval ? answeredQuestionInput(*card.toolApproval, choices) : std::nullopt;
        return replying(input
                            ? std::optional(PermissionReply::allowWithInput(card.sessionId, card.id, *input))
                            : std::nullopt);
    }
    case InputOption::Action::SelectOption:
        out.kind = OptionReply::Kind::TypeAnswer;
        out.text = option.key;
        return out;
    case InputOption::Action::ChooseInDialog:
    case InputOption::Action::RefuseInDialog: {
        // A row read from the dialog (a plan's too) picks the option that
        // reads it, no more, in the dialog that asks what was read; a
        // question's rows name its dialog's options by how they start (the
        // dialog shows each with its description after it).
        const bool read =
            !card.isQuestionCard() && card.toolApproval && !card.toolApproval->dialogOptions.isEmpty();
        out.kind = option.action == InputOption::Action::RefuseInDialog ? OptionReply::Kind::RefuseInDialog
                                                                        : OptionReply::Kind::PickInDialog;
        out.text = option.key;
        out.wholeLabel = read || (card.toolName() != QLatin1String("ExitPlanMode") && !card.isQuestionCard());
        out.questions = card.toolApproval && (read || card.isQuestionCard())
                            ? QStringList{card.toolApproval->dialogQuestion}
                            : kPlanDialogQuestions;
        return out;
    }
    case InputOption::Action::GoToTerminal:
        break;
    }
    out.kind = OptionReply::Kind::GoToTerminal;
    return out;
}

} // namespace halcyra::approvals
