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
    return read.text.size() > maxCharacters ? read.text.right(maxCharacters) : read.text;
}

std::optional<QString> FrontmostTabResolver::focusedWindowTitle(qint64 pid)
{
    const std::optional<platform::DesktopWindow> active = m_windows.activeWindow();
    if (!active || active->pid != pid)
        return std::nullopt;
    return active->title;
}

std::optional<QString> FrontmostTabResolver::frontTabTitle(const QString &appId, qint64 pid)
{
    std::optional<QString> title = m_tabs.selectedTabTitle(appId);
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
    if (!identity || identity->kind != TabIdentity::Kind::Tty || identity->value.isEmpty())
        return std::nullopt;
    const QString &tty = identity->value;
    return tty.startsWith(QLatin1String("/dev/")) ? tty : QStringLiteral("/dev/") + tty;
}

QList<model::EnrichedFocus> FrontmostTabResolver::resolveFrontmost(const std::optional<FrontmostApp> &front)
{
    if (!front || !isTerminalAppId(front->appId))
        return {};
    const TerminalKind kind = model::terminalKindFromBundleId(front->appId);
    if (kind == TerminalKind::ghostty) {
        qCDebug(lcFrontmostResolver) << "Ghostty frontmost: tab identity unknown; deferring to legacy cascade";
        return {};
    }
    if (kind != TerminalKind::iterm2 && kind != TerminalKind::terminalApp && kind != TerminalKind::wezterm &&
        kind != TerminalKind::kitty)
        return {};
    const std::optional<QString> tty = frontTabTTY(front->appId);
    if (!tty)
        return {};
    return {frontmostCandidate(*front, kind, *tty, QDateTime::currentDateTimeUtc())};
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
        break;
    }
    candidate.enrichedAt = now;
    candidate.ttl = 5.0;
    return candidate;
}

} // namespace halcyra::terminal
