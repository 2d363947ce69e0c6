#pragma once

#include "chat/markdowndocument.h"

#include <QHash>
#include <QString>

#include <future>
#include <memory>
#include <mutex>

namespace halcyra::chat::markdown {

// Parsed messages by their whole text (and parse options), so a message is
// parsed once however often the chat redraws it. Safe from any thread: a parse
// runs outside the lock, so a long message parsed on a worker thread does not
// hold up the short ones; a thread asking for a text already being parsed
// waits for that parse. Bounded by count and by size: storing a new text when
// `maxDocuments` are held, or when the documents' texts and trees would pass
// `maxBytes`, empties it first, wholesale; a document larger than `maxBytes`
// on its own is returned but not kept.
class DocumentCache
{
public:
    static constexpr qsizetype kMaxDocuments = 100;
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

    explicit DocumentCache(qint64 maxBytes = kMaxBytes) : m_maxBytes(maxBytes) {}

    // The one cache the views share, created on first use.
    static DocumentCache &shared();

    std::shared_ptr<const Document> document(const QString &text, ParseOptions options = {});
    // The document held for the text, only once it is parsed: never waits
    // for a parse under way (nothing while one is).
    std::shared_ptr<const Document> find(const QString &text, ParseOptions options = {}) const;
    // Lets go of every document held; a parse under way still reaches those
    // waiting for it, and is not kept.
    void clear();

    qsizetype size() const;
    qint64 bytes() const;      // what the held documents and their texts take
    qint64 parseCount() const; // texts parsed since creation

private:
    using Future = std::shared_future<std::shared_ptr<const Document>>;
    struct Entry
    {
        Future document;
        qint64 bytes = 0; // 0 while it is being parsed
    };
    using Key = std::pair<QString, bool>;

    const qint64 m_maxBytes;
    mutable std::mutex m_lock;
    QHash<Key, Entry> m_documents;
    qint64 m_bytes = 0;
    qint64 m_parses = 0;
};

} // namespace halcyra::chat::markdown
