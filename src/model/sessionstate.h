#pragma once

#include "model/chathistory.h"
#include "model/chatitemlist.h"
#include "model/conversation.h"
#include "model/oneof.h"
#include "model/sessionphase.h"
#include "model/terminalidentity.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace halcyra::model {

// A set of ids that copies share, so copying a session costs a few references
// however many ids it holds. Adding to a copy whose ids another copy shares
// must not copy them all: the newest ids are kept apart in a small map, and
// older ones in sorted runs that copies share and never change. A full map
// becomes a run; runs of like size merge, so a set holds a handful of runs
// and an id costs its string and little else.
class IdSet
{
public:
    bool contains(const QString &id) const;
    void insert(const QString &id);
    bool empty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }
    bool operator==(const IdSet &other) const;

private:
    using Run = std::shared_ptr<const std::vector<QString>>; // sorted
    static constexpr qsizetype OpenLimit = 32;

    QMap<QString, std::monostate> m_open; // the newest ids
    QList<Run> m_runs;                    // the older ones, longest first
    qsizetype m_size = 0;
};

// Texts by id (an agent's description by its id) that copies share, so that
// adding to a copy whose texts another copy shares copies a small part of
// them, never all: the texts sit in buckets by the id's hash, and a change
// copies the bucket list and the one bucket it touches. Empty costs nothing.
class SharedTexts
{
public:
    std::optional<QString> find(const QString &id) const;
    QString value(const QString &id) const { return find(id).value_or(QString()); }
    bool contains(const QString &id) const { return find(id).has_value(); }
    // Sets the text of an id; setting the text it has changes nothing.
    void insert(const QString &id, const QString &text);
    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }
    bool operator==(const SharedTexts &other) const;

private:
    static constexpr std::size_t Buckets = 32;
    struct Table : QSharedData
    {
        std::array<QMap<QString, QString>, Buckets> buckets;
    };
    static std::size_t bucketOf(const QString &id) { return qHash(id) % Buckets; }

    QSharedDataPointer<Table> m_table; // null while empty
    qsizetype m_size = 0;
};

enum class ToolInProgressPhase { starting, running, pendingApproval };

struct ToolInProgress
{
    QString id;
    QString name;
    QDateTime startTime;
    ToolInProgressPhase phase = ToolInProgressPhase::running;
    bool operator==(const ToolInProgress &) const = default;
};

// Tools started in a session.
struct ToolTracker
{
    QMap<QString, ToolInProgress> inProgress; // by tool-use id
    IdSet seenIds;                            // every id ever started
    quint64 lastSyncOffset = 0;
    std::optional<QDateTime> lastSyncTime;

    // Records a started tool, once per id: a repeated id changes nothing.
    void startTool(const QString &id, const QString &name, const QDateTime &now);

    bool operator==(const ToolTracker &) const = default;
};

// A Task tool call whose subagent is being followed.
struct TaskContext
{
    QString taskToolId;
    QDateTime startTime;
    std::optional<QString> agentId;
    std::optional<QString> description;
    QList<SubagentToolCall> subagentTools; // in the order they were added
    bool operator==(const TaskContext &) const = default;
};

struct SubagentState
{
    QMap<QString, TaskContext> activeTasks; // by the Task call's tool-use id
    QStringList taskStack;
    SharedTexts agentDescriptions; // by agent id

    // Appends to the active task that started last (the first one met wins a
    // tie); nothing happens without active tasks.
    void addSubagentTool(const SubagentToolCall &tool);
    // Sets the status of the first subagent tool call with this id, walking
    // the tasks in order; nothing happens when no task has it.
    void updateSubagentToolStatus(const QString &id, ToolStatus status);

    bool operator==(const SubagentState &) const = default;
};

// The plain text of Markdown a session shows (its title where that comes
// from its summary or first prompt, its last message while it waits), kept
// with the session so that the views do not turn the Markdown into text again
// for every list they are handed. A cache: it never makes two sessions
// differ. See sessionTitle() and lastMessageText().
struct PlainText
{
    QString markdown; // what `text` was made from
    QString text;
    bool operator==(const PlainText &) const { return true; }
};

// Everything known about one Claude Code session. Compared field by field.
struct SessionState
{
    QString sessionId;
    QString cwd;
    QString projectName; // last path component of cwd
    std::optional<qint64> pid;
    std::optional<QString> tty; // device name without "/dev/", e.g. "pts/3"
    bool isInTmux = false;
    // The socket of the tmux server the session runs in, as its process's
    // environment named it (absent: unknown, or not in tmux). Outside input:
    // check it before use.
    std::optional<QString> tmuxSocket;
    // Why that socket is not used (another user's, a link), in words for the
    // user; empty when it is, or when there is none.
    QString tmuxSocketRefusal;
    SharedOptional<EnrichedFocus> enrichedFocus; // out of line: the largest record, often absent
    SessionPhase phase;
    // The permission requests whose hook connection the hook server holds
    // open, oldest first: while there is one, the session waits for approval.
    QList<PermissionContext> heldPermissions;
    ChatItemList chatItems;
    ToolTracker toolTracker;
    SubagentState subagentState;
    Boxed<ConversationInfo> conversationInfo; // out of line: the digest is large and copies share it
    std::optional<QString> runtimeTabTitle;
    PlainText plainTitle;       // kept by keepPlainTitle()
    PlainText plainLastMessage; // kept by keepPlainLastMessage()
    bool needsClearReconciliation = false;
    // When the store took the newest prompt's submission (UserPromptSubmit):
    // the start of the current turn, later than everything of the turns
    // before. Absent until a prompt is seen while the app follows the session.
    std::optional<QDateTime> turnStartedAt;
    QDateTime lastActivity;
    QDateTime createdAt;

    // A new session: idle, empty chat and trackers, created and active `now`.
    static SessionState create(const QString &sessionId, const QString &cwd, const QDateTime &now);

    // "<pid>-<sessionId>" with a process id, the bare session id without.
    QString id() const;

    bool operator==(const SessionState &) const = default;
};

// A terminal device as a session keeps it: a leading "/dev/" removed.
QString ttyWithoutDevPrefix(const QString &tty);

// The address of one tmux pane, "session:window.pane".
struct TmuxTarget
{
    QString session;
    QString window;
    QString pane;

    QString toString() const { return session + u':' + window + u'.' + pane; }
    bool operator==(const TmuxTarget &) const = default;
};

// Splits once at the first ":" and the rest once at the first "." (empty
// pieces dropped); absent unless both splits give exactly two pieces.
std::optional<TmuxTarget> parseTmuxTarget(const QString &text);

} // namespace halcyra::model
