#include "chat/qml/markdownmodel.h"

#include "chat/documentcache.h"
#include "chat/markdownblocks.h"

namespace halcyra::chat {

void MarkdownModel::setText(const QString &text)
{
    if (text == m_text && !m_blocks.isEmpty())
        return;
    m_text = text;
    rebuild();
}

void MarkdownModel::setCodePixelSize(int size)
{
    if (size == m_codePixelSize)
        return;
    m_codePixelSize = size;
    rebuild();
}

void MarkdownModel::rebuild()
{
    const auto document = markdown::DocumentCache::shared().document(m_text);
    m_empty = document->isEmpty();
    m_blocks = markdown::toVariantList(markdown::blocksOf(*document, {m_codePixelSize}));
    emit changed();
}

} // namespace halcyra::chat
