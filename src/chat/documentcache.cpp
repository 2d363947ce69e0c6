#include "chat/documentcache.h"

namespace halcyra::chat::markdown {

DocumentCache &DocumentCache::shared()
{
    static DocumentCache cache; // initialised once, safely against concurrent first use
    return cache;
}

std::shared_ptr<const Document> DocumentCache::document(const QString &text)
{
    std::lock_guard guard(m_lock);
    if (const auto it = m_documents.constFind(text); it != m_documents.cend())
        return it.value();
    std::shared_ptr<const Document> parsed = Document::parse(text);
    ++m_parses;
    if (m_documents.size() >= kMaxDocuments)
        m_documents.clear();
    m_documents.insert(text, parsed);
    return parsed;
}

qsizetype DocumentCache::size() const
{
    std::lock_guard guard(m_lock);
    return m_documents.size();
}

qint64 DocumentCache::parseCount() const
{
    std::lock_guard guard(m_lock);
    return m_parses;
}

} // namespace halcyra::chat::markdown
