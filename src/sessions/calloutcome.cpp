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

} // namespace

QString pickNotCounted(CallOutcome outcome, const QString &toolName, const terminal::PickLanding *landing)
{
    using Where = terminal::PickLanding::Where;
    const bool unclear = landing && landing->where == Where::Unclear;
    const QString said =
        (unclear ? QStringLiteral("Whether the card or a key in Claude Code's terminal answered "
                                  "its dialog cannot be told: ")
                 : QStringLiteral("A key in Claude Code's terminal answered its dialog first: ")) +
        whatClaudeCodeDid(outcome, toolName) + u'.';
    if (!landing || landing->typed.isEmpty())
        return said;
    const QString typed = QStringLiteral(" The app's \"%1\"").arg(landing->typed);
    if (unclear)
        return said + typed +
               QStringLiteral(" may be in Claude Code's prompt: check it before you press Enter.");
    if (landing->takenBack)
        return said + typed + QStringLiteral(" went to Claude Code's prompt and was taken back out.");
    return said + typed +
           (landing->promptHeldText ? QStringLiteral(" is in Claude Code's prompt, after the text it held")
                                    : QStringLiteral(" is at the start of Claude Code's prompt")) +
           QStringLiteral(": delete it before you press Enter.");
}

} // namespace halcyra::sessions
