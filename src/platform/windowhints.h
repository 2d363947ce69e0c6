#pragma once

class QWindow;

namespace halcyra::platform {

// Marks a top-level window as a desktop-wide overlay panel: above other windows,
// on every workspace, out of the taskbar and pager. On X11 these are the EWMH
// states; elsewhere only the Qt window flags apply. Call after the window exists
// (create() or show()); safe to call again.
void applyPanelWindowHints(QWindow *window);

} // namespace halcyra::platform
