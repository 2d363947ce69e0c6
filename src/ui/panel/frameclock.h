#pragma once

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::ui::panel {

// The one frame clock of the process: while any ticker runs, one endless
// animation on Qt's animation driver (the scene graph's, while a window
// draws) beats every `kBeatMs`, and every running ticker ticks on a beat,
// never between two. So the attention dot, a chat's busy wheel and the
// heatmap together draw 30 frames a second, not 30 each on frames of their
// own; a slower ticker (the wheel's 125 ms) ticks on the first beat of each
// of its intervals. The beat is a pause to Qt's animation timer, and the
// tickers are no animations of their own: while nothing else moves, the
// timer sleeps until the next beat instead of waking the process at every
// 16 ms frame of its driver, so a clock costs one wake-up a beat; while
// something else moves (a spring), the beat comes on the driver's frames.
inline constexpr int kBeatMs = 33;

// A ticker on the frame clock: calls back on the beats, at most once per
// `intervalMs` (once per beat for an interval up to the beat's). It costs
// nothing while stopped. It leaves the beat as it stops or is destroyed,
// also from a callback in the middle of a beat. Main thread only, as the
// views it moves.
class FrameTicker final : public QObject
{
public:
    FrameTicker(int intervalMs, std::function<void()> onTick, QObject *parent = nullptr);
    ~FrameTicker() override;
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // As an animation's state, for the views that ask so.
    QAbstractAnimation::State state() const
    {
        return m_running ? QAbstractAnimation::Running : QAbstractAnimation::Stopped;
    }
    void setInterval(int intervalMs);
    int interval() const { return m_interval; }

    // Called by the frame clock on each beat, `beatMs` being its time.
    void beat(qint64 beatMs);

private:
    int m_interval;
    bool m_running = false;
    qint64 m_lastSlot = 0;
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
