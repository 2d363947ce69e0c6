#pragma once

#include "model/sessionstate.h"
#include "ui/notch/visualmetrics.h"

#include <QString>

#include <optional>

namespace halcyra::ui::notch {

// Everything a session row shows, derived from one copy of the session.
struct SessionRowView
{
    QString title;
    QString statusText;
    enum class Tone { amber, dim, faint } statusTone = Tone::faint;
    std::optional<QString> detail; // only while the session waits for the user
    enum class Accent { none, amber, green } accent = Accent::none;
    bool needsUser = false; // go-to-card button, amber detail, taller padding
    bool hookMissing = false;
    bool titleDimmed = false;
    enum class Meter { none, dashed, stub, bar } meter = Meter::none;
    double meterFraction = 0;
    double meterOpacity = 0.07;
    QString accessibilityValue;
    bool hasTooltip = false;
    QString tooltipModel;
    QString tooltipContext;
    QString tooltipCacheRead;

    static SessionRowView of(const model::SessionState &session);
};

// Where the solid part of the meter's gradient ends, for a bar `width` wide.
double meterGradientStop(double width);

} // namespace halcyra::ui::notch
