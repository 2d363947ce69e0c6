#pragma once

#include "platform/windowsystem.h"

#include <QString>

#include <optional>

namespace halcyra::terminal {

// The application in front, as far as the window system tells: the stand-in
// for an application bundle on this desktop.
struct FrontmostApp
{
    QString appId;  // see appIdForWindow()
    qint64 pid = 0; // 0 when the window does not name its process
    quint64 windowId = 0;
    QString title; // the window's title

    bool operator==(const FrontmostApp &) const = default;
};

// The application id of a window: the identifier the tab queries address for
// the terminals they know (kitty, WezTerm, Ghostty, Alacritty), else the
// window's class as the window manager reports it (e.g. "org.gnome.Terminal").
QString appIdForWindow(const platform::DesktopWindow &window);

std::optional<FrontmostApp> frontmostApp(platform::WindowSystem &windows);

// Whether an application id names a terminal or editor application.
bool isTerminalAppId(const QString &appId);

} // namespace halcyra::terminal
