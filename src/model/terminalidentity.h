#pragma once

#include "model/decodeerror.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace halcyra::model {

struct HookEvent;

enum class TerminalKind {
    ghostty,
    iterm2,
    terminalApp,
    wezterm,
    kitty,
    warp,
    alacritty,
    hyper,
    tabby,
    unknown
};
QString rawValue(TerminalKind kind);                                      // the case name, e.g. "terminalApp"
std::optional<TerminalKind> terminalKindFromRawValue(const QString &raw); // exact match only
// The terminal application a bundle identifier names; unknown for anything else.
TerminalKind terminalKindFromBundleId(const std::optional<QString> &bundleIdentifier);

// Which identifier of a tab is the most exact one known, best first.
enum class IdSource {
    l0GhosttySurfaceId,
    l0HalcyraUuid,
    l1ItermSessionId,
    l1TermSessionId,
    l1WeztermPane,
    l1KittyWindowId,
    l2TtyDirect,
    l6BundleOnly,
    unknown,
};
QString rawValue(IdSource source);                                // e.g. "l0_ghostty_surface_id"
std::optional<IdSource> idSourceFromRawValue(const QString &raw); // exact match only

// The terminal identity of a session's tab.
struct EnrichedFocus
{
    QString sessionId;
    qint32 claudePid = 0;
    QString tty; // full device path ("/dev/..."), empty when unknown
    TerminalKind terminalKind = TerminalKind::unknown;
    std::optional<QString> terminalBundleId;
    std::optional<QString> halcyraTerminalId;
    std::optional<QString> itermSessionId;
    std::optional<QString> termSessionId;
    std::optional<QString> weztermPane;
    std::optional<QString> ghosttySurfaceId;
    std::optional<QString> kittyWindowId;
    std::optional<QString> nativeTabId; // copy of the identifier tabIdSource names
    IdSource tabIdSource = IdSource::unknown;
    QString cwd;
    QList<qint32> ppidChain;
    std::optional<QString> tmuxClientTty;
    QDateTime enrichedAt;
    double ttl = 5.0; // seconds; stored, never acted on

    // Whether both records denote the same terminal tab (symmetric).
    bool isSameTab(const EnrichedFocus &other) const;

    // JSON object keyed by field name; absent optionals are left out and
    // enrichedAt is seconds since 2001-01-01 00:00:00 UTC.
    QJsonObject toJson() const;
    static std::expected<EnrichedFocus, DecodeError> fromJson(const QJsonObject &object);
    // The terminal identity of the event's session: the tty gains "/dev/"
    // when missing, and the tab id is the most exact identifier the event
    // carries. Absent without a pid (or one beyond 32 bits) or without a
    // non-empty tty.
    static std::optional<EnrichedFocus> fromHookEvent(const HookEvent &event, const QDateTime &now);

    bool operator==(const EnrichedFocus &) const = default;
};

size_t qHash(const EnrichedFocus &focus, size_t seed = 0);

} // namespace halcyra::model
