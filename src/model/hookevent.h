#pragma once

#include "model/anycodable.h"
#include "model/decodeerror.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace halcyra::model {

// The Claude Code hook events the app knows by name, decoded once from the
// message's "event" key; any other name is `other` (kept as text in `event`).
enum class HookEventKind {
    userPromptSubmit,
    preToolUse,
    postToolUse,
    postToolUseFailure,
    permissionRequest,
    notification,
    stop,
    subagentStart,
    subagentStop,
    sessionStart,
    sessionEnd,
    preCompact,
    other,
};

HookEventKind hookEventKind(QStringView name); // exact match only
QString hookEventName(HookEventKind kind);     // empty for `other`

// One message of the hook script: a Claude Code hook event as our script
// forwards it over the socket. Plain value; it has no equality.
struct HookEvent
{
    QString sessionId;
    QString cwd;
    QString event;                             // Claude Code hook event name, e.g. "PreToolUse"
    HookEventKind kind = HookEventKind::other; // `event` decoded: set both with setName()
    QString status;                            // state label the script attaches, e.g. "running_tool"
    std::optional<qint64> pid;
    std::optional<QString> tty;
    std::optional<QString> tool;
    std::optional<AnyCodableMap> toolInput;
    std::optional<QString> toolUseId;
    std::optional<QString> notificationType;
    std::optional<QString> message;
    std::optional<qint64> schemaVersion;
    std::optional<QString> halcyraTerminalId;
    std::optional<QString> itermSessionId;
    std::optional<QString> termSessionId;
    std::optional<QString> weztermPane;
    std::optional<QString> ghosttySurfaceId;
    std::optional<QString> kittyWindowId;
    std::optional<QList<qint32>> ppidChain;
    std::optional<QString> terminalBundleId;
    std::optional<QString> tmuxClientTty;
    // Claude Code's TMUX variable, "<socket path>,<server pid>,<session>":
    // the tmux server it runs in. Not checked here.
    std::optional<QString> tmux;
    // The subagent that made the call (absent for the main conversation):
    // its id and its kind, e.g. "general-purpose".
    std::optional<QString> agentId;
    std::optional<QString> agentType;
    // What Claude Code offers to remember with a permission request: its
    // permission updates ("addRules", "addDirectories", "setMode", ...) as
    // it sent them. Outside input: check each before use.
    std::optional<QJsonArray> permissionSuggestions;
    // Whether someone attends the session (CLAUDE_CODE_SESSION_ATTENDED) and
    // how Claude Code was started (CLAUDE_CODE_ENTRYPOINT: "cli", "sdk-cli"
    // for `claude -p`, ...), as the hook script found them.
    std::optional<bool> sessionAttended;
    std::optional<QString> entrypoint;
    // Where Claude Code writes the session's transcript, as it told its hook.
    // Not checked here.
    std::optional<QString> transcriptPath;
    // Optional keys left out on reading because they were over their size
    // limit (the notification text, Claude Code's suggestions). Not sent.
    QStringList droppedKeys;

    // Size limits, checked before any field is converted: the whole message
    // (in bytes), the working directory, the identifiers and short labels, the
    // notification text and suggestions, and the tool input (in UTF-16 units
    // of its text).
    static constexpr qsizetype maxMessageBytes = 8 * 1024 * 1024;
    static constexpr qsizetype maxCwdLength = 4096;
    static constexpr qsizetype maxIdLength = 512;
    static constexpr qsizetype maxMessageTextLength = 64 * 1024;
    static constexpr qsizetype maxToolInputLength = 4 * 1024 * 1024;

    // Reads one message. Keys we do not know are ignored; an optional key may
    // be absent or null. A wrongly typed required key, tool, tool input or
    // tool-use id, an empty session id or a value over its size limit makes
    // the whole message fail, except the notification text and the
    // suggestions, which are left out (`droppedKeys`); the other keys only help find the terminal or
    // label the event, and a wrongly typed one is left out (a whole number
    // where text belongs is read as its digits).
    static std::expected<HookEvent, DecodeError> fromJson(const QJsonObject &object);
    static std::expected<HookEvent, DecodeError> decode(const QByteArray &json);

    // The four required keys always, optional keys only when present.
    QJsonObject toJson() const;
    QByteArray encode() const; // compact JSON text

    // Names the event: its text and its kind.
    void setName(const QString &name);

    // A Notification of this type ("permission_prompt", "idle_prompt", ...).
    bool isNotification(QStringView type) const;
    // Claude Code tells that it asks for a permission in its own dialog
    // (sent some seconds after the dialog opened, also while a hook holds
    // the request).
    bool isPermissionPrompt() const { return isNotification(u"permission_prompt"); }
    // Claude Code asks in a dialog of its own for a choice that no hook can
    // give (auto mode that cannot check an action: stay, leave or cancel).
    bool isAgentNeedsInput() const { return isNotification(u"agent_needs_input"); }
    // A permission request as the hook script forwards it: whether the app
    // may hold it is isHeldRequest().
    bool asksApproval() const;
    // A permission request the app holds open until it is answered: one of an
    // attended session, paired with its tool call (the hook server fills in
    // a missing tool-use id before it hands the event on).
    bool isHeldRequest() const;

    // A session no one attends: a print-mode run (`claude -p`) or a program
    // driving Claude Code. It takes no input, and a permission request of
    // its own it settles at once when the hook leaves it open.
    bool isUnattended() const;

    // The socket path in `tmux` (what comes before its first comma, as tmux
    // itself reads the variable); absent when there is none.
    std::optional<QString> tmuxSocket() const;
};

// The wire keys of a hook message, in field order.
enum class HookEventKey {
    sessionId,
    cwd,
    event,
    status,
    pid,
    tty,
    tool,
    toolInput,
    toolUseId,
    notificationType,
    message,
    schemaVersion,
    halcyraTerminalId,
    itermSessionId,
    termSessionId,
    weztermPane,
    ghosttySurfaceId,
    kittyWindowId,
    ppidChain,
    terminalBundleId,
    tmuxClientTty,
    tmux,
    agentId,
    agentType,
    permissionSuggestions,
    sessionAttended,
    entrypoint,
    transcriptPath,
};

QString jsonKey(HookEventKey key);                                      // e.g. "session_id"
std::optional<HookEventKey> hookEventKeyFromString(const QString &key); // exact match only

} // namespace halcyra::model
