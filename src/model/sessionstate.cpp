/*
 * Keeps session data cheap to copy and compare: IdSet and SharedTexts let copies share their ids
 * and texts and copy only a small part when one copy changes, ToolTracker and SubagentState record
 * tool calls on top of them, and SessionState gets its starting fields and its key here. The free
 * functions turn terminal device names and tmux pane addresses into the forms a session keeps.
 */
#include "model/sessionstate.h"

#include "model/text.h"

#include <algorithm>
#include <iterator>

namespace halcyra::model {

std::optional<QString> SharedTexts::find(const QString &id) const
{
    // A default-built or never-filled set has no table, so lookups answer absent without
    // allocating one.
    if (!m_table)
        return std::nullopt;
    const QMap<QString, QString> &bucket = m_table->buckets[bucketOf(id)];
    const auto it = bucket.constFind(id);
    return it == bucket.cend() ? std::nullopt : std::optional(*it);
}

void SharedTexts::insert(const QString &id, const QString &text)
{
    // Looking up first lets an unchanged text return before any write, since the write is what
    // detaches a table that other copies share.
    const std::optional<QString> known = find(id);
    if (known == text)
        return; // left shared
    if (!m_table)
        m_table = new Table;
    // Copies the list of buckets and this bucket where another copy shares them.
    m_table->buckets[bucketOf(id)].insert(id, text);
    // Only a new id grows the count; replacing an existing id's text leaves m_size as it was.
    if (!known)
        ++m_size;
}

bool SharedTexts::operator==(const SharedTexts &other) const
{
    if (m_size != other.m_size)
        return false;
    // Sharing the same table, or both being empty, settles equality without walking any bucket.
    if (m_size == 0 || m_table.constData() == other.m_table.constData())
        return true;
    // Each id goes to the same bucket in both sets, so comparing the bucket arrays compares the
    // sets.
    return m_table->buckets == other.m_table->buckets;
}

bool IdSet::contains(const QString &id) const
{
    if (m_open.contains(id))
        return true;
    // Each run is sorted, so every run is binary searched.
    return std::any_of(m_runs.cbegin(), m_runs.cend(),
                       [&id](const Run &run) { return std::binary_search(run->cbegin(), run->cend(), id); });
}

void IdSet::insert(const QString &id)
{
    // Because duplicates are refused here, no id is ever held twice across the map and the runs,
    // which the merge below and operator== rely on.
    if (contains(id))
        return;
    m_open.insert(id, {});
    ++m_size;
    if (m_open.size() < OpenLimit)
        return;
    // The full map becomes a run, merged with the runs no longer than it.
    std::vector<QString> merged;
    // QMap yields its keys in order, so this list is sorted without a sort.
    merged.reserve(std::size_t(m_open.size()));
    for (auto it = m_open.keyBegin(); it != m_open.keyEnd(); ++it)
        merged.push_back(*it);
    m_open.clear();
    // Runs stay longest first. With runs of 64 and 32 and a full map of 32, the 32-long run merges
    // into 64, then the 64-long run merges into 128, leaving one run. Shared runs are read, never
    // changed: each merge builds a new vector.
    while (!m_runs.isEmpty() && qsizetype(m_runs.constLast()->size()) <= qsizetype(merged.size())) {
        const Run last = m_runs.takeLast();
        std::vector<QString> both;
        both.reserve(last->size() + merged.size());
        std::merge(last->cbegin(), last->cend(), merged.cbegin(), merged.cend(), std::back_inserter(both));
        merged = std::move(both);
    }
    m_runs.append(std::make_shared<const std::vector<QString>>(std::move(merged)));
}

bool IdSet::operator==(const IdSet &other) const
{
    if (m_size != other.m_size)
        return false;
    // Both sets built by the same inserts in the same order have the same map and runs, whether
    // the runs are shared or equal.
    if (m_open == other.m_open && m_runs.size() == other.m_runs.size() &&
        std::equal(m_runs.cbegin(), m_runs.cend(), other.m_runs.cbegin(),
                   [](const Run &a, const Run &b) { return a == b || *a == *b; }))
        return true;
    // Same ids held differently: each of one is in the other.
    for (auto it = m_open.keyBegin(); it != m_open.keyEnd(); ++it) {
        // With the sizes equal and no duplicates inside either set, finding every id of this set
        // in the other proves the two hold the same ids.
        if (!other.contains(*it))
            return false;
    }
    for (const Run &run : m_runs) {
        for (const QString &id : *run) {
            if (!other.contains(id))
                return false;
        }
    }
    return true;
}

void ToolTracker::startTool(const QString &id, const QString &name, const QDateTime &now)
{
    // seenIds keeps every id ever started, so an id that started and then left inProgress is still
    // ignored.
    if (seenIds.contains(id))
        return;
    seenIds.insert(id);
    inProgress.insert(id, ToolInProgress{id, name, now, ToolInProgressPhase::running});
}

void SubagentState::addSubagentTool(const SubagentToolCall &tool)
{
    auto newest = activeTasks.end();
    for (auto it = activeTasks.begin(); it != activeTasks.end(); ++it) {
        // The strict comparison keeps the earliest entry in key order when start times tie.
        if (newest == activeTasks.end() || it->startTime > newest->startTime)
            newest = it;
    }
    if (newest != activeTasks.end())
        newest->subagentTools.append(tool);
}

void SubagentState::updateSubagentToolStatus(const QString &id, ToolStatus status)
{
    // QMap walks the tasks in key order, so the first match found there gets the status.
    for (auto task = activeTasks.begin(); task != activeTasks.end(); ++task) {
        for (SubagentToolCall &call : task->subagentTools) {
            if (call.id == id) {
                call.status = status;
                return;
            }
        }
    }
}

SessionState SessionState::create(const QString &sessionId, const QString &cwd, const QDateTime &now)
{
    SessionState state;
    state.sessionId = sessionId;
    state.cwd = cwd;
    state.projectName = lastPathComponent(cwd);
    state.lastActivity = now;
    state.createdAt = now;
    return state;
}

QString SessionState::id() const
{
    // With pid 4242 and session "abc" this gives "4242-abc", so the same session id under two
    // processes gives two keys.
    return pid ? QString::number(*pid) + u'-' + sessionId : sessionId;
}

QString ttyWithoutDevPrefix(const QString &tty)
{
    // Only the leading prefix goes: "/dev/pts/3" becomes "pts/3", while "pts/3" stays as it is.
    return tty.startsWith(u"/dev/") ? tty.mid(5) : tty;
}

namespace {

// Splits at the first separator that follows a non-empty piece; leading
// separators are skipped and an empty remainder is dropped.
QStringList splitOnce(const QString &text, QChar separator)
{
    // For ":a:b" the leading colon is skipped and the split happens at the second colon, giving
    // "a" and "b".
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == separator)
        ++start;
    // All separators, or empty text, give no pieces.
    if (start == text.size())
        return {};
    const qsizetype at = text.indexOf(separator, start);
    if (at < 0)
        return {text.mid(start)};
    // Only the first separator splits: "a::b" gives "a" and ":b".
    const QString rest = text.mid(at + 1);
    if (rest.isEmpty())
        return {text.mid(start, at - start)};
    return {text.mid(start, at - start), rest};
}

} // namespace

std::optional<TmuxTarget> parseTmuxTarget(const QString &text)
{
    // "main:1.2" gives session "main", window "1" and pane "2"; "main:1" and "main:1." fail, since
    // the second split yields one piece.
    const QStringList first = splitOnce(text, u':');
    if (first.size() != 2)
        return std::nullopt;
    const QStringList second = splitOnce(first.at(1), u'.');
    if (second.size() != 2)
        return std::nullopt;
    return TmuxTarget{first.at(0), second.at(0), second.at(1)};
}

} // namespace halcyra::model
