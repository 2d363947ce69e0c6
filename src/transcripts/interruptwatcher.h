#pragma once

#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <string_view>

class QFileSystemWatcher;

namespace halcyra::transcripts {

// Whether one raw transcript line marks a user interruption (plain substring
// tests, no parsing; blanks around the colons of the markers are tolerated).
bool isInterruptLine(std::string_view line);

// How long a watcher looks for a transcript that is not there, and how
// often: 30 attempts a second apart, unless HALCYRA_INTERRUPT_WATCH_GIVEUP_MS
// (read once) names another time to give up after (attempts then come every
// second, or at that time when it is shorter).
struct WatchRetryRule
{
    std::chrono::milliseconds interval{1000};
    int attempts = 30;

    static WatchRetryRule fromGiveUpTime(std::chrono::milliseconds giveUp);
    // The rule of this run (the environment is read on the first call).
    static const WatchRetryRule &current();
};

class JSONLInterruptWatcher;

// The one file watcher (one inotify instance) behind every session's
// watcher, on the watcher thread: the transcripts followed and the folders
// waited in, each watched once however many watchers follow it, and each
// change handed to the watchers of its path. The system allows each user a
// small number of inotify instances (128 by default), so one per session
// left most of a few hundred sessions to Qt's polling, a stat of each file
// every second. Used on the watcher thread only.
class TranscriptPathWatch final : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptPathWatch(QObject *parent = nullptr);
    ~TranscriptPathWatch() override;

    // Follows `path` for `watcher`; false when it cannot be watched.
    bool addFile(const QString &path, JSONLInterruptWatcher *watcher);
    void removeFile(const QString &path, JSONLInterruptWatcher *watcher);
    // Puts a followed file's watch back: the system drops it when the file
    // is replaced, and some editors' writes do.
    void keepFile(const QString &path);
    bool addFolder(const QString &path, JSONLInterruptWatcher *watcher);
    void removeFolder(const QString &path, JSONLInterruptWatcher *watcher);

private:
    void fileChanged(const QString &path);
    void folderChanged(const QString &path);

    QFileSystemWatcher *m_watcher;
    QMultiHash<QString, JSONLInterruptWatcher *> m_files;
    QMultiHash<QString, JSONLInterruptWatcher *> m_folders;
};

// Follows the tail of one session's transcript on the watcher thread: reads
// the complete lines appended since the last read and reports new text and
// the first interruption in it. Created, started and stopped by
// InterruptWatcherManager; its slots run on its own thread.
//
// Claude Code creates the transcript at the session's first prompt, which
// may come long after the session started. A missing file is looked for
// again on the retry rule's schedule; after that the watcher waits on the
// project folder (or the nearest folder above it that exists) and begins as
// soon as the file appears there. A file that appears, or replaces the one
// followed, is followed from its end and reported as a file change.
class JSONLInterruptWatcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxRetryAttempts = 30; // the default rule's attempts

    // `paths` watches the files and folders; it must live on the watcher's
    // thread and outlast it.
    JSONLInterruptWatcher(QString sessionId, QString cwd, TranscriptPathWatch *paths,
                          int maxAttempts = maxRetryAttempts);
    ~JSONLInterruptWatcher() override;

    const QString &sessionId() const { return m_sessionId; }

    // Queue the work onto the watcher's thread; callable from any thread.
    void start();
    void stop();

signals:
    void fileChangeDetected(const QString &sessionId, const QString &cwd);
    void interruptDetected(const QString &sessionId);
    // The transcript is missing: the manager schedules the next attempt.
    void retryRequested();
    void gaveUp(const QString &sessionId);

private:
    friend class InterruptWatcherManager;
    friend class TranscriptPathWatch;
    void startWatching();
    void retryIfNotWatching();
    // Starts over after giving up: attempts counted afresh.
    void restart();
    void handleFileChange();
    void stopWatching();
    bool sameFileStillAtPath() const;
    // After giving up: waits on the nearest existing folder on the way to the
    // transcript; none to watch leaves only a restart.
    void watchForFile();
    void handleFolderChange();
    void stopFolderWatch();

    QString m_sessionId;
    QString m_cwd;
    QString m_filePath;
    int m_fd = -1;
    TranscriptPathWatch *m_paths;
    QString m_watchedFile;   // the path followed, while it is
    QString m_watchedFolder; // the folder waited in, while it is
    quint64 m_lastOffset = 0;
    bool m_insideLongLine = false;
    bool m_isWatching = false;
    bool m_fileMissed = false; // an attempt found no file since the last watch began
    int m_retryAttempts = 0;
    int m_maxAttempts = maxRetryAttempts;
};

// One watcher per session, all on one watcher thread with one file watcher
// between them. Main thread only.
// Reports arrive on the main thread, a file change before the interruption
// found in the same read; reports of a watcher that was stopped are dropped.
class InterruptWatcherManager final : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcherManager(platform::Clock &clock = platform::systemClock(),
                                     QObject *parent = nullptr,
                                     WatchRetryRule retryRule = WatchRetryRule::current());
    ~InterruptWatcherManager() override;

    // Creates and starts a watcher unless one is registered for the session;
    // a registered one that gave up on its file looks for it again at once
    // (a hook event of the session tells that it is at work).
    void startWatching(const QString &sessionId, const QString &cwd);
    // Stops and forgets the session's watcher, if any.
    void stopWatching(const QString &sessionId);
    bool isRegistered(const QString &sessionId) const { return m_watchers.contains(sessionId); }

signals:
    void fileChangeDetected(const QString &sessionId, const QString &cwd);
    void interruptDetected(const QString &sessionId);
    void watcherGaveUp(const QString &sessionId);

private:
    void scheduleRetry(JSONLInterruptWatcher *watcher);

    platform::Clock &m_clock;
    WatchRetryRule m_retryRule;
    struct ThreadStopper
    {
        void operator()(QThread *thread) const
        {
            thread->quit();
            thread->wait();
            delete thread;
        }
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    TranscriptPathWatch *m_paths; // on the thread, deleted there after the watchers
    QHash<QString, JSONLInterruptWatcher *> m_watchers;
    QSet<QString> m_gaveUp; // registered watchers that gave up their attempts
};

} // namespace halcyra::transcripts
