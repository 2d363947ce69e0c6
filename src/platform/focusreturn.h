#pragma once

#include "platform/windowsystem.h"

#include <functional>
#include <optional>

namespace halcyra::platform {

// Gives the keyboard back to the window that had it before one of ours took
// it. On X11 a window that stops wanting the keyboard keeps it until another
// window is activated; nothing hands it back by itself. So the window in
// front is remembered when ours takes the keyboard, and activated again (as
// a pager does it for the user) when ours gives the keyboard up while it
// still has it, unless that window has gone meanwhile or the user has moved
// on to another window. Main thread only.
class FocusReturn
{
public:
    // `isOurs` tells this application's windows from the others; without one,
    // a window is ours when its process is this one or it is one of this
    // application's top-level windows.
    explicit FocusReturn(WindowSystem *windows = nullptr,
                         std::function<bool(const DesktopWindow &)> isOurs = {});

    void setWindowSystem(WindowSystem *windows) { m_windows = windows; }

    // One of our windows asks for the keyboard, or got it: remembers the
    // window in front. While ours or no window is in front (the window
    // manager between two windows), the last other window that had the
    // keyboard (see noteActiveWindow()); with none known, the one remembered
    // stays.
    void remember();
    // Ours gives the keyboard up while it has it: the remembered window gets
    // it back when it still exists and no other window came to the front
    // meanwhile. True when it was asked to the front. Forgets the window.
    // Logs when there is none to hand back.
    bool handBack();
    // Ours is done with the keyboard; `stillHeld`: it has it. One that lost it
    // to another window leaves it there; one that lost it to no window at all
    // (a click on the bare desktop) hands it back as if it still had it.
    bool giveUp(bool stillHeld);
    // Ours lost the keyboard some other way: nothing to hand back.
    void forget() { m_remembered.reset(); }
    // The window manager names `window` active (or, at a press, the window
    // named active then): another window that has the keyboard is the one
    // to hand back to when ours takes it next while the window manager
    // already names ours (a click on the panel activates it before it asks).
    void noteActiveWindow(quint64 window);
    void noteActiveWindow(const DesktopWindow &window);

    std::optional<quint64> remembered() const { return m_remembered; }

private:
    WindowSystem *m_windows;
    std::function<bool(const DesktopWindow &)> m_isOurs;
    std::optional<quint64> m_remembered;
    // The last other window known to have the keyboard (taken from, handed
    // back to, or named active by the window manager).
    std::optional<quint64> m_lastWindow;
};

} // namespace halcyra::platform
