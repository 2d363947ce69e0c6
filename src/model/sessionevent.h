#pragma once

#include "model/chathistory.h"
#include "model/chatmessage.h"
#include "model/conversation.h"
#include "model/hookevent.h"
#include "model/oneof.h"
#include "model/sessionphase.h"
#include "model/toolresult.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace halcyra::model {

// The result of one incremental transcript read.
struct FileUpdatePayload
{
    QString sessionId;
    QString cwd;
    QList<ChatMessage> messages;
    bool isIncremental = true; // false when the read found a clear of the conversation
    // The transcript was replaced (a new file at its path, or a shorter one):
    // the chat drops what it read before, `messages` is the whole new file.
    bool replacesHistory = false;
    QSet<QString> completedToolIds;
    QMap<QString, TranscriptToolResult> toolResults; // by tool-use id
    QMap<QString, ToolResultData> structuredResults; // by tool-use id
    // The ids among completedToolIds whose results this read found. When
    // present, an incremental merge settles only these instead of looking at
    // every open tool call.
    std::optional<QSet<QString>> newlyCompletedToolIds;
};

// The outcome of one finished tool call.
struct ToolCompletionResult
{
    ToolStatus status = ToolStatus::success;
    std::optional<QString> result;
    std::optional<ToolResultData> structuredResult;

    // Interrupted wins over error; the text is the first non-empty of stdout,
    // stderr and content (none when interrupted or without a result).
    static ToolCompletionResult from(const std::optional<TranscriptToolResult> &toolResult,
                                     const std::optional<ToolResultData> &structuredResult);

    bool operator==(const ToolCompletionResult &) const = default;
};

// The payloads of the session events, one record per case.
namespace events {

struct HookReceived
{
    HookEvent event;
};
struct PermissionApproved
{
    QString sessionId;
    QString toolUseId;
};
struct PermissionDenied
{
    QString sessionId;
    QString toolUseId;
    std::optional<QString> reason;
};
struct PermissionSocketFailed
{
    QString sessionId;
    QString toolUseId;
};
struct PermissionExpired
{
    QString sessionId;
    QString toolUseId;
};
struct FileUpdated
{
    FileUpdatePayload payload;
};
struct ToolCompleted
{
    QString sessionId;
    QString toolUseId;
    ToolCompletionResult result;
};
struct InterruptDetected
{
    QString sessionId;
};
// Claude Code's own dialog for the request `toolUseId`, as the session's
// tmux pane shows it (see PermissionContext::dialogOptions).
struct TerminalDialogRead
{
    QString sessionId;
    QString toolUseId;
    QString question;
    QStringList options;
    int pointer = 0;
    QString toolLine = {};
    QString description = {};
    QString command = {};
    QList<int> textFields = {};
    // Read before, now hidden for the moment (the transcript view, Claude
    // Code stopped): Claude Code still waits in it.
    bool hidden = false;
    // Another dialog than the one read for `toolUseId`, read in its place
    // (the fields above are that dialog's): Claude Code may have gone on to
    // its next call. `askedCall` is the session's open call whose command
    // it shows, where exactly one does.
    bool replaced = false;
    QString askedCall = {};
    // The pane is not read for `toolUseId` (the fields above are empty):
    // why, in words for the user. Its card is the terminal's, and says so.
    QString unread = {};
};
// Claude Code's dialog for the request `toolUseId`, once read from the
// session's tmux pane, is no longer there: it was answered in the terminal,
// or taken away.
struct TerminalDialogGone
{
    QString sessionId;
    QString toolUseId;
};
// What Claude Code's record says came of an answer the app picked in its
// dialog for the request `toolUseId`: the call refused (or stopped), or let
// through.
struct DialogPickSettled
{
    QString sessionId;
    QString toolUseId;
    bool refused = false;
};
struct SubagentStarted
{
    QString sessionId;
    QString taskToolId;
};
struct SubagentToolExecuted
{
    QString sessionId;
    SubagentToolCall tool;
};
struct SubagentToolCompleted
{
    QString sessionId;
    QString toolId;
    ToolStatus status = ToolStatus::success;
};
struct SubagentStopped
{
    QString sessionId;
    QString taskToolId;
};
struct AgentFileUpdated
{
    QString sessionId;
    QString taskToolId;
    QList<SubagentToolInfo> tools;
};
struct ClearDetected
{
    QString sessionId;
};
struct SessionEnded
{
    QString sessionId;
};
struct SessionDiscovered
{
    QString sessionId;
    QString cwd;
    std::optional<qint64> pid;
    // The tmux server's socket, when a log of an earlier run kept it.
    std::optional<QString> tmuxSocket = {};
    // Where it stands when it comes in: idle for a session found on disk,
    // the phase its log recorded for one the start-up restore brings back.
    SessionPhase::Kind phase = SessionPhase::Kind::idle;
    // With phase waitingForApproval: the request Claude Code's own dialog
    // shows (inTerminalDialog), as far as its transcript names it.
    std::optional<PermissionContext> request = {};
};
struct LoadHistory
{
    QString sessionId;
    QString cwd;
};
struct HistoryLoaded
{
    QString sessionId;
    QList<ChatMessage> messages;
    QSet<QString> completedTools;
    QMap<QString, TranscriptToolResult> toolResults;
    QMap<QString, ToolResultData> structuredResults;
    ConversationInfo conversationInfo;
};

} // namespace events

enum class SessionEventKind {
    hookReceived,
    permissionApproved,
    permissionDenied,
    permissionSocketFailed,
    permissionExpired,
    fileUpdated,
    toolCompleted,
    interruptDetected,
    subagentStarted,
    subagentToolExecuted,
    subagentToolCompleted,
    subagentStopped,
    agentFileUpdated,
    clearDetected,
    sessionEnded,
    sessionDiscovered,
    loadHistory,
    historyLoaded,
    terminalDialogRead,
    terminalDialogGone,
    dialogPickSettled,
};

// The single input of the session store. Not comparable.
struct SessionEvent
    : OneOf<SessionEventKind, events::HookReceived, events::PermissionApproved, events::PermissionDenied,
            events::PermissionSocketFailed, events::PermissionExpired, events::FileUpdated,
            events::ToolCompleted, events::InterruptDetected, events::SubagentStarted,
            events::SubagentToolExecuted, events::SubagentToolCompleted, events::SubagentStopped,
            events::AgentFileUpdated, events::ClearDetected, events::SessionEnded, events::SessionDiscovered,
            events::LoadHistory, events::HistoryLoaded, events::TerminalDialogRead,
            events::TerminalDialogGone, events::DialogPickSettled>
{
    using OneOf::OneOf;

    // The session the event is about.
    QString sessionId() const;
    // Log text, e.g. "toolCompleted(session: 1a2b3c4d, tool: toolu_01ABCDE, status: success)".
    QString description() const;

    bool operator==(const SessionEvent &) const = delete;
};

// The phase a hook event announces to a session now in `current` ("now"
// stamps a new permission context): the one rule every reader of hook events
// follows. First match decides:
// - PreCompact: compacting; SessionEnd or status "ended": ended;
// - a session no one attends: idle at a turn's end, processing on a
//   permission request (Claude Code settles it itself);
// - a permission request: waiting for approval (one the app does not hold,
//   inTerminalDialog: Claude Code asks in its own dialog);
// - Notification "idle_prompt": idle;
// - Notification "permission_prompt" or "agent_needs_input": waiting for
//   approval in Claude Code's own dialog (inTerminalDialog, no call named:
//   the store names it from the transcript, and keeps the phase of a request
//   it holds);
// - any other Notification: `current` (it tells, it does not move the session);
// - by status: "waiting_for_input" waiting for input, "running_tool",
//   "processing" or "starting" processing, "compacting" compacting;
// - anything else: idle.
SessionPhase determinePhase(const HookEvent &event, const QDateTime &now,
                            const SessionPhase &current = SessionPhase::idle());

// Whether a session in the phase an event announces has its transcript
// watched for an interrupt: any phase but idle and ended.
bool watchesForInterrupt(const SessionPhase &phase);

// Whether the event should make the store re-read the session's transcript.
// A session start does: `claude --continue` and `--resume` go on in the same
// session (and transcript) after its end dropped what was read, and a
// compaction starts the session again on the summary it wrote.
bool shouldSyncTranscript(const HookEvent &event);

} // namespace halcyra::model
