#include "model/hookevent.h"

#include "model/jsonread.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <limits>

namespace halcyra::model {

namespace {

constexpr std::array<const char16_t *, 21> kKeys = {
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
};

} // namespace

QString jsonKey(HookEventKey k)
{
    return QString::fromUtf16(kKeys[std::size_t(k)]);
}

std::optional<HookEventKey> hookEventKeyFromString(const QString &text)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (text == QStringView(kKeys[i]))
            return HookEventKey(i);
    }
    return std::nullopt;
}

std::expected<HookEvent, DecodeError> HookEvent::fromJson(const QJsonObject &object)
{
    using K = HookEventKey;
    JsonReader in(object);
    HookEvent e;
    in.required(jsonKey(K::sessionId), e.sessionId);
    in.required(jsonKey(K::cwd), e.cwd);
    in.required(jsonKey(K::event), e.event);
    in.required(jsonKey(K::status), e.status);
    in.optional(jsonKey(K::pid), e.pid);
    in.optional(jsonKey(K::tty), e.tty);
    in.optional(jsonKey(K::tool), e.tool);
    in.optional(jsonKey(K::toolInput), e.toolInput);
    in.optional(jsonKey(K::toolUseId), e.toolUseId);
    in.optional(jsonKey(K::notificationType), e.notificationType);
    in.optional(jsonKey(K::message), e.message);
    in.optional(jsonKey(K::schemaVersion), e.schemaVersion);
    in.optional(jsonKey(K::halcyraTerminalId), e.halcyraTerminalId);
    in.optional(jsonKey(K::itermSessionId), e.itermSessionId);
    in.optional(jsonKey(K::termSessionId), e.termSessionId);
    in.optional(jsonKey(K::weztermPane), e.weztermPane);
    in.optional(jsonKey(K::ghosttySurfaceId), e.ghosttySurfaceId);
    in.optional(jsonKey(K::kittyWindowId), e.kittyWindowId);
    in.optional(jsonKey(K::ppidChain), e.ppidChain);
    in.optional(jsonKey(K::terminalBundleId), e.terminalBundleId);
    in.optional(jsonKey(K::tmuxClientTty), e.tmuxClientTty);
    if (in.error())
        return std::unexpected(*in.error());
    return e;
}

std::expected<HookEvent, DecodeError> HookEvent::decode(const QByteArray &json)
{
    std::expected<QJsonObject, DecodeError> object = parseJsonObject(json);
    if (!object)
        return std::unexpected(object.error());
    return fromJson(*object);
}

QJsonObject HookEvent::toJson() const
{
    using K = HookEventKey;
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
    return out.object();
}

QByteArray HookEvent::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace halcyra::model
