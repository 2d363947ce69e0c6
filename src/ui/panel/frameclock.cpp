#include "ui/panel/frameclock.h"

#include <QDateTime>

namespace halcyra::ui::panel {

FrameTicker::FrameTicker(int intervalMs, std::function<void()> onTick, QObject *parent)
    : QAbstractAnimation(parent), m_interval(intervalMs), m_onTick(std::move(onTick))
{
}

void FrameTicker::updateCurrentTime(int currentTime)
{
    if (currentTime - m_lastTick < m_interval)
        return;
    m_lastTick = currentTime;
    m_onTick();
}

void FrameTicker::updateState(State newState, State)
{
    if (newState == Running)
        m_lastTick = 0;
}

FrameClock::FrameClock(QObject *parent)
    : QObject(parent), m_ticker(
                           m_interval, [this] { tick(); }, this)
{
}

void FrameClock::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (running) {
        tick();
        m_ticker.start();
    } else {
        m_ticker.stop();
    }
    Q_EMIT runningChanged();
}

void FrameClock::setInterval(int interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    m_ticker.setInterval(interval);
    Q_EMIT intervalChanged();
}

void FrameClock::tick()
{
    m_ms = double(QDateTime::currentMSecsSinceEpoch());
    Q_EMIT msChanged();
}

} // namespace halcyra::ui::panel
