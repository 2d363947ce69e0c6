#pragma once

#include "model/terminalidentity.h"
#include "platform/accessibilityreader.h"
#include "platform/processsnapshot.h"
#include "platform/windowsystem.h"
#include "terminal/frontmostapp.h"
#include "terminal/tabresolver.h"
#include "terminal/tmux/tmux.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace halcyra::terminal {

enum class AXBufferReadStatus { Text, AccessibilityUnavailable, NothingToRead, ValueUnreadable };

// What the frontmost terminal shows: its focused text view, its window title,
// its selected tab's title, and a comparable identity of the tab in front.
// Blocking (tab queries and accessibility calls): call it off the main thread.
//
// The tab in front, per terminal: kitty and WezTerm name their focused window
// or pane through their tools; any other terminal is told apart by tab only
// when its process hosts a single terminal device (one tab), since a window
// title or a tab name is no identity. When the tab in front runs a tmux
// client (a client on the tab's device whose process runs below the terminal
// in front), the pane that client shows is the tab in front. Without the
// process table or tmux (not given), those steps are skipped.
class FrontmostTabResolver
{
public:
    static constexpr qsizetype BufferLimit = 262144;

    FrontmostTabResolver(TabResolver &tabs, platform::WindowSystem &windows,
                         platform::AccessibilityReader &accessibility,
                         const platform::ProcessTable *processes = nullptr, Tmux *tmux = nullptr)
        : m_tabs(tabs), m_windows(windows), m_accessibility(accessibility), m_processes(processes),
          m_tmux(tmux)
    {
    }
    virtual ~FrontmostTabResolver() = default;

    // The last `maxCharacters` of the focused text view of `pid`; none unless Text.
    virtual std::optional<QString> readBuffer(qint64 pid, qsizetype maxCharacters = BufferLimit);
    // The selected tab's title as the terminal reports it (its tool, else the
    // tab bar over AT-SPI), else the title of the application's window in
    // front; normalised, none when empty.
    virtual std::optional<QString> frontTabTitle(const QString &appId, qint64 pid);
    // The identity of the tab in front, as an empty list or one candidate.
    virtual QList<model::EnrichedFocus> resolveFrontmost(const std::optional<FrontmostApp> &front);
    QList<model::EnrichedFocus> resolveFrontmost() { return resolveFrontmost(frontmostApp(m_windows)); }
    // The selected tab's device path ("/dev/..."), when the terminal reports a tty.
    std::optional<QString> frontTabTTY(const QString &appId);

    // The window title of `pid` when its window is the one in front.
    std::optional<QString> focusedWindowTitle(qint64 pid);

    TabResolver &tabs() { return m_tabs; }

    // The terminal device ("/dev/...") of the only tab of terminal `pid`: the
    // one device its direct children run on. None with several or none.
    std::optional<QString> soleTabTty(qint64 pid) const;

private:
    std::optional<QString> ttyOfProcess(qint64 pid) const;
    // The tmux pane shown by the client running on `tty`, as a candidate.
    std::optional<model::EnrichedFocus> tmuxPaneCandidate(const FrontmostApp &front, model::TerminalKind kind,
                                                          const QString &tty);

    TabResolver &m_tabs;
    platform::WindowSystem &m_windows;
    platform::AccessibilityReader &m_accessibility;
    const platform::ProcessTable *m_processes;
    Tmux *m_tmux;
};

// Whether a session's identity denotes the tab of a candidate. A session in
// tmux (it names a tmux client) carries the tab ids of the shell that started
// the tmux server, which stay the same whichever tab or pane shows it: it is
// compared by its pane's tty alone.
bool showsSession(const model::EnrichedFocus &candidate, const model::EnrichedFocus &session);

// The terminal devices (without "/dev/") that the direct children of terminal
// `terminalPid` run on, the terminal's own device left out: one per tab.
QSet<QString> tabTtys(qint64 terminalPid, const platform::ProcessSnapshot &snapshot);

// The candidate identity of the tab in front for `kind`, built from its tty.
model::EnrichedFocus frontmostCandidate(const FrontmostApp &front, model::TerminalKind kind,
                                        const QString &ttyPath, const QDateTime &now);

} // namespace halcyra::terminal
