/*
 * Links tmux panes to desktop windows so a Claude Code session's terminal can be brought to the
 * front. Two window backends list and focus windows: one reads yabai's JSON output, the other
 * reads the desktop's client window list. TmuxCommandAccess wraps Tmux for one server and keeps a
 * second instance for a session's own server. TerminalWindowController finds the pane, selects it,
 * walks from the tmux client's pid up the process tree to a terminal process that owns a window,
 * and then focuses that window.
 */
#include "terminal/windowcontrol.h"

#include "terminal/frontmostapp.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

namespace halcyra::terminal {
namespace {

using namespace Qt::StringLiterals;

// terminalWindow's second pass skips windows whose title carries this mark.
const QString kClaudeMark = u"\u2733"_s; // Claude Code's title mark

// Terminal processes named on other desktops, matched as parts of a command
// line; Linux terminals are recognised by their executable's name.
bool isTerminalProcess(const QString &command)
{
    // Matching is by case-sensitive substring, so "iTerm" already covers "iTerm2", and any command
    // line containing one of these names matches.
    static const QStringList names{u"Terminal"_s, u"iTerm"_s,   u"iTerm2"_s,      u"Alacritty"_s,
                                   u"kitty"_s,    u"WezTerm"_s, u"wezterm-gui"_s, u"Hyper"_s};
    for (const QString &name : names) {
        if (command.contains(name))
            return true;
    }
    return platform::isTerminalAppName(command);
}

// "12" gives 12; an empty or non-numeric text such as "12a" gives none.
std::optional<qint64> wholeNumber(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<ManagedWindow> ManagedWindow::fromJson(const QJsonObject &json)
{
    // An entry without numeric id and pid is dropped; a missing space reads 0, and missing
    // visibility or focus reads false.
    if (!json.value(u"id"_s).isDouble() || !json.value(u"pid"_s).isDouble())
        return std::nullopt;
    ManagedWindow w;
    w.id = json.value(u"id"_s).toInteger();
    w.pid = json.value(u"pid"_s).toInteger();
    w.title = json.value(u"title"_s).toString();
    w.space = json.value(u"space"_s).isDouble() ? json.value(u"space"_s).toInt() : 0;
    w.isVisible = json.value(u"is-visible"_s).toBool(false);
    w.hasFocus = json.value(u"has-focus"_s).toBool(false);
    return w;
}

bool YabaiWindowControl::isAvailable()
{
    // The lookup runs once, and a failed one is cached too, so a yabai installed later is not seen
    // by this object; m_yabaiPath is empty when nothing was found.
    if (!m_available) {
        const QStringList found = toolCandidates(u"yabai"_s);
        m_available = !found.isEmpty();
        m_yabaiPath = found.value(0);
    }
    return *m_available;
}

QList<ManagedWindow> YabaiWindowControl::queryWindows()
{
    QList<ManagedWindow> windows;
    if (!isAvailable())
        return windows;
    // A failed run or output that is not a JSON array yields an empty array and so no windows;
    // entries that fromJson rejects are skipped.
    const auto output = m_runners.runCLI(m_yabaiPath, {u"-m"_s, u"query"_s, u"--windows"_s}, m_commandLimit);
    const QJsonDocument doc = QJsonDocument::fromJson(output.value_or(QString()).toUtf8());
    for (const QJsonValue &value : doc.array()) {
        if (auto window = ManagedWindow::fromJson(value.toObject()))
            windows << *window;
    }
    return windows;
}

bool YabaiWindowControl::focusWindow(qint64 id)
{
    if (!isAvailable())
        return false;
    // Success means the command produced an outcome; its output is ignored.
    return m_runners
        .runCLI(m_yabaiPath, {u"-m"_s, u"window"_s, u"--focus"_s, QString::number(id)}, m_commandLimit)
        .has_value();
}

bool EwmhWindowControl::isAvailable()
{
    // Available whenever the desktop reports at least one client window.
    return !m_windows.clientWindows().isEmpty();
}

QList<ManagedWindow> EwmhWindowControl::queryWindows()
{
    QList<ManagedWindow> windows;
    const std::optional<platform::DesktopWindow> active = m_windows.activeWindow();
    for (const platform::DesktopWindow &w : m_windows.clientWindows()) {
        // Visibility is the inverse of hidden; focus means the window matches the desktop's active
        // window.
        windows << ManagedWindow{qint64(w.id), w.pid,     w.title,
                                 w.desktop,    !w.hidden, active && active->id == w.id};
    }
    return windows;
}

bool EwmhWindowControl::focusWindow(qint64 id)
{
    // Non-positive ids are refused before the cast, which would otherwise turn -1 into the largest
    // unsigned value.
    return id > 0 && m_windows.activateWindow(quint64(id));
}

std::optional<ManagedWindow> TerminalWindowController::terminalWindow(qint64 pid,
                                                                      const QList<ManagedWindow> &windows)
{
    // Two passes: a window of the process whose title mentions tmux (in any case) wins; otherwise
    // the first of its windows without Claude Code's mark is used.
    for (const ManagedWindow &w : windows) {
        if (w.pid == pid && w.title.toLower().contains(u"tmux"_s))
            return w;
    }
    for (const ManagedWindow &w : windows) {
        if (w.pid == pid && !w.title.contains(kClaudeMark))
            return w;
    }
    return std::nullopt;
}

TmuxCommandAccess::TmuxCommandAccess(platform::ProcessExecuting &runner, TmuxPathFinder &finder,
                                     const platform::ProcessTable &processes, QStringList serverArgs,
                                     std::chrono::milliseconds commandLimit)
    : m_runner(runner), m_finder(finder), m_processes(processes), m_serverArgs(serverArgs),
      m_commandLimit(commandLimit), m_tmux(runner, finder, std::move(serverArgs))
{
}

std::optional<TmuxPane> TmuxCommandAccess::paneForClaudePid(qint64 claudePid)
{
    return m_tmux.findPaneForClaudePid(claudePid, m_processes);
}

std::optional<QList<TmuxPane>> TmuxCommandAccess::listPanes()
{
    return m_tmux.listPanes();
}

bool TmuxCommandAccess::focusPane(const QString &paneId)
{
    return m_tmux.focusPane(paneId);
}

// Runs tmux directly to get its raw output, one client pid per line for the clients attached to
// `target`'s session; `use` keeps the socket folder's descriptor open until the run ends.
std::optional<QString> TmuxCommandAccess::clientPids(const QString &target)
{
    const std::optional<QString> tmux = m_finder.findTmuxPath();
    if (!tmux)
        return std::nullopt;
    const auto use = ServerUse::open(m_serverArgs);
    if (!use)
        return std::nullopt;
    const platform::ProcessOutcome outcome = m_runner.runSync(
        *tmux, use->args() + QStringList{u"list-clients"_s, u"-t"_s, target, u"-F"_s, u"#{client_pid}"_s},
        m_commandLimit);
    if (!outcome)
        return std::nullopt;
    return outcome->output;
}

void TmuxCommandAccess::switchClient(const QString &clientTty)
{
    m_tmux.switchClient(clientTty);
}

TmuxAccess &TmuxCommandAccess::onServer(const std::optional<QString> &socket)
{
    // With no socket, the fallback is m_serverArgs and *this is returned; a socket "/tmp/s" gives
    // ("-S", "/tmp/s"), which gets its own instance, reused while the same socket keeps being
    // asked for.
    const QStringList args = serverArgsForSocket(socket, m_serverArgs);
    if (args == m_serverArgs)
        return *this;
    // A different socket replaces the previous instance, so a reference returned earlier for that
    // socket is destroyed.
    if (!m_sessionServer || m_sessionServer->m_serverArgs != args)
        m_sessionServer =
            std::make_unique<TmuxCommandAccess>(m_runner, m_finder, m_processes, args, m_commandLimit);
    return *m_sessionServer;
}

std::optional<qint64> TerminalWindowController::terminalPid(const QString &target,
                                                            const platform::ProcessSnapshot &snapshot,
                                                            const QList<ManagedWindow> &windows)
{
    const std::optional<QString> clients = m_tmux.clientPids(target);
    if (!clients)
        return std::nullopt;
    QSet<qint64> windowPids;
    for (const ManagedWindow &w : windows)
        windowPids.insert(w.pid);
    for (const QString &line : clients->split(u'\n')) {
        // Lines that are not numbers, such as the empty one after the final line break, leave
        // `current` empty and are skipped.
        std::optional<qint64> current = wholeNumber(QStringView(line).trimmed());
        // Walk up from the client: a terminal process that owns no window
        // does not end the walk.
        while (current && *current >= 2 && !snapshot.isEmpty()) {
            const auto row = snapshot.constFind(*current);
            if (row == snapshot.constEnd())
                break;
            // For example, client 500 (tmux), whose parent is shell 400, whose parent is kitty 300
            // owning a window, gives 300; a kitty process with no window is passed over.
            if (isTerminalProcess(row->command) && windowPids.contains(*current))
                return current;
            // The walk stops at pid 1 or 0, or at a pid missing from the snapshot.
            current = row->ppid;
        }
    }
    return std::nullopt;
}

bool TerminalWindowController::focusTerminalOf(const TmuxPane &pane,
                                               const platform::ProcessSnapshot &snapshot,
                                               const QList<ManagedWindow> &windows,
                                               bool answerWithoutTerminal)
{
    // The pane is selected first, whatever follows, and its result is ignored.
    m_tmux.focusPane(pane.paneId);
    // The pane id serves as the list-clients target and names the pane's session.
    const std::optional<qint64> terminal = terminalPid(pane.paneId, snapshot, windows);
    if (!terminal)
        return answerWithoutTerminal; // the pane is selected; the window stays as it is
    const std::optional<ManagedWindow> window = terminalWindow(*terminal, windows);
    return window && m_control.focusWindow(window->id);
}

bool TerminalWindowController::focusWindow(qint64 claudePid, const platform::ProcessSnapshot &snapshot,
                                           const QList<ManagedWindow> &windows)
{
    const std::optional<TmuxPane> pane = m_tmux.paneForClaudePid(claudePid);
    return pane && focusTerminalOf(*pane, snapshot, windows, false);
}

bool TerminalWindowController::focusWindow(const QString &cwd, const platform::ProcessSnapshot &snapshot,
                                           const QList<ManagedWindow> &windows)
{
    const std::optional<QList<TmuxPane>> panes = m_tmux.listPanes();
    if (!panes)
        return false;
    for (const TmuxPane &pane : *panes) {
        // Every process is scanned for each pane: one below the pane whose command contains
        // "claude" (in any case), with a working directory exactly equal to `cwd`; the first match
        // in pane order wins.
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
            if (!platform::isDescendant(it.key(), pane.panePid, snapshot) ||
                !it->command.toLower().contains(u"claude"_s))
                continue;
            if (m_processes.cwdOfProcess(it.key()) == cwd)
                return focusTerminalOf(pane, snapshot, windows, true);
        }
    }
    return false;
}

} // namespace halcyra::terminal
