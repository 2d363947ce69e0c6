#pragma once

#include "platform/processsnapshot.h"
#include "platform/windowsystem.h"
#include "terminal/commandrunners.h"
#include "terminal/tmux/tmux.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace halcyra::terminal {

// One window as a window manager lists it.
struct ManagedWindow
{
    qint64 id = 0;
    qint64 pid = 0;
    QString title;
    int space = 0;
    bool isVisible = false;
    bool hasFocus = false;

    // One object of `yabai -m query --windows`; none without a numeric id and pid.
    static std::optional<ManagedWindow> fromJson(const QJsonObject &json);
    bool operator==(const ManagedWindow &) const = default;
};

// A window manager that lists windows and focuses one: the yabai command line
// or EWMH activation.
class WindowControl
{
public:
    virtual ~WindowControl() = default;
    virtual bool isAvailable() = 0;
    virtual QList<ManagedWindow> queryWindows() = 0;
    virtual bool focusWindow(qint64 id) = 0;
};

// How long a window-control command (yabai, tmux list-clients) may take.
inline constexpr std::chrono::milliseconds kWindowCommandLimit{2000};

// yabai through its command line, found once on PATH for the life of the object.
// `commandLimit`: how long one yabai command may take.
class YabaiWindowControl final : public WindowControl
{
public:
    explicit YabaiWindowControl(CommandRunners &runners,
                                std::chrono::milliseconds commandLimit = kWindowCommandLimit)
        : m_runners(runners), m_commandLimit(commandLimit)
    {
    }
    bool isAvailable() override;
    QList<ManagedWindow> queryWindows() override;
    bool focusWindow(qint64 id) override;

private:
    CommandRunners &m_runners;
    std::chrono::milliseconds m_commandLimit;
    std::optional<bool> m_available;
    QString m_yabaiPath;
};

// EWMH: the window manager's client list and _NET_ACTIVE_WINDOW requests.
class EwmhWindowControl final : public WindowControl
{
public:
    explicit EwmhWindowControl(platform::WindowSystem &windows) : m_windows(windows) {}
    bool isAvailable() override;
    QList<ManagedWindow> queryWindows() override;
    bool focusWindow(qint64 id) override;

private:
    platform::WindowSystem &m_windows;
};

// What window focusing needs of tmux.
class TmuxAccess
{
public:
    virtual ~TmuxAccess() = default;
    // The pane that hosts the Claude Code process `claudePid`.
    virtual std::optional<TmuxPane> paneForClaudePid(qint64 claudePid) = 0;
    virtual std::optional<QList<TmuxPane>> listPanes() = 0;
    // Selects the pane's window, then the pane.
    virtual bool focusPane(const QString &paneId) = 0;
    // The output of list-clients for the session of `target` (a pane id or a
    // session name), one client process id a line.
    virtual std::optional<QString> clientPids(const QString &target) = 0;
    // Switches the tmux client on `clientTty` (a checked device path).
    virtual void switchClient(const QString &clientTty) = 0;
    // The same access on the tmux server of a session whose environment named
    // `socket` (see serverArgsForSocket: an unusable socket leaves this
    // server). Valid until the next call; one caller at a time.
    virtual TmuxAccess &onServer(const std::optional<QString> &socket)
    {
        (void)socket;
        return *this;
    }
};

// TmuxAccess over the tmux command line. `commandLimit`: how long its own
// tmux commands (list-clients) may take.
class TmuxCommandAccess final : public TmuxAccess
{
public:
    TmuxCommandAccess(platform::ProcessExecuting &runner, TmuxPathFinder &finder,
                      const platform::ProcessTable &processes, QStringList serverArgs = {},
                      std::chrono::milliseconds commandLimit = kWindowCommandLimit);
    std::optional<TmuxPane> paneForClaudePid(qint64 claudePid) override;
    std::optional<QList<TmuxPane>> listPanes() override;
    bool focusPane(const QString &paneId) override;
    std::optional<QString> clientPids(const QString &target) override;
    void switchClient(const QString &clientTty) override;
    TmuxAccess &onServer(const std::optional<QString> &socket) override;

private:
    platform::ProcessExecuting &m_runner;
    TmuxPathFinder &m_finder;
    const platform::ProcessTable &m_processes;
    const QStringList m_serverArgs;
    std::chrono::milliseconds m_commandLimit;
    Tmux m_tmux;
    std::unique_ptr<TmuxCommandAccess> m_sessionServer; // the last server onServer chose
};

// From a session's tmux pane to the terminal window that shows it: selects the
// pane, finds the terminal process hosting a client of the pane's tmux session
// and focuses that terminal's window.
class TerminalWindowController
{
public:
    TerminalWindowController(WindowControl &control, TmuxAccess &tmux,
                             const platform::ProcessTable &processes)
        : m_control(control), m_tmux(tmux), m_processes(processes)
    {
    }

    bool focusWindow(qint64 claudePid, const platform::ProcessSnapshot &snapshot,
                     const QList<ManagedWindow> &windows);
    bool focusWindow(const QString &cwd, const platform::ProcessSnapshot &snapshot,
                     const QList<ManagedWindow> &windows);
    // The terminal process hosting a client of the tmux session of `target`
    // that has a window in `windows`.
    std::optional<qint64> terminalPid(const QString &target, const platform::ProcessSnapshot &snapshot,
                                      const QList<ManagedWindow> &windows);

    // The window of terminal process `pid`: one titled with "tmux", else one
    // without Claude Code's title mark.
    static std::optional<ManagedWindow> terminalWindow(qint64 pid, const QList<ManagedWindow> &windows);

private:
    bool focusTerminalOf(const TmuxPane &pane, const platform::ProcessSnapshot &snapshot,
                         const QList<ManagedWindow> &windows, bool answerWithoutTerminal);

    WindowControl &m_control;
    TmuxAccess &m_tmux;
    const platform::ProcessTable &m_processes;
};

} // namespace halcyra::terminal
