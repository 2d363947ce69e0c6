#include "transcripts/interruptwatcher.h"

#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
#include "transcripts/logging.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace halcyra::transcripts {

bool isInterruptLine(std::string_view line)
{
    if (containsKeyValue(line, "type", "\"user\"") &&
        (containsText(line, "[Request interrupted by user]") ||
         containsText(line, "[Request interrupted by user for tool use]")))
        return true;
    if (containsText(line, "\"tool_result\"") && containsKeyValue(line, "is_error", "true") &&
        (containsText(line, "Interrupted by user") || containsText(line, "interrupted by user") ||
         containsText(line, "user doesn't want to proceed") ||
         containsText(line, "[Request interrupted by user")))
        return true;
    return containsKeyValue(line, "interrupted", "true");
}

WatchRetryRule WatchRetryRule::fromGiveUpTime(std::chrono::milliseconds giveUp)
{
    WatchRetryRule rule;
    if (giveUp <= 0ms)
        giveUp = 1ms;
    rule.interval = std::min<std::chrono::milliseconds>(1000ms, giveUp);
    rule.attempts = int(std::max<qint64>(1, giveUp.count() / rule.interval.count()));
    return rule;
}

const WatchRetryRule &WatchRetryRule::current()
{
    static const WatchRetryRule rule = [] {
        bool ok = false;
        const qint64 ms = qEnvironmentVariable("HALCYRA_INTERRUPT_WATCH_GIVEUP_MS").toLongLong(&ok);
        if (!ok || ms <= 0)
            return WatchRetryRule{};
        qCInfo(lcInterrupt) << "A missing transcript is given up after" << ms << "ms";
        return fromGiveUpTime(std::chrono::milliseconds(ms));
    }();
    return rule;
}

TranscriptPathWatch::TranscriptPathWatch(QObject *parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &TranscriptPathWatch::fileChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &TranscriptPathWatch::folderChanged);
}

TranscriptPathWatch::~TranscriptPathWatch() = default;

bool TranscriptPathWatch::addFile(const QString &path, JSONLInterruptWatcher *watcher)
{
    if (!m_files.contains(path) && !m_watcher->addPath(path))
        return false;
    if (!m_files.contains(path, watcher))
        m_files.insert(path, watcher);
    return true;
}

void TranscriptPathWatch::removeFile(const QString &path, JSONLInterruptWatcher *watcher)
{
    if (m_files.remove(path, watcher) > 0 && !m_files.contains(path))
        m_watcher->removePath(path);
}

void TranscriptPathWatch::keepFile(const QString &path)
{
    // Adding a path that is still watched changes nothing.
    if (m_files.contains(path))
        m_watcher->addPath(path);
}

bool TranscriptPathWatch::addFolder(const QString &path, JSONLInterruptWatcher *watcher)
{
    if (!m_folders.contains(path) && !m_watcher->addPath(path))
        return false;
    if (!m_folders.contains(path, watcher))
        m_folders.insert(path, watcher);
    return true;
}

void TranscriptPathWatch::removeFolder(const QString &path, JSONLInterruptWatcher *watcher)
{
    if (m_folders.remove(path, watcher) > 0 && !m_folders.contains(path))
        m_watcher->removePath(path);
}

void TranscriptPathWatch::fileChanged(const QString &path)
{
    // A watcher may stop, start over or follow another path while it is
    // told: each is told only while it still follows this one.
    const QList<JSONLInterruptWatcher *> watchers = m_files.values(path);
    for (JSONLInterruptWatcher *watcher : watchers) {
        if (m_files.contains(path, watcher))
            watcher->handleFileChange();
    }
}

void TranscriptPathWatch::folderChanged(const QString &path)
{
    const QList<JSONLInterruptWatcher *> watchers = m_folders.values(path);
    for (JSONLInterruptWatcher *watcher : watchers) {
        if (m_folders.contains(path, watcher))
            watcher->handleFolderChange();
    }
}

namespace {

// Whether a regular file is at `path`: a link there (refused when opened) is
// waited past like a missing file, not retried in a loop.
bool plainFileAt(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

JSONLInterruptWatcher::JSONLInterruptWatcher(QString sessionId, QString cwd, TranscriptPathWatch *paths,
                                             int maxAttempts)
    : m_sessionId(std::move(sessionId)), m_cwd(std::move(cwd)),
      m_filePath(sessionTranscriptPath(m_cwd, m_sessionId)), m_paths(paths), m_maxAttempts(maxAttempts)
{
}

JSONLInterruptWatcher::~JSONLInterruptWatcher()
{
    stopWatching();
}

void JSONLInterruptWatcher::start()
{
    QMetaObject::invokeMethod(this, &JSONLInterruptWatcher::startWatching, Qt::QueuedConnection);
}

void JSONLInterruptWatcher::stop()
{
    QMetaObject::invokeMethod(this, &JSONLInterruptWatcher::stopWatching, Qt::QueuedConnection);
}

void JSONLInterruptWatcher::startWatching()
{
    stopWatching();
    if (m_filePath.isEmpty())
        return; // unsafe session id: rejected and logged when the path was built
    // By the rule of Claude Code's files: never blocks, and a link, FIFO or
    // device at the path is refused (and logged) like a missing file.
    detail::OpenFile opened;
    const bool found = detail::openForRead(m_filePath, opened).has_value();
    const quint64 size = opened.size;
    const int fd = found ? std::exchange(opened.fd, -1) : -1;
    if (fd < 0) {
        m_fileMissed = true;
        if (m_retryAttempts >= m_maxAttempts) {
            qCWarning(lcInterrupt).nospace() << "Giving up on file after " << m_maxAttempts
                                             << " attempts, waiting for it to appear: " << m_filePath;
            emit gaveUp(m_sessionId);
            watchForFile();
            return;
        }
        ++m_retryAttempts;
        emit retryRequested();
        return;
    }
    m_fd = fd;
    // A transcript that was missing when first looked for holds only what
    // was written since: it is read from its start (Claude Code may write
    // the first prompt and an Escape pressed right after it at once). One
    // that was there is followed from its end.
    const bool appeared = std::exchange(m_fileMissed, false);
    m_lastOffset = appeared ? 0 : size;
    m_insideLongLine = false;
    if (m_paths->addFile(m_filePath, this))
        m_watchedFile = m_filePath;
    else
        qCWarning(lcInterrupt) << "The transcript cannot be watched:"
                               << platform::shortSessionId(m_sessionId);
    m_isWatching = true;
    m_retryAttempts = 0;
    qCDebug(lcInterrupt) << "Started watching:" << platform::shortSessionId(m_sessionId);
    // A transcript that was not there before is news: the store reads it,
    // and an interruption already in it is reported.
    if (appeared && size > 0)
        handleFileChange();
    else if (appeared)
        emit fileChangeDetected(m_sessionId, m_cwd);
}

void JSONLInterruptWatcher::retryIfNotWatching()
{
    if (!m_isWatching && m_watchedFolder.isEmpty())
        startWatching();
}

void JSONLInterruptWatcher::restart()
{
    if (m_isWatching)
        return;
    m_retryAttempts = 0;
    startWatching();
}

void JSONLInterruptWatcher::watchForFile()
{
    stopFolderWatch();
    // The project folder, or the nearest one above it up to ~/.claude: a
    // first session in a project creates its folder too.
    QString folder = QFileInfo(m_filePath).absolutePath();
    for (int up = 0; up < 3; ++up) {
        if (QFileInfo(folder).isDir()) {
            if (m_paths->addFolder(folder, this)) {
                m_watchedFolder = folder;
                qCDebug(lcInterrupt) << "Waiting in" << folder << "for"
                                     << platform::shortSessionId(m_sessionId);
                // It may have appeared before the watch was in place.
                if (plainFileAt(m_filePath))
                    handleFolderChange();
            }
            return;
        }
        folder = QFileInfo(folder).absolutePath();
    }
}

void JSONLInterruptWatcher::handleFolderChange()
{
    if (m_watchedFolder.isEmpty())
        return;
    if (!plainFileAt(m_filePath)) {
        // A folder on the way may have appeared: wait on the nearest one.
        if (m_watchedFolder != QFileInfo(m_filePath).absolutePath())
            watchForFile();
        return;
    }
    stopFolderWatch();
    m_retryAttempts = 0;
    startWatching(); // a file that cannot be opened yet is retried as at the start
}

void JSONLInterruptWatcher::stopFolderWatch()
{
    if (m_watchedFolder.isEmpty())
        return;
    m_paths->removeFolder(std::exchange(m_watchedFolder, {}), this);
}

bool JSONLInterruptWatcher::sameFileStillAtPath() const
{
    struct stat open
    {
    }, atPath{};
    const QByteArray encoded = QFile::encodeName(m_filePath);
    if (::fstat(m_fd, &open) != 0 || ::lstat(encoded.constData(), &atPath) != 0)
        return false;
    return open.st_dev == atPath.st_dev && open.st_ino == atPath.st_ino;
}

void JSONLInterruptWatcher::handleFileChange()
{
    if (m_fd < 0)
        return;
    if (!sameFileStillAtPath()) {
        // Removed or replaced: follow whatever appears at the path from its end.
        qCDebug(lcInterrupt) << "Transcript replaced or removed:" << platform::shortSessionId(m_sessionId);
        m_retryAttempts = 0;
        startWatching();
        // The store reads a replacing file from its start.
        if (m_isWatching)
            emit fileChangeDetected(m_sessionId, m_cwd);
        return;
    }
    // A watch may be dropped by some editors' writes; keep it in place.
    m_paths->keepFile(m_filePath);

    bool interrupted = false;
    // Only complete lines are consumed; a line still being written is read
    // whole on a later change, and bytes appended during this read are not
    // counted as read. Over-long lines are passed over as they stream by.
    detail::OpenFile file;
    if (!detail::openForRead(m_filePath, file))
        return;
    // A huge append (a sparse file's hole among it) is passed over but for its last part.
    if (const auto cut = cutRead(file, m_lastOffset, m_filePath)) {
        m_lastOffset = cut->tailStart;
        m_insideLongLine = true;
    }
    const auto scan = scanLines(
        file, m_lastOffset,
        [&](std::string_view line) {
            if (interrupted || !simdjson::validate_utf8(line))
                return;
            if (isInterruptLine(line) && recordType(line) == "user")
                interrupted = true;
        },
        ScanOptions{.blockSize = std::size_t(1) << 20, .insideLongLine = m_insideLongLine});
    if (scan.fileSize <= m_lastOffset)
        return; // a shrunk file is read again once it grows past the old offset
    m_lastOffset += scan.consumed;
    m_insideLongLine = scan.insideLongLine;
    emit fileChangeDetected(m_sessionId, m_cwd);
    if (interrupted) {
        qCInfo(lcInterrupt) << "Detected interrupt in session:" << platform::shortSessionId(m_sessionId);
        emit interruptDetected(m_sessionId);
    }
}

void JSONLInterruptWatcher::stopWatching()
{
    stopFolderWatch();
    if (m_isWatching)
        qCDebug(lcInterrupt) << "Stopped watching:" << platform::shortSessionId(m_sessionId);
    if (!m_watchedFile.isEmpty())
        m_paths->removeFile(std::exchange(m_watchedFile, {}), this);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_isWatching = false;
}

InterruptWatcherManager::InterruptWatcherManager(platform::Clock &clock, QObject *parent,
                                                 WatchRetryRule retryRule)
    : QObject(parent), m_clock(clock), m_retryRule(retryRule), m_thread(new QThread),
      m_paths(new TranscriptPathWatch)
{
    m_thread->setObjectName(QStringLiteral("InterruptWatcher"));
    m_paths->moveToThread(m_thread.get());
    m_thread->start();
}

InterruptWatcherManager::~InterruptWatcherManager()
{
    for (JSONLInterruptWatcher *watcher : std::as_const(m_watchers))
        watcher->deleteLater(); // deleted on its thread before the thread ends
    m_watchers.clear();
    // After the watchers (deferred deletions run in order), before the thread ends.
    m_paths->deleteLater();
}

void InterruptWatcherManager::startWatching(const QString &sessionId, const QString &cwd)
{
    if (JSONLInterruptWatcher *known = m_watchers.value(sessionId)) {
        if (m_gaveUp.remove(sessionId)) {
            qCDebug(lcInterrupt) << "Looking for the transcript again:"
                                 << platform::shortSessionId(sessionId);
            QMetaObject::invokeMethod(known, &JSONLInterruptWatcher::restart, Qt::QueuedConnection);
        }
        return;
    }
    auto *watcher = new JSONLInterruptWatcher(sessionId, cwd, m_paths, m_retryRule.attempts);
    watcher->moveToThread(m_thread.get());
    const QPointer<JSONLInterruptWatcher> guard(watcher);
    auto current = [this, guard](const QString &id) { return guard && m_watchers.value(id) == guard.data(); };
    connect(
        watcher, &JSONLInterruptWatcher::fileChangeDetected, this,
        [this, current](const QString &id, const QString &dir) {
            if (current(id))
                emit fileChangeDetected(id, dir);
        },
        Qt::QueuedConnection);
    connect(
        watcher, &JSONLInterruptWatcher::interruptDetected, this,
        [this, current](const QString &id) {
            if (current(id))
                emit interruptDetected(id);
        },
        Qt::QueuedConnection);
    connect(
        watcher, &JSONLInterruptWatcher::gaveUp, this,
        [this, current](const QString &id) {
            if (!current(id))
                return;
            m_gaveUp.insert(id);
            emit watcherGaveUp(id);
        },
        Qt::QueuedConnection);
    connect(
        watcher, &JSONLInterruptWatcher::retryRequested, this, [this, guard] { scheduleRetry(guard.data()); },
        Qt::QueuedConnection);
    m_watchers.insert(sessionId, watcher);
    watcher->start();
}

void InterruptWatcherManager::scheduleRetry(JSONLInterruptWatcher *watcher)
{
    if (!watcher)
        return;
    const QString sessionId = watcher->sessionId();
    if (m_watchers.value(sessionId) != watcher)
        return;
    m_clock.schedule(m_retryRule.interval, this, [this, sessionId, watcher] {
        if (m_watchers.value(sessionId) == watcher)
            QMetaObject::invokeMethod(watcher, &JSONLInterruptWatcher::retryIfNotWatching,
                                      Qt::QueuedConnection);
    });
}

void InterruptWatcherManager::stopWatching(const QString &sessionId)
{
    JSONLInterruptWatcher *watcher = m_watchers.take(sessionId);
    m_gaveUp.remove(sessionId);
    if (!watcher)
        return;
    watcher->stop();
    watcher->deleteLater();
}

} // namespace halcyra::transcripts
