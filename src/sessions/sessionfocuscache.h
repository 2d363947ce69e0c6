#pragma once

#include "model/terminalidentity.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace halcyra::sessions {

// The last known terminal identity of every session, kept in memory and in
// "session-focus-cache.json" under the application-state folder so that it
// survives a restart. The file is read on first use and rewritten atomically
// after every change, never when nothing changed. Safe from any thread.
class SessionFocusCache
{
public:
    explicit SessionFocusCache(QString filePath);
    // The cache file in the application-state folder.
    static QString defaultFilePath();

    std::optional<model::EnrichedFocus> get(const QString &sessionId);
    // Stores (replacing) and rewrites the file; true when it was written. A
    // record that differs from the stored one only in `enrichedAt` changes
    // nothing: the stored one, with the time it was first made, stays.
    bool set(const model::EnrichedFocus &focus, const QString &sessionId);
    // Removes; rewrites the file only when there was an entry.
    void remove(const QString &sessionId);

private:
    void loadLocked();
    bool persistLocked();

    const QString m_filePath;
    QMutex m_mutex;
    bool m_loaded = false;
    bool m_unsaved = false; // the last write failed: the file lags behind m_cache
    QHash<QString, model::EnrichedFocus> m_cache;
};

} // namespace halcyra::sessions
