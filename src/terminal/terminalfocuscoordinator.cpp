/*
 * Carries out "Go to terminal" for one session on a pool with a single worker thread. focus()
 * first checks that the session's process still exists, then tries focusEnriched with the terminal
 * identity the session recorded, and falls back to focusLegacy only when that gives no route. The
 * legacy chain walks the process's ancestors to a terminal window and tries tab titles and the tty
 * through TabResolver. It then tries a TerminalWindowController over the first available
 * WindowControl, and finally raises a terminal window without choosing a tab. Each path returns a
 * short route label that focus() logs and answers.
 */
#include "terminal/terminalfocuscoordinator.h"

#include "model/text.h"
#include "platform/logging.h"
#include "terminal/frontmostapp.h"

#include <QSet>

#include <signal.h>

HALCYRA_DEFINE_LOG(lcTerminalFocus, "TerminalFocus")

namespace halcyra::terminal {
namespace {

using namespace Qt::StringLiterals;
using model::TerminalKind;

// At most ten processes are examined, the session's own and nine ancestors, before
// terminalAncestorWindow gives up.
constexpr int kAncestorLimit = 10;

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Adds the trimmed candidate only when model::characterCount finds at least 8 characters and it
// was not added before; an absent value trims to empty and is dropped.
void addNeedle(const std::optional<QString> &candidate, QSet<QString> &seen, QStringList &needles)
{
    const QString text = candidate.value_or(QString()).trimmed();
    if (model::characterCount(text) < 8 || seen.contains(text))
        return;
    seen.insert(text);
    needles << text;
}

} // namespace

TerminalFocusCoordinator::TerminalFocusCoordinator(TabResolver &tabs, platform::WindowSystem &windows,
                                                   TmuxAccess &tmux, const platform::ProcessTable &processes,
                                                   QList<WindowControl *> controls)
    : m_tabs(tabs), m_windows(windows), m_tmux(tmux), m_processes(processes), m_controls(std::move(controls))
{
    // One worker thread, so background focus requests run one at a time and never side by side.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(u"terminal-focus"_s);
}

TerminalFocusCoordinator::~TerminalFocusCoordinator()
{
    // A queued or running task captures this and uses its references, so the destructor waits for
    // it to finish.
    m_pool.waitForDone();
}

void TerminalFocusCoordinator::focusInBackground(const model::SessionState &session)
{
    // The session is captured by copy, so the caller's object may change or go away before the
    // task runs.
    m_pool.start([this, session] { focus(session); });
}

QStringList TerminalFocusCoordinator::titleNeedles(const model::SessionState &session)
{
    QSet<QString> seen;
    QStringList needles;
    addNeedle(session.conversationInfo->summary, seen, needles);
    // The summary is added first so it is tried first; a 100-character first message is cut to its
    // first 80 characters, and it is dropped if that equals the summary.
    addNeedle(model::prefixCharacters(session.conversationInfo->firstUserMessage.value_or(QString()), 80),
              seen, needles);
    return needles;
}

QString TerminalFocusCoordinator::focus(const model::SessionState &session)
{
    const QString sid = platform::shortSessionId(session.sessionId);
    // A pid below 1, or one that kill with signal 0 reports as not signalable, counts as ended;
    // with no pid at all the check is skipped.
    if (session.pid && (*session.pid < 1 || ::kill(pid_t(*session.pid), 0) != 0)) {
        qCDebug(lcTerminalFocus, "TF sid=%s session-ended pid=%lld", qPrintable(sid), *session.pid);
        return u"session-ended"_s;
    }
    // The session's own tmux server, when its environment named a usable one.
    TmuxAccess &tmux = m_tmux.onServer(session.tmuxSocket);
    // A failed enriched route is not final: control falls through to the legacy chain below.
    if (session.enrichedFocus) {
        if (const std::optional<QString> route = focusEnriched(*session.enrichedFocus)) {
            qCDebug(lcTerminalFocus, "TF sid=%s %s", qPrintable(sid), qPrintable(*route));
            if (nonEmpty(session.enrichedFocus->tmuxClientTty)) {
                // The client tty comes from a hook message: only a terminal device reaches tmux.
                if (const std::optional<QString> client =
                        sanitizedTtyPath(*session.enrichedFocus->tmuxClientTty))
                    tmux.switchClient(*client);
            }
            return *route;
        }
    }
    // Reached when there is no enriched focus or none of its routes worked; focusLegacy always
    // answers some route.
    const QString route = focusLegacy(session, tmux);
    qCDebug(lcTerminalFocus, "TF sid=%s %s", qPrintable(sid), qPrintable(route));
    return route;
}

std::optional<QString> TerminalFocusCoordinator::focusEnriched(const model::EnrichedFocus &f)
{
    // Each kind uses only its own identifiers, and a missing or empty id gives nullopt so focus()
    // falls back to the legacy chain; iTerm2 tries its session id before its tty.
    switch (f.terminalKind) {
    case TerminalKind::ghostty:
        if (nonEmpty(f.ghosttySurfaceId) && m_tabs.focusTabById(apps::Ghostty, *f.ghosttySurfaceId))
            return u"enriched=ghostty surface_id"_s;
        return std::nullopt;
    case TerminalKind::iterm2:
        if (nonEmpty(f.itermSessionId) && m_tabs.focusTabById(apps::ITerm2, *f.itermSessionId))
            return u"enriched=iterm2 session_id"_s;
        if (!f.tty.isEmpty() && m_tabs.focusTabByTty(apps::ITerm2, f.tty))
            return u"enriched=iterm2 tty"_s;
        return std::nullopt;
    case TerminalKind::terminalApp:
        if (!f.tty.isEmpty() && m_tabs.focusTabByTty(apps::Terminal, f.tty))
            return u"enriched=terminalApp tty"_s;
        return std::nullopt;
    case TerminalKind::wezterm:
        if (nonEmpty(f.weztermPane) && m_tabs.focusTabById(apps::WezTerm, *f.weztermPane))
            return u"enriched=wezterm pane_id"_s;
        return std::nullopt;
    case TerminalKind::kitty:
        if (nonEmpty(f.kittyWindowId) && m_tabs.focusTabById(apps::Kitty, *f.kittyWindowId))
            return u"enriched=kitty window_id"_s;
        return std::nullopt;
    case TerminalKind::warp:
    case TerminalKind::alacritty:
    case TerminalKind::hyper:
    case TerminalKind::tabby:
        // These terminals can only be raised whole: the first client window whose application id
        // equals the recorded bundle id is activated, and the label carries the kind's raw value.
        if (!f.terminalBundleId)
            return std::nullopt;
        for (const platform::DesktopWindow &w : m_windows.clientWindows()) {
            if (appIdForWindow(w) == *f.terminalBundleId) {
                activate(w);
                return u"enriched="_s + model::rawValue(f.terminalKind) + u" bundle_only"_s;
            }
        }
        return std::nullopt;
    case TerminalKind::unknown:
        return std::nullopt;
    }
    // Taken only for a kind value outside the listed cases.
    return std::nullopt;
}

WindowControl *TerminalFocusCoordinator::availableControl()
{
    // The list order is the preference order; null entries are skipped.
    for (WindowControl *control : m_controls) {
        if (control && control->isAvailable())
            return control;
    }
    return nullptr;
}

QString TerminalFocusCoordinator::focusLegacy(const model::SessionState &session, TmuxAccess &tmux)
{
    if (session.pid) {
        // This one snapshot serves both ancestor walks, so step C looks for its window in the same
        // process tree as step A.
        const platform::ProcessSnapshot first = m_processes.snapshot();
        if (const auto terminal = terminalAncestorWindow(*session.pid, first)) {
            const QString app = appIdForWindow(*terminal);
            // Step A: every title needle first, then the session's tty, passed as an empty string
            // when the session has none.
            for (const QString &needle : titleNeedles(session)) {
                if (m_tabs.focusTabByTitleSuffix(app, needle))
                    return u"legacy=A needle=\"%1\""_s.arg(needle);
            }
            if (m_tabs.focusTabByTty(app, session.tty.value_or(QString())))
                return u"legacy=A.5"_s;
        }
        if (WindowControl *control = availableControl()) {
            const QList<ManagedWindow> windows = control->queryWindows();
            // This snapshot is taken after the window query, so the process table and the window
            // list describe nearly the same moment.
            const platform::ProcessSnapshot second = m_processes.snapshot();
            if (TerminalWindowController(*control, tmux, m_processes)
                    .focusWindow(*session.pid, second, windows))
                return u"legacy=B pid"_s;
        }
        // Step C: raise the process's terminal window even though its tab was not found, else any
        // visible terminal; legacy=C is answered either way, even when nothing was activated.
        if (const auto terminal = terminalAncestorWindow(*session.pid, first))
            activate(*terminal);
        else
            activateAnyVisibleTerminal();
        return u"legacy=C"_s;
    }
    // Without a pid, only the working directory can pick the window, through the window
    // controller.
    if (WindowControl *control = availableControl()) {
        const QList<ManagedWindow> windows = control->queryWindows();
        const platform::ProcessSnapshot snapshot = m_processes.snapshot();
        if (TerminalWindowController(*control, tmux, m_processes).focusWindow(session.cwd, snapshot, windows))
            return u"legacy=B cwd"_s;
    }
    activateAnyVisibleTerminal();
    return u"legacy=C"_s;
}

std::optional<platform::DesktopWindow>
TerminalFocusCoordinator::terminalAncestorWindow(qint64 pid, const platform::ProcessSnapshot &snapshot)
{
    const QList<platform::DesktopWindow> windows = m_windows.clientWindows();
    qint64 current = pid;
    // Walks up by ppid, returning nullopt once a pid is missing from the snapshot. For example,
    // with shell 500 under login 400 under terminal 300, neither 500 nor 400 owns a window but 300
    // does, so its window is returned on the third step.
    for (int examined = 0; examined < kAncestorLimit; ++examined) {
        const auto row = snapshot.constFind(current);
        if (row == snapshot.constEnd())
            return std::nullopt;
        // The process's own window; a visible one first.
        std::optional<platform::DesktopWindow> found;
        // A visible window replaces a hidden one found earlier, but a visible one is never
        // replaced: the first visible match wins, else the first hidden one.
        for (const platform::DesktopWindow &w : windows) {
            if (w.pid == current && isTerminalAppId(appIdForWindow(w)) &&
                (!found || (found->hidden && !w.hidden)))
                found = w;
        }
        if (found)
            return found;
        current = row->ppid;
    }
    return std::nullopt;
}

void TerminalFocusCoordinator::activateAnyVisibleTerminal()
{
    // Activates the first visible terminal window in clientWindows order; does nothing when there
    // is none.
    for (const platform::DesktopWindow &w : m_windows.clientWindows()) {
        if (!w.hidden && isTerminalAppId(appIdForWindow(w))) {
            activate(w);
            return;
        }
    }
}

bool TerminalFocusCoordinator::activate(const platform::DesktopWindow &window)
{
    // Answers what the window system reports for the activation; the callers in this file do not
    // use the result.
    return m_windows.activateWindow(window.id);
}

} // namespace halcyra::terminal
