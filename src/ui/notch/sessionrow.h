#pragma once

#include "model/sessionstate.h"
#include "ui/notch/visualmetrics.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halcyra::ui::notch {

// How a row looks, as QML reads it, always with the enum's name
// (SessionRowLook.StatusTone.Amber): two enums share value names.
namespace rowlook {
Q_NAMESPACE
QML_NAMED_ELEMENT(SessionRowLook)
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
// The status line's colour: the attention colour, dimmed white, faint white.
enum class StatusTone { Amber, Dim, Faint };
Q_ENUM_NS(StatusTone)
// The bar on the row's left edge: none, the attention colour, the working colour.
enum class Accent { None, Amber, Green };
Q_ENUM_NS(Accent)
// The context meter behind the row: none, a dashed outline (no hook), a
// short stub (a model of unknown window), a bar of the context used.
enum class Meter { None, Dashed, Stub, Bar };
Q_ENUM_NS(Meter)
} // namespace rowlook

// Everything a session row shows, derived from one copy of the session.
struct SessionRowView
{
    QString title;
    QString statusText;
    using Tone = rowlook::StatusTone;
    using Accent = rowlook::Accent;
    using Meter = rowlook::Meter;
    Tone statusTone = Tone::Faint;
    std::optional<QString> detail; // only while the session waits for the user
    Accent accent = Accent::None;
    bool needsUser = false; // go-to-card button, amber detail, taller padding
    bool hookMissing = false;
    bool titleDimmed = false;
    Meter meter = Meter::None;
    double meterFraction = 0;
    double meterOpacity = 0.07;
    QString accessibilityValue;
    bool hasTooltip = false;
    QString tooltipModel;
    QString tooltipContext;
    QString tooltipCacheRead;

    static SessionRowView of(const model::SessionState &session);
    bool operator==(const SessionRowView &) const = default;
};

// Where the solid part of the meter's gradient ends, for a bar `width` wide.
double meterGradientStop(double width);

} // namespace halcyra::ui::notch
