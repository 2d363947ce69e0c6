#pragma once

#include "model/sessionstate.h"
#include "platform/processsnapshot.h"
#include "platform/windowsystem.h"
#include "terminal/tabresolver.h"
#include "terminal/windowcontrol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

namespace halcyra::terminal {

// Brings a session's terminal tab or pane to the front ("Go to terminal").
// It tries the precise route of the session's terminal identity first (kitty
// window, WezTerm pane, Ghostty surface, iTerm2 session, Terminal tty), then a
// chain of weaker guesses: a tab whose title ends with the session's title, a
// tab with its tty, its tmux pane and the window showing it, and finally the
// terminal application that runs it.
class TerminalFocusCoordinator
{
public:
    // `controls`: window managers for the tmux route, the first available one
    // is used (yabai, then EWMH).
    TerminalFocusCoordinator(TabResolver &tabs, platform::WindowSystem &windows, TmuxAccess &tmux,
                             const platform::ProcessTable &processes, QList<WindowControl *> controls);
    ~TerminalFocusCoordinator();

    // Runs focus() off the calling thread; returns at once.
    void focusInBackground(const model::SessionState &session);

    // Blocking. Answers the route that was taken, as written to the log
    // ("enriched=kitty window_id", "legacy=B pid", "session-ended", ...).
    QString focus(const model::SessionState &session);

    // At most two distinct texts (8 characters or more) to find a tab by its
    // title: the conversation's summary, then the start of its first prompt.
    static QStringList titleNeedles(const model::SessionState &session);

private:
    std::optional<QString> focusEnriched(const model::EnrichedFocus &focus);
    QString focusLegacy(const model::SessionState &session, TmuxAccess &tmux);
    std::optional<platform::DesktopWindow> terminalAncestorWindow(qint64 pid,
                                                                  const platform::ProcessSnapshot &snapshot);
    void activateAnyVisibleTerminal();
    bool activate(const platform::DesktopWindow &window);
    WindowControl *availableControl();

    TabResolver &m_tabs;
    platform::WindowSystem &m_windows;
    TmuxAccess &m_tmux;
    const platform::ProcessTable &m_processes;
    QList<WindowControl *> m_controls;
    QThreadPool m_pool;
};

} // namespace halcyra::terminal
