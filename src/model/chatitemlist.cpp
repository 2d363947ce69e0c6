#include "model/chatitemlist.h"

namespace halcyra::model {

ChatItemList::ChatItemList(std::initializer_list<ChatHistoryItem> items)
{
    reserve(qsizetype(items.size()));
    for (const ChatHistoryItem &item : items)
        append(item);
}

ChatItemList::ChatItemList(const QList<ChatHistoryItem> &items)
{
    reserve(items.size());
    for (const ChatHistoryItem &item : items)
        append(item);
}

QList<ChatHistoryItem> ChatItemList::toList() const
{
    QList<ChatHistoryItem> items;
    items.reserve(m_size);
    for (const ChatHistoryItem &item : *this)
        items.append(item);
    return items;
}

ChatHistoryItem &ChatItemList::mutableItem(qsizetype position)
{
    Q_ASSERT(position >= 0 && position < m_size);
    // Non-const access: the index and then the one chunk are copied if shared.
    return m_chunks[position / ChunkSize]->items[std::size_t(position % ChunkSize)];
}

void ChatItemList::clear()
{
    m_chunks.clear();
    m_size = 0;
}

std::vector<ChatHistoryItem> &ChatItemList::lastChunkWithRoom()
{
    if (m_size % ChunkSize == 0) {
        QSharedDataPointer<Chunk> chunk(new Chunk);
        chunk->items.reserve(std::size_t(ChunkSize));
        m_chunks.append(std::move(chunk));
    }
    return m_chunks.last()->items;
}

void ChatItemList::truncate(qsizetype size)
{
    if (size >= m_size)
        return;
    std::vector<ChatHistoryItem> head = truncateToChunkOf(std::max<qsizetype>(size, 0));
    for (ChatHistoryItem &item : head)
        append(std::move(item));
}

std::vector<ChatHistoryItem> ChatItemList::truncateToChunkOf(qsizetype position)
{
    const qsizetype chunk = position / ChunkSize;
    const std::vector<ChatHistoryItem> &items = std::as_const(m_chunks).at(chunk)->items;
    std::vector<ChatHistoryItem> head(items.begin(), items.begin() + (position % ChunkSize));
    m_chunks.resize(chunk);
    m_size = chunk * ChunkSize;
    return head;
}

bool ChatItemList::equals(const ChatItemList &other) const
{
    if (m_size != other.m_size)
        return false;
    for (qsizetype c = 0; c < m_chunks.size(); ++c) {
        const QSharedDataPointer<Chunk> &mine = m_chunks.at(c);
        const QSharedDataPointer<Chunk> &theirs = other.m_chunks.at(c);
        if (mine.constData() != theirs.constData() && mine->items != theirs->items)
            return false;
    }
    return true;
}

} // namespace halcyra::model
