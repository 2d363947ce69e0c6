/*
 * Builds the focus record that ties a hook event's session to a terminal tab. It copies the
 * event's terminal identifiers and picks one of them as the tab id, in a fixed order of
 * preference.
 */
#include "hooks/hookeventderivations.h"

#include <limits>

namespace halcyra::hooks {

namespace {

bool present(const std::optional<QString> &value)
{
    // A value that is set but empty counts as absent, so an empty id never wins the tab-id choice.
    return value && !value->isEmpty();
}

} // namespace

std::optional<model::EnrichedFocus> enrichedFocus(const model::HookEvent &event, const QDateTime &now)
{
    using model::IdSource;
    using model::TerminalKind;
    // The pid is narrowed to qint32 below, so out-of-range values are refused rather than
    // truncated.
    if (!event.pid || *event.pid < std::numeric_limits<qint32>::min() ||
        *event.pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    if (!present(event.tty))
        return std::nullopt;

    model::EnrichedFocus focus;
    focus.sessionId = event.sessionId;
    focus.claudePid = static_cast<qint32>(*event.pid);
    // E.g. "pts/3" becomes "/dev/pts/3", while "/dev/pts/3" stays as it is.
    focus.tty =
        event.tty->startsWith(QLatin1String("/dev/")) ? *event.tty : QStringLiteral("/dev/") + *event.tty;
    focus.terminalKind = model::terminalKindFromBundleId(event.terminalBundleId);
    focus.terminalBundleId = event.terminalBundleId;
    focus.halcyraTerminalId = event.halcyraTerminalId;
    focus.itermSessionId = event.itermSessionId;
    focus.termSessionId = event.termSessionId;
    focus.weztermPane = event.weztermPane;
    focus.ghosttySurfaceId = event.ghosttySurfaceId;
    focus.kittyWindowId = event.kittyWindowId;

    const TerminalKind kind = focus.terminalKind;
    auto pick = [&](const std::optional<QString> &id, IdSource source) {
        focus.nativeTabId = id;
        focus.tabIdSource = source;
    };
    // Order of preference: a Ghostty surface id on Ghostty, then the halcyra terminal id on any
    // terminal, then the terminal's own session, pane or window id, and last the tty, which is
    // always set here. E.g. iTerm2 with both a halcyra id and a session id picks the halcyra id.
    if (kind == TerminalKind::ghostty && present(event.ghosttySurfaceId))
        pick(event.ghosttySurfaceId, IdSource::l0GhosttySurfaceId);
    else if (present(event.halcyraTerminalId))
        pick(event.halcyraTerminalId, IdSource::l0HalcyraUuid);
    else if (kind == TerminalKind::iterm2 && present(event.itermSessionId))
        pick(event.itermSessionId, IdSource::l1ItermSessionId);
    else if (kind == TerminalKind::terminalApp && present(event.termSessionId))
        pick(event.termSessionId, IdSource::l1TermSessionId);
    else if (kind == TerminalKind::wezterm && present(event.weztermPane))
        pick(event.weztermPane, IdSource::l1WeztermPane);
    else if (kind == TerminalKind::kitty && present(event.kittyWindowId))
        pick(event.kittyWindowId, IdSource::l1KittyWindowId);
    else
        pick(focus.tty, IdSource::l2TtyDirect);

    focus.cwd = event.cwd;
    // A missing chain becomes an empty list.
    focus.ppidChain = event.ppidChain.value_or(QList<qint32>{});
    focus.tmuxClientTty = event.tmuxClientTty;
    // The caller's time, not a time taken from the event.
    focus.enrichedAt = now;
    focus.ttl = 5.0;
    return focus;
}

} // namespace halcyra::hooks
