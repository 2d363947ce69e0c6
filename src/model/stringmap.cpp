/*
 * Keeps string pairs in one list sorted by unique key, so lookups and inserts go through a binary
 * search for the first key not below the one asked for.
 */
#include "model/stringmap.h"

#include <algorithm>

namespace halcyra::model {

// Each entry goes through insert, so the list ends sorted and a repeated key keeps its last value.
StringMap::StringMap(std::initializer_list<Entry> entries)
{
    m_entries.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

qsizetype StringMap::lowerBound(const QString &key) const
{
    const auto it = std::lower_bound(m_entries.cbegin(), m_entries.cend(), key,
                                     [](const Entry &entry, const QString &k) { return entry.first < k; });
    return it - m_entries.cbegin();
}

void StringMap::insert(const QString &key, const QString &value)
{
    // Inserting at the lower bound keeps the list sorted: inserting "b" into keys "a", "c" lands
    // at index 1.
    const qsizetype at = lowerBound(key);
    if (at < m_entries.size() && m_entries.at(at).first == key)
        m_entries[at].second = value;
    else
        m_entries.insert(at, Entry{key, value});
}

QString StringMap::value(const QString &key, const QString &fallback) const
{
    const const_iterator it = constFind(key);
    return it == constEnd() ? fallback : it.value();
}

StringMap::const_iterator StringMap::constFind(const QString &key) const
{
    const qsizetype at = lowerBound(key);
    if (at < m_entries.size() && m_entries.at(at).first == key)
        return const_iterator(m_entries.constData() + at);
    return constEnd();
}

QStringList StringMap::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        keys << entry.first;
    return keys;
}

} // namespace halcyra::model
