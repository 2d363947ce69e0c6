#include "controltaps.h"

#include <cmath>

namespace halcyra::platform {

namespace {
// Event times come in whole milliseconds; keep their differences exact.
constexpr double kTimeEpsilon = 1e-6;

// Seconds from `earlier` to `later`, two times of the window system's clock
// (32-bit milliseconds, as seconds), also across its wrap every 49.7 days.
double gapSeconds(double later, double earlier)
{
    constexpr qint64 kWrap = qint64(1) << 32;
    const qint64 d = (std::llround(later * 1000.0) - std::llround(earlier * 1000.0)) & (kWrap - 1);
    return double(d >= kWrap / 2 ? d - kWrap : d) / 1000.0;
}
} // namespace

void ControlTaps::button()
{
    // Control held for a click or the wheel (a zoom): no tap.
    if (m_controlHeld)
        m_sawOther = true;
}

std::optional<ControlTaps::Tap> ControlTaps::key(const KeyEvent &event)
{
    if (event.key == KeyId::LeftControl && event.kind == KeyEvent::Kind::ModifierChange) {
        if (event.modifiers.testFlag(KeyModifier::Control)) {
            controlPressed(event);
            return std::nullopt;
        }
        // With sticky keys a Control pressed and let go alone latches,
        // locks or unlocks Control; slow and bounce keys may have held it
        // back or dropped it: whether the user made a plain tap cannot be
        // told, so it is none (a click gives the keys then).
        if (event.accessFiltered && m_controlHeld)
            m_sawOther = true;
        return controlReleased(event.timestamp);
    }
    // Any other key going down, repeating or up, another modifier changing.
    if (m_controlHeld)
        m_sawOther = true;
    if (event.timestamp > 0)
        m_lastOtherKeyAt = event.timestamp;
    return std::nullopt;
}

void ControlTaps::controlPressed(const KeyEvent &event)
{
    if (m_controlHeld)
        return;
    const double t = event.timestamp;
    m_controlHeld = true;
    m_controlPressedAt = t;
    // A key or another modifier already down (a shortcut begun, or given
    // up), or the user typing an instant ago: the Control is theirs. A
    // button held (a drag, a pan, a gesture) makes it no tap alike, and so
    // do the keyboard's accessibility filters.
    const bool othersDown =
        event.othersHeld || event.accessFiltered || (event.modifiers & ~KeyModifiers(KeyModifier::Control));
    const bool typing = m_lastOtherKeyAt > 0 && gapSeconds(t, m_lastOtherKeyAt) < kTypingPause - kTimeEpsilon;
    m_sawOther = othersDown || typing;
}

std::optional<ControlTaps::Tap> ControlTaps::controlReleased(double t)
{
    if (!m_controlHeld)
        return std::nullopt;
    m_controlHeld = false;
    if (m_sawOther || gapSeconds(t, m_controlPressedAt) > kLongestTap + kTimeEpsilon) {
        m_lastTapReleasedAt = 0;
        return std::nullopt;
    }
    const bool second =
        m_lastTapReleasedAt > 0 && gapSeconds(t, m_lastTapReleasedAt) < kDoubleTapWindow - kTimeEpsilon;
    m_lastTapReleasedAt = second ? 0 : t;
    return Tap{t, second};
}

} // namespace halcyra::platform
