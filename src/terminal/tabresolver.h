#pragma once

#include "terminal/commandrunners.h"

#include <QString>

#include <chrono>
#include <optional>

namespace halcyra::terminal {

// Application identifiers of the terminals that can be asked about their tabs.
namespace apps {
inline const QString Terminal = QStringLiteral("com.apple.Terminal");
inline const QString ITerm2 = QStringLiteral("com.googlecode.iterm2");
inline const QString Ghostty = QStringLiteral("com.mitchellh.ghostty");
inline const QString Kitty = QStringLiteral("net.kovidgoyal.kitty");
inline const QString WezTerm = QStringLiteral("com.github.wez.wezterm");
} // namespace apps

// The identity of a terminal's selected tab.
struct TabIdentity
{
    enum class Kind { Tty, Cwd };
    Kind kind = Kind::Tty;
    QString value; // a tty without "/dev/", or a working directory

    static TabIdentity tty(QString v) { return {Kind::Tty, std::move(v)}; }
    static TabIdentity cwd(QString v) { return {Kind::Cwd, std::move(v)}; }
    bool operator==(const TabIdentity &) const = default;
};

// The tab in front as a terminal's own tool reports it: kitty's window id or
// WezTerm's pane id, with the tab's terminal device or first process when told.
struct FrontTab
{
    QString id;                 // digits only
    std::optional<QString> tty; // "/dev/..."
    qint64 pid = 0;             // the process the tab runs, 0 when not told

    bool operator==(const FrontTab &) const = default;
};

// How long a caller waits: scripts that query one thing, scripts that walk
// every window, terminal tools.
struct TerminalLimits
{
    std::chrono::milliseconds query{300};
    std::chrono::milliseconds walk{500};
    std::chrono::milliseconds tool{200};
};

// Asks a terminal application, named by its application identifier, what its
// selected tab is, and brings one of its tabs to the front: Terminal, iTerm2 and
// Ghostty by AppleScript, kitty and WezTerm by their command-line tools. Every
// call is bounded in time and answers none or false on any failure. Blocking:
// call it off the main thread.
class TabResolver
{
public:
    using Limits = TerminalLimits;

    explicit TabResolver(CommandRunners &runners, Limits limits = {}) : m_runners(runners), m_limits(limits)
    {
    }
    virtual ~TabResolver() = default;

    virtual std::optional<TabIdentity> selectedTabIdentity(const QString &appId);
    virtual std::optional<QString> selectedTabTitle(const QString &appId);
    // kitty and WezTerm: the window or pane that has the keyboard. `windowId`
    // is the window system's id of the window in front (0 when unknown).
    virtual std::optional<FrontTab> frontTab(const QString &appId, quint64 windowId);

    // By the terminal's own id of the tab: Ghostty surface, iTerm2 session,
    // kitty window (digits only), WezTerm pane (digits only).
    virtual bool focusTabById(const QString &appId, const QString &id);
    // By a text that the tab's title ends with (Ghostty, Terminal, iTerm2).
    virtual bool focusTabByTitleSuffix(const QString &appId, const QString &titleSuffix);
    // By the tab's tty (Terminal, iTerm2).
    virtual bool focusTabByTty(const QString &appId, const QString &tty);

    std::optional<QString> runAppleScript(const QString &source, std::chrono::milliseconds limit)
    {
        return m_runners.runAppleScript(source, limit);
    }
    const Limits &limits() const { return m_limits; }

    // `key` ("cwd" or "title") of the first focused window in `kitten @ ls` output.
    static std::optional<QString> parseKittyFocused(const QString &lsJson, const QString &key);
    static std::optional<QString> parseKittyFocusedCwd(const QString &lsJson)
    {
        return parseKittyFocused(lsJson, QStringLiteral("cwd"));
    }
    // `key` of the pane that WezTerm's most recently active client has focused:
    // `listJson` from `wezterm cli list --format json`, `clientsJson` from
    // `wezterm cli list-clients --format json`. The cwd comes back as a path.
    static std::optional<QString> parseWeztermFocused(const QString &listJson, const QString &clientsJson,
                                                      const QString &key);

    // The focused window of kitty's focused OS window in `kitten @ ls` output:
    // the OS window whose platform window is `windowId`, else the one kitty
    // reports focused (or last focused); in it the focused (or active) tab and
    // window.
    static std::optional<FrontTab> parseKittyFrontWindow(const QString &lsJson, quint64 windowId);
    // The pane that WezTerm's most recently active client has focused, with
    // its tty when `listJson` lists it.
    static std::optional<FrontTab> parseWeztermFrontPane(const QString &clientsJson, const QString &listJson);

    // Backslashes doubled, then double quotes escaped: a value fit to stand
    // between double quotes in an AppleScript source.
    static QString escapeForAppleScript(const QString &text);

private:
    // The first answer of `tool` with `arguments` over its copies on PATH.
    std::optional<QString> askTool(const QString &tool, const QStringList &arguments);
    std::optional<QString> weztermFocused(const QString &key);

    CommandRunners &m_runners;
    const Limits m_limits;
};

} // namespace halcyra::terminal
