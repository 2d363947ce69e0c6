#include "ui/notch/beatclocks.h"

#include "ui/notch/visualmetrics.h"
#include "ui/theme/palette.h"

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

void HeatmapClock::addCell(int index, QQuickItem *fill, QQuickItem *glow)
{
    if (index < 0 || index >= kCells)
        return;
    m_cells.at(size_t(index)) = {fill, glow};
    showCell(index);
}

void HeatmapClock::showAt(double msSinceEpoch)
{
    const double seconds = secondsSinceReferenceDate(qint64(msSinceEpoch));
    for (int i = 0; i < kCells; ++i) {
        m_brightness.at(size_t(i)) = heatmapCellBrightness(i, m_intensity, seconds);
        showCell(i);
    }
}

void HeatmapClock::show()
{
    if (isRunning()) {
        showAt(m_clock.ms());
        return;
    }
    m_brightness.fill(0.0f);
    for (int i = 0; i < kCells; ++i)
        showCell(i);
}

void HeatmapClock::showCell(int index)
{
    const double b = m_brightness.at(size_t(index));
    const Cell &cell = m_cells.at(size_t(index));
    if (cell.glow) {
        cell.glow->setVisible(b > 0.3);
        cell.glow->setOpacity(b * 0.4);
    }
    if (cell.fill) {
        static const QColor working = theme::statusColor(model::SessionStatus::working);
        static const QColor rest = theme::white(0.03);
        const QColor colour = b > 0.1 ? theme::withOpacity(working, b * 0.7 + 0.15) : rest;
        cell.fill->setProperty("color", colour); // the rectangle leaves an unchanged colour alone
    }
}

} // namespace halcyra::ui::notch
