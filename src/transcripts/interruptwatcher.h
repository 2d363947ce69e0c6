#pragma once

#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <string_view>

class QFileSystemWatcher;

namespace halcyra::transcripts {

// Whether one raw transcript line marks a user interruption (plain substring
// tests, no parsing; blanks around the colons of the markers are tolerated).
bool isInterruptLine(std::string_view line);

// Follows the tail of one session's transcript on the watcher thread: reads
// the complete lines appended since the last read and reports new text and
// the first interruption in it. Created, started and stopped by
// InterruptWatcherManager; its slots run on its own thread.
class JSONLInterruptWatcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxRetryAttempts = 30;

    JSONLInterruptWatcher(QString sessionId, QString cwd);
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
    void handleFileChange();
    void stopWatching();
    bool sameFileStillAtPath() const;

    QString m_sessionId;
    QString m_cwd;
    QString m_filePath;
    int m_fd = -1;
    QFileSystemWatcher *m_fsWatcher = nullptr;
    quint64 m_lastOffset = 0;
    bool m_insideLongLine = false;
    bool m_isWatching = false;
    int m_retryAttempts = 0;
};

// One watcher per session, all on one watcher thread. Main thread only.
// Reports arrive on the main thread, a file change before the interruption
// found in the same read; reports of a watcher that was stopped are dropped.
class InterruptWatcherManager final : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcherManager(platform::Clock &clock = platform::systemClock(),
                                     QObject *parent = nullptr);
    ~InterruptWatcherManager() override;

    // Creates and starts a watcher unless one is registered for the session
    // (even one that gave up on its file).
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
};

} // namespace halcyra::transcripts
