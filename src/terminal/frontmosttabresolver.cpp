/*
 * Builds a focus record for the terminal tab in front, so that showsSession can compare it with a
 * session's record. resolveFrontmost picks its way by terminal kind. iTerm2 and Terminal give a
 * device from the selected-tab query; kitty and WezTerm give their front tab's id; other terminals
 * give the one tab device among the terminal's child processes. Ghostty gives nothing. When a
 * device is known and a tmux client of this terminal sits on it, the tmux pane replaces the tab.
 * frontmostCandidate fills in each record under the session id "__frontmost__".
 */
#include "terminal/frontmosttabresolver.h"

#include "platform/logging.h"
#include "terminal/titles.h"

HALCYRA_DEFINE_LOG(lcFrontmostResolver, "FrontmostResolver")

namespace halcyra::terminal {

using model::IdSource;
using model::TerminalKind;

std::optional<QString> FrontmostTabResolver::readBuffer(qint64 pid, qsizetype maxCharacters)
{
    const platform::FocusedText read = m_accessibility.focusedText(pid, maxCharacters);
    if (read.status != platform::FocusedText::Status::Text || read.text.isEmpty())
        return std::nullopt;
    // Keeps the end of the text. Example: limit 4 and "abcdef" give "cdef".
    return read.text.size() > maxCharacters ? read.text.right(maxCharacters) : read.text;
}

std::optional<QString> FrontmostTabResolver::focusedWindowTitle(qint64 pid)
{
    const std::optional<platform::DesktopWindow> active = m_windows.activeWindow();
    // A title is given only when the active window belongs to pid; any other window's title would
    // name the wrong terminal.
    if (!active || active->pid != pid)
        return std::nullopt;
    return active->title;
}

std::optional<QString> FrontmostTabResolver::frontTabTitle(const QString &appId, qint64 pid)
{
    // Tried in order: the terminal's own tab query, the accessibility tab name (for unknown kinds
    // only), then the window title. A title that normalizes to empty counts as none.
    std::optional<QString> title = m_tabs.selectedTabTitle(appId);
    // Terminals without a tool of their own (VTE-based ones, Konsole) may name
    // the selected tab on their tab bar.
    if (!title && pid > 0 && model::terminalKindFromBundleId(appId) == TerminalKind::unknown)
        title = m_accessibility.selectedTabName(pid);
    if (!title)
        title = focusedWindowTitle(pid);
    if (!title || title->isEmpty())
        return std::nullopt;
    const QString normalized = normalizeTitle(*title);
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized;
}

std::optional<QString> FrontmostTabResolver::frontTabTTY(const QString &appId)
{
    const std::optional<TabIdentity> identity = m_tabs.selectedTabIdentity(appId);
    // Only identities of Tty kind carry a device; any other kind answers none.
    if (!identity || identity->kind != TabIdentity::Kind::Tty || identity->value.isEmpty())
        return std::nullopt;
    const QString &tty = identity->value;
    // "/dev/" is only prefixed here; the path is not checked against sanitizedTtyPath.
    return tty.startsWith(QLatin1String("/dev/")) ? tty : QStringLiteral("/dev/") + tty;
}

QList<model::EnrichedFocus> FrontmostTabResolver::resolveFrontmost(const std::optional<FrontmostApp> &front)
{
    if (!front || !isTerminalAppId(front->appId))
        return {};
    const TerminalKind kind = model::terminalKindFromBundleId(front->appId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (kind == TerminalKind::ghostty) {
        qCDebug(lcFrontmostResolver)
            << "Ghostty frontmost: tab identity unknown; deferring to legacy cascade";
        return {};
    }
    if (kind == TerminalKind::iterm2 || kind == TerminalKind::terminalApp) {
        const std::optional<QString> tty = frontTabTTY(front->appId);
        if (!tty)
            return {};
        return {frontmostCandidate(*front, kind, *tty, now)};
    }

    model::EnrichedFocus candidate;
    std::optional<QString> tty;
    if (kind == TerminalKind::kitty || kind == TerminalKind::wezterm) {
        const std::optional<FrontTab> tab = m_tabs.frontTab(front->appId, front->windowId);
        if (!tab)
            return {};
        // The tab's own device comes first, then the device of the tab's process. Both may be
        // absent; the candidate then carries an empty tty but still the tab id.
        tty = tab->tty ? tab->tty : ttyOfProcess(tab->pid);
        candidate = frontmostCandidate(*front, kind, tty.value_or(QString()), now);
        candidate.nativeTabId = tab->id;
        (kind == TerminalKind::kitty ? candidate.kittyWindowId : candidate.weztermPane) = tab->id;
    } else {
        // Other terminals give no tab query, so only a terminal with exactly one tab device can be
        // resolved.
        tty = soleTabTty(front->pid);
        if (!tty) {
            qCDebug(lcFrontmostResolver, "%s frontmost: tab in front unknown", qPrintable(front->appId));
            return {};
        }
        candidate = frontmostCandidate(*front, kind, *tty, now);
    }
    if (tty) {
        // A pane of this terminal's own tmux client outranks the tab itself.
        if (std::optional<model::EnrichedFocus> pane = tmuxPaneCandidate(*front, kind, *tty))
            return {*pane};
    }
    return {candidate};
}

std::optional<QString> FrontmostTabResolver::ttyOfProcess(qint64 pid) const
{
    // Pids below 2 (0 and 1) are refused.
    if (!m_processes || pid < 2)
        return std::nullopt;
    const platform::ProcessSnapshot snapshot = m_processes->snapshot();
    const auto row = snapshot.constFind(pid);
    if (row == snapshot.constEnd() || !row->tty || row->tty->isEmpty())
        return std::nullopt;
    return sanitizedTtyPath(*row->tty);
}

std::optional<QString> FrontmostTabResolver::soleTabTty(qint64 pid) const
{
    if (!m_processes || pid < 2)
        return std::nullopt;
    const QSet<QString> tabs = tabTtys(pid, m_processes->snapshot());
    // Zero or several tab devices answer none.
    if (tabs.size() != 1) // several tabs: which one is in front is not told
        return std::nullopt;
    return sanitizedTtyPath(*tabs.constBegin());
}

bool showsSession(const model::EnrichedFocus &candidate, const model::EnrichedFocus &session)
{
    // Outside tmux, the terminal's own tab ids take part in the comparison.
    if (!session.tmuxClientTty || session.tmuxClientTty->isEmpty())
        return session.isSameTab(candidate);
    // A session inside tmux is compared with its terminal tab ids cleared. The pane candidate
    // carries none of them, so they cannot decide the match.
    model::EnrichedFocus pane = session;
    pane.kittyWindowId.reset();
    pane.weztermPane.reset();
    pane.itermSessionId.reset();
    pane.termSessionId.reset();
    pane.ghosttySurfaceId.reset();
    pane.halcyraTerminalId.reset();
    return pane.isSameTab(candidate);
}

// Example: the terminal is pid 500 on pts/0 because it was started from a shell, and its children
// are shells on pts/3 and pts/4 plus a helper on pts/0. The answer is {pts/3, pts/4}.
QSet<QString> tabTtys(qint64 terminalPid, const platform::ProcessSnapshot &snapshot)
{
    // A terminal started from a shell keeps that shell's terminal, and so do
    // its helper processes: that device is not one of its tabs.
    const auto self = snapshot.constFind(terminalPid);
    const std::optional<QString> own = self == snapshot.constEnd() ? std::nullopt : self->tty;
    QSet<QString> ttys;
    for (const platform::ProcessInfo &row : snapshot) {
        if (row.ppid == terminalPid && row.tty && !row.tty->isEmpty() && row.tty != own)
            ttys.insert(*row.tty);
    }
    return ttys;
}

std::optional<model::EnrichedFocus>
FrontmostTabResolver::tmuxPaneCandidate(const FrontmostApp &front, TerminalKind kind, const QString &tty)
{
    if (!m_tmux)
        return std::nullopt;
    const std::optional<QList<TmuxClient>> clients = m_tmux->listClients();
    if (!clients)
        return std::nullopt;
    const QString bare = bareTty(tty);
    // The client must be the terminal's own: its process, running now, below
    // the terminal in front. A client that only names the same device (one
    // started elsewhere, or one left from a terminal that had that device
    // before) shows nothing in this window.
    std::optional<platform::ProcessSnapshot> snapshot;
    if (m_processes)
        snapshot = m_processes->snapshot();
    // The first client on this device that passes the checks decides.
    for (const TmuxClient &client : *clients) {
        if (client.tty != bare)
            continue;
        // The checks apply only with a process table; without one, any client on the device is
        // taken.
        if (snapshot && (client.pid < 2 || !snapshot->contains(client.pid) ||
                         !platform::isDescendant(client.pid, front.pid, *snapshot))) {
            qCDebug(lcFrontmostResolver, "tmux client on %s is not the terminal's own", qPrintable(bare));
            continue;
        }
        const std::optional<QString> paneTty = sanitizedTtyPath(client.paneTty);
        // A pane device that fails the check ends the search with none; other clients are not
        // tried.
        if (!paneTty)
            return std::nullopt;
        // The pane is the identity: no tab id of the terminal, which stays the
        // same whichever pane the client shows.
        model::EnrichedFocus pane =
            frontmostCandidate(front, kind, *paneTty, QDateTime::currentDateTimeUtc());
        pane.kittyWindowId.reset();
        pane.weztermPane.reset();
        pane.nativeTabId = *paneTty;
        pane.tabIdSource = IdSource::l2TtyDirect;
        // client.tty is bare, so "/dev/" is prefixed to match device paths elsewhere.
        pane.tmuxClientTty = QStringLiteral("/dev/") + client.tty;
        return pane;
    }
    return std::nullopt;
}

model::EnrichedFocus frontmostCandidate(const FrontmostApp &front, TerminalKind kind, const QString &ttyPath,
                                        const QDateTime &now)
{
    model::EnrichedFocus candidate;
    candidate.sessionId = QStringLiteral("__frontmost__");
    candidate.claudePid = qint32(front.pid);
    candidate.tty = ttyPath;
    candidate.terminalKind = kind;
    candidate.terminalBundleId = front.appId;
    candidate.nativeTabId = ttyPath;
    // For iTerm2, Terminal, WezTerm and kitty, the device also fills that kind's tab id field.
    // resolveFrontmost later overwrites the kitty and WezTerm ones with real tab ids. Any other
    // kind is known by its device alone.
    switch (kind) {
    case TerminalKind::iterm2:
        candidate.itermSessionId = ttyPath;
        candidate.tabIdSource = IdSource::l1ItermSessionId;
        break;
    case TerminalKind::terminalApp:
        candidate.termSessionId = ttyPath;
        candidate.tabIdSource = IdSource::l1TermSessionId;
        break;
    case TerminalKind::wezterm:
        candidate.weztermPane = ttyPath;
        candidate.tabIdSource = IdSource::l1WeztermPane;
        break;
    case TerminalKind::kitty:
        candidate.kittyWindowId = ttyPath;
        candidate.tabIdSource = IdSource::l1KittyWindowId;
        break;
    default:
        candidate.tabIdSource = IdSource::l2TtyDirect;
        break;
    }
    candidate.enrichedAt = now;
    candidate.ttl = 5.0;
    return candidate;
}

} // namespace halcyra::terminal
