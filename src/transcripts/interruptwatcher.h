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

    JSONLInterruptWatcher(QString sessionId, QString cwd, int maxAttempts = maxRetryAttempts);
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
    QFileSystemWatcher *m_fsWatcher = nullptr;
    QFileSystemWatcher *m_folderWatcher = nullptr;
    quint64 m_lastOffset = 0;
    bool m_insideLongLine = false;
    bool m_isWatching = false;
    bool m_fileMissed = false; // an attempt found no file since the last watch began
    int m_retryAttempts = 0;
    int m_maxAttempts = maxRetryAttempts;
};

// One watcher per session, all on one watcher thread. Main thread only.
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
    QHash<QString, JSONLInterruptWatcher *> m_watchers;
    QSet<QString> m_gaveUp; // registered watchers that gave up their attempts
};

} // namespace halcyra::transcripts
