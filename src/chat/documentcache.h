#pragma once

#include "chat/markdowndocument.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace halcyra::chat::markdown {

// Parsed messages by their whole text, so a message is parsed once however
// often the chat redraws it. Safe from any thread; a parse of a new text runs
// under the lock, so two new texts asked for at once parse one after the
// other. Holds at most `kMaxDocuments`: storing a new text when it is full
// empties it first, wholesale.
class DocumentCache
{
public:
    static constexpr qsizetype kMaxDocuments = 100;

    // The one cache the views share, created on first use.
    static DocumentCache &shared();

    std::shared_ptr<const Document> document(const QString &text);

    qsizetype size() const;
    qint64 parseCount() const; // texts parsed since creation

private:
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<const Document>> m_documents;
    qint64 m_parses = 0;
};

} // namespace halcyra::chat::markdown
