/*
 * Keeps each session's last EnrichedFocus in a map guarded by one mutex. The map is filled from a
 * JSON file on the first get, set or remove, and is written back only by flush() or the
 * destructor. Every public method takes the lock before calling the *Locked helpers. m_behind
 * records that the map differs from the file: set and remove raise it, and a successful persist
 * clears it and counts the write. An unreadable or malformed file is logged and treated as empty.
 */
#include "sessionfocuscache.h"

#include "model/sparse.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

HALCYRA_DEFINE_LOG(lcFocusCache, "FocusCache")

namespace halcyra::sessions {

SessionFocusCache::SessionFocusCache(QString filePath) : m_filePath(std::move(filePath)) {}

SessionFocusCache::~SessionFocusCache()
{
    // Writes any changes still pending. A failure here is only logged by persistLocked.
    flush();
}

QString SessionFocusCache::defaultFilePath()
{
    return platform::appStateDirectory() + QStringLiteral("/session-focus-cache.json");
}

std::optional<model::EnrichedFocus> SessionFocusCache::get(const QString &sessionId)
{
    QMutexLocker lock(&m_mutex);
    // The first call of any accessor reads the file.
    loadLocked();
    const auto it = m_cache.constFind(sessionId);
    if (it == m_cache.cend())
        return std::nullopt;
    return *it;
}

bool SessionFocusCache::set(const model::EnrichedFocus &focus, const QString &sessionId)
{
    QMutexLocker lock(&m_mutex);
    loadLocked();
    if (const auto it = m_cache.constFind(sessionId); it != m_cache.cend()) {
        // The stored timestamp is copied into the incoming record first, so a record that differs
        // only in enrichedAt compares equal and the original time is kept.
        model::EnrichedFocus restamped = focus;
        restamped.enrichedAt = it->enrichedAt;
        if (restamped == *it)
            return m_behind; // unchanged: only a failed write is left to do
    }
    m_cache.insert(sessionId, focus);
    m_behind = true;
    return true;
}

bool SessionFocusCache::remove(const QString &sessionId)
{
    QMutexLocker lock(&m_mutex);
    loadLocked();
    // A count of 0 means there was no entry, so this call leaves the file as it was.
    if (m_cache.remove(sessionId) == 0)
        return false;
    model::shrinkWhenSparse(m_cache);
    m_behind = true;
    return true;
}

bool SessionFocusCache::flush()
{
    QMutexLocker lock(&m_mutex);
    // When nothing lags, this returns true without touching the file.
    return !m_behind || persistLocked();
}

bool SessionFocusCache::isBehind()
{
    QMutexLocker lock(&m_mutex);
    return m_behind;
}

int SessionFocusCache::writes()
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

void SessionFocusCache::loadLocked()
{
    if (m_loaded)
        return;
    // Set before reading, so a failed load is never retried. The map stays empty, and the next
    // persist overwrites the bad file.
    m_loaded = true;
    QFile file(m_filePath);
    if (!file.exists())
        return;

    auto fail = [this](const QString &why) {
        qCWarning(lcFocusCache).noquote()
            << QStringLiteral("Cache load failed (%1) — treating as empty").arg(why);
        m_cache.clear();
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));

    // Filled separately, so m_cache is replaced only when every entry has parsed.
    QHash<QString, model::EnrichedFocus> loaded;
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (!it.value().isObject())
            return fail(QStringLiteral("entry %1 is not an object").arg(platform::shortSessionId(it.key())));
        auto focus = model::EnrichedFocus::fromJson(it.value().toObject());
        if (!focus)
            return fail(
                QStringLiteral("entry %1: %2").arg(platform::shortSessionId(it.key()), focus.error().text()));
        loaded.insert(it.key(), std::move(*focus));
    }
    m_cache = std::move(loaded);
    qCDebug(lcFocusCache) << "Rehydrated" << m_cache.size() << "entries from cache";
}

bool SessionFocusCache::persistLocked()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (auto made = platform::ensurePrivateDirectory(folder); !made) {
        qCWarning(lcFocusCache).noquote() << "Cache persist failed:" << made.error();
        return false;
    }
    QJsonObject root;
    // The whole map is rewritten each time, keyed by session id.
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        root.insert(it.key(), it->toJson());
    if (auto written =
            platform::writeFileAtomically(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Compact));
        !written) {
        qCWarning(lcFocusCache).noquote() << "Cache persist failed:" << written.error();
        return false;
    }
    // Cleared only after a successful write. A failed write keeps the flag set, so the next flush
    // tries again.
    m_behind = false;
    ++m_writes;
    return true;
}

} // namespace halcyra::sessions
