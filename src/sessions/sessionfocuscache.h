#pragma once

#include "model/terminalidentity.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace halcyra::sessions {

// The last known terminal identity of every session, kept in memory and in
// "session-focus-cache.json" under the application-state folder so that it
// survives a restart. The file is read on first use. Changes are made in
// memory and written behind: flush() rewrites the file atomically when it
// lags behind (the store calls it at most once a second), and the cache
// writes what is left when it is destroyed, so nothing is lost at quit. Safe
// from any thread.
class SessionFocusCache
{
public:
    explicit SessionFocusCache(QString filePath);
    // Writes what the file still lacks.
    ~SessionFocusCache();
    SessionFocusCache(const SessionFocusCache &) = delete;
    SessionFocusCache &operator=(const SessionFocusCache &) = delete;
    // The cache file in the application-state folder.
    static QString defaultFilePath();

    std::optional<model::EnrichedFocus> get(const QString &sessionId);
    // Stores (replacing); true when the file now lags behind (flush() has
    // something to write). A record that differs from the stored one only in
    // `enrichedAt` changes nothing: the stored one, with the time it was
    // first made, stays (but a file left behind by a failed write still lags).
    bool set(const model::EnrichedFocus &focus, const QString &sessionId);
    // Removes; true when there was an entry (the file lags behind).
    bool remove(const QString &sessionId);
    // Rewrites the file when it lags behind the entries; true when it holds
    // them all now. A failed write is logged and left for the next flush.
    bool flush();
    // Whether the file lags behind the entries.
    bool isBehind();
    // How many times the file was written, for the tests and benchmarks.
    int writes();

private:
    void loadLocked();
    bool persistLocked();

    const QString m_filePath;
    QMutex m_mutex;
    bool m_loaded = false;
    bool m_behind = false; // the file lags behind m_cache
    int m_writes = 0;
    QHash<QString, model::EnrichedFocus> m_cache;
};

} // namespace halcyra::sessions
