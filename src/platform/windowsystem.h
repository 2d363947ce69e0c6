#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halcyra::platform {

// One top-level window as the window manager reports it.
struct DesktopWindow
{
    quint64 id = 0;      // the window system's id of the window
    qint64 pid = 0;      // the owning process, 0 when the window does not say
    QString title;       // the window's title, UTF-8 name preferred
    QString appClass;    // the class part of WM_CLASS, e.g. "kitty" or "org.wezfurlong.wezterm"
    QString appInstance; // the instance part of WM_CLASS
    int desktop = 0;     // virtual desktop number
    bool hidden = false; // minimised or otherwise hidden

    bool operator==(const DesktopWindow &) const = default;
};

// What the system needs to know and do about the user's windows: which window is
// in front, which windows exist, and bringing one to the front. Implementations
// are safe to call from any thread.
class WindowSystem
{
public:
    virtual ~WindowSystem() = default;

    // The window in front, or nothing when that cannot be known (no window
    // system we can ask, such as a pure Wayland session, or no active window).
    virtual std::optional<DesktopWindow> activeWindow() = 0;
    // The managed top-level windows in the window manager's order.
    virtual QList<DesktopWindow> clientWindows() = 0;
    // Asks the window manager to bring the window to the front and focus it.
    // True when the request was delivered.
    virtual bool activateWindow(quint64 id) = 0;

    // The keyboard's focus as the window system itself has it (X11: the input
    // focus), with or without a window manager: the window keys go to now,
    // kPointerRoot when they go to the window under the pointer, 0 when to
    // none (the root, or no window); nothing when this window system cannot
    // tell.
    static constexpr quint64 kPointerRoot = 1;
    virtual std::optional<quint64> inputFocus() { return std::nullopt; }
    // Gives `window` (as inputFocus() names it) the keyboard at once, whatever
    // a window manager would say. True when the window system took it.
    virtual bool setInputFocus(quint64 window)
    {
        Q_UNUSED(window);
        return false;
    }
    // Whether `window` exists and is shown, so it can have the keyboard.
    virtual bool isViewable(quint64 window)
    {
        Q_UNUSED(window);
        return false;
    }
    // The window manager's client window (one of clientWindows()) that
    // `window` is or lies in; 0 when none does (no window manager, or a
    // window it does not manage).
    virtual quint64 clientOf(quint64 window)
    {
        Q_UNUSED(window);
        return 0;
    }
    // The window manager's own window (X11: the one _NET_SUPPORTING_WM_CHECK
    // names), where it parks the focus when it gives it to no window (a
    // click on the bare desktop); 0 when there is none or it cannot tell.
    virtual quint64 windowManagerWindow() { return 0; }

    // Calls `changed` whenever another window comes in front, or the one in
    // front changes its title, from a thread of the window system's own (it
    // must return quickly and may not call back in). Replaces an earlier
    // watch. False when this window system cannot tell: then whoever needs to
    // know asks activeWindow() from time to time.
    virtual bool watchActiveWindow(std::function<void()> changed)
    {
        Q_UNUSED(changed);
        return false;
    }
};

// The window system of this desktop: EWMH over X11 when an X display can be
// opened (including XWayland), otherwise one that knows nothing.
std::unique_ptr<WindowSystem> createWindowSystem();

// EWMH over an Xlib connection to `displayName` (empty: $DISPLAY).
std::unique_ptr<WindowSystem> createX11WindowSystem(const QString &displayName = {});

} // namespace halcyra::platform
