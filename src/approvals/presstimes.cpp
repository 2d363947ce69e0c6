#include "presstimes.h"

#include <algorithm>
#include <cmath>

namespace halcyra::approvals {

namespace {
constexpr qint64 kWrap = qint64(1) << 32;
}

qint64 PressTimes::unwrappedMs(double timestamp) const
{
    const qint64 raw = std::llround(timestamp * 1000.0) & (kWrap - 1);
    if (!m_offsetMs)
        return raw;
    // The window system's time now, as the clocks lie against each other:
    // the same 32-bit time in its round, or the one before or after it,
    // whichever lies nearest (however long ago the last time was seen).
    const qint64 expected = m_clock.monotonicMs() - *m_offsetMs;
    const qint64 candidate = (expected & ~(kWrap - 1)) | raw;
    qint64 best = candidate;
    for (const qint64 c : {candidate - kWrap, candidate + kWrap})
        if (std::abs(c - expected) < std::abs(best - expected))
            best = c;
    return best;
}

void PressTimes::note(double timestamp)
{
    if (timestamp <= 0)
        return;
    const qint64 ms = unwrappedMs(timestamp);
    const qint64 offset = m_clock.monotonicMs() - ms;
    if (!m_offsetMs || offset < *m_offsetMs)
        m_offsetMs = offset;
}

qint64 PressTimes::pressedAtMs(double timestamp) const
{
    const qint64 now = m_clock.monotonicMs();
    if (timestamp <= 0 || !m_offsetMs)
        return now;
    return std::min(now, unwrappedMs(timestamp) + *m_offsetMs);
}

} // namespace halcyra::approvals
