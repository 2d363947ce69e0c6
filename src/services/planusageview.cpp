#include "services/planusageview.h"

#include <algorithm>

namespace halcyra::services {

QList<FooterBar> planBars(const PlanUsage &usage)
{
    QList<FooterBar> bars;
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
    return bars.size() > 2;
}

QString resetsSummary(const QList<FooterBar> &bars)
{
    QStringList labels;
    for (const FooterBar &bar : bars) {
        if (!bar.resetLabel.isEmpty() && !labels.contains(bar.resetLabel))
            labels.append(bar.resetLabel);
    }
    if (labels.isEmpty())
        return {};
    return QStringLiteral("resets ") + labels.join(QStringLiteral(" \u00B7 "));
}

double gaugeFillWidth(int percent)
{
    return kGaugeWidth * std::clamp(percent, 0, 100) / 100.0;
}

double gaugeFillOpacity(int percent)
{
    return percent >= 90 ? 0.75 : 0.5;
}

QString routinesText(const PlanUsage &usage)
{
    if (!usage.dailyRoutines || usage.dailyRoutines->total < 1)
        return {};
    return QString::number(usage.dailyRoutines->used) + u'/' + QString::number(usage.dailyRoutines->total);
}

QString animationKey(const PlanUsageState &state)
{
    if (state.kind == PlanUsageState::Kind::Error)
        return QStringLiteral("error-") + errorName(state.error);
    return kindName(state.kind);
}

QString accountLine(const ClaudeCredentials &credentials)
{
    const QString plan = credentials.planName();
    const QString name = credentials.email().value_or(QStringLiteral("Connected"));
    if (plan == u"Connected")
        return name;
    return name + QStringLiteral(" \u00B7 ") + plan;
}

} // namespace halcyra::services
