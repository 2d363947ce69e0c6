#include "sessions/calloutcome.h"

namespace halcyra::sessions {

namespace {

// What Claude Code did with the call, as its record has it.
QString whatClaudeCodeDid(CallOutcome outcome, const QString &toolName)
{
    const bool plan = toolName == u"ExitPlanMode";
    const bool question = toolName == u"AskUserQuestion";
    const QString what = toolName == u"Bash" ? QStringLiteral("the command") : QStringLiteral("the call");
    switch (outcome) {
    case CallOutcome::Open:
        return QStringLiteral("it has not recorded what it did yet");
    case CallOutcome::Ran:
        return plan       ? QStringLiteral("it approved the plan")
               : question ? QStringLiteral("it took the answer chosen there")
                          : QStringLiteral("it ran %1").arg(what);
    case CallOutcome::Refused:
        return plan       ? QStringLiteral("it kept planning")
               : question ? QStringLiteral("it took no answer")
                          : QStringLiteral("it did not run %1").arg(what);
    case CallOutcome::Interrupted:
        return plan || question ? QStringLiteral("it was interrupted")
                                : QStringLiteral("it ran %1, which was then stopped").arg(what);
    }
    return {};
}

// Whether the record's decision is the card's: a call let through (stopped
// while it ran or not) is a Yes, one refused a No.
bool agrees(bool cardRefuses, CallOutcome outcome)
{
    return cardRefuses == (outcome == CallOutcome::Refused);
}

// Where what the keys typed stands, truly: taken back out, in the prompt
// where the pick saw it go, or perhaps there.
QString wherePickTyped(const terminal::PickLanding &landing)
{
    using Where = terminal::PickLanding::Where;
    const QString typed = landing.typed;
    if (landing.takenBack)
        return QStringLiteral(" The app's \"%1\" went to your prompt and was taken back out.").arg(typed);
    const QString after = landing.promptAfter.value_or(QString());
    if (landing.where == Where::Prompt && after.startsWith(landing.promptBefore + typed))
        return (landing.promptBefore.isEmpty()
                    ? QStringLiteral(" The app's \"%1\" is at the start of your prompt")
                    : QStringLiteral(" The app's \"%1\" is in your prompt, after the text it held"))
                   .arg(typed) +
               QStringLiteral(": delete it before you press Enter.");
    if (landing.promptAfter && after.startsWith(typed))
        return QStringLiteral(" The \"%1\" at the start of your prompt may be the app's: check it before you "
                              "press Enter.")
            .arg(typed);
    if (landing.promptAfter && after.contains(typed))
        return QStringLiteral(
                   " A \"%1\" inside the text of your prompt may be the app's: check it before you "
                   "press Enter.")
            .arg(typed);
    if (landing.promptAfter)
        return {};
    return QStringLiteral(" The app's \"%1\" may be in your prompt: check it before you press Enter.")
        .arg(typed);
}

} // namespace

PickVerdict judgePick(bool cardRefuses, const terminal::PickLanding *landing, CallOutcome outcome)
{
    using Where = terminal::PickLanding::Where;
    PickVerdict verdict;
    if (outcome == CallOutcome::Open) {
        // Nothing recorded within the wait (a command still running): keys
        // the dialog was seen to take count; anything else is not known.
        if (landing && landing->where == Where::Dialog) {
            verdict.counted = true;
            verdict.settled = true;
            verdict.refused = cardRefuses;
        }
        return verdict;
    }
    verdict.settled = true;
    // Refused, or stopped while it ran: Claude Code waits for the user.
    verdict.refused = outcome == CallOutcome::Refused || outcome == CallOutcome::Interrupted;
    if (!landing)
        return verdict; // answered in the terminal before any key of the app's
    verdict.counted = agrees(cardRefuses, outcome);
    verdict.takeBack = !verdict.counted && landing->where == Where::Prompt && !landing->typed.isEmpty();
    return verdict;
}

QString pickNotice(const PickVerdict &verdict, bool cardRefuses, CallOutcome outcome, const QString &toolName,
                   const terminal::PickLanding *landing)
{
    if (verdict.counted)
        return {};
    if (!landing) {
        if (outcome == CallOutcome::Open)
            return {};
        return QStringLiteral("Claude Code's dialog was answered in its terminal: ") +
               whatClaudeCodeDid(outcome, toolName) +
               (agrees(cardRefuses, outcome) ? QStringLiteral(".")
                                             : QStringLiteral(". The card's answer did not count."));
    }
    const QString said = outcome == CallOutcome::Open
                             ? QStringLiteral("Claude Code has not recorded what it did with its dialog: the "
                                              "card's answer may not have counted.")
                             : QStringLiteral("Claude Code's dialog was answered in its terminal: ") +
                                   whatClaudeCodeDid(outcome, toolName) +
                                   QStringLiteral(". The card's answer did not count.");
    return landing->typed.isEmpty() ? said : said + wherePickTyped(*landing);
}

} // namespace halcyra::sessions
