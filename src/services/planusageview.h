#pragma once

#include "services/planusagetypes.h"

#include <QList>
#include <QString>

namespace halcyra::services {

// One gauge of the plan-usage footer.
struct FooterBar
{
    QString label; // "5H", "WK", "WK·S", "WK·D"
    int percent = 0;
    QString resetLabel;

    bool operator==(const FooterBar &) const = default;
};

inline constexpr double kGaugeWidth = 36.0;

// The windows present, in the fixed order five hours, week, week Sonnet, week design.
QList<FooterBar> planBars(const PlanUsage &usage);
// Three or four bars: one reset summary instead of a label per bar.
bool isCompact(const QList<FooterBar> &bars);
// "resets 3h · 2d": each distinct label once, in order; empty labels are left
// out, and without any label there is no summary.
QString resetsSummary(const QList<FooterBar> &bars);
double gaugeFillWidth(int percent);
double gaugeFillOpacity(int percent);
// "3/5" when a routines count with a total of at least 1 is present, else empty.
QString routinesText(const PlanUsage &usage);
// The footer's line for an error state: what went wrong, in the user's words
// ("Can't read credentials" only when the credentials could not be read).
QString errorText(const PlanUsageState &state);
// Changes with the state's case (and the kind of error), not with new figures.
QString animationKey(const PlanUsageState &state);
// The account section's line: "e-mail · plan", the e-mail alone when the plan
// is only "Connected", and "Connected" in place of a missing e-mail.
QString accountLine(const ClaudeCredentials &credentials);

} // namespace halcyra::services
