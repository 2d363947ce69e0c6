#pragma once

#include "model/sessionstate.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace halcyra::ui::notch {

// The figures the notch's views are drawn from, computed in C++ and table-tested:
// the status dots and side widths, the heatmap, the springs, the outline, the
// token counts and context meter. QML reaches them through NotchVisuals.

// The three dot categories, in their drawing order.
enum class DotCategory { completed, running, attention };

// How many live sessions need the user, are working, or have finished their turn.
struct DotCounts
{
    qint64 attention = 0;
    qint64 running = 0;
    qint64 completed = 0;

    static DotCounts of(const QList<model::SessionState> &sessions);
    // Adds (`by` 1) or takes away (-1) one session.
    void count(const model::SessionState &session, int by);
    bool isEmpty() const { return attention == 0 && running == 0 && completed == 0; }
    qint64 count(DotCategory category) const;
    friend bool operator==(const DotCounts &, const DotCounts &) = default;
};

// The text inside a status dot: the count, or "99+" from 100 on.
QString dotLabel(qint64 count);
// Width a dot takes in the closed header: 18, 28 from ten on, 32 from a hundred on.
int dotWidth(qint64 count);
// Throb of an attention dot (0..1) at `secondsSinceReference` (seconds since 2001-01-01 UTC).
double dotThrob(double secondsSinceReference);
// Seconds since 2001-01-01 00:00 UTC, the reference all clock-driven animations use.
double secondsSinceReferenceDate(qint64 msSinceEpoch);

// The breathing of the closed notch's sign-in warning mark (0..1): an
// ease-in-out from 0 to 1 over 2 s and back, repeating, from its appearance.
double signInWarningBreath(double secondsSinceAppearance);

// Width of each side area of the closed notch.
int closedSideWidth(const DotCounts &counts, bool healthProblem, bool signInActive);

// Activity heatmap: the intensity of the counts and the brightness of one of
// its 20 cells at a moment.
double heatmapIntensity(const DotCounts &counts);
float heatmapCellBrightness(int cell, double intensity, double secondsSinceReference);
// The fixed per-cell fraction the flashes are offset by.
double heatmapCellFraction(int cell);

// A spring given as its response (the period of the undamped oscillation, in
// seconds) and damping fraction (1 = critically damped), in the terms of
// QtQuick's SpringAnimation, which steps velocity and position every 16 ms.
struct QuickSpring
{
    double spring = 0;
    double damping = 0;
};
QuickSpring quickSpring(double response, double dampingFraction);

// Opacity of dot `index` (0..2) of the sign-in progress dots.
double authLoadingDotOpacity(int index, double secondsSinceReference);

// One segment of the notch outline: a line or a quadratic curve to `to`.
struct ShapeSegment
{
    enum class Kind { move, line, quad };
    Kind kind = Kind::line;
    QPointF to;
    QPointF control; // quad only
    friend bool operator==(const ShapeSegment &, const ShapeSegment &) = default;
};
// The notch outline in `rect`: flared top corners of size `top`, rounded bottom corners of radius `bottom`.
QList<ShapeSegment> notchShapePath(const QRectF &rect, double top, double bottom);
// The same outline as an SVG path string (for QML's PathSvg).
QString notchShapeSvg(const QRectF &rect, double top, double bottom);

// Token counts as rows show them: "999", "1.0k", "200.0k", "1.0M".
QString formatTokenCount(qint64 tokens);

// Context use of a session as the session row draws it.
struct ContextUse
{
    bool hasUsage = false;
    qint64 contextTokens = 0;
    std::optional<qint64> window; // absent: unknown model (or a window below 1)
    double fraction() const;      // capped to 0..1; 0 without a window
    int percent() const;          // of the capped fraction
};
ContextUse contextUse(const model::SessionState &session);
// The row's meter opacity.
double meterOpacity(const model::SessionState &session, const ContextUse &use);

} // namespace halcyra::ui::notch
