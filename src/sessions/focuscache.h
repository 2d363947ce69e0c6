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
// after every change. Safe from any thread.
class SessionFocusCache
{
public:
    explicit SessionFocusCache(QString filePath);
    // The cache file in the application-state folder.
    static QString defaultFilePath();

    std::optional<model::EnrichedFocus> get(const QString &sessionId);
    // Stores (replacing) and rewrites the file, also when nothing changed.
    void set(const model::EnrichedFocus &focus, const QString &sessionId);
    // Removes; rewrites the file only when there was an entry.
    void remove(const QString &sessionId);

private:
    void loadLocked();
    void persistLocked();

    const QString m_filePath;
    QMutex m_mutex;
    bool m_loaded = false;
    QHash<QString, model::EnrichedFocus> m_cache;
};

} // namespace halcyra::sessions
