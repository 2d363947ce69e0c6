#include "typingwatch.h"

#include <algorithm>

namespace halcyra::approvals {

namespace {
// Enough presses to tell the twins of the last few apart.
constexpr qsizetype kKept = 32;
} // namespace

TypingWatch::TypingWatch(platform::Clock &clock, KeyRouter &router, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    router.addObserver(this, [this](const platform::KeyEvent &event) { pressed(event); });
}

void TypingWatch::watchDesktop(platform::KeyMonitor *desktop, bool listening)
{
    m_seesDesktop = desktop && listening;
    if (!desktop || desktop == m_desktop)
        return;
    m_desktop = desktop;
    connect(desktop, &platform::KeyMonitor::keyEvent, this,
            [this](const platform::KeyEvent &event) { pressed(event); });
}

qsizetype TypingWatch::find(const platform::KeyEvent &event) const
{
    if (event.timestamp <= 0)
        return -1;
    for (qsizetype i = m_presses.size() - 1; i >= 0; --i) {
        const Press &p = m_presses.at(i);
        if (p.timestamp == event.timestamp && p.key == event.key)
            return i;
    }
    return -1;
}

void TypingWatch::pressed(const platform::KeyEvent &event)
{
    noteTime(event.timestamp);
    if (event.kind != platform::KeyEvent::Kind::KeyDown)
        return;
    m_current = find(event);
    if (m_current >= 0)
        return;
    m_presses.append(Press{event.timestamp, event.key, m_clock.monotonicMs(), false});
    if (m_presses.size() > kKept)
        m_presses.removeFirst();
    m_current = m_presses.size() - 1;
    emit typed();
}

qsizetype TypingWatch::indexOf(const platform::KeyEvent &event) const
{
    // A press without the window system's time is the one seen last (the
    // router's observer sees a key before any handler).
    const qsizetype i = find(event);
    return i >= 0 || event.timestamp > 0 ? i : m_current;
}

void TypingWatch::cardTook(const platform::KeyEvent &event)
{
    if (const qsizetype i = indexOf(event); i >= 0)
        m_presses[i].card = true;
}

qint64 TypingWatch::firstSeenMs(const platform::KeyEvent &event) const
{
    const qsizetype i = indexOf(event);
    return i >= 0 ? m_presses.at(i).seenMs : m_clock.monotonicMs();
}

void TypingWatch::noteTime(double timestamp)
{
    if (timestamp <= 0)
        return;
    const qint64 offset = m_clock.monotonicMs() - qint64(timestamp * 1000.0 + 0.5);
    if (!m_offsetMs || offset < *m_offsetMs)
        m_offsetMs = offset;
}

qint64 TypingWatch::pressedAtMs(double timestamp) const
{
    const qint64 now = m_clock.monotonicMs();
    if (timestamp <= 0 || !m_offsetMs)
        return now;
    return std::min(now, qint64(timestamp * 1000.0 + 0.5) + *m_offsetMs);
}

qint64 TypingWatch::pressedAtMs(const platform::KeyEvent &event) const
{
    const qsizetype i = indexOf(event);
    const double timestamp = i >= 0 ? m_presses.at(i).timestamp : event.timestamp;
    if (timestamp > 0 && m_offsetMs)
        return pressedAtMs(timestamp);
    return firstSeenMs(event);
}

std::optional<qsizetype> TypingWatch::lastTyped(qsizetype excluding) const
{
    for (qsizetype i = m_presses.size() - 1; i >= 0; --i) {
        if (i != excluding && !m_presses.at(i).card)
            return i;
    }
    return std::nullopt;
}

std::optional<qint64> TypingWatch::lastTypedMs(qsizetype excluding) const
{
    const std::optional<qsizetype> i = lastTyped(excluding);
    return i ? std::optional(m_presses.at(*i).seenMs) : std::nullopt;
}

std::optional<qint64> TypingWatch::typedGapMs(const platform::KeyEvent &event) const
{
    const qsizetype self = indexOf(event);
    const std::optional<qsizetype> before = lastTyped(self);
    if (!before)
        return std::nullopt;
    const Press &last = m_presses.at(*before);
    const double timestamp = self >= 0 ? m_presses.at(self).timestamp : event.timestamp;
    // The window system's times say when the keys were pressed; the app's
    // only when it got to them.
    if (timestamp > 0 && last.timestamp > 0 && timestamp >= last.timestamp)
        return qint64((timestamp - last.timestamp) * 1000.0 + 0.5);
    return firstSeenMs(event) - last.seenMs;
}

void TypingWatch::catchUp()
{
    if (m_desktop)
        m_desktop->readPending();
}

bool TypingWatch::isTyping() const
{
    const std::optional<qint64> last = lastTypedMs(-1);
    return last && m_clock.monotonicMs() - *last < kPauseMs;
}

qint64 TypingWatch::pauseStartsMs() const
{
    const std::optional<qint64> last = lastTypedMs(-1);
    return std::max(m_clock.monotonicMs(), last ? *last + kPauseMs : 0);
}

} // namespace halcyra::approvals
