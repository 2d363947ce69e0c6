/*
 * Turns the active desktop window into an application id plus its pid, window id and title.
 * appIdForWindow compares the window's class, then its instance, case-insensitively against known
 * terminal names. It then prefers an instance that names a terminal where the class does not, and
 * otherwise falls back to the raw names. isTerminalAppId tests membership in the platform's
 * terminal id list.
 */
#include "terminal/frontmostapp.h"

#include "platform/processsnapshot.h"
#include "terminal/tabresolver.h"

namespace halcyra::terminal {

QString appIdForWindow(const platform::DesktopWindow &window)
{
    // The class is tried before the instance, so a known class wins. Example: class "Kitty"
    // answers apps::Kitty.
    for (const QString &name : {window.appClass, window.appInstance}) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("kitty"))
            return apps::Kitty;
        if (lower == QLatin1String("org.wezfurlong.wezterm") || lower == QLatin1String("wezterm-gui"))
            return apps::WezTerm;
        if (lower == QLatin1String("com.mitchellh.ghostty") || lower == QLatin1String("ghostty"))
            return apps::Ghostty;
        if (lower == QLatin1String("alacritty"))
            return QStringLiteral("org.alacritty");
    }
    // Some terminals name themselves in the instance part only (GNOME
    // Terminal: "gnome-terminal-server", "Gnome-terminal").
    if (!isTerminalAppId(window.appClass) && isTerminalAppId(window.appInstance))
        return window.appInstance;
    // Falls back to the class as reported, or to the instance when the class is empty.
    return window.appClass.isEmpty() ? window.appInstance : window.appClass;
}

std::optional<FrontmostApp> frontmostApp(platform::WindowSystem &windows)
{
    const std::optional<platform::DesktopWindow> window = windows.activeWindow();
    if (!window)
        return std::nullopt;
    // None when the window system reports no active window.
    return FrontmostApp{appIdForWindow(*window), window->pid, window->id, window->title};
}

bool isTerminalAppId(const QString &appId)
{
    return !appId.isEmpty() && platform::terminalBundleIdentifiers().contains(appId);
}

} // namespace halcyra::terminal
