#include "ui/panel/frameclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QPauseAnimation>
#include <QPointer>

#include <algorithm>

namespace halcyra::ui::panel {

namespace {

// The beat: runs while any ticker runs and hands each of its beats to them.
// A pause of a beat's length, looping: Qt's animation timer lets the process
// sleep until a pause ends when pauses are all that runs. Its time goes on
// across its pauses, so a ticker's intervals keep their phase against the
// others'.
class FrameBeat final : public QPauseAnimation
{
public:
    explicit FrameBeat(QObject *parent) : QPauseAnimation(kBeatMs, parent) { setLoopCount(-1); }

    qint64 now() const { return m_offset + qint64(m_lastLoop) * kBeatMs; }

    void add(FrameTicker *ticker)
    {
        if (!m_tickers.contains(ticker))
            m_tickers.append(ticker);
        if (state() != Running) {
            m_lastLoop = 0;
            start();
        }
    }
    // A ticker that stops or goes leaves at once: while a beat is handed
    // out its place is only emptied (the hand-out walks the list by place),
    // and the empty places go when the beat is done.
    void remove(FrameTicker *ticker)
    {
        const qsizetype at = m_tickers.indexOf(ticker);
        if (at < 0)
            return;
        if (m_beating)
            m_tickers[at] = nullptr;
        else
            m_tickers.remove(at);
        if (std::ranges::all_of(m_tickers, [](FrameTicker *each) { return each == nullptr; }) &&
            state() == Running) {
            m_offset = now() + kBeatMs;
            m_lastLoop = 0;
            stop();
        }
    }

protected:
    void updateCurrentTime(int) override
    {
        // A beat each time the pause begins again.
        if (m_beating || currentLoop() == m_lastLoop)
            return;
        m_lastLoop = currentLoop();
        // A ticker's callback may start, stop or delete tickers (itself too):
        // the beat goes to the tickers running when it came that still run.
        m_beating = true;
        const qsizetype count = m_tickers.size();
        for (qsizetype i = 0; i < count; ++i) {
            if (FrameTicker *ticker = m_tickers.at(i))
                ticker->beat(now());
        }
        m_beating = false;
        m_tickers.removeAll(nullptr);
    }

private:
    QList<FrameTicker *> m_tickers;
    bool m_beating = false;
    qint64 m_offset = 0;
    int m_lastLoop = 0;
};

// One per application, gone with it.
QPointer<FrameBeat> gBeat;

FrameBeat *frameBeat()
{
    if (!gBeat)
        gBeat = new FrameBeat(QCoreApplication::instance());
    return gBeat;
}

} // namespace

FrameTicker::FrameTicker(int intervalMs, std::function<void()> onTick, QObject *parent)
    : QObject(parent), m_interval(std::max(intervalMs, 1)), m_onTick(std::move(onTick))
{
}

FrameTicker::~FrameTicker()
{
    if (gBeat)
        gBeat->remove(this);
}

void FrameTicker::start()
{
    if (m_running)
        return;
    m_running = true;
    m_lastSlot = frameBeat()->now() / m_interval;
    frameBeat()->add(this);
}

void FrameTicker::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (gBeat)
        gBeat->remove(this);
}

void FrameTicker::setInterval(int intervalMs)
{
    m_interval = std::max(intervalMs, 1);
    m_lastSlot = frameBeat()->now() / m_interval;
}

void FrameTicker::beat(qint64 beatMs)
{
    const qint64 slot = beatMs / m_interval;
    if (slot == m_lastSlot)
        return;
    m_lastSlot = slot;
    m_onTick();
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
        // Running before the first tick, which may stop the clock again.
        m_ticker.start();
        tick();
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
