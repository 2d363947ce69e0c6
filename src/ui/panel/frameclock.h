#pragma once

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::ui::panel {

// An endless animation that calls back on each frame of Qt's animation
// driver (the scene graph's, while a window draws), at most once per
// `intervalMs`. It costs nothing while stopped: no timer of its own.
class FrameTicker final : public QAbstractAnimation
{
public:
    FrameTicker(int intervalMs, std::function<void()> onTick, QObject *parent = nullptr);
    int duration() const override { return -1; }
    void setInterval(int intervalMs) { m_interval = intervalMs; }

protected:
    void updateCurrentTime(int currentTime) override;
    void updateState(State newState, State oldState) override;

private:
    int m_interval;
    int m_lastTick = 0;
    std::function<void()> m_onTick;
};

// The wall clock for views that move with it (the attention dot's throb,
// the heatmap): `ms` is the time of the latest tick, in milliseconds since
// the epoch. It ticks only while `running`, on the animation driver's frames,
// at most once per `interval` ms; starting sets it to now at once, so a view
// that comes back resumes at the phase the clock gives.
class FrameClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(double ms READ ms NOTIFY msChanged)

public:
    explicit FrameClock(QObject *parent = nullptr);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    int interval() const { return m_interval; }
    void setInterval(int interval);
    double ms() const { return m_ms; }

Q_SIGNALS:
    void runningChanged();
    void intervalChanged();
    void msChanged();

private:
    void tick();

    bool m_running = false;
    int m_interval = 33;
    double m_ms = 0;
    FrameTicker m_ticker;
};

} // namespace halcyra::ui::panel
