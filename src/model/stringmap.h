#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace halcyra::model {

// Texts by key, in key order, kept in one block. A tool's input has a few
// keys and every chat item that shows a call holds one: a tree would cost an
// allocation per key and one more for itself. Lookups are binary searches.
class StringMap
{
public:
    using Entry = std::pair<QString, QString>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using difference_type = qsizetype;
        using value_type = QString;
        using pointer = const QString *;
        using reference = const QString &;

        const_iterator() = default;
        const QString &key() const { return m_entry->first; }
        const QString &value() const { return m_entry->second; }
        const QString &operator*() const { return m_entry->second; }
        const QString *operator->() const { return &m_entry->second; }
        const_iterator &operator++()
        {
            ++m_entry;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_entry;
            return before;
        }
        const_iterator &operator--()
        {
            --m_entry;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

    private:
        friend class StringMap;
        explicit const_iterator(const Entry *entry) : m_entry(entry) {}
        const Entry *m_entry = nullptr;
    };
    using iterator = const_iterator;

    StringMap() = default;
    // Later entries replace earlier ones with the same key.
    StringMap(std::initializer_list<Entry> entries);

    // Sets the key's value, replacing what it had.
    void insert(const QString &key, const QString &value);
    QString value(const QString &key, const QString &fallback = {}) const;
    bool contains(const QString &key) const { return constFind(key) != constEnd(); }
    const_iterator constFind(const QString &key) const;
    const_iterator find(const QString &key) const { return constFind(key); }
    QStringList keys() const;

    qsizetype size() const { return m_entries.size(); }
    qsizetype count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool empty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    // Gives back room the entries do not use.
    void squeeze() { m_entries.squeeze(); }

    const_iterator begin() const { return const_iterator(m_entries.constData()); }
    const_iterator end() const { return const_iterator(m_entries.constData() + m_entries.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    bool operator==(const StringMap &) const = default;

private:
    // The first entry whose key is not less than `key`.
    qsizetype lowerBound(const QString &key) const;

    QList<Entry> m_entries; // sorted by key, keys unique
};

} // namespace halcyra::model

Q_DECLARE_METATYPE(halcyra::model::StringMap)
