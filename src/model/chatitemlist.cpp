/*
 * Implements the chunked, page-shared item list: building from plain lists and back, in-place
 * access, growth, truncation and comparison. Growth goes through lastChunkWithRoom, which opens a
 * chunk (and a page) only when the last one is full, so every chunk but the last stays full.
 * Truncation cuts back to a chunk boundary and re-appends the cut chunk's head, leaving earlier
 * chunks shared with other copies.
 */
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
    // Non-const access: the list of pages, then the one page and the one
    // chunk are copied where shared.
    const qsizetype chunk = position / ChunkSize;
    Page &page = *m_pages[chunk / ChunksPerPage];
    // E.g. position 2100 is chunk 65, so page 1, chunk slot 1 and item slot 20.
    return page.chunks[std::size_t(chunk % ChunksPerPage)]->items[std::size_t(position % ChunkSize)];
}

void ChatItemList::clear()
{
    m_pages.clear();
    m_size = 0;
}

std::vector<ChatHistoryItem> &ChatItemList::lastChunkWithRoom()
{
    // A size on a chunk boundary, zero included, has no room; e.g. size 2048 fills 64 chunks, so a
    // new page opens before the chunk.
    if (m_size % ChunkSize == 0) {
        const qsizetype chunks = m_size / ChunkSize;
        if (chunks % ChunksPerPage == 0) {
            QSharedDataPointer<Page> page(new Page);
            page->chunks.reserve(std::size_t(ChunksPerPage));
            m_pages.append(std::move(page));
        }
        QSharedDataPointer<Chunk> chunk(new Chunk);
        chunk->items.reserve(std::size_t(ChunkSize));
        m_pages.last()->chunks.push_back(std::move(chunk));
    }
    return m_pages.last()->chunks.back()->items;
}

void ChatItemList::truncate(qsizetype size)
{
    if (size >= m_size)
        return;
    // The cut chunk's head goes into a fresh chunk, so other copies that share the old chunk keep
    // it whole.
    std::vector<ChatHistoryItem> head = truncateToChunkOf(std::max<qsizetype>(size, 0));
    for (ChatHistoryItem &item : head)
        append(std::move(item));
}

std::vector<ChatHistoryItem> ChatItemList::truncateToChunkOf(qsizetype position)
{
    const qsizetype chunk = position / ChunkSize;
    const std::vector<ChatHistoryItem> &items = chunkAt(chunk).items;
    std::vector<ChatHistoryItem> head(items.begin(), items.begin() + (position % ChunkSize));
    // Whole pages before the chunk's page stay shared; of its page, the
    // chunks before it stay.
    const qsizetype keptInPage = chunk % ChunksPerPage;
    // E.g. position 2100 keeps page 0 whole and one chunk of page 1, and m_size becomes 2080
    // before the head is re-appended.
    m_pages.resize(chunk / ChunksPerPage + (keptInPage > 0 ? 1 : 0));
    if (keptInPage > 0)
        m_pages.last()->chunks.resize(std::size_t(keptInPage));
    m_size = chunk * ChunkSize;
    return head;
}

qsizetype ChatItemList::sharedLeadingChunks(const ChatItemList &other) const
{
    const qsizetype limit = std::min(chunkCount(), other.chunkCount());
    qsizetype page = 0;
    while (page < m_pages.size() && page < other.m_pages.size() &&
           m_pages.at(page).constData() == other.m_pages.at(page).constData())
        ++page;
    // After the last shared page, counting goes chunk by chunk, capped where the shorter list
    // ends.
    qsizetype chunk = std::min(page * ChunksPerPage, limit);
    while (chunk < limit && &chunkAt(chunk) == &other.chunkAt(chunk))
        ++chunk;
    return chunk;
}

bool ChatItemList::equals(const ChatItemList &other) const
{
    // Equal sizes give both lists the same page and chunk layout, so the indices below stay in
    // range for other.
    if (m_size != other.m_size)
        return false;
    for (qsizetype p = 0; p < m_pages.size(); ++p) {
        const Page &mine = *m_pages.at(p);
        const Page &theirs = *other.m_pages.at(p);
        if (&mine == &theirs)
            continue;
        for (std::size_t c = 0; c < mine.chunks.size(); ++c) {
            const Chunk &a = *mine.chunks[c];
            const Chunk &b = *theirs.chunks[c];
            // Chunks held through one pointer are equal without comparing their items.
            if (&a != &b && a.items != b.items)
                return false;
        }
    }
    return true;
}

} // namespace halcyra::model
