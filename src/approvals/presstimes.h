#pragma once

#include "platform/clock.h"

#include <optional>

namespace halcyra::approvals {

// When a key or a click was pressed, on the app's monotonic clock. A press
// carries the window system's time (X11: 32-bit milliseconds, which start
// again from 0 every 49.7 days); each time seen is laid out without that
// wrap, in the round the monotonic clock says the window system is in now,
// and put on the monotonic clock by the least offset seen between the two
// (the press seen soonest after it happened tells it best). So a press handled late is not taken for a
// later one, and times compare right before, across and after a wrap.
class PressTimes
{
public:
    explicit PressTimes(platform::Clock &clock) : m_clock(clock) {}

    // A window system time (seconds, as platform::KeyEvent::timestamp; 0:
    // unknown) seen now.
    void note(double timestamp);
    // When the press carrying this time was made; now for an unknown time
    // or before any time was seen.
    qint64 pressedAtMs(double timestamp) const;
    // The window system's milliseconds without their wrap.
    qint64 unwrappedMs(double timestamp) const;

private:
    platform::Clock &m_clock;
    std::optional<qint64> m_offsetMs; // the clock's time less the window system's, at the least seen
};

} // namespace halcyra::approvals
