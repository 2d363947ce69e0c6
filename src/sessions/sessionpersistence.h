#pragma once

#include "platform/clock.h"
#include "sessions/sessionstore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace halcyra::sessions {

// What the log records of one session. Id, working directory, pid, tmux
// socket and phase are read back; the project name is kept for whoever reads
// the file.
struct LoggedSession
{
    QString sessionId;
    QString cwd;
    std::optional<qint64> pid;
    QString phase;
    QString projectName;
    // The socket of the tmux server the session runs in ("tmux" in the file;
    // left out when unknown, as logs written before it was kept lack it).
    std::optional<QString> tmuxSocket = {};

    bool operator==(const LoggedSession &) const = default;
};

// A session as the log brings it back after a restart.
struct ReplayedSession
{
    QString sessionId;
    QString cwd;
    std::optional<qint64> pid;
    std::optional<QString> tmuxSocket = {};
    QString phase{}; // as logged; empty when the line has none

    bool operator==(const ReplayedSession &) const = default;
};

struct FoldedLog
{
    QList<ReplayedSession> sessions; // in the order each id was first set
    int lineCount = 0;               // non-empty lines, whatever their content
};

// Folds the lines of a log in file order: "set" stores a session, "remove"
// forgets it, anything else is passed over. A line that does not parse (a
// torn tail after a crash, or damage in the middle) is skipped on its own and
// never costs the lines around it.
FoldedLog foldSessionLog(const QByteArray &text);

// The session write-ahead log: JSON lines in `sessions.wal`. Hand-overs are
// batched (the sessions handed over within the batch delay are written once,
// each as last handed over, and a batch waits at most MaxBatchWait in all, so
// under steady traffic a new session is on disk within about a second); a
// batch writes only the sessions whose line would differ from the one last
// written. Removals are written at once. The file is rewritten to the current
// sessions once it holds CompactionThreshold lines and twice as many lines as
// there are sessions, so a rewrite's cost is spread over as many appends.
//
// Not thread-safe: it lives on one thread, whose event loop runs the batch
// timer. Production code reaches it through SessionPersistence.
class WriteAheadLog : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds BatchDelay{500};
    // A stream of hand-overs that never pauses still reaches the disk.
    static constexpr std::chrono::milliseconds MaxBatchWait{1000};
    static constexpr int CompactionThreshold = 100;
    // A write that failed (a full disk) is tried again this much later, or
    // with the next batch, whichever comes first.
    static constexpr std::chrono::milliseconds RetryDelay{2000};

    // A session's newest state, or none when it left the store's list.
    using Changes = QHash<QString, std::optional<LoggedSession>>;

    WriteAheadLog(QString path, platform::Clock &clock, QObject *parent = nullptr);
    ~WriteAheadLog() override;

    // <application state>/sessions.wal
    static QString defaultPath();

    // Hands over the store's whole list. A session that was in the previous
    // list and is missing from this one has ended: its "remove" line is
    // written at once, so it cannot come back after a restart.
    void persist(const QList<LoggedSession> &sessions);
    // Hands over what changed in the store's list since the last hand-over;
    // a session that left it is removed as persist() does.
    void update(const Changes &changes);
    // Records the end of a session at once; a batch still waiting no longer
    // carries it.
    void remove(const QString &sessionId);
    // Writes the waiting batch now (at quit).
    void flush();
    // Reads the file back and corrects the line count.
    QList<ReplayedSession> replay();
    // While held, the log is only appended to, never rewritten: it may hold
    // sessions the store has not been given back yet.
    void holdCompaction(bool held) { m_compactionHeld = held; }

    int entryCount() const { return m_entryCount; }
    QString path() const { return m_path; }

private:
    struct Current
    {
        LoggedSession session;
        quint64 order = 0; // when it was first handed over: the order of a rewritten file
    };
    void set(const LoggedSession &session);
    void scheduleBatch();
    void writeBatch();
    void retryLater();
    static QByteArray removeLine(const QString &sessionId, const QString &timestamp);
    QByteArray setLines(const QList<LoggedSession> &sessions, const QString &timestamp) const;
    bool append(const QByteArray &lines);
    void compact();
    QString timestamp() const;
    QList<LoggedSession> inOrder(const QSet<QString> &ids) const;

    QString m_path;
    platform::Clock &m_clock;
    bool m_batchWaiting = false;
    platform::ScheduledTask m_pendingTask;
    qint64 m_batchStartMs = 0;         // when the waiting batch was first handed over
    QHash<QString, Current> m_current; // the store's list as last handed over
    quint64 m_nextOrder = 0;
    QSet<QString> m_dirty;                   // handed over since the last batch
    QHash<QString, LoggedSession> m_written; // each session's last line in the file
    QStringList m_unwrittenRemoves;          // ends whose line could not be written yet
    int m_entryCount = 0;
    bool m_compactionHeld = false;
};

// The store's write-ahead log on a thread of its own ("session-persistence").
// Every call may come from any thread other than that one and returns at
// once; writes happen there, one at a time. Hand-overs are coalesced: while
// the log's thread is busy (a slow disk), only each session's newest state
// waits, with the removals in the order they came. Destroying it writes the
// waiting batch first, so a normal quit loses nothing.
class SessionPersistence final : public PublicationSink
{
public:
    explicit SessionPersistence(QString path = WriteAheadLog::defaultPath(),
                                platform::Clock &clock = platform::systemClock());
    ~SessionPersistence() override;

    SessionPersistence(const SessionPersistence &) = delete;
    SessionPersistence &operator=(const SessionPersistence &) = delete;

    static LoggedSession loggedSession(const model::SessionState &session);

    void persist(const SessionList &sessions) override;
    // Only the sessions the publication names are looked at (all of them
    // when it says everything).
    void persistChanges(const SessionPublication &publication) override;
    void remove(const QString &sessionId) override;
    // Blocking: the waiting batch is on disk when it returns.
    void flush();
    // Blocking: reads the log on its thread.
    QList<ReplayedSession> replay();

    // The start-up restore. From beginRestore() until finishRestore() the log
    // is not compacted (the store's list lacks what the restore has yet to
    // bring back, and a kill or quit then would lose it), and every session
    // end handed over is remembered: an end seen meanwhile wins over the
    // restore. finishRestore() belongs after the store has applied everything
    // the restore handed it.
    void beginRestore();
    void finishRestore();
    // Whether this session ended since beginRestore() (until finishRestore()).
    bool endedDuringRestore(const QString &sessionId) const;

private:
    struct ThreadStopper
    {
        void operator()(QThread *thread) const;
    };
    // What waits for the log's thread, delivered in this order. A removal
    // takes its session out of what waits: it never comes before a later
    // state of the session.
    struct Waiting
    {
        QStringList removes;
        std::optional<QList<LoggedSession>> list; // a whole list
        WriteAheadLog::Changes changes;           // handed over after the list
        bool queued = false;
    };
    void queueDelivery(); // m_mutex held
    void deliver();       // on the log's thread

    std::unique_ptr<QThread, ThreadStopper> m_thread;
    WriteAheadLog *m_log = nullptr; // lives on m_thread, deleted when it stops
    mutable QMutex m_mutex;
    Waiting m_waiting;
    bool m_restoring = false;
    QSet<QString> m_endedDuringRestore;
};

} // namespace halcyra::sessions
