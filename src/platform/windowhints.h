#pragma once

class QRegion;
class QWindow;

namespace halcyra::platform {

// Marks a top-level window as a desktop-wide overlay panel: above other windows,
// on every workspace, out of the taskbar and pager. On X11 these are the EWMH
// states; elsewhere only the Qt window flags apply. Call after the window exists
// (create() or show()); safe to call again.
void applyPanelWindowHints(QWindow *window);

// Keeps `window` stacked above `owner`: on X11 it becomes transient for
// `owner` (WM_TRANSIENT_FOR), which a window manager keeps above it whatever
// raises `owner`, also where it lifts `owner` into a higher layer (openbox
// treats a focused undecorated window that fills its monitor as full-screen).
// A null `owner` gives `window` back what it was transient for before. Call
// again once `owner` is mapped: window managers link the two only when both
// are managed. Elsewhere only `window` is raised.
void stackAbove(QWindow *window, QWindow *owner);

// Limits where the window takes the pointer to `region` (window coordinates);
// everywhere else clicks reach the windows underneath, and the window still
// draws its whole area. On X11 this is the window's input shape; elsewhere
// Qt's window mask, which also clips drawing, is the nearest there is.
void setInputRegion(QWindow *window, const QRegion &region);

} // namespace halcyra::platform
