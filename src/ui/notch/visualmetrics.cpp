/*
 * Holds stateless helpers shared by the notch's models and QML. They count sessions into three
 * status dots and size their labels, and compute time-driven waves for throbbing dots, the sign-in
 * warning, the heatmap and the loading dots. They also supply SpringAnimation constants, the notch
 * outline as segments and SVG path text, token-count text, and the context-use numbers behind a
 * row's meter. The time functions take seconds and repeat over a fixed period.
 */
#include "ui/notch/visualmetrics.h"

#include "model/sessionstatus.h"
#include "transcripts/contextwindow.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <numbers>

namespace halcyra::ui::notch {

using Kind = model::SessionPhase::Kind;

DotCounts DotCounts::of(const QList<model::SessionState> &sessions)
{
    DotCounts counts;
    for (const model::SessionState &session : sessions)
        counts.count(session, 1);
    return counts;
}

// `by` is added as given, so a negative value takes a session back out. Ended sessions count in no
// category.
void DotCounts::count(const model::SessionState &session, int by)
{
    switch (model::sessionStatus(session.phase.kind())) {
    case model::SessionStatus::attention:
        attention += by;
        break;
    case model::SessionStatus::working:
        running += by;
        break;
    case model::SessionStatus::idle:
        completed += by;
        break;
    case model::SessionStatus::ended:
        break;
    }
}

qint64 DotCounts::count(DotCategory category) const
{
    switch (category) {
    case DotCategory::completed:
        return completed;
    case DotCategory::running:
        return running;
    case DotCategory::attention:
        return attention;
    }
    // This line is reached only by a value outside the three categories.
    return 0;
}

QString dotLabel(qint64 count)
{
    // Counts of 100 and above show as "99+".
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

int dotWidth(qint64 count)
{
    // The widths follow label length: 18 for one digit, 28 for two, 32 for "99+".
    if (count > 99)
        return 32;
    if (count > 9)
        return 28;
    return 18;
}

double dotThrob(double secondsSinceReference)
{
    // The period is 2 s. The value is 0 at m = 0, peaks at 1 when m = 1, and falls back to 0 at 2.
    const double m = std::fmod(secondsSinceReference, 2.0);
    return (std::sin(std::numbers::pi * m - std::numbers::pi / 2) + 1) / 2;
}

double secondsSinceReferenceDate(qint64 msSinceEpoch)
{
    // This is computed once. Every caller measures from the same instant, 2001-01-01 00:00 UTC, so
    // their phases agree.
    static const qint64 referenceMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return double(msSinceEpoch - referenceMs) / 1000.0;
}

double signInWarningBreath(double secondsSinceAppearance)
{
    // Written as !(x > 0), the test sends zero, negative and NaN inputs to 0.
    if (!(secondsSinceAppearance > 0))
        return 0;
    constexpr double half = 2.0;
    // Over a 4 s cycle the phase folds into a 0..1..0 triangle and the cosine eases it. At 1 s the
    // result is 0.5, and at 2 s it is 1.
    double phase = std::fmod(secondsSinceAppearance, 2 * half) / half; // 0..2
    if (phase > 1)
        phase = 2 - phase;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * phase);
}

int closedSideWidth(const DotCounts &counts, bool healthProblem, bool signInActive)
{
    // While sign-in is active the side has a fixed width and no dots.
    if (signInActive)
        return 30;
    int total = 0;
    int elements = 0;
    if (healthProblem) {
        total += 6;
        ++elements;
    }
    for (DotCategory category : {DotCategory::completed, DotCategory::running, DotCategory::attention}) {
        const qint64 n = counts.count(category);
        if (n >= 1) {
            total += dotWidth(n);
            ++elements;
        }
    }
    // Each gap between elements adds 4, plus 12 of padding, with a floor of 44. Running 3 and
    // attention 12 give 18 + 28 + 4 + 12 = 62, while a lone one-digit dot gives 30, raised to 44.
    total += 4 * std::max(elements - 1, 0) + 12;
    return std::max(total, 44);
}

double heatmapIntensity(const DotCounts &counts)
{
    // Four attention or running sessions reach full intensity, and idle ones add nothing.
    return std::min(double(counts.attention + counts.running) * 0.25, 1.0);
}

double heatmapCellFraction(int cell)
{
    // A fixed integer hash of the index, scaled to 0..1, gives each cell the same offset on every
    // run. Unsigned multiplication wraps by definition.
    const quint32 h = ((quint32(cell) * 0x9E3779B1u) ^ 0xF8AF3786u) * 0xC2B2AE3Du;
    return double(h) / 4294967295.0;
}

float heatmapCellBrightness(int cell, double intensity, double t)
{
    // At intensity 0.05 or below every cell stays dark.
    if (intensity <= 0.05)
        return 0.0f;
    const double r = heatmapCellFraction(cell);
    // Each cell pulses once per period p, as a half-sine lasting w. Lower intensity lengthens
    // both, and r scales p by 0.7 to 1.3 and shifts the phase. Intensity 1 with r = 0 gives w 0.3
    // and p 1.05.
    const double w = (1 - intensity) * 0.5 + 0.3;
    const double p = ((1 - intensity) * 6 + 1.5) * (r * 0.6 + 0.7);
    const double phase = std::fmod(t + r * p, p);
    if (phase < w)
        return float(intensity * std::sin(phase / w * std::numbers::pi));
    return 0.0f;
}

QuickSpring quickSpring(double response, double dampingFraction)
{
    // SpringAnimation: v += spring * diff - damping * v, x += v * 0.016, per
    // 16 ms step; so stiffness = spring / 0.016 and friction = damping / 0.016.
    constexpr double step = 0.016;
    // A response of zero or less yields a default-constructed QuickSpring.
    if (response <= 0)
        return {};
    const double omega = 2 * std::numbers::pi / response;
    // With response 0.5 and damping 1, omega ≈ 12.57, so spring ≈ 2.53 and damping ≈ 0.40.
    return {omega * omega * step, 2 * dampingFraction * omega * step};
}

double authLoadingDotOpacity(int index, double t)
{
    // The period is 1/1.2 s, and each index lags a third of a cycle. Opacity runs from 0.2 to 0.8.
    const double p = 1.2 * t + index / 3.0;
    const double f = p - std::trunc(p);
    const double s = std::sin(2 * std::numbers::pi * f - std::numbers::pi / 2) + 1;
    return 0.2 + 0.3 * s;
}

QList<ShapeSegment> notchShapePath(const QRectF &rect, double t, double b)
{
    using K = ShapeSegment::Kind;
    // t shapes the top corners, which flare outward from the rect's top edge, and b rounds the
    // bottom corners. The path runs down the left side, across the bottom, up the right side and
    // back along the top.
    const double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    return {
        {K::move, {minX, minY}, {}},         {K::quad, {minX + t, minY + t}, {minX + t, minY}},
        {K::line, {minX + t, maxY - b}, {}}, {K::quad, {minX + t + b, maxY}, {minX + t, maxY}},
        {K::line, {maxX - t - b, maxY}, {}}, {K::quad, {maxX - t, maxY - b}, {maxX - t, maxY}},
        {K::line, {maxX - t, minY + t}, {}}, {K::quad, {maxX, minY}, {maxX - t, minY}},
        {K::line, {minX, minY}, {}},
    };
}

QString notchShapeSvg(const QRectF &rect, double top, double bottom)
{
    const auto n = [](double v) { return QString::number(v, 'f', 2); };
    QString out;
    for (const ShapeSegment &s : notchShapePath(rect, top, bottom)) {
        switch (s.kind) {
        case ShapeSegment::Kind::move:
            out += u"M " + n(s.to.x()) + u' ' + n(s.to.y()) + u' ';
            break;
        case ShapeSegment::Kind::line:
            out += u"L " + n(s.to.x()) + u' ' + n(s.to.y()) + u' ';
            break;
        case ShapeSegment::Kind::quad:
            out += u"Q " + n(s.control.x()) + u' ' + n(s.control.y()) + u' ' + n(s.to.x()) + u' ' +
                   n(s.to.y()) + u' ';
            break;
        }
    }
    // The path is closed with Z after the final line to the start point.
    return out + u'Z';
}

QString formatTokenCount(qint64 n)
{
    // For example, 1500 gives "1.5k" and 2500000 gives "2.5M". 999999 prints as "1000.0k" because
    // the k branch decides before rounding.
    if (n < 1000)
        return QString::number(n);
    if (n < 1'000'000)
        return QString::asprintf("%.1fk", double(n) / 1000.0);
    return QString::asprintf("%.1fM", double(n) / 1'000'000.0);
}

double ContextUse::fraction() const
{
    if (!hasUsage || !window)
        return 0;
    // The fraction is capped at 1, so usage beyond the window shows a full bar. For example, 150k
    // of 200k gives 0.75, or 75 percent.
    return std::min(double(contextTokens) / double(*window), 1.0);
}

int ContextUse::percent() const
{
    return int(std::round(fraction() * 100));
}

ContextUse contextUse(const model::SessionState &session)
{
    ContextUse use;
    const auto &info = *session.conversationInfo;
    if (!info.lastAssistantUsage)
        return use;
    use.hasUsage = true;
    const model::TokenUsage &u = *info.lastAssistantUsage;
    // The context counts everything sent in: fresh input, cache written and cache read. Output
    // tokens are not counted.
    use.contextTokens = u.inputTokens + u.cacheCreationTokens + u.cacheReadTokens;
    const std::optional<qint64> window = transcripts::contextWindow(info.lastAssistantModel);
    // A window below 1 counts as unknown, which keeps fraction from dividing by zero.
    if (window && *window >= 1)
        use.window = window;
    return use;
}

double meterOpacity(const model::SessionState &session, const ContextUse &use)
{
    // Being 90% full outranks idle dimming. For example, 180k of 200k gives 0.11 even for an idle
    // session.
    if (use.hasUsage && use.window && double(use.contextTokens) / double(*use.window) >= 0.9)
        return 0.11;
    if (session.phase.kind() == Kind::idle)
        return 0.04;
    return 0.07;
}

} // namespace halcyra::ui::notch
