#include "radarring.h"

#include "platform/clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halcyra::walkthrough {

namespace {
constexpr double kBreathPeriod = 3.5;
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
} // namespace

RadarFrame radarFrame(double t, qreal w, qreal h, const RadarParams &params)
{
    RadarFrame frame;
    const double g = std::fmod(t, kBreathPeriod);
    const double a = (std::sin(2 * std::numbers::pi * g / kBreathPeriod - std::numbers::pi / 2) + 1) / 2;
    frame.glowOpacity = 0.15 + 0.25 * a;
    frame.glowRadius = 80 + 10 * a;

    const int n = std::max(0, params.maxRings);
    if (n == 0)
        return frame;
    const double rMax = 0.4 * std::max(w, h);
    const double r0 = params.notchSize / 2;
    const double interval = params.ringInterval;
    const double cycle = interval * n;
    const double phase = std::fmod(t, cycle);
    for (int i = 0; i < n; ++i) {
        const double local = std::fmod(phase - interval * i, cycle);
        if (!(local >= 0))
            continue;
        const double p = std::min((local / cycle) * n, 1.0);
        const double opacity = (1 - p) * 0.6;
        if (opacity <= 0.01)
            continue;
        frame.ring = RadarFrame::Ring{i, r0 + p * (rMax - r0), opacity};
        break;
    }
    return frame;
}

RadarRing::RadarRing(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_frames(1000 / 30, [this] { update(); })
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void RadarRing::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followVisibility(value.window != nullptr);
    else if (change == ItemVisibleHasChanged || change == ItemOpacityHasChanged)
        followVisibility(window() != nullptr);
}

void RadarRing::followVisibility(bool inWindow)
{
    const bool shown = inWindow && isVisible() && opacity() > 0;
    if (shown && !isAnimating())
        m_frames.start();
    else if (!shown)
        m_frames.stop();
}

void RadarRing::paint(QPainter *painter)
{
    const double t = kReferenceDate.msecsTo(platform::systemClock().now()) / 1000.0;
    const qreal w = width();
    const qreal h = height();
    const RadarFrame frame = radarFrame(t, w, h, {m_notchSize, m_ringInterval, m_maxRings});
    const QPointF c(w / 2, h / 2);
    painter->setRenderHint(QPainter::Antialiasing);

    QRadialGradient glow(c, frame.glowRadius);
    QColor inner = m_ringColor;
    inner.setAlphaF(float(frame.glowOpacity));
    QColor middle = m_ringColor;
    middle.setAlphaF(float(0.3 * frame.glowOpacity));
    glow.setColorAt(0, inner);
    glow.setColorAt(0.5, middle);
    glow.setColorAt(1, Qt::transparent);
    painter->setPen(Qt::NoPen);
    painter->setBrush(glow);
    painter->drawEllipse(c, frame.glowRadius, frame.glowRadius);

    if (frame.ring) {
        QColor ringColor = m_ringColor;
        ringColor.setAlphaF(float(frame.ring->opacity));
        painter->setPen(QPen(ringColor, 1.5));
        painter->setBrush(Qt::NoBrush);
        const qreal r = frame.ring->radius;
        const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
        if (m_downwardOnly)
            painter->drawArc(box, 0, -180 * 16); // lower half: clockwise on screen from 3 to 9 o'clock
        else
            painter->drawEllipse(box);
    }

    if (m_showNotchShape) {
        const qreal W = m_notchSize;
        const qreal H = 0.6 * W;
        const qreal k = 0.45 * H;
        const QRectF b(c.x() - W / 2, c.y() - H / 2, W, H);
        QPainterPath path(b.topLeft());
        path.lineTo(b.topRight());
        path.lineTo(b.right(), b.bottom() - k);
        path.quadTo(b.bottomRight(), QPointF(b.right() - k, b.bottom()));
        path.lineTo(b.left() + k, b.bottom());
        path.quadTo(b.bottomLeft(), QPointF(b.left(), b.bottom() - k));
        path.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->fillPath(path, m_ringColor);
    }
}

} // namespace halcyra::walkthrough
