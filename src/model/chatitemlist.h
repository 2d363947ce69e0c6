#pragma once

#include "model/chathistory.h"

#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

namespace halcyra::model {

// A session's chat items as a value that stays cheap to copy and to change
// however long the chat grows. The items live in chunks of ChunkSize that
// copies share, and the chunks in pages of ChunksPerPage that copies share
// too: a copy costs one reference, and changing one item of a shared list
// copies the list of pages (one entry per ChunkSize * ChunksPerPage items),
// that item's page and that item's chunk, never the rest. Every chunk but the
// last is full, and every page but the last, so positions map straight to
// pages and chunks.
//
// Reads never copy anything: at(), operator[] and the iterators are const.
// The one way to change an item in place is mutableItem().
class ChatItemList
{
public:
    static constexpr qsizetype ChunkSize = 32;
    static constexpr qsizetype ChunksPerPage = 64;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChatHistoryItem;
        using difference_type = qsizetype;
        using pointer = const ChatHistoryItem *;
        using reference = const ChatHistoryItem &;

        const_iterator() = default;
        const_iterator(const ChatItemList *list, qsizetype position) : m_list(list), m_position(position) {}

        reference operator*() const { return m_list->at(m_position); }
        pointer operator->() const { return &m_list->at(m_position); }
        reference operator[](difference_type n) const { return m_list->at(m_position + n); }

        const_iterator &operator++()
        {
            ++m_position;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_position;
            return old;
        }
        const_iterator &operator--()
        {
            --m_position;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator old = *this;
            --m_position;
            return old;
        }
        const_iterator &operator+=(difference_type n)
        {
            m_position += n;
            return *this;
        }
        const_iterator &operator-=(difference_type n)
        {
            m_position -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_position - b.m_position;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_position == b.m_position;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_position <=> b.m_position;
        }

    private:
        const ChatItemList *m_list = nullptr;
        qsizetype m_position = 0;
    };
    using iterator = const_iterator; // items change only through mutableItem()
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = ChatHistoryItem;
    using size_type = qsizetype;

    ChatItemList() = default;
    ChatItemList(std::initializer_list<ChatHistoryItem> items);
    // From a plain list (tests, callers that build a chat in one go): copies.
    ChatItemList(const QList<ChatHistoryItem> &items);
    QList<ChatHistoryItem> toList() const;

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    const ChatHistoryItem &at(qsizetype position) const
    {
        Q_ASSERT(position >= 0 && position < m_size);
        return chunkAt(position / ChunkSize).items[std::size_t(position % ChunkSize)];
    }
    const ChatHistoryItem &operator[](qsizetype position) const { return at(position); }
    const ChatHistoryItem &first() const { return at(0); }
    const ChatHistoryItem &last() const { return at(m_size - 1); }
    // The item for changing in place; copies only its chunk when shared.
    ChatHistoryItem &mutableItem(qsizetype position);

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const { return rbegin(); }
    const_reverse_iterator crend() const { return rend(); }

    // Adds at the end, copying at most the last chunk when it is shared.
    void append(const ChatHistoryItem &item)
    {
        lastChunkWithRoom().push_back(item);
        ++m_size;
    }
    void append(ChatHistoryItem &&item)
    {
        lastChunkWithRoom().push_back(std::move(item));
        ++m_size;
    }
    void reserve(qsizetype size)
    {
        m_pages.reserve((size + ChunkSize * ChunksPerPage - 1) / (ChunkSize * ChunksPerPage));
    }
    void clear();
    // Drops the items from `size` on; the chunks before its chunk stay shared.
    void truncate(qsizetype size);

    // Removes the items `remove` accepts, keeping the order of the rest; the
    // chunks before the first removed item stay shared. Returns the number
    // removed; a list with none to remove is left untouched.
    template <typename Predicate> qsizetype removeIf(Predicate remove);

    // Orders the items stably by `less`. An already ordered list is left
    // untouched (and stays shared); returns whether the order changed.
    template <typename Less> bool stableSort(Less less);

    // Whether both are copies of one value with no change since: then they
    // are equal without looking at the items.
    bool isSharedWith(const ChatItemList &other) const
    {
        return m_size == other.m_size && (m_size == 0 || m_pages.isSharedWith(other.m_pages));
    }

    // The items chunk by chunk, for results kept per chunk: a chunk that two
    // lists share at one index holds the same items in both.
    qsizetype chunkCount() const { return (m_size + ChunkSize - 1) / ChunkSize; }
    std::span<const ChatHistoryItem> chunk(qsizetype index) const { return chunkAt(index).items; }
    bool sharesChunk(const ChatItemList &other, qsizetype index) const
    {
        return index < chunkCount() && index < other.chunkCount() && &chunkAt(index) == &other.chunkAt(index);
    }
    // How many leading chunks the two lists share; whole shared pages are
    // not looked into, so this costs little however long the lists are.
    qsizetype sharedLeadingChunks(const ChatItemList &other) const;

    // Item by item; chunks the two lists share are not looked into.
    friend bool operator==(const ChatItemList &a, const ChatItemList &b) { return a.equals(b); }

private:
    struct Chunk : QSharedData
    {
        std::vector<ChatHistoryItem> items;
    };
    struct Page : QSharedData
    {
        std::vector<QSharedDataPointer<Chunk>> chunks;
    };

    const Chunk &chunkAt(qsizetype index) const
    {
        const QSharedDataPointer<Page> &page = m_pages.at(index / ChunksPerPage);
        return *page->chunks[std::size_t(index % ChunksPerPage)];
    }
    std::vector<ChatHistoryItem> &lastChunkWithRoom();
    bool equals(const ChatItemList &other) const;
    // Drops the items from `position` on, whole chunks from its chunk on, and
    // returns those of its chunk before it.
    std::vector<ChatHistoryItem> truncateToChunkOf(qsizetype position);

    QList<QSharedDataPointer<Page>> m_pages;
    qsizetype m_size = 0;
};

template <typename Predicate> qsizetype ChatItemList::removeIf(Predicate remove)
{
    const auto firstRemoved = std::find_if(begin(), end(), remove);
    if (firstRemoved == end())
        return 0;
    const qsizetype first = firstRemoved - begin();
    std::vector<ChatHistoryItem> rest;
    rest.reserve(std::size_t(m_size - first));
    for (qsizetype i = first + 1; i < m_size; ++i) {
        const ChatHistoryItem &item = at(i);
        if (!remove(item))
            rest.push_back(item);
    }
    const qsizetype before = m_size;
    std::vector<ChatHistoryItem> head = truncateToChunkOf(first);
    for (ChatHistoryItem &item : head)
        append(std::move(item));
    for (ChatHistoryItem &item : rest)
        append(std::move(item));
    return before - m_size;
}

template <typename Less> bool ChatItemList::stableSort(Less less)
{
    if (std::is_sorted(begin(), end(), less))
        return false;
    std::vector<ChatHistoryItem> items(begin(), end());
    std::stable_sort(items.begin(), items.end(), less);
    clear();
    reserve(qsizetype(items.size()));
    for (ChatHistoryItem &item : items)
        append(std::move(item));
    return true;
}

} // namespace halcyra::model
