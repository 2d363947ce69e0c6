/*
 * Caches parsed Markdown documents keyed by text and the directives flag, so callers on any thread
 * share one parse per text. document() reserves an entry under the lock with an unfulfilled shared
 * future, parses outside the lock, then fulfils the future and records the entry's size. Other
 * callers for the same key wait on that future instead of parsing again. Byte and count limits are
 * enforced by emptying the map wholesale.
 */
#include "chat/documentcache.h"

#include <chrono>

namespace halcyra::chat::markdown {

DocumentCache &DocumentCache::shared()
{
    static DocumentCache cache; // initialised once, safely against concurrent first use
    return cache;
}

std::shared_ptr<const Document> DocumentCache::document(const QString &text, ParseOptions options)
{
    const Key key{text, options.directives};
    std::promise<std::shared_ptr<const Document>> promise;
    {
        std::unique_lock guard(m_lock);
        if (const auto it = m_documents.constFind(key); it != m_documents.cend()) {
            // The future is copied so the lock can be released first; a caller arriving mid-parse
            // then blocks in get() without stalling other threads.
            const Future found = it->document;
            guard.unlock();
            return found.get();
        }
        ++m_parses;
        if (m_documents.size() >= kMaxDocuments) {
            m_documents.clear();
            m_bytes = 0;
        }
        // The entry goes in with bytes 0 before parsing, which marks it as still being parsed.
        m_documents.insert(key, Entry{promise.get_future().share(), 0});
    }

    std::shared_ptr<const Document> parsed = Document::parse(text, options);
    promise.set_value(parsed);

    // Each QString unit is two bytes, so a 1000-character text adds 2000 bytes to the tree's own
    // size.
    const qint64 bytes = qint64(parsed->byteSize()) + qint64(text.size()) * 2;
    std::lock_guard guard(m_lock);
    auto it = m_documents.find(key);
    if (it == m_documents.end() || it->bytes != 0)
        return parsed; // emptied meanwhile, or stored anew by another thread
    if (bytes > m_maxBytes) {
        m_documents.erase(it);
        return parsed;
    }
    // Only this entry survives, so the total restarts from zero and then counts it alone.
    if (m_bytes + bytes > m_maxBytes) {
        Entry kept = *it;
        m_documents.clear();
        it = m_documents.insert(key, kept);
        m_bytes = 0;
    }
    it->bytes = bytes;
    m_bytes += bytes;
    return parsed;
}

std::shared_ptr<const Document> DocumentCache::find(const QString &text, ParseOptions options) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_documents.constFind(Key{text, options.directives});
    // A zero-second wait only polls, so find never blocks on a parse under way.
    if (it == m_documents.cend() ||
        it->document.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    return it->document.get();
}

void DocumentCache::clear()
{
    std::lock_guard guard(m_lock);
    m_documents.clear();
    m_bytes = 0;
}

qsizetype DocumentCache::size() const
{
    std::lock_guard guard(m_lock);
    return m_documents.size();
}

qint64 DocumentCache::bytes() const
{
    std::lock_guard guard(m_lock);
    return m_bytes;
}

qint64 DocumentCache::parseCount() const
{
    std::lock_guard guard(m_lock);
    return m_parses;
}

} // namespace halcyra::chat::markdown
