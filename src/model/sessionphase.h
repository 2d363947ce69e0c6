#pragma once

#include "model/anycodable.h"
#include "model/oneof.h"

#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace halcyra::model {

// One permission request that Claude Code holds open. Equality ignores the
// tool input.
struct PermissionContext
{
    QString toolUseId; // empty when the hook event carried none
    QString toolName;
    std::optional<AnyCodableMap> toolInput;
    QDateTime receivedAt;
    // What Claude Code offered to remember with the request: its permission
    // updates as sent (outside input, checked where used).
    std::optional<QJsonArray> permissionSuggestions = {};
    // The kind of subagent that asks (e.g. "general-purpose"); absent for the
    // session's own conversation.
    std::optional<QString> agentType = {};
    // The subagent whose own transcript holds the call (its agent id, as in
    // "subagents/agent-<id>.jsonl"); empty for the session's own calls.
    QString agentId = {};
    // Shown by Claude Code's own dialog with no hook holding it (a session
    // found at its permission prompt after the app restarted): only the
    // terminal can answer it.
    bool inTerminalDialog = false;
    // With inTerminalDialog, where the session has a tmux pane: the dialog as
    // the pane showed it, its question and its options in order (empty when
    // it was not read), and the option its pointer was on.
    QString dialogQuestion = {};
    QStringList dialogOptions = {};
    int dialogPointer = 0;
    // What the dialog read asks about: its tool line ("Bash command"), the
    // lines under it and its command box, each empty where it shows none;
    // and which of its options (counted from 0) are text fields.
    QString dialogToolLine = {};
    QString dialogDescription = {};
    QString dialogCommand = {};
    QList<int> dialogTextFields = {};
    // The dialog read is hidden in its pane for the moment (the transcript
    // view, Claude Code stopped, the pane redrawn): Claude Code still waits.
    bool dialogHidden = false;
    // Why the session's tmux pane is not read for it, in words for the user
    // ("its tmux server runs the user's after-capture-pane hook …"); empty
    // while it is read, or was never looked at.
    QString paneUnread = {};

    // The input as "key: value" lines (in key order); absent without input.
    // Long strings are cut to 100 characters plus "..."; lists, maps and null
    // show as "...".
    std::optional<QString> formattedToolInput() const;

    bool operator==(const PermissionContext &other) const
    {
        return toolUseId == other.toolUseId && toolName == other.toolName && receivedAt == other.receivedAt;
    }
};

// Where a session stands. Only waitingForApproval carries a payload.
class SessionPhase
{
public:
    enum class Kind { waitingForApproval, idle, processing, waitingForInput, compacting, ended };

    SessionPhase() = default; // idle
    static SessionPhase waitingForApproval(PermissionContext context);
    static SessionPhase idle() { return SessionPhase(Kind::idle); }
    static SessionPhase processing() { return SessionPhase(Kind::processing); }
    static SessionPhase waitingForInput() { return SessionPhase(Kind::waitingForInput); }
    static SessionPhase compacting() { return SessionPhase(Kind::compacting); }
    static SessionPhase ended() { return SessionPhase(Kind::ended); }

    Kind kind() const { return m_kind; }
    // The request being waited on; null unless waitingForApproval.
    const PermissionContext *permissionContext() const { return m_context ? &*m_context : nullptr; }
    bool needsUser() const { return m_kind == Kind::waitingForApproval || m_kind == Kind::waitingForInput; }

    // The transition guard: whether a session in this phase may move to `to`.
    // Nothing leaves ended; approval cannot be entered from waitingForInput or
    // compacting; compacting cannot be entered from waitingForApproval.
    bool canTransition(const SessionPhase &to) const;

    // Log text, e.g. "processing" or "waitingForApproval(Bash)".
    QString description() const;
    // The bare case name, e.g. "waitingForApproval".
    QString name() const { return name(m_kind); }
    static QString name(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name); // exact match only

    bool operator==(const SessionPhase &other) const = default;

private:
    explicit SessionPhase(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::idle;
    SharedOptional<PermissionContext> m_context; // out of line: most phases have none
};

} // namespace halcyra::model
