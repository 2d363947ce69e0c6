/*
 * Passes each QML call to a free function of the notch's visual metrics, converting its arguments
 * on the way. Milliseconds since the epoch become seconds since the reference date, and
 * milliseconds since appearance become seconds. A shape's width and height become a rectangle at
 * the origin.
 */
#include "ui/notch/notchvisuals.h"

#include "ui/notch/sessionrow.h"
#include "ui/notch/visualmetrics.h"

namespace halcyra::ui::notch {

QString NotchVisuals::shapePath(qreal width, qreal height, qreal top, qreal bottom) const
{
    return notchShapeSvg(QRectF(0, 0, width, height), top, bottom);
}

QString NotchVisuals::dotLabel(int count) const
{
    return notch::dotLabel(count);
}

qreal NotchVisuals::throb(qreal msSinceEpoch) const
{
    return dotThrob(secondsSinceReferenceDate(qint64(msSinceEpoch)));
}

qreal NotchVisuals::heatmapBrightness(int cell, qreal intensity, qreal msSinceEpoch) const
{
    return heatmapCellBrightness(cell, intensity, secondsSinceReferenceDate(qint64(msSinceEpoch)));
}

qreal NotchVisuals::authDotOpacity(int index, qreal msSinceEpoch) const
{
    return authLoadingDotOpacity(index, secondsSinceReferenceDate(qint64(msSinceEpoch)));
}

qreal NotchVisuals::signInBreath(qreal msSinceAppearance) const
{
    return signInWarningBreath(msSinceAppearance / 1000.0);
}

qreal NotchVisuals::meterGradientStop(qreal width) const
{
    return notch::meterGradientStop(width);
}

// Only the spring member of quickSpring's result is read here, so the damping fraction passed is
// simply 0.
qreal NotchVisuals::spring(qreal response) const
{
    return quickSpring(response, 0).spring;
}

qreal NotchVisuals::damping(qreal response, qreal dampingFraction) const
{
    return quickSpring(response, dampingFraction).damping;
}

} // namespace halcyra::ui::notch
