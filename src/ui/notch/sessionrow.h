#pragma once

#include "model/sessionstate.h"
#include "ui/notch/visualmetrics.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halcyra::ui::notch {

// The colour of a row's status line, as QML reads it (SessionRowTone.Amber):
// the attention colour, dimmed white, faint white.
namespace rowtone {
Q_NAMESPACE
QML_NAMED_ELEMENT(SessionRowTone)
enum class StatusTone { Amber, Dim, Faint };
Q_ENUM_NS(StatusTone)
} // namespace rowtone

// Everything a session row shows, derived from one copy of the session.
struct SessionRowView
{
    QString title;
    QString statusText;
    using Tone = rowtone::StatusTone;
    Tone statusTone = Tone::Faint;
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
