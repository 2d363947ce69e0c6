#pragma once

#include "platform/keymonitor.h"

#include <optional>

namespace halcyra::platform {

// Reads the left Control key's taps from the key events and the pointer's
// buttons, in the order the user made them, and tells only whole gestures:
// a tap, and whether it completes a double tap.
//
// A tap is the left Control key pressed and let go on its own: no other key
// or modifier down at its press, no other key pressed or let go and no
// button of the pointer down at its press or pressed or let go (the wheel
// turned) before its release, held no longer than kLongestTap, pressed at
// least kTypingPause after any other key (a Control pressed while the user
// types belongs to the typing), and taken by XKB as a plain press and
// release (with sticky, slow or bounce keys on, whether it was cannot be
// told: no tap). Two taps whose releases are less than kDoubleTapWindow
// apart are a double tap. Times are the window system's (seconds, as
// KeyEvent::timestamp), also across its 32-bit millisecond wrap.
class ControlTaps
{
public:
    static constexpr double kLongestTap = 0.25;
    static constexpr double kDoubleTapWindow = 0.3;
    static constexpr double kTypingPause = 0.3;

    struct Tap
    {
        double releasedAt = 0;
        bool second = false; // the second tap of a double tap
    };

    // A key event, wherever typed: a tap when it completes one.
    std::optional<Tap> key(const KeyEvent &event);
    // A button of the pointer pressed or let go (the wheel turned), wherever.
    void button();
    // The next tap is a first one (the last one counts for nothing).
    void forget() { m_lastTapReleasedAt = 0; }

private:
    void controlPressed(const KeyEvent &event);
    std::optional<Tap> controlReleased(double t);

    bool m_controlHeld = false;
    double m_controlPressedAt = 0;
    // Since that press (or at it) something else was down, pressed or let go.
    bool m_sawOther = false;
    double m_lastTapReleasedAt = 0; // the first tap of a possible double tap
    double m_lastOtherKeyAt = 0;    // another key last went down, repeated or up
};

} // namespace halcyra::platform
