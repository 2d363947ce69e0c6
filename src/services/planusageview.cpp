/*
 * Turns a plan-usage snapshot and its state into the footer's display values, as free functions
 * with no shared state. planBars picks the windows that are present, in a fixed order. isCompact
 * and resetsSummary work on that list, and the gauge helpers turn one percent into a width and an
 * opacity. errorText and animationKey read the whole state, and accountLine formats cached
 * credentials for the account section.
 */
#include "services/planusageview.h"

#include <algorithm>

namespace halcyra::services {

QList<FooterBar> planBars(const PlanUsage &usage)
{
    QList<FooterBar> bars;
    // Only a present window adds a bar, so absent windows leave no gap: with only fiveHour and
    // weeklyAll present, the list is "5H", "WK".
    const auto add = [&bars](const QString &label, const std::optional<PlanBar> &bar) {
        if (bar)
            bars.append({label, bar->percent, bar->resetLabel});
    };
    add(QStringLiteral("5H"), usage.fiveHour);
    add(QStringLiteral("WK"), usage.weeklyAll);
    add(QStringLiteral("WK\u00B7S"), usage.weeklySonnet);
    add(QStringLiteral("WK\u00B7D"), usage.weeklyDesign);
    return bars;
}

bool isCompact(const QList<FooterBar> &bars)
{
    // Four bars give true and two give false. planBars makes at most four.
    return bars.size() > 2;
}

QString resetsSummary(const QList<FooterBar> &bars)
{
    QStringList labels;
    for (const FooterBar &bar : bars) {
        // Keeps the first occurrence of each label in bar order: "3h", "2d", "2d" gives "resets 3h
        // · 2d".
        if (!bar.resetLabel.isEmpty() && !labels.contains(bar.resetLabel))
            labels.append(bar.resetLabel);
    }
    if (labels.isEmpty())
        return {};
    return QStringLiteral("resets ") + labels.join(QStringLiteral(" \u00B7 "));
}

double gaugeFillWidth(int percent)
{
    // The clamp keeps the fill inside the gauge: 45 gives 36 × 45 / 100 = 16.2, 150 gives 36.0 and
    // -5 gives 0.0.
    return kGaugeWidth * std::clamp(percent, 0, 100) / 100.0;
}

double gaugeFillOpacity(int percent)
{
    // At 90 and above the fill is drawn stronger: 89 gives 0.5 and 90 gives 0.75.
    return percent >= 90 ? 0.75 : 0.5;
}

QString routinesText(const PlanUsage &usage)
{
    // A total below 1, zero or negative, counts as no count, so "0/0" is never shown.
    if (!usage.dailyRoutines || usage.dailyRoutines->total < 1)
        return {};
    return QString::number(usage.dailyRoutines->used) + u'/' + QString::number(usage.dailyRoutines->total);
}

QString errorText(const PlanUsageState &state)
{
    // Credential and authorization errors win over any problem detail. Network and
    // invalid-response errors fall through so the problem can name the cause.
    switch (state.error) {
    case PlanUsageError::KeychainUnavailable:
    case PlanUsageError::InvalidCredentialBlob:
        return QStringLiteral("Can't read credentials");
    case PlanUsageError::Unauthorized:
        return QStringLiteral("Claude Code session expired");
    case PlanUsageError::NetworkError:
    case PlanUsageError::InvalidResponse:
        break;
    }
    switch (state.problem) {
    case UsageProblem::TimedOut:
        return QStringLiteral("Usage request timed out");
    case UsageProblem::RateLimited:
        return QStringLiteral("Too many usage requests (429)");
    case UsageProblem::ServerError:
        // The status code is inserted as it stands: 503 gives "Usage service error (503)".
        return QStringLiteral("Usage service error (%1)").arg(state.status);
    case UsageProblem::Refused:
        return QStringLiteral("Usage request refused (%1)").arg(state.status);
    case UsageProblem::TooLarge:
        return QStringLiteral("Usage reply too large");
    case UsageProblem::BadReply:
        return QStringLiteral("Unexpected usage reply");
    case UsageProblem::Unreachable:
    case UsageProblem::None:
        break;
    }
    // Reached for Unreachable or None. An InvalidResponse error with no more specific problem
    // still reads as an unexpected reply, and any other error as unreachable.
    return state.error == PlanUsageError::InvalidResponse ? QStringLiteral("Unexpected usage reply")
                                                          : QStringLiteral("Can't reach the usage service");
}

QString animationKey(const PlanUsageState &state)
{
    // Error states include the error's name, so moving from one error to another changes the key.
    // A state that stays Ok keeps its key while its figures change.
    if (state.kind == PlanUsageState::Kind::Error)
        return QStringLiteral("error-") + errorName(state.error);
    return kindName(state.kind);
}

QString accountLine(const ClaudeCredentials &credentials)
{
    const QString plan = credentials.planName();
    const QString name = credentials.email().value_or(QStringLiteral("Connected"));
    // A plan of "Connected" carries no plan name, so the name stands alone. This also avoids
    // "Connected · Connected" when the e-mail is missing too.
    if (plan == u"Connected")
        return name;
    return name + QStringLiteral(" \u00B7 ") + plan;
}

} // namespace halcyra::services
