/*
 * Converts terminal kinds and tab-id sources to and from their stored names, builds a focus record
 * from a hook event, decides whether two records name the same terminal tab, and writes, reads and
 * hashes those records. fromHookEvent picks one native tab id by a fixed priority and notes which
 * source supplied it; toJson and fromJson carry the record through JSON under the same key names,
 * with the time written as seconds after a reference instant. Every name lookup is a linear scan
 * of a table whose position is the enum value.
 */
#include "model/terminalidentity.h"

#include "model/hookevent.h"
#include "model/jsonread.h"

#include <array>
#include <cmath>
#include <limits>

namespace halcyra::model {

namespace {

// rawValue indexes this table by the enum's value and fromTable returns the matching index as an
// enum, so the order of the entries must be the enum's order.
constexpr std::array<const char16_t *, 10> kTerminalKinds = {
    u"ghostty", u"iterm2",    u"terminalApp", u"wezterm", u"kitty",
    u"warp",    u"alacritty", u"hyper",       u"tabby",   u"unknown",
};

// Index i here maps to TerminalKind(i): "com.apple.Terminal" at index 2 gives the kind at index 2
// of the kinds table, terminalApp. No bundle entry exists for unknown.
constexpr std::array<const char16_t *, 9> kBundleIds = {
    u"com.mitchellh.ghostty",  u"com.googlecode.iterm2", u"com.apple.Terminal",
    u"com.github.wez.wezterm", u"net.kovidgoyal.kitty",  u"dev.warp.Warp-Stable",
    u"org.alacritty",          u"co.zeit.hyper",         u"org.eugenepankov.tabby",
};

constexpr std::array<const char16_t *, 9> kIdSources = {
    u"l0_ghostty_surface_id", u"l0_halcyra_uuid", u"l1_iterm_session_id",
    u"l1_term_session_id",    u"l1_wezterm_pane", u"l1_kitty_window_id",
    u"l2_tty_direct",         u"l6_bundle_only",  u"unknown",
};

// Comparison is exact and case-sensitive; a name absent from the table gives nullopt rather than a
// default.
template <typename Enum, std::size_t N>
std::optional<Enum> fromTable(const std::array<const char16_t *, N> &table, const QString &raw)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == QStringView(table[i]))
            return Enum(i);
    }
    return std::nullopt;
}

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 kReferenceDateMs = Q_INT64_C(978307200000);

// An empty string counts the same as an absent one, so an event carrying "" for an id never
// matches or is picked.
bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool bothPresentAndEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return present(a) && present(b) && *a == *b;
}

} // namespace

QString rawValue(TerminalKind kind)
{
    return QString::fromUtf16(kTerminalKinds[std::size_t(kind)]);
}

std::optional<TerminalKind> terminalKindFromRawValue(const QString &raw)
{
    return fromTable<TerminalKind>(kTerminalKinds, raw);
}

TerminalKind terminalKindFromBundleId(const std::optional<QString> &bundleIdentifier)
{
    if (!bundleIdentifier)
        return TerminalKind::unknown;
    // The bundle table follows the kind order.
    return fromTable<TerminalKind>(kBundleIds, *bundleIdentifier).value_or(TerminalKind::unknown);
}

QString rawValue(IdSource source)
{
    return QString::fromUtf16(kIdSources[std::size_t(source)]);
}

std::optional<IdSource> idSourceFromRawValue(const QString &raw)
{
    return fromTable<IdSource>(kIdSources, raw);
}

bool EnrichedFocus::isSameTab(const EnrichedFocus &other) const
{
    // A Ghostty surface id decides alone.
    if (present(ghosttySurfaceId) && present(other.ghosttySurfaceId))
        return *ghosttySurfaceId == *other.ghosttySurfaceId;
    // Our per-tab id counts only together with the tty.
    if (bothPresentAndEqual(halcyraTerminalId, other.halcyraTerminalId) && !tty.isEmpty() && tty == other.tty)
        return true;
    // Terminal-specific ids match only between records of the same kind, so an equal id text
    // reported by two different terminals does not join their tabs.
    if (terminalKind == other.terminalKind) {
        if (bothPresentAndEqual(itermSessionId, other.itermSessionId) ||
            bothPresentAndEqual(termSessionId, other.termSessionId) ||
            bothPresentAndEqual(weztermPane, other.weztermPane) ||
            bothPresentAndEqual(kittyWindowId, other.kittyWindowId))
            return true;
    }
    // With nothing else matching, a shared non-empty tty decides, unless both kinds are known and
    // differ. For two records on "/dev/pts/3", one of kind kitty and one of kind unknown, this
    // returns true; kitty against wezterm on that tty returns false.
    if (tty.isEmpty() || tty != other.tty)
        return false;
    return terminalKind == other.terminalKind || terminalKind == TerminalKind::unknown ||
           other.terminalKind == TerminalKind::unknown;
}

QJsonObject EnrichedFocus::toJson() const
{
    JsonWriter out;
    out.write(QStringLiteral("sessionId"), sessionId);
    out.write(QStringLiteral("claudePid"), claudePid);
    out.write(QStringLiteral("tty"), tty);
    out.write(QStringLiteral("terminalKind"), rawValue(terminalKind));
    out.write(QStringLiteral("terminalBundleId"), terminalBundleId);
    out.write(QStringLiteral("halcyraTerminalId"), halcyraTerminalId);
    out.write(QStringLiteral("itermSessionId"), itermSessionId);
    out.write(QStringLiteral("termSessionId"), termSessionId);
    out.write(QStringLiteral("weztermPane"), weztermPane);
    out.write(QStringLiteral("ghosttySurfaceId"), ghosttySurfaceId);
    out.write(QStringLiteral("kittyWindowId"), kittyWindowId);
    out.write(QStringLiteral("nativeTabId"), nativeTabId);
    out.write(QStringLiteral("tabIdSource"), rawValue(tabIdSource));
    out.write(QStringLiteral("cwd"), cwd);
    out.write(QStringLiteral("ppidChain"), ppidChain);
    out.write(QStringLiteral("tmuxClientTty"), tmuxClientTty);
    // The time goes out as fractional seconds after kReferenceDateMs: a record 1500 ms after that
    // instant is written as 1.5.
    out.write(QStringLiteral("enrichedAt"),
              double(enrichedAt.toMSecsSinceEpoch() - kReferenceDateMs) / 1000.0);
    out.write(QStringLiteral("ttl"), ttl);
    return out.object();
}

std::expected<EnrichedFocus, DecodeError> EnrichedFocus::fromJson(const QJsonObject &object)
{
    JsonReader in(object);
    EnrichedFocus f;
    QString kind;
    QString source;
    double enrichedAtSeconds = 0;
    // Each read records its failure in the reader instead of returning, and the first error is
    // reported after every field has been tried.
    in.required(QStringLiteral("sessionId"), f.sessionId);
    in.required(QStringLiteral("claudePid"), f.claudePid);
    in.required(QStringLiteral("tty"), f.tty);
    in.required(QStringLiteral("terminalKind"), kind);
    in.optional(QStringLiteral("terminalBundleId"), f.terminalBundleId);
    in.optional(QStringLiteral("halcyraTerminalId"), f.halcyraTerminalId);
    in.optional(QStringLiteral("itermSessionId"), f.itermSessionId);
    in.optional(QStringLiteral("termSessionId"), f.termSessionId);
    in.optional(QStringLiteral("weztermPane"), f.weztermPane);
    in.optional(QStringLiteral("ghosttySurfaceId"), f.ghosttySurfaceId);
    in.optional(QStringLiteral("kittyWindowId"), f.kittyWindowId);
    in.optional(QStringLiteral("nativeTabId"), f.nativeTabId);
    in.required(QStringLiteral("tabIdSource"), source);
    in.required(QStringLiteral("cwd"), f.cwd);
    in.required(QStringLiteral("ppidChain"), f.ppidChain);
    in.optional(QStringLiteral("tmuxClientTty"), f.tmuxClientTty);
    in.required(QStringLiteral("enrichedAt"), enrichedAtSeconds);
    in.required(QStringLiteral("ttl"), f.ttl);
    if (in.error())
        return std::unexpected(*in.error());

    // The names must match the tables exactly; an unmatched name is reported as invalidValue
    // naming the field rather than turned into unknown.
    const std::optional<TerminalKind> terminalKind = terminalKindFromRawValue(kind);
    if (!terminalKind)
        return std::unexpected(DecodeError{DecodeError::Kind::invalidValue, QStringLiteral("terminalKind")});
    const std::optional<IdSource> idSource = idSourceFromRawValue(source);
    if (!idSource)
        return std::unexpected(DecodeError{DecodeError::Kind::invalidValue, QStringLiteral("tabIdSource")});
    // Dates outside what QDateTime can hold are corrupt, not a crash.
    const double ms = std::round(enrichedAtSeconds * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > 1e17)
        return std::unexpected(DecodeError{DecodeError::Kind::outOfRange, QStringLiteral("enrichedAt")});
    f.terminalKind = *terminalKind;
    f.tabIdSource = *idSource;
    f.enrichedAt = QDateTime::fromMSecsSinceEpoch(qint64(ms) + kReferenceDateMs, Qt::UTC);
    return f;
}

std::optional<EnrichedFocus> EnrichedFocus::fromHookEvent(const HookEvent &event, const QDateTime &now)
{
    // A missing pid, or one outside qint32 such as 2^31, gives no record, because claudePid holds
    // a qint32.
    if (!event.pid || *event.pid < std::numeric_limits<qint32>::min() ||
        *event.pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    // A missing or empty tty also gives no record, so every record has a tty, and it is the
    // fallback tab id below.
    if (!present(event.tty))
        return std::nullopt;

    EnrichedFocus focus;
    focus.sessionId = event.sessionId;
    focus.claudePid = static_cast<qint32>(*event.pid);
    // The record keeps the full device path: "pts/3" becomes "/dev/pts/3", while "/dev/pts/3" is
    // kept as is.
    focus.tty =
        event.tty->startsWith(QLatin1String("/dev/")) ? *event.tty : QStringLiteral("/dev/") + *event.tty;
    focus.terminalKind = terminalKindFromBundleId(event.terminalBundleId);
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
    // Exactly one id is chosen. A Ghostty surface id counts only when the bundle names Ghostty;
    // the per-tab id counts for any terminal; each terminal's own id counts only for that
    // terminal; otherwise the tty is used. For an iTerm2 event with only an iTerm session id and a
    // tty, the session id wins with source l1ItermSessionId.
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
    // An event without a parent chain gives an empty list, not a failure.
    focus.ppidChain = event.ppidChain.value_or(QList<qint32>{});
    focus.tmuxClientTty = event.tmuxClientTty;
    focus.enrichedAt = now;
    // Every record built from an event gets the same ttl of 5.0.
    focus.ttl = 5.0;
    return focus;
}

size_t qHash(const EnrichedFocus &f, size_t seed)
{
    // Each optional is hashed as its presence flag followed by its text, so an absent id and an
    // empty one hash differently.
    const auto optionalText = [](const std::optional<QString> &text) { return text.value_or(QString()); };
    seed = qHashMulti(seed, f.sessionId);
    seed = qHashMulti(seed, f.claudePid);
    seed = qHashMulti(seed, f.tty);
    seed = qHashMulti(seed, int(f.terminalKind));
    for (const auto *text : {&f.terminalBundleId, &f.halcyraTerminalId, &f.itermSessionId, &f.termSessionId,
                             &f.weztermPane, &f.ghosttySurfaceId, &f.kittyWindowId, &f.nativeTabId}) {
        seed = qHashMulti(seed, text->has_value());
        seed = qHashMulti(seed, optionalText(*text));
    }
    seed = qHashMulti(seed, int(f.tabIdSource));
    seed = qHashMulti(seed, f.cwd);
    // The parent chain is hashed element by element in order, so the same pids in another order
    // give a different hash.
    for (qint32 pid : f.ppidChain)
        seed = qHashMulti(seed, pid);
    seed = qHashMulti(seed, f.tmuxClientTty.has_value());
    seed = qHashMulti(seed, optionalText(f.tmuxClientTty));
    // The time is hashed at millisecond precision, the same resolution toJson writes and fromJson
    // restores.
    seed = qHashMulti(seed, f.enrichedAt.toMSecsSinceEpoch());
    seed = qHashMulti(seed, f.ttl);
    return seed;
}

} // namespace halcyra::model
