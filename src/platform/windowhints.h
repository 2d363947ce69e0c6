#pragma once

class QRegion;
class QWindow;

namespace halcyra::platform {

// Marks a top-level window as a desktop-wide overlay panel: above other windows,
// on every workspace, out of the taskbar and pager. On X11 these are the EWMH
// states; elsewhere only the Qt window flags apply. Call after the window exists
// (create() or show()); safe to call again.
void applyPanelWindowHints(QWindow *window);

// Limits where the window takes the pointer to `region` (window coordinates);
// everywhere else clicks reach the windows underneath, and the window still
// draws its whole area. On X11 this is the window's input shape; elsewhere
// Qt's window mask, which also clips drawing, is the nearest there is.
void setInputRegion(QWindow *window, const QRegion &region);

} // namespace halcyra::platform
