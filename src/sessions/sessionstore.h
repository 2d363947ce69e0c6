#pragma once

#include "model/chatmessage.h"
#include "model/hookevent.h"
#include "model/sessionevent.h"
#include "model/sessionstate.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "sessions/publicationmailbox.h"
#include "sessions/sessionpublication.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>

#include <memory>
#include <optional>

namespace halcyra::transcripts {
class ConversationParser;
}

namespace halcyra::sessions {

class SessionFocusCache;
class SummaryCache;

// Where publications go besides the views: the write-ahead log plugs in here.
// Called on the store's thread, after every publication and for every ended
// session; implementations hand the work on and return quickly.
class PublicationSink
{
public:
    virtual ~PublicationSink() = default;
    virtual void persist(const SessionList &sessions) = 0;
    // A publication with the sessions it changed: by default the whole list
    // goes to persist(). The first a sink is handed says everything.
    virtual void persistChanges(const SessionPublication &publication) { persist(publication.sessions); }
    virtual void remove(const QString &sessionId) = 0;
};

// What the store calls synchronously on its own thread. All must outlive it.
struct SessionStoreServices
{
    platform::Clock &clock;
    platform::ProcessTable &processes;
    SessionFocusCache &focusCache;
    SummaryCache &summaries;
    transcripts::ConversationParser &parser;
};

// The single writer of session state. Lives on its own thread (see
// SessionStoreThread); every method below runs on that thread. Events are
// applied one at a time, in arrival order, each to completion, and the whole
// sorted list is published after each one, with the ids of the sessions the
// event touched: only those are copied into the list, and receivers need
// look at no other.
class SessionStore : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds SyncDebounce{100};
    static constexpr std::chrono::milliseconds ClearKeepWindow{2000};
    // How long after a subagent ended its transcript is still read: Claude
    // Code may write its last lines after the result or notification that
    // says it ended. The first sync after that reads it a last time.
    static constexpr std::chrono::milliseconds AgentSettle{3000};
    // How long after a session ends the allocator is asked to give back what
    // the ended sessions freed: long enough for the main thread to let go of
    // the lists and chats that still held them, once for a burst of ends.
    static constexpr std::chrono::milliseconds MemoryTrimDelay{3000};
    // How long the focus cache's file may lag behind its entries: it is
    // written at most once in that time (and by the cache itself at quit),
    // not once per arriving session.
    static constexpr std::chrono::milliseconds FocusWriteDelay{1000};

    explicit SessionStore(SessionStoreServices services, QObject *parent = nullptr);
    ~SessionStore() override;

    // Applies one event, then publishes once. Nested events (tool completions
    // found by a transcript merge, a loaded history) are applied at once,
    // inside, and share the outer event's publication. Focus-cache writes the
    // event caused happen after its publication.
    void process(const model::SessionEvent &event);
    // Publishes the current sessions: the sessions touched since the last
    // publication are brought up to date in the list, and named in it.
    void publishState();

    // Transcript syncs: a request restarts the session's 0.1 s wait.
    void scheduleFileSync(const QString &sessionId, const QString &cwd);
    // A sync at once, in place of any waiting one, and the usual one after
    // it: at a turn's end, so that the list saying the session waits for the
    // user carries the answer it waits on (Claude Code has written it before
    // the Stop hook runs), and a card made from that answer shows its
    // choices from its first frame.
    void syncFileNow(const QString &sessionId, const QString &cwd);
    void syncTranscriptIfTracked(const QString &sessionId, const QString &cwd);
    // A terminal tab's title became known for the session.
    void updateRuntimeTabTitle(const QString &sessionId, const QString &title);

    void setPublicationSink(PublicationSink *sink)
    {
        m_log = sink;
        m_logTookList = false;
    }
    // Hands every later publication to the mailbox (see SessionStoreThread::subscribe).
    void addSubscriber(std::shared_ptr<PublicationMailbox> mailbox);

    // Stores a session as given, replacing one with the same id; does not
    // publish. For sessions built elsewhere.
    void putSession(model::SessionState session);
    // The same for a session with no Claude Code process behind it by design
    // (a made-up one to show): the liveness checks leave it alone.
    void putStandaloneSession(model::SessionState session);
    bool isStandalone(const QString &sessionId) const;
    // Removes every session `which` selects (by id), recording each end so
    // that the log never brings it back; does not publish.
    void removeSessions(const std::function<bool(const QString &sessionId)> &which);

    // The start-up restore: puts these sessions in as discovered ones, with
    // one publication, leaving out those `endedMeanwhile` says ended (their
    // end was applied first). Their histories load afterwards, one per turn
    // of the store's thread, so an event that arrives meanwhile waits for
    // one history at most.
    void restoreSessions(const QList<model::events::SessionDiscovered> &sessions,
                         const std::function<bool(const QString &sessionId)> &endedMeanwhile = {});
    // Calls `done` on the store's thread once every history the restore
    // queued has loaded (at once when none waits).
    void whenHistoriesLoaded(std::function<void()> done);

    // Reads for tests and for code already on the store's thread.
    std::optional<model::SessionState> session(const QString &sessionId) const;
    // Every session in publication order, sorted afresh.
    SessionList sortedSessions() const;
    // The last publication (an empty list before the first).
    const SessionPublication &publication() const { return m_publication; }
    bool hasPendingSync(const QString &sessionId) const;

signals:
    void sessionsPublished(const halcyra::sessions::SessionList &sessions);
    // A session seen for the first time through a hook event; for analytics.
    void sessionDetected(const QString &terminalApp, int sessionCount);

private:
    struct Record;
    // Events applied while one is alive share one publication, made when the
    // outermost ends.
    class PublicationScope
    {
    public:
        explicit PublicationScope(SessionStore &store) : m_store(store) { ++m_store.m_depth; }
        ~PublicationScope();
        PublicationScope(const PublicationScope &) = delete;
        PublicationScope &operator=(const PublicationScope &) = delete;

    private:
        SessionStore &m_store;
    };
    void apply(const model::SessionEvent &event);

    // Hook events (one record per session; the copy is written back at the end).
    // `process` calls handleHookEvent for hookReceived and publishes after it.
    void handleHookEvent(const model::HookEvent &event);
    model::SessionState createSession(const model::HookEvent &event) const;
    void processToolTracking(const model::HookEvent &event, Record &record);
    void processSubagentTracking(const model::HookEvent &event, model::SessionState &session);

    // Permission outcomes and tool completion.
    void updateToolStatus(Record &record, const QString &toolUseId, model::ToolStatus status);
    // A request the hook server holds is what a session waits for: holding
    // starts with a held PermissionRequest and ends with the answer written,
    // a socket failure or hang-up, expiry, or the tool having run.
    static void holdPermission(model::SessionState &session, const model::PermissionContext &context);
    static bool releasePermission(model::SessionState &session, const QString &toolUseId);
    // While a request is held no other event hides it: the phase waits for
    // the held request it names, else for the oldest one.
    static void settleHeldPhase(model::SessionState &session);
    // The phase of a request Claude Code asks in its own dialog (`asked`, no
    // hook holds it): the call named from the transcript where the event did
    // not name it (none of the calls `answered`), a question as well as a
    // permission; the reminder of a request held or already shown, or of one
    // answered, changes nothing.
    // A plan asked without its text (Claude Code may send the hook an empty
    // input): the text from the transcript's call, else its plan file.
    static void fillInPlan(const model::SessionState &session, model::PermissionContext &request);
    // Takes the tmux socket a session's environment named, and why it is not
    // used (logged once for each socket refused).
    static void noteTmuxSocket(model::SessionState &session, const std::optional<QString> &socket);
    model::SessionPhase terminalDialogPhase(const model::SessionState &session,
                                            const model::PermissionContext &asked,
                                            const QStringList &answered) const;
    enum class Answer { approved, denied, socketFailed };
    void handlePermissionAnswer(const QString &sessionId, const QString &toolUseId, Answer answer);
    void handlePermissionExpired(const QString &sessionId, const QString &toolUseId);
    void handleToolCompleted(const QString &sessionId, const QString &toolUseId,
                             const model::ToolCompletionResult &result);

    // Transcript merge, subagents and interrupts.
    void handleFileUpdated(const model::FileUpdatePayload &payload);
    // The digest of a transcript read, with the recent tools it lacks.
    static void setConversationInfo(Record &record, const model::ConversationInfo &info);
    static void updateRecentTools(Record &record);
    // Takes the hook-announced calls not read yet off the chat's end.
    static QList<model::ChatHistoryItem> detachPlaceholders(Record &record);
    // Drops what was read from a transcript that has been replaced.
    static void dropReadHistory(Record &record);
    // Follows the agents that the results and notifications read start and
    // end (see Record::followedAgents).
    void noteAgents(Record &record, const QMap<QString, model::ToolResultData> &structuredResults,
                    const QList<model::ChatMessage> &messages);
    // Reads the followed agents' transcripts into their calls; returns
    // whether any call's subagent tools changed.
    bool populateSubagentTools(Record &record, const QString &cwd);
    void handleSubagentEvent(const model::SessionEvent &event);
    void handleInterruptDetected(const QString &sessionId);
    // The dialog read from the pane joins the request it shows, while the
    // session still waits on that request in Claude Code's own dialog.
    // Another dialog read in its place is the next call asked, where one is
    // left open that no answer of the panel's or of the terminal settled;
    // else the request's own dialog is only hidden.
    void handleTerminalDialogRead(const model::events::TerminalDialogRead &read);
    void handleDialogReplaced(Record &record, const model::events::TerminalDialogRead &read);
    // The dialog left the pane: a request that only that dialog asked
    // (no hook holds it) was answered there, and the session goes on.
    void handleTerminalDialogGone(const QString &sessionId, const QString &toolUseId);
    // What came of a pick the app made in Claude Code's dialog sets the
    // phase of a session still on that request, or moved on from it only by
    // the answer itself: a refusal waits for the user's next word, anything
    // else works on.
    void handleDialogPickSettled(const model::events::DialogPickSettled &settled);

    // Clear, discovery, end and history.
    void handleClearDetected(const QString &sessionId);
    void handleSessionDiscovered(const model::events::SessionDiscovered &event);
    void handleSessionEnded(const QString &sessionId);
    void loadHistory(const QString &sessionId, const QString &cwd);
    // A discovered session's history: loaded at once, or queued while a
    // restore puts sessions in (see restoreSessions).
    void requestHistory(const QString &sessionId, const QString &cwd);
    void loadNextHistory();
    void handleHistoryLoaded(const model::events::HistoryLoaded &event);
    void runFileSync(const QString &sessionId, const QString &cwd);
    // For an unchanged transcript: subagent transcripts can still grow.
    void refreshSubagentTools(const QString &sessionId, const QString &cwd);

    void removeSession(const QString &sessionId);
    // Notes that a session changed, came or went: the next publication
    // copies it into the list and names it. Every change to a session must
    // be noted; events note the session they name (see apply).
    void touch(const QString &sessionId) { m_touched.insert(sessionId); }
    // Publication order: the project name's sort key, then the id.
    static bool publicationLess(const Record &a, const Record &b);
    // The focus cache: records noted during an event are stored after its
    // publication; forgetting drops a noted one and the cache's entry at once.
    // Its file is written FocusWriteDelay after the first change it lacks.
    void storeNotedFocus();
    void forgetFocus(const QString &sessionId);
    void scheduleFocusWrite();
    platform::ScheduledTask m_focusWrite;

    SessionStoreServices m_services;
    QHash<QString, std::shared_ptr<Record>> m_sessions;
    // One waiting sync per session: a request while it waits moves `due` on,
    // and the timer, when it fires early, waits again for the rest.
    struct PendingSync
    {
        platform::ScheduledTask task;
        QString cwd;      // of the latest request
        qint64 dueMs = 0; // the latest request plus SyncDebounce, on the monotonic clock
    };
    void armFileSync(const QString &sessionId, std::chrono::milliseconds delay);
    QHash<QString, PendingSync> m_pendingSyncs;
    platform::ScheduledTask m_memoryTrim; // pending after a session ended
    void scheduleMemoryTrim();
    QHash<QString, model::EnrichedFocus> m_notedFocus; // session id -> record not yet given to the cache
    // Histories the restore queued, loaded one per turn.
    bool m_queueHistories = false;
    QList<std::pair<QString, QString>> m_historyQueue; // session id, working directory
    bool m_historyTurnQueued = false;
    QList<std::function<void()>> m_afterHistories;
    PublicationSink *m_log = nullptr;
    bool m_logTookList = false; // the sink was handed a whole list since it was set
    QList<std::shared_ptr<PublicationMailbox>> m_subscribers;
    int m_depth = 0;
    // The sessions touched since the last publication, and that publication.
    QSet<QString> m_touched;
    SessionPublication m_publication;
    // The list before the last publication, reused for the next one when no
    // receiver holds it any more (so the list is not copied whole): its
    // places, and the changes it is behind the last publication by.
    SessionList m_spare;
    std::shared_ptr<const SessionPlaces> m_sparePlaces;
    SessionChanges m_spareBehind;
    bool m_spareValid = false;
    // Brings `list`, whose places were `before`, up to the sessions as they
    // are now, looking only at the sessions `named` names.
    void followNamedSessions(SessionList &list, const SessionPlaces &before,
                             const SessionChanges &named) const;
};

// Owns a store on a thread of its own ("SessionStore"); destroying it stops
// the thread after the store is gone. Events may be posted from any thread.
class SessionStoreThread
{
public:
    explicit SessionStoreThread(SessionStoreServices services);
    ~SessionStoreThread();
    SessionStoreThread(const SessionStoreThread &) = delete;
    SessionStoreThread &operator=(const SessionStoreThread &) = delete;

    SessionStore *store() const { return m_store; }
    // Queues an event; events posted from one thread are applied in that order.
    void post(model::SessionEvent event);
    // Queues any work on the store's thread (e.g. syncTranscriptIfTracked).
    void invoke(std::function<void(SessionStore &)> work);
    // Calls `receive` on `context`'s thread with the current list (its
    // changes say `everything`), then with later publications, coalesced (at
    // most one list waits) and paced to frames (PublicationMailbox). Ends when
    // `context` is destroyed. The mailbox lets the receiver take a waiting
    // list early (PublicationMailbox::deliver).
    std::shared_ptr<PublicationMailbox> subscribe(QObject *context, PublicationMailbox::Receive receive);

private:
    std::unique_ptr<QThread> m_thread;
    SessionStore *m_store = nullptr;
};

} // namespace halcyra::sessions

Q_DECLARE_METATYPE(halcyra::sessions::SessionList)
