#include "ui/notch/beatclocks.h"

#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"

#include "ui/theme/palette.h"
#include <QPainter>

namespace halcyra::ui::notch {

// Each clock ticks every beat (a frame clock's interval up to the beat's).
ThrobClock::ThrobClock(QObject *parent) : QObject(parent), m_clock(this)
{
    m_clock.setInterval(panel::kBeatMs);
    connect(&m_clock, &panel::FrameClock::runningChanged, this, &ThrobClock::runningChanged);
    connect(&m_clock, &panel::FrameClock::msChanged, this, [this] {
        const double throb = dotThrob(secondsSinceReferenceDate(qint64(m_clock.ms())));
        if (throb == m_throb)
            return;
        m_throb = throb;
        Q_EMIT throbChanged();
    });
}

HeatmapClock::HeatmapClock(QObject *parent) : QObject(parent), m_clock(this)
{
    m_clock.setInterval(panel::kBeatMs);
    connect(&m_clock, &panel::FrameClock::msChanged, this, &HeatmapClock::show);
    connect(&m_clock, &panel::FrameClock::runningChanged, this, [this] {
        show();
        Q_EMIT runningChanged();
    });
}

void HeatmapClock::setIntensity(double intensity)
{
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    show();
    Q_EMIT intensityChanged();
}

void HeatmapClock::showAt(double msSinceEpoch)
{
    const double seconds = secondsSinceReferenceDate(qint64(msSinceEpoch));
    std::array<float, kCells> brightness{};
    for (int i = 0; i < kCells; ++i)
        brightness.at(size_t(i)) = heatmapCellBrightness(i, m_intensity, seconds);
    set(brightness);
}

void HeatmapClock::show()
{
    if (isRunning())
        showAt(m_clock.ms());
    else
        set({});
}

void HeatmapClock::set(const std::array<float, kCells> &brightness)
{
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    Q_EMIT shown();
}

HeatmapGrid::HeatmapGrid(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
    setImplicitSize(kColumns * kCellSize.width() + (kColumns - 1) * kSpacing,
                    kRows * kCellSize.height() + (kRows - 1) * kSpacing);
}

void HeatmapGrid::setClock(HeatmapClock *clock)
{
    if (clock == m_clock)
        return;
    disconnect(m_shown);
    m_clock = clock;
    if (clock)
        m_shown = connect(clock, &HeatmapClock::shown, this, [this] { update(); });
    update();
    Q_EMIT clockChanged();
}

QRect HeatmapGrid::cellRect(int index)
{
    return {QPoint((index % kColumns) * (kCellSize.width() + kSpacing),
                   (index / kColumns) * (kCellSize.height() + kSpacing)),
            kCellSize};
}

void HeatmapGrid::paint(QPainter *painter)
{
    static const QColor working = theme::statusColor(model::SessionStatus::working);
    static const QColor rest = theme::white(0.03);
    if (m_glow.isNull())
        m_glow =
            SoftGlow::render(kCellSize + QSize(2 * kGlowMargin, 2 * kGlowMargin), working, kGlowMargin, 1);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // In the cells' order, each glow under its own cell and over those before it.
    for (int i = 0; i < HeatmapClock::kCells; ++i) {
        const double b = m_clock ? m_clock->brightness(i) : 0.0;
        const QRect cell = cellRect(i);
        if (b > 0.3) {
            painter->setOpacity(b * 0.4);
            painter->drawImage(cell.topLeft() - QPoint(kGlowMargin, kGlowMargin), m_glow);
            painter->setOpacity(1);
        }
        painter->setBrush(b > 0.1 ? theme::withOpacity(working, b * 0.7 + 0.15) : rest);
        painter->drawRoundedRect(QRectF(cell), 1, 1);
    }
}

} // namespace halcyra::ui::notch
