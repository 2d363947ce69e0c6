/*
 * Turns one hook event into what the session code keeps of it: the terminal identity of Claude
 * Code's process, with the tab id that best names its terminal, and the session's phase. Both
 * depend only on the event and the time passed in.
 */
#include "hookderivations.h"

#include <limits>

namespace halcyra::sessions {

namespace {

// An optional string counts only when it holds at least one character.
bool present(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

} // namespace

std::optional<model::EnrichedFocus> enrichedFocusOf(const model::HookEvent &event, const QDateTime &now)
{
    using model::IdSource;
    using model::TerminalKind;
    // No identity without both a process id and a terminal name; an empty tty counts as none.
    if (!event.pid || !present(event.tty))
        return std::nullopt;
    // A process id that does not fit the record's 32 bits names no process here.
    if (*event.pid <= 0 || *event.pid > std::numeric_limits<qint32>::max())
        return std::nullopt;

    model::EnrichedFocus focus;
    focus.sessionId = event.sessionId;
    focus.claudePid = static_cast<qint32>(*event.pid);
    // A bare name such as "pts/3" becomes "/dev/pts/3"; a full path is kept as it is.
    focus.tty = event.tty->startsWith(QStringLiteral("/dev/")) ? *event.tty : QStringLiteral("/dev/") + *event.tty;
    focus.terminalKind = model::terminalKindFromBundleId(event.terminalBundleId);
    focus.terminalBundleId = event.terminalBundleId;
    focus.halcyraTerminalId = event.halcyraTerminalId;
    focus.itermSessionId = event.itermSessionId;
    focus.termSessionId = event.termSessionId;
    focus.weztermPane = event.weztermPane;
    focus.ghosttySurfaceId = event.ghosttySurfaceId;
    focus.kittyWindowId = event.kittyWindowId;

    // The tab id is picked in this order: Ghostty's surface id (under Ghostty only), the app's own
    // terminal id (under any terminal), then the terminal's own id for its kind, and the tty last.
    // E.g. an iTerm2 event carrying both the app's id and an iTerm session id takes the app's id,
    // as l0HalcyraUuid.
    const TerminalKind kind = focus.terminalKind;
    if (kind == TerminalKind::ghostty && present(event.ghosttySurfaceId)) {
        focus.nativeTabId = event.ghosttySurfaceId;
        focus.tabIdSource = IdSource::l0GhosttySurfaceId;
    } else if (present(event.halcyraTerminalId)) {
        focus.nativeTabId = event.halcyraTerminalId;
        focus.tabIdSource = IdSource::l0HalcyraUuid;
    } else if (kind == TerminalKind::iterm2 && present(event.itermSessionId)) {
        focus.nativeTabId = event.itermSessionId;
        focus.tabIdSource = IdSource::l1ItermSessionId;
    } else if (kind == TerminalKind::terminalApp && present(event.termSessionId)) {
        focus.nativeTabId = event.termSessionId;
        focus.tabIdSource = IdSource::l1TermSessionId;
    } else if (kind == TerminalKind::wezterm && present(event.weztermPane)) {
        focus.nativeTabId = event.weztermPane;
        focus.tabIdSource = IdSource::l1WeztermPane;
    } else if (kind == TerminalKind::kitty && present(event.kittyWindowId)) {
        focus.nativeTabId = event.kittyWindowId;
        focus.tabIdSource = IdSource::l1KittyWindowId;
    } else {
        focus.nativeTabId = focus.tty;
        focus.tabIdSource = IdSource::l2TtyDirect;
    }
    focus.cwd = event.cwd;
    // A missing parent chain is stored as an empty list.
    focus.ppidChain = event.ppidChain.value_or(QList<qint32>{});
    focus.tmuxClientTty = event.tmuxClientTty;
    focus.enrichedAt = now;
    focus.ttl = 5.0;
    return focus;
}

model::SessionPhase watchPhaseOf(const model::HookEvent &event, const QDateTime &now)
{
    using model::SessionPhase;
    // PreCompact gives compacting whatever status the event carries.
    if (event.event == QStringLiteral("PreCompact"))
        return SessionPhase::compacting();
    // A waiting call without an id keeps an empty id, and one without a tool name is recorded as
    // "unknown"; it is stamped with the time passed in.
    if (event.status == QStringLiteral("waiting_for_approval"))
        return SessionPhase::waitingForApproval(model::PermissionContext{
            event.toolUseId.value_or(QString()), event.tool.value_or(QStringLiteral("unknown")), event.toolInput, now});
    if (event.status == QStringLiteral("waiting_for_input"))
        return SessionPhase::waitingForInput();
    // These three statuses all read as processing.
    if (event.status == QStringLiteral("running_tool") || event.status == QStringLiteral("processing") ||
        event.status == QStringLiteral("starting"))
        return SessionPhase::processing();
    if (event.status == QStringLiteral("compacting"))
        return SessionPhase::compacting();
    // Any other status, an unknown or empty one included, reads as idle.
    return SessionPhase::idle();
}

} // namespace halcyra::sessions
