/*
 * Turns one hook message, as JSON bytes or an object, into a HookEvent and back. decode checks the
 * byte count and parses the bytes. fromJson then caps every limited key with oversize before
 * converting anything. Next it reads the required keys and the tool keys through one JsonReader,
 * which stops at its first failure. Last it reads the terminal and label keys one at a time, so a
 * bad one is only dropped. The key and event-name tables map enum values to wire text by index, so
 * their order must follow HookEventKey and HookEventKind.
 */
#include "model/hookevent.h"

#include "model/jsonread.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <limits>

namespace halcyra::model {

namespace {

// Indexed by HookEventKey: entry i is the wire text of the enum's i-th case, so a new key goes
// here at the same position and raises the count.
constexpr std::array<const char16_t *, 28> kKeys = {
    u"session_id",
    u"cwd",
    u"event",
    u"status",
    u"pid",
    u"tty",
    u"tool",
    u"tool_input",
    u"tool_use_id",
    u"notification_type",
    u"message",
    u"schema_version",
    u"halcyra_terminal_id",
    u"iterm_session_id",
    u"term_session_id",
    u"wezterm_pane",
    u"ghostty_surface_id",
    u"kitty_window_id",
    u"ppid_chain",
    u"terminal_bundle_id",
    u"tmux_client_tty",
    u"tmux",
    u"agent_id",
    u"agent_type",
    u"permission_suggestions",
    u"session_attended",
    u"entrypoint",
    u"transcript_path",
};

} // namespace

QString jsonKey(HookEventKey k)
{
    return QString::fromUtf16(kKeys[std::size_t(k)]);
}

std::optional<HookEventKey> hookEventKeyFromString(const QString &text)
{
    // A linear, case-sensitive scan; the index of the first match is cast back to the enum, which
    // is why the table order matters.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (text == QStringView(kKeys[i]))
            return HookEventKey(i);
    }
    return std::nullopt;
}

namespace {

// The array's size is the position of `other`, so each name sits at its kind's index and `other`
// has no entry.
constexpr std::array<const char16_t *, std::size_t(HookEventKind::other)> kEventNames = {
    u"UserPromptSubmit",  u"PreToolUse",   u"PostToolUse", u"PostToolUseFailure",
    u"PermissionRequest", u"Notification", u"Stop",        u"SubagentStart",
    u"SubagentStop",      u"SessionStart", u"SessionEnd",  u"PreCompact",
};

} // namespace

HookEventKind hookEventKind(QStringView name)
{
    for (std::size_t i = 0; i < kEventNames.size(); ++i) {
        if (name == QStringView(kEventNames[i]))
            return HookEventKind(i);
    }
    return HookEventKind::other;
}

QString hookEventName(HookEventKind kind)
{
    // `other` is tested first because indexing the table with it would read one past its end.
    return kind == HookEventKind::other ? QString() : QString::fromUtf16(kEventNames[std::size_t(kind)]);
}

namespace {

// The summed length of every key and text in a JSON value, stopping early once
// past `limit`.
qsizetype textLength(const QJsonValue &value, qsizetype limit, qsizetype sum = 0)
{
    // Once the running total passes the limit, nothing more is walked, so a long or deep value
    // stops costing work as soon as it is over its cap.
    if (sum > limit)
        return sum;
    switch (value.type()) {
    case QJsonValue::String:
        return sum + value.toString().size();
    case QJsonValue::Array:
        for (const QJsonValue &element : value.toArray()) {
            // Each array element adds one unit before its own measure, and each number, boolean or
            // null adds eight. A list of 57 numbers measures 57 × 9 = 513, just over the 512 cap
            // for identifiers, while 56 measure 504 and pass.
            sum = textLength(element, limit, sum + 1);
            if (sum > limit)
                break;
        }
        return sum;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end() && sum <= limit; ++it)
            sum = textLength(it.value(), limit, sum + it.key().size() + 1);
        return sum;
    }
    default:
        return sum + 8;
    }
}

bool overLimit(const QJsonObject &object, HookEventKey key, qsizetype limit)
{
    const QJsonValue value = object.value(jsonKey(key));
    // A string is measured by its own length. Anything else goes through textLength, including an
    // absent key (which measures 8), so a wrongly typed value is capped here before its type is
    // checked.
    return value.isString() ? value.toString().size() > limit : textLength(value, limit) > limit;
}

std::optional<DecodeError> oversize(const QJsonObject &object)
{
    using K = HookEventKey;
    auto over = [&](K key, qsizetype limit) { return overLimit(object, key, limit); };
    // The transcript path shares the working directory's 4096 limit.
    for (K key : {K::cwd, K::transcriptPath}) {
        if (over(key, HookEvent::maxCwdLength))
            return DecodeError{DecodeError::Kind::tooLarge, jsonKey(key)};
    }
    // Checked in this order, the first key over its limit names the error; ppid_chain is a list
    // but is measured against the same 512 cap.
    for (K key : {K::sessionId,
                  K::event,
                  K::status,
                  K::tool,
                  K::toolUseId,
                  K::notificationType,
                  K::tty,
                  K::halcyraTerminalId,
                  K::itermSessionId,
                  K::termSessionId,
                  K::weztermPane,
                  K::ghosttySurfaceId,
                  K::kittyWindowId,
                  K::terminalBundleId,
                  K::tmuxClientTty,
                  K::tmux,
                  K::ppidChain,
                  K::agentId,
                  K::agentType,
                  K::entrypoint}) {
        if (over(key, HookEvent::maxIdLength))
            return DecodeError{DecodeError::Kind::tooLarge, jsonKey(key)};
    }
    // The tool input has its own, larger cap. The notification text and suggestions are not
    // checked here but after reading, where they are dropped instead of failing the message.
    if (over(K::toolInput, HookEvent::maxToolInputLength))
        return DecodeError{DecodeError::Kind::tooLarge, jsonKey(K::toolInput)};
    return std::nullopt;
}

// Keys that only help find the session's terminal or label the event: a
// wrongly typed one is left out instead of failing the whole message.
void readCosmetic(const QJsonObject &object, HookEventKey key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(jsonKey(key));
    out.reset();
    if (value.isString())
        out = value.toString();
    else if (jsonHoldsInteger(value))
        out = QString::number(value.toInteger());
}

template <typename T> void readCosmetic(const QJsonObject &object, HookEventKey key, std::optional<T> &out)
{
    // The key is copied into a one-key object so the reader's failure belongs to this key alone.
    QJsonObject single;
    const QJsonValue value = object.value(jsonKey(key));
    single.insert(jsonKey(key), value);
    JsonReader in(single);
    in.optional(jsonKey(key), out);
    // A wrong type or an out-of-range number clears the field instead of failing the message.
    if (in.error())
        out.reset();
}

} // namespace

std::expected<HookEvent, DecodeError> HookEvent::fromJson(const QJsonObject &object)
{
    using K = HookEventKey;
    // Runs before any conversion, so an oversized value fails as tooLarge even when its type is
    // also wrong.
    if (auto tooLarge = oversize(object))
        return std::unexpected(*tooLarge);
    JsonReader in(object);
    HookEvent e;
    // The reader skips every call after its first failure, so the error names the first bad key in
    // this order.
    in.required(jsonKey(K::sessionId), e.sessionId);
    in.required(jsonKey(K::cwd), e.cwd);
    in.required(jsonKey(K::event), e.event);
    in.required(jsonKey(K::status), e.status);
    in.optional(jsonKey(K::tool), e.tool);
    in.optional(jsonKey(K::toolInput), e.toolInput);
    in.optional(jsonKey(K::toolUseId), e.toolUseId);
    if (in.error())
        return std::unexpected(*in.error());
    // A present but empty session id passes the reader and is rejected here as invalidValue.
    if (e.sessionId.isEmpty())
        return std::unexpected(DecodeError{DecodeError::Kind::invalidValue, jsonKey(K::sessionId)});
    e.kind = hookEventKind(e.event);
    readCosmetic(object, K::pid, e.pid);
    readCosmetic(object, K::tty, e.tty);
    readCosmetic(object, K::notificationType, e.notificationType);
    readCosmetic(object, K::message, e.message);
    readCosmetic(object, K::schemaVersion, e.schemaVersion);
    readCosmetic(object, K::halcyraTerminalId, e.halcyraTerminalId);
    readCosmetic(object, K::itermSessionId, e.itermSessionId);
    readCosmetic(object, K::termSessionId, e.termSessionId);
    readCosmetic(object, K::weztermPane, e.weztermPane);
    readCosmetic(object, K::ghosttySurfaceId, e.ghosttySurfaceId);
    readCosmetic(object, K::kittyWindowId, e.kittyWindowId);
    readCosmetic(object, K::ppidChain, e.ppidChain);
    readCosmetic(object, K::terminalBundleId, e.terminalBundleId);
    readCosmetic(object, K::tmuxClientTty, e.tmuxClientTty);
    readCosmetic(object, K::tmux, e.tmux);
    readCosmetic(object, K::agentId, e.agentId);
    readCosmetic(object, K::agentType, e.agentType);
    // Read directly: any type but an array, or a boolean for the flag, leaves the field absent.
    if (const QJsonValue suggestions = object.value(jsonKey(K::permissionSuggestions)); suggestions.isArray())
        e.permissionSuggestions = suggestions.toArray();
    if (const QJsonValue attended = object.value(jsonKey(K::sessionAttended)); attended.isBool())
        e.sessionAttended = attended.toBool();
    readCosmetic(object, K::entrypoint, e.entrypoint);
    readCosmetic(object, K::transcriptPath, e.transcriptPath);
    // The notification text and Claude Code's suggestions are extras: one
    // over its limit is left out, and the event still arrives.
    if (overLimit(object, K::message, maxMessageTextLength)) {
        e.message.reset();
        e.droppedKeys << jsonKey(K::message);
    }
    // The key is recorded whenever the raw value is over the text cap, whatever its type.
    if (overLimit(object, K::permissionSuggestions, maxMessageTextLength)) {
        e.permissionSuggestions.reset();
        e.droppedKeys << jsonKey(K::permissionSuggestions);
    }
    return e;
}

std::expected<HookEvent, DecodeError> HookEvent::decode(const QByteArray &json)
{
    // Checked on the raw bytes before parsing, so a message over 8 MiB is never parsed; the error
    // carries no key.
    if (json.size() > maxMessageBytes)
        return std::unexpected(DecodeError{DecodeError::Kind::tooLarge, {}});
    std::expected<QJsonObject, DecodeError> object = parseJsonObject(json);
    if (!object)
        return std::unexpected(object.error());
    return fromJson(*object);
}

QJsonObject HookEvent::toJson() const
{
    using K = HookEventKey;
    // The writer leaves out absent optionals. kind and droppedKeys are never written, so decoding
    // the output rebuilds kind from event.
    JsonWriter out;
    out.write(jsonKey(K::sessionId), sessionId);
    out.write(jsonKey(K::cwd), cwd);
    out.write(jsonKey(K::event), event);
    out.write(jsonKey(K::status), status);
    out.write(jsonKey(K::pid), pid);
    out.write(jsonKey(K::tty), tty);
    out.write(jsonKey(K::tool), tool);
    out.write(jsonKey(K::toolInput), toolInput);
    out.write(jsonKey(K::toolUseId), toolUseId);
    out.write(jsonKey(K::notificationType), notificationType);
    out.write(jsonKey(K::message), message);
    out.write(jsonKey(K::schemaVersion), schemaVersion);
    out.write(jsonKey(K::halcyraTerminalId), halcyraTerminalId);
    out.write(jsonKey(K::itermSessionId), itermSessionId);
    out.write(jsonKey(K::termSessionId), termSessionId);
    out.write(jsonKey(K::weztermPane), weztermPane);
    out.write(jsonKey(K::ghosttySurfaceId), ghosttySurfaceId);
    out.write(jsonKey(K::kittyWindowId), kittyWindowId);
    out.write(jsonKey(K::ppidChain), ppidChain);
    out.write(jsonKey(K::terminalBundleId), terminalBundleId);
    out.write(jsonKey(K::tmuxClientTty), tmuxClientTty);
    out.write(jsonKey(K::tmux), tmux);
    out.write(jsonKey(K::agentId), agentId);
    out.write(jsonKey(K::agentType), agentType);
    out.write(jsonKey(K::permissionSuggestions), permissionSuggestions);
    out.write(jsonKey(K::sessionAttended), sessionAttended);
    out.write(jsonKey(K::entrypoint), entrypoint);
    out.write(jsonKey(K::transcriptPath), transcriptPath);
    return out.object();
}

void HookEvent::setName(const QString &name)
{
    event = name;
    kind = hookEventKind(name);
}

bool HookEvent::isNotification(QStringView type) const
{
    return kind == HookEventKind::notification && notificationType && *notificationType == type;
}

bool HookEvent::asksApproval() const
{
    return kind == HookEventKind::permissionRequest && status == u"waiting_for_approval";
}

bool HookEvent::isHeldRequest() const
{
    // A request without a tool-use id, or from an unattended session, is not held.
    return asksApproval() && toolUseId && !isUnattended();
}

bool HookEvent::isUnattended() const
{
    // "sdk-cli" is `claude -p`; "sdk-ts", "sdk-py" and the like are programs
    // built on Claude Code. Each also sets CLAUDE_CODE_SESSION_ATTENDED=0.
    return sessionAttended == false || (entrypoint && entrypoint->startsWith(u"sdk"));
}

std::optional<QString> HookEvent::tmuxSocket() const
{
    if (!tmux)
        return std::nullopt;
    // section returns the text before the first comma, or the whole string when it has none:
    // "/s,1,0" gives "/s". A leading comma gives an empty string, which counts as none.
    const QString socket = tmux->section(QLatin1Char(','), 0, 0);
    if (socket.isEmpty())
        return std::nullopt;
    return socket;
}

QByteArray HookEvent::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace halcyra::model
