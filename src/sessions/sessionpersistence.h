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

// What the log records of one session. Id, working directory, pid and phase
// are read back; the project name is kept for whoever reads the file.
struct LoggedSession
{
    QString sessionId;
    QString cwd;
    std::optional<qint64> pid;
    QString phase;
    QString projectName;

    bool operator==(const LoggedSession &) const = default;
};

// A session as the log brings it back after a restart.
struct ReplayedSession
{
    QString sessionId;
    QString cwd;
    std::optional<qint64> pid;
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

// The session write-ahead log: JSON lines in `sessions.wal`. Publications are
// batched (only the last list handed over within the batch delay is written,
// and a batch waits at most MaxBatchWait in all, so under steady traffic a new
// session is on disk within about a second),
// removals are written at once, and the file is rewritten to the current
// sessions once it holds `CompactionThreshold` lines.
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

    WriteAheadLog(QString path, platform::Clock &clock, QObject *parent = nullptr);
    ~WriteAheadLog() override;

    // <application state>/sessions.wal
    static QString defaultPath();

    // Hands over the store's whole list. A session that was in the previous
    // list and is missing from this one has ended: its "remove" line is
    // written at once, so it cannot come back after a restart.
    void persist(const QList<LoggedSession> &sessions);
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
    void writeBatch();
    QByteArray setLines(const QList<LoggedSession> &sessions, const QString &timestamp) const;
    bool append(const QByteArray &lines);
    void compact(const QList<LoggedSession> &sessions);
    QString timestamp() const;

    QString m_path;
    platform::Clock &m_clock;
    std::optional<QList<LoggedSession>> m_pending;
    platform::ScheduledTask m_pendingTask;
    qint64 m_batchStartMs = 0;  // when the waiting batch was first handed over
    QSet<QString> m_handedOver; // ids of the last list handed over
    int m_entryCount = 0;
    bool m_compactionHeld = false;
};

// The store's write-ahead log on a thread of its own ("session-persistence").
// Every call may come from any thread other than that one and returns at
// once; writes happen there, one at a time. Hand-overs are coalesced: while
// the log's thread is busy (a slow disk), only the newest list waits, with
// the removals in the order they came. Destroying it writes the waiting
// batch first, so a normal quit loses nothing.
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
    // What waits for the log's thread. Removals made before the waiting list
    // was handed over are applied before it, later ones after it.
    struct Waiting
    {
        QStringList removesBefore;
        std::optional<QList<LoggedSession>> list;
        QStringList removesAfter;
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
