#pragma once

#include "platform/windowsystem.h"

#include <functional>
#include <optional>

namespace halcyra::platform {

// Gives the keyboard back to the window that had it before one of ours took
// it. On X11 a window that stops wanting the keyboard keeps it until another
// window is focused; nothing hands it back by itself. So the window that has
// the keyboard is remembered when ours takes it: the window system's own
// focus (the X input focus, with or without a window manager) and the window
// manager's client it lies in, if there is one. When ours gives the keyboard
// up while it still has it, that window gets it back at once, directly
// (XSetInputFocus), and through the window manager's activation where there
// is one (as a pager does it for the user), unless that window has gone
// meanwhile or the user has moved on to another window. Main thread only.
class FocusReturn
{
public:
    // `isOurs` tells this application's windows from the others (a focus
    // window is asked about with its id alone); without one, a window is
    // ours when its process is this one or it is one of this application's
    // top-level windows.
    explicit FocusReturn(WindowSystem *windows = nullptr,
                         std::function<bool(const DesktopWindow &)> isOurs = {});

    void setWindowSystem(WindowSystem *windows) { m_windows = windows; }

    // One of our windows asks for the keyboard, or got it: remembers the
    // window that has it. While ours or no window has it (the window manager
    // between two windows), the last other window that had the keyboard
    // (see noteActiveWindow()); with none known, the one remembered stays.
    void remember();
    // Ours gives the keyboard up while it has it: the remembered window gets
    // it back when it still exists and no other window has taken the
    // keyboard meanwhile; when it has gone, the window the window manager
    // would make active (the newest other one it shows) gets it, or, with no
    // window manager, the keys follow the pointer: ours never keeps it. True
    // when it was given back or on. Forgets the window. Logs when there is
    // none to hand back.
    bool handBack();
    // Ours is done with the keyboard; `stillHeld`: it has it. One that lost it
    // to another window leaves it there; one that lost it to no window at all
    // (a click on the bare desktop) hands it back as if it still had it.
    bool giveUp(bool stillHeld);
    // Ours lost the keyboard some other way: nothing to hand back.
    void forget()
    {
        m_remembered.reset();
        m_fromNoWindow = false;
    }
    // The window manager names `window` active (or, at a press, the window
    // named active then): another window that has the keyboard is the one
    // to hand back to when ours takes it next while the window manager
    // already names ours (a click on the panel activates it before it asks).
    void noteActiveWindow(quint64 window);
    void noteActiveWindow(const DesktopWindow &window);

    // The window to hand back to: the one with the window system's focus
    // (0: unknown) and the window manager's client it lies in (0: none).
    struct Target
    {
        quint64 focus = 0;
        quint64 client = 0;
        bool operator==(const Target &) const = default;
    };
    std::optional<Target> remembered() const { return m_remembered; }

private:
    bool isOurWindow(quint64 id) const;
    // The remembered window has gone: the keyboard goes to another (see handBack()).
    bool handToAnother(bool focusKnown);
    // Whether the window system's focus on `focus` says the user went to
    // another window than `target`.
    bool movedOnFrom(const Target &target, quint64 focus) const;

    WindowSystem *m_windows;
    std::function<bool(const DesktopWindow &)> m_isOurs;
    std::optional<Target> m_remembered;
    // Ours took the keyboard from no window, and has not given it on since.
    bool m_fromNoWindow = false;
    // The last other window known to have the keyboard (taken from, handed
    // back to, or named active by the window manager).
    std::optional<Target> m_last;
};

} // namespace halcyra::platform
