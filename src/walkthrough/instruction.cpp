/*
 * Builds the instruction line that each walkthrough sub-step shows and turns it into a map for
 * QML. instructionContent picks the text and key caps for a step and sub-step, and every key
 * starts out Active. instructionToVariant then works out each key's drawn state from the
 * coordinator's glowing set and nudged key through keyCapState.
 */
#include "instruction.h"

#include <QVariantList>

namespace halcyra::walkthrough {

namespace {
// Fills every field of one line; each label becomes a key cap in the Active state, in the order
// given, and the id is read as Latin-1.
InstructionContent line(const char *id, QString context, QString prefix, QStringList keys, QString suffix)
{
    InstructionContent c;
    c.id = QString::fromLatin1(id);
    c.contextLine = std::move(context);
    c.prefixText = std::move(prefix);
    for (QString &label : keys)
        c.keys.append({std::move(label), KeyCapState::Active});
    c.suffixText = std::move(suffix);
    return c;
}

// The rule of every real card, as the spoken lesson says it: it opens
// without the keyboard, and the user gives it, for one answer.
const QString kPermission = QStringLiteral("Claude needs your permission. Cards never take your keyboard: "
                                           "double-tap Control or click one to answer by key.");
// The context line shared by all three sub-steps of the card-navigation step, as kPermission is by
// the approval step.
const QString kQueue = QStringLiteral("Multiple approvals can queue up.");
const QString kPress = QStringLiteral("Press");
} // namespace

InstructionContent instructionContent(Step step, SubStep subStep)
{
    switch (step) {
    case Step::NotchAndHotkey:
        switch (subStep) {
        case SubStep::WaitingForDoubleTapOpen:
            return line("double-tap-open", {}, QStringLiteral("Double-tap"), {keycap::control},
                        QStringLiteral("to open the notch"));
        case SubStep::WaitingForSingleTapClose:
            return line("single-tap-close", {}, QStringLiteral("Now single-tap"), {keycap::control},
                        QStringLiteral("to close it"));
        case SubStep::WaitingForEnterAfterHotkey:
            return line("enter-after-hotkey", {}, kPress, {keycap::enter}, QStringLiteral("to continue"));
        default:
            break;
        }
        break;
    case Step::ApproveATool:
        if (subStep == SubStep::WaitingForTapOnCard)
            return line("tap-card", kPermission, QStringLiteral("Double-tap"), {keycap::control},
                        QStringLiteral("alone to give the card your keys"));
        if (subStep == SubStep::WaitingForArrow)
            return line("arrows", kPermission, kPress, {keycap::up, keycap::down},
                        QStringLiteral("to pick an option"));
        if (subStep == SubStep::WaitingForApprove)
            return line("approve", kPermission, kPress, {keycap::enter}, QStringLiteral("to approve"));
        break;
    case Step::NavigateCards:
        if (subStep == SubStep::WaitingForTapOnCard)
            return line("tap-card-again", kQueue,
                        QStringLiteral("Each answer takes its own gesture: double-tap"), {keycap::control},
                        QStringLiteral("again"));
        if (subStep == SubStep::WaitingForRight)
            return line("right", kQueue, kPress, {keycap::right}, QStringLiteral("for the next card"));
        if (subStep == SubStep::WaitingForLeft)
            return line("left", kQueue, kPress, {keycap::left}, QStringLiteral("to go back"));
        break;
    case Step::Intro:
    case Step::Auth:
        break;
    }
    // The intro, the sign-in step and any unmatched sub-step get the default content: id "empty",
    // blank texts and no key caps.
    return {};
}

// Glow wins over nudge, so a label that is both glowing and nudged is drawn Completed. A nudge
// pops only the cap whose label matches exactly, and with no nudged key every cap keeps its own
// state.
KeyCapState keyCapState(const QString &label, KeyCapState own, const QSet<QString> &glowing,
                        const std::optional<QString> &nudged)
{
    if (glowing.contains(label))
        return KeyCapState::Completed;
    if (nudged && *nudged == label)
        return KeyCapState::Nudged;
    return own;
}

QVariantMap instructionToVariant(const InstructionContent &content, const QSet<QString> &glowing,
                                 const std::optional<QString> &nudged)
{
    QVariantList keys;
    // Each state goes out as the enum's integer, so QML sees Waiting 0, Active 1, Completed 2 and
    // Nudged 3 in declaration order.
    for (const InstructionContent::Key &key : content.keys)
        keys.append(
            QVariantMap{{QStringLiteral("label"), key.label},
                        {QStringLiteral("state"), int(keyCapState(key.label, key.state, glowing, nudged))}});
    // Glow and nudge change only the keys; the id and the texts go out as built.
    return {{QStringLiteral("id"), content.id},
            {QStringLiteral("contextLine"), content.contextLine},
            {QStringLiteral("prefixText"), content.prefixText},
            {QStringLiteral("keys"), keys},
            {QStringLiteral("suffixText"), content.suffixText}};
}

} // namespace halcyra::walkthrough
