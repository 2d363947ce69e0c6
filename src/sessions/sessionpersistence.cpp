/*
 * Keeps an on-disk record of live sessions that survives a crash: an append-only file of JSON
 * lines, each a "set" or a "remove" for one session id, which is folded back into a list at start.
 * SessionPersistence is called from other threads. Under its mutex it gathers removals, a full
 * list and per-session changes into one waiting delivery, and queues a single deliver() onto a
 * dedicated thread that owns the WriteAheadLog. The log writes removals at once but batches sets
 * behind a timer, drops lines the file already holds, retries failed writes later, and rewrites
 * the file whole once its lines grow to twice the live sessions or more. flush() and replay()
 * block the caller until the log thread has run them, and beginRestore/finishRestore hold
 * compaction off while noting sessions that ended in the meantime.
 */
#include "sessionpersistence.h"

#include "model/sparse.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcPersistence, "Persistence")

namespace halcyra::sessions {

namespace {

// The two op values written by setLines and removeLine and matched by foldSessionLog; a line with
// any other op is counted but changes nothing.
const QString kOpSet = QStringLiteral("set");
const QString kOpRemove = QStringLiteral("remove");

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact JSON holds no line breaks, so each object stays on one line, which the split on '\n'
    // in foldSessionLog relies on.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// JSON numbers arrive as doubles, so a pid is accepted only when it is whole: 4321 gives 4321,
// while 4321.5, "4321" or a missing value give none.
std::optional<qint64> integerPid(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    const auto pid = static_cast<qint64>(number);
    if (static_cast<double>(pid) != number)
        return std::nullopt;
    return pid;
}

// Runs `work` on `object`'s thread and waits for it, or runs it here when
// this already is that thread.
template <typename Work> void runOn(QObject *object, Work &&work)
{
    // A blocking queued call into the caller's own thread would wait on an event loop that the
    // caller itself is holding up, so the same-thread case runs directly.
    if (QThread::currentThread() == object->thread())
        work();
    else
        QMetaObject::invokeMethod(object, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

} // namespace

// Replays lines in file order. A later set for an id replaces its earlier one in place, a remove
// drops it, and a set after a remove appends it anew. For example, set A, set B, set A(phase x),
// remove B, set B gives A(phase x) then B. lineCount counts every non-empty line, parsed or not.
FoldedLog foldSessionLog(const QByteArray &text)
{
    FoldedLog folded;
    QHash<QString, qsizetype> index; // session id -> position in folded.sessions
    QList<std::optional<ReplayedSession>> entries;

    // A torn or garbled line fails to parse and is skipped after being counted; the lines around
    // it still apply.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        ++folded.lineCount;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QJsonValue op = object.value(QLatin1String("op"));
        const QJsonValue sid = object.value(QLatin1String("sid"));
        if (!op.isString() || !sid.isString())
            continue;
        const QString id = sid.toString();
        if (op.toString() == kOpSet) {
            const QJsonValue tmux = object.value(QLatin1String("tmux"));
            // Only a non-empty string becomes a tmux socket; a missing cwd or phase reads as an
            // empty string.
            const ReplayedSession session{
                id, object.value(QLatin1String("cwd")).toString(),
                integerPid(object.value(QLatin1String("pid"))),
                tmux.isString() && !tmux.toString().isEmpty() ? std::optional(tmux.toString()) : std::nullopt,
                object.value(QLatin1String("phase")).toString()};
            // Each id keeps the slot of its first set, so the result follows first-seen order. A
            // removed slot stays as an empty optional so that the positions held in index do not
            // shift.
            if (const auto at = index.constFind(id); at != index.constEnd()) {
                entries[*at] = session;
            } else {
                index.insert(id, entries.size());
                entries.append(session);
            }
        } else if (op.toString() == kOpRemove) {
            if (const auto at = index.constFind(id); at != index.constEnd()) {
                entries[*at].reset();
                index.erase(at);
            }
        }
    }
    for (const auto &entry : entries) {
        if (entry)
            folded.sessions.append(*entry);
    }
    return folded;
}

// The directory's creation result is ignored here; a failure surfaces later when append cannot
// open or create the file.
WriteAheadLog::WriteAheadLog(QString path, platform::Clock &clock, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_clock(clock)
{
    (void)platform::ensurePrivateDirectory(QFileInfo(m_path).absolutePath());
}

WriteAheadLog::~WriteAheadLog()
{
    // Stops a waiting batch timer from calling writeBatch on a log that is going away.
    m_pendingTask.cancel();
}

QString WriteAheadLog::defaultPath()
{
    return platform::appStateDirectory() + QStringLiteral("/sessions.wal");
}

// Makes the log match `sessions` exactly. Known ids missing from the list get a remove line at
// once, then every listed session is marked dirty; writeBatch later drops those whose line is
// unchanged.
void WriteAheadLog::persist(const QList<LoggedSession> &sessions)
{
    QSet<QString> ids;
    ids.reserve(sessions.size());
    for (const LoggedSession &session : sessions)
        ids.insert(session.sessionId);
    QStringList ended;
    for (auto it = m_current.cbegin(); it != m_current.cend(); ++it) {
        if (!ids.contains(it.key()))
            ended.append(it.key());
    }
    for (const QString &id : std::as_const(ended))
        remove(id);
    for (const LoggedSession &session : sessions)
        set(session);
    scheduleBatch();
}

// A change maps an id to its new state, or to none for an ended session. None for an id the log
// never held writes nothing.
void WriteAheadLog::update(const Changes &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (*it)
            set(**it);
        else if (m_current.contains(it.key()))
            remove(it.key());
    }
    scheduleBatch();
}

// A new id takes the next order number, which fixes its place in every later batch and compaction;
// an update keeps the place it already had.
void WriteAheadLog::set(const LoggedSession &session)
{
    auto it = m_current.find(session.sessionId);
    if (it == m_current.end())
        it = m_current.insert(session.sessionId, Current{session, m_nextOrder++});
    else
        it->session = session;
    m_dirty.insert(session.sessionId);
}

// Each call pushes the write BatchDelay away, but never past MaxBatchWait from the first unwritten
// change. Under steady changes `left` shrinks until the delay is 0, and the batch is then written
// at once.
void WriteAheadLog::scheduleBatch()
{
    if (!m_batchWaiting)
        m_batchStartMs = m_clock.monotonicMs();
    m_batchWaiting = true;
    m_pendingTask.cancel();
    const qint64 left = MaxBatchWait.count() - (m_clock.monotonicMs() - m_batchStartMs);
    const std::chrono::milliseconds delay{std::clamp<qint64>(left, 0, BatchDelay.count())};
    m_pendingTask = m_clock.schedule(delay, this, [this] { writeBatch(); });
}

// Removals bypass the batch. The session is forgotten in every map, then its remove line is
// appended now.
void WriteAheadLog::remove(const QString &sessionId)
{
    m_current.remove(sessionId);
    m_dirty.remove(sessionId);
    m_written.remove(sessionId);
    model::shrinkWhenSparse(m_current);
    model::shrinkWhenSparse(m_dirty);
    model::shrinkWhenSparse(m_written);
    if (append(removeLine(sessionId, timestamp()))) {
        ++m_entryCount;
        return;
    }
    // Kept: a session whose end is not on disk would come back after a restart.
    m_unwrittenRemoves.append(sessionId);
    retryLater();
}

QByteArray WriteAheadLog::removeLine(const QString &sessionId, const QString &timestamp)
{
    return jsonLine(QJsonObject{{QStringLiteral("op"), kOpRemove},
                                {QStringLiteral("sid"), sessionId},
                                {QStringLiteral("ts"), timestamp}});
}

// After a failed write the next try waits RetryDelay. m_batchWaiting stays set, so the timer's
// writeBatch runs, and so does a flush() that comes first.
void WriteAheadLog::retryLater()
{
    m_batchWaiting = true;
    m_batchStartMs = m_clock.monotonicMs();
    m_pendingTask.cancel();
    m_pendingTask = m_clock.schedule(RetryDelay, this, [this] { writeBatch(); });
}

void WriteAheadLog::flush()
{
    if (!m_batchWaiting)
        return;
    m_pendingTask.cancel();
    writeBatch();
}

// Ids no longer in m_current are skipped; the rest come back sorted by their order number, that
// is, by when they were first set.
QList<LoggedSession> WriteAheadLog::inOrder(const QSet<QString> &ids) const
{
    QList<const Current *> entries;
    entries.reserve(ids.size());
    for (const QString &id : ids) {
        if (const auto it = m_current.constFind(id); it != m_current.cend())
            entries.append(&*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Current *a, const Current *b) { return a->order < b->order; });
    QList<LoggedSession> sessions;
    sessions.reserve(entries.size());
    for (const Current *entry : std::as_const(entries))
        sessions.append(entry->session);
    return sessions;
}

void WriteAheadLog::writeBatch()
{
    // Clearing the flag here means a timer that fires after flush() has already written finds
    // nothing to do.
    if (!std::exchange(m_batchWaiting, false))
        return;
    // m_dirty is emptied now and gets `taken` back if the append fails, alongside anything marked
    // while this batch was built.
    const QSet<QString> taken = std::exchange(m_dirty, {});
    QList<LoggedSession> sessions = inOrder(taken);
    // A line the file already ends with for the session says nothing new.
    sessions.removeIf([this](const LoggedSession &session) {
        const auto it = m_written.constFind(session.sessionId);
        return it != m_written.cend() && *it == session;
    });
    // With nothing new to write there is no append, and so no compaction check either.
    if (sessions.isEmpty() && m_unwrittenRemoves.isEmpty())
        return;
    // Ends that could not be written before go first: a session handed over
    // again since then is set again after its end.
    const QString now = timestamp();
    QByteArray lines;
    // Removes precede sets. If S's remove failed and S was set again since, the file reads "remove
    // S" then "set S", and replay keeps S.
    for (const QString &id : std::as_const(m_unwrittenRemoves))
        lines += removeLine(id, now);
    lines += setLines(sessions, now);
    if (!append(lines)) {
        // Nothing accepted is dropped: the batch waits for the next one, or
        // is tried again on its own.
        m_dirty.unite(taken);
        retryLater();
        return;
    }
    // Counts the lines the file gained, for the compaction check below.
    m_entryCount += static_cast<int>(m_unwrittenRemoves.size());
    m_unwrittenRemoves.clear();
    for (const LoggedSession &session : std::as_const(sessions))
        m_written.insert(session.sessionId, session);
    m_entryCount += static_cast<int>(sessions.size());
    // The limit is CompactionThreshold or twice the live sessions, whichever is larger. With 100
    // live sessions, that is 200 lines unless the threshold is higher. The check is skipped while
    // a restore holds compaction.
    if (m_entryCount >= std::max<qsizetype>(CompactionThreshold, 2 * m_current.size()) && !m_compactionHeld)
        compact();
}

QByteArray WriteAheadLog::setLines(const QList<LoggedSession> &sessions, const QString &timestamp) const
{
    QByteArray lines;
    for (const LoggedSession &session : sessions) {
        QJsonObject entry{{QStringLiteral("op"), kOpSet},
                          {QStringLiteral("sid"), session.sessionId},
                          {QStringLiteral("cwd"), session.cwd},
                          {QStringLiteral("phase"), session.phase},
                          {QStringLiteral("projectName"), session.projectName},
                          {QStringLiteral("ts"), timestamp}};
        // pid and tmux are written only when present, so they read back as none when absent.
        if (session.pid)
            entry.insert(QStringLiteral("pid"), *session.pid);
        if (session.tmuxSocket)
            entry.insert(QStringLiteral("tmux"), *session.tmuxSocket);
        lines += jsonLine(entry);
    }
    return lines;
}

// Returns false when the file can be neither opened nor created, or when a write fails. A missing
// file is created with mode 0600 and holds `lines` whole.
bool WriteAheadLog::append(const QByteArray &lines)
{
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            qCWarning(lcPersistence, "cannot open the session log: %s", std::strerror(errno));
            return false;
        }
        if (auto written = platform::writeFileAtomically(m_path, lines, 0600); !written) {
            qCWarning(lcPersistence) << "cannot create the session log:" << written.error();
            return false;
        }
        return true;
    }

    // A crash in the middle of an earlier write can leave a last line without
    // its end; start on a fresh line so that the torn one stays the only loss.
    QByteArray data = lines;
    struct stat info
    {
    };
    char last = '\n';
    // Checks the file's last byte; when it is not a newline, the new lines start after one.
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 &&
        last != '\n')
        data.prepend('\n');

    qsizetype written = 0;
    bool ok = true;
    // write may accept only part of the buffer, so the loop resumes from where it stopped, and it
    // retries after a signal interruption.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcPersistence, "cannot append to the session log: %s", std::strerror(errno));
            ok = false;
            break;
        }
        written += n;
    }
    // The data is synced before success is reported; the sync's own failure is not checked.
    if (ok)
        (void)::fdatasync(fd);
    ::close(fd);
    return ok;
}

// Rewrites the file as one set line per live session, in first-set order, dropping every
// superseded and removed line.
void WriteAheadLog::compact()
{
    const QList<LoggedSession> sessions = inOrder(QSet<QString>(m_current.keyBegin(), m_current.keyEnd()));
    const QByteArray text = setLines(sessions, timestamp());
    const QString tmp = m_path + QStringLiteral(".tmp");
    // The file is replaced whole or not at all: a failure leaves the old one,
    // which still holds every session.
    if (auto written = platform::writeFileAtomically(tmp, text, 0600); !written) {
        qCWarning(lcPersistence) << "cannot write the compacted session log:" << written.error();
        return;
    }
    // The temporary file is renamed over the log in one step, so readers see either the old file
    // or the new one.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(m_path).constData()) != 0) {
        qCWarning(lcPersistence, "cannot replace the session log: %s", std::strerror(errno));
        return;
    }
    // After the rewrite, m_written mirrors only the new file's lines, so later batches compare
    // against those.
    m_written.clear();
    m_unwrittenRemoves.clear(); // the rewritten file holds none of them
    for (const LoggedSession &session : sessions)
        m_written.insert(session.sessionId, session);
    m_entryCount = static_cast<int>(sessions.size());
    qCDebug(lcPersistence, "WAL compacted: %d entries", m_entryCount);
}

// A missing or unreadable file yields no sessions and leaves m_entryCount as it was.
QList<ReplayedSession> WriteAheadLog::replay()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const FoldedLog folded = foldSessionLog(file.readAll());
    // The count starts at the file's line count, so a long file left by earlier runs is compacted
    // after the next successful batch.
    m_entryCount = folded.lineCount;
    qCInfo(lcPersistence, "WAL replay: %lld sessions restored",
           static_cast<long long>(folded.sessions.size()));
    return folded.sessions;
}

QString WriteAheadLog::timestamp() const
{
    return m_clock.now().toUTC().toString(Qt::ISODate);
}

// Deleter for the thread: it ends the thread's event loop and waits for the thread to finish
// before deleting it.
void SessionPersistence::ThreadStopper::operator()(QThread *thread) const
{
    thread->quit();
    thread->wait();
    delete thread;
}

// The log is created without a parent so it can move to this thread; from here on it is reached
// only through queued or blocking calls.
SessionPersistence::SessionPersistence(QString path, platform::Clock &clock)
{
    m_thread.reset(new QThread);
    m_thread->setObjectName(QStringLiteral("session-persistence"));
    m_log = new WriteAheadLog(std::move(path), clock);
    m_log->moveToThread(m_thread.get());
    m_thread->start();
}

// Order matters here: flush writes everything waiting, the thread is then stopped, and only then
// is the log deleted, when no event of its thread can still run.
SessionPersistence::~SessionPersistence()
{
    flush();
    m_thread.reset();
    delete m_log;
}

LoggedSession SessionPersistence::loggedSession(const model::SessionState &session)
{
    return {session.sessionId,    session.cwd,         session.pid,
            session.phase.name(), session.projectName, session.tmuxSocket};
}

void SessionPersistence::persist(const SessionList &list)
{
    QList<LoggedSession> sessions;
    sessions.reserve(list.size());
    for (const model::SessionState &session : list)
        sessions.append(loggedSession(session));
    QMutexLocker lock(&m_mutex);
    // The newer list replaces everything that waits but the removals.
    m_waiting.list = std::move(sessions);
    m_waiting.changes.clear();
    queueDelivery();
}

// A publication marked `everything` is stored as a full list. Otherwise only changed, added and
// removed ids are sent, and a changed or added id the publication no longer holds is skipped.
void SessionPersistence::persistChanges(const SessionPublication &publication)
{
    const SessionChanges &changes = publication.changes;
    if (changes.everything) {
        persist(publication.sessions);
        return;
    }
    WriteAheadLog::Changes named;
    for (const QSet<QString> *ids : {&changes.changed, &changes.added}) {
        for (const QString &id : *ids) {
            if (const model::SessionState *session = publication.find(id))
                named.insert(id, loggedSession(*session));
        }
    }
    for (const QString &id : changes.removed)
        named.insert(id, std::nullopt);
    if (named.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    // Inserting a hash replaces the values of shared keys, so the newest state for each id wins
    // among the waiting changes.
    m_waiting.changes.insert(named);
    queueDelivery();
}

// While a restore runs, the id is also recorded for endedDuringRestore. It is taken out of any
// waiting list or change so that deliver() cannot set it again after writing its remove.
void SessionPersistence::remove(const QString &sessionId)
{
    QMutexLocker lock(&m_mutex);
    if (m_restoring)
        m_endedDuringRestore.insert(sessionId);
    m_waiting.removes.append(sessionId);
    if (m_waiting.list)
        m_waiting.list->removeIf([&](const LoggedSession &s) { return s.sessionId == sessionId; });
    m_waiting.changes.remove(sessionId);
    queueDelivery();
}

// At most one deliver() is queued at a time. The flag stays set until deliver() swaps in a fresh
// Waiting, and anything arriving before then joins that same delivery.
void SessionPersistence::queueDelivery()
{
    if (std::exchange(m_waiting.queued, true))
        return;
    QMetaObject::invokeMethod(
        m_log, [this] { deliver(); }, Qt::QueuedConnection);
}

// Runs on the log thread. Everything waiting is taken under the lock and then written outside it,
// so callers never wait on disk I/O; removes go first, then the full list, then the changes.
void SessionPersistence::deliver()
{
    Waiting waiting;
    {
        QMutexLocker lock(&m_mutex);
        waiting = std::exchange(m_waiting, {});
    }
    for (const QString &id : std::as_const(waiting.removes))
        m_log->remove(id);
    if (waiting.list)
        m_log->persist(*waiting.list);
    if (!waiting.changes.isEmpty())
        m_log->update(waiting.changes);
}

// Blocks the caller until everything handed over so far is written, or, if the write failed, set
// to retry.
void SessionPersistence::flush()
{
    runOn(m_log, [this] {
        deliver();
        m_log->flush();
    });
}

QList<ReplayedSession> SessionPersistence::replay()
{
    QList<ReplayedSession> sessions;
    runOn(m_log, [&] { sessions = m_log->replay(); });
    return sessions;
}

} // namespace halcyra::sessions

namespace halcyra::sessions {

// While restoring, every remove() records its id so that endedDuringRestore can report it.
void SessionPersistence::beginRestore()
{
    {
        QMutexLocker lock(&m_mutex);
        m_restoring = true;
        m_endedDuringRestore.clear();
    }
    // Queued ahead of the replay that follows.
    QMetaObject::invokeMethod(
        m_log, [log = m_log] { log->holdCompaction(true); }, Qt::QueuedConnection);
}

// Ends the restore: the ended ids are forgotten, and compaction may run again from the next batch.
void SessionPersistence::finishRestore()
{
    {
        QMutexLocker lock(&m_mutex);
        m_restoring = false;
        m_endedDuringRestore.clear();
    }
    QMetaObject::invokeMethod(
        m_log, [log = m_log] { log->holdCompaction(false); }, Qt::QueuedConnection);
}

bool SessionPersistence::endedDuringRestore(const QString &sessionId) const
{
    QMutexLocker lock(&m_mutex);
    return m_endedDuringRestore.contains(sessionId);
}

} // namespace halcyra::sessions
