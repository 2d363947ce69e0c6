#include "sessions/calloutcome.h"

namespace halcyra::sessions {

QString outcomeDisagreement(CallOutcome outcome, bool refused, const QString &toolName)
{
    const bool plan = toolName == u"ExitPlanMode";
    const bool question = toolName == u"AskUserQuestion";
    const QString what = plan                  ? QStringLiteral("the plan")
                         : question            ? QStringLiteral("the question")
                         : toolName == u"Bash" ? QStringLiteral("the command")
                                               : QStringLiteral("the call");
    switch (outcome) {
    case CallOutcome::Open:
        return {};
    case CallOutcome::Ran:
        if (!refused)
            return {};
        return plan ? QStringLiteral("Claude Code approved the plan: a key in its terminal chose Yes")
               : question
                   ? QStringLiteral("Claude Code took an answer to the question: a key in its terminal "
                                    "chose it")
                   : QStringLiteral("Claude Code ran %1: a key in its terminal chose Yes").arg(what);
    case CallOutcome::Refused:
        if (refused)
            return {};
        return plan ? QStringLiteral("Claude Code kept planning: a key in its terminal refused the plan")
                    : QStringLiteral("Claude Code did not run %1: a key in its terminal chose No").arg(what);
    case CallOutcome::Interrupted:
        if (refused)
            return {};
        return QStringLiteral("Claude Code stopped %1: it was interrupted in its terminal").arg(what);
    }
    return {};
}

} // namespace halcyra::sessions
