// The incremental parse of a session's transcript and the subagent reader.
#include "transcripts/conversationparser.h"

#include "model/sparse.h"
#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/logging.h"
#include "transcripts/messagelines.h"
#include "transcripts/toolresults.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QMutexLocker>

#include <malloc.h>
#include <sys/stat.h>

#include <mutex>

namespace halcyra::transcripts {

namespace {

constexpr std::string_view kClearMarker = "<command-name>/clear</command-name>";

bool hasMessageType(std::string_view line)
{
    return containsKeyValue(line, "type", "\"user\"") || containsKeyValue(line, "type", "\"assistant\"");
}

// Markers count only in the record kinds that carry the conversation. Claude
// Code 2.1 also writes "api-request-blob" records that repeat earlier turns
// (a /clear, tool results with their texts replaced by placeholders): those
// must not clear the chat again or overwrite results.
bool isConversationRecord(json::object record)
{
    const auto type = json::rawText(record, "type");
    return type && (*type == "user" || *type == "assistant");
}

// How much of a subagent's failed call's error is kept.
constexpr qsizetype kSubagentErrorCharacters = 300;

bool mentionsUserInterruption(const QString &content)
{
    return content.contains(QLatin1String("Interrupted by user")) ||
           content.contains(QLatin1String("interrupted by user")) ||
           content.contains(QLatin1String("user doesn't want to proceed"));
}

// Transcripts are read whole, into buffers of up to tens of megabytes freed
// as each read ends. Once glibc's allocator has freed such a buffer it raises
// its mapping threshold to the buffer's size (up to 32 MiB) and its trim
// threshold to twice that: the next reads' buffers come from the reading
// thread's arena, and what they leave free at the arena's top is kept for
// good (malloc_trim hands back the free top of the main heap only), several
// megabytes after every session has ended. Fixed thresholds, set before the
// first read, keep buffers of 1 MiB and more in mappings of their own,
// returned when freed, and let an arena give back a free top over 1 MiB.
void keepLargeBuffersReturnable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    });
}

} // namespace

ConversationParser::ConversationParser(platform::Clock &clock) : m_clock(clock)
{
    keepLargeBuffersReturnable();
}

ConversationParser::IncrementalParseState *ConversationParser::syncSession(const QString &sessionId,
                                                                           const QString &cwd, SyncRead &read)
{
    const auto known = m_incrementalState.find(sessionId);
    // Working out the path costs more than the rest when nothing changed.
    const bool samePath = known != m_incrementalState.end() && known->cwd == cwd && !known->path.isEmpty();
    const QString path =
        samePath ? known->path : sharedPath(sessionId, sessionTranscriptPath(cwd, sessionId));
    if (path.isEmpty())
        return nullptr;
    const QByteArray encoded = samePath ? known->encodedPath : QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(encoded.constData(), &st) != 0)
        return nullptr;
    IncrementalParseState &state = known != m_incrementalState.end() ? *known : m_incrementalState[sessionId];
    const qint64 modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    read.from = state.position.offset;
    if (state.path == path && state.position.inode == quint64(st.st_ino) &&
        state.position.device == quint64(st.st_dev) && state.readSize == quint64(st.st_size) &&
        state.readModifiedNs == modifiedNs)
        return &state; // unchanged since the last read
    state.cwd = cwd;
    state.path = path;
    state.encodedPath = encoded;
    parseNewLines(path, state, read);
    return &state;
}

TranscriptConversation ConversationParser::currentConversation(const IncrementalParseState &state,
                                                               SyncRead &read)
{
    if (read.whole || read.from == 0)
        return std::move(read.fresh);
    detail::OpenFile file;
    if (!detail::openForRead(state.path, file) || file.device != state.position.device ||
        file.inode != state.position.inode || file.size < read.from)
        return std::move(read.fresh); // replaced since: the next sync reads it from the start
    file.size = read.from;            // what was read before `read`, not what was appended since
    const QDateTime now = m_clock.now();
    ToolCallsRead calls;
    TranscriptConversation current;
    scanLines(
        file, state.firstOffset, [&](std::string_view line) { readLine(line, calls, current, now); },
        ScanOptions{.insideLongLine = state.firstInsideLine});
    trimParser();
    current.messages << std::move(read.fresh.messages);
    // A result read again later replaces the earlier one, as it did when both were read.
    for (auto it = read.fresh.toolResults.cbegin(); it != read.fresh.toolResults.cend(); ++it)
        current.toolResults.insert(it.key(), it.value());
    for (auto it = read.fresh.structuredResults.cbegin(); it != read.fresh.structuredResults.cend(); ++it)
        current.structuredResults.insert(it.key(), it.value());
    return current;
}

QString ConversationParser::sharedPath(const QString &sessionId, const QString &path) const
{
    if (const auto digest = m_digests.constFind(sessionId);
        digest != m_digests.cend() && digest->path == path)
        return digest->path;
    if (const auto read = m_incrementalState.constFind(sessionId);
        read != m_incrementalState.cend() && read->path == path)
        return read->path;
    return path;
}

TranscriptConversation ConversationParser::parseHistory(const QString &sessionId, const QString &cwd)
{
    QMutexLocker lock(&m_mutex);
    SyncRead read;
    IncrementalParseState *state = syncSession(sessionId, cwd, read);
    if (!state)
        return {};
    return currentConversation(*state, read);
}

IncrementalParseResult ConversationParser::parseIncrementalUpdate(const QString &sessionId,
                                                                  const QString &cwd)
{
    QMutexLocker lock(&m_mutex);
    IncrementalParseResult result;
    SyncRead read;
    IncrementalParseState *state = syncSession(sessionId, cwd, read);
    if (!state)
        return result;
    result.fileChanged = read.changed;
    result.replaced = read.replaced;
    result.clearDetected = std::exchange(state->clearPending, false);
    // A /clear the history load read is reported with the whole current
    // conversation: the chat keeps those of its items alone.
    TranscriptConversation conversation =
        result.clearDetected ? currentConversation(*state, read) : std::move(read.fresh);
    result.newMessages = std::move(conversation.messages);
    result.toolResults = std::move(conversation.toolResults);
    result.structuredResults = std::move(conversation.structuredResults);
    return result;
}

std::optional<json::object> ConversationParser::parseLine(std::string_view line)
{
    json::object o;
    if (m_parser.parse(line.data(), line.size(), false).get_object().get(o) != simdjson::SUCCESS)
        return std::nullopt; // not JSON, not an object, or not UTF-8: skip the line alone
    return o;
}

void ConversationParser::trimParser()
{
    if (m_parser.capacity() > (std::size_t(1) << 20))
        m_parser = simdjson::dom::parser{};
}

bool ConversationParser::readLine(std::string_view line, ToolCallsRead &calls, TranscriptConversation &into,
                                  const QDateTime &now)
{
    // Only user and assistant records carry the conversation, its results
    // and a /clear; every other line is passed over unparsed.
    if (!hasMessageType(line))
        return false;
    const bool clear = containsText(line, kClearMarker);
    const bool toolResult = !clear && containsText(line, "\"tool_result\"");
    const auto record = parseLine(line);
    if (!record || !isConversationRecord(*record))
        return false;
    // Equal texts of the line become one string: the chat items and the
    // results share it.
    const json::SharedTexts sharedTexts;
    if (clear) {
        // What came before the /clear is no longer the conversation.
        calls.clear();
        into = {};
        return true;
    }
    if (toolResult)
        readToolResults(*record, calls, into);
    else if (auto message = parseMessageLine(*record, calls, now))
        into.messages << std::move(*message);
    return false;
}

void ConversationParser::parseNewLines(const QString &path, IncrementalParseState &state, SyncRead &read)
{
    detail::OpenFile file;
    if (!detail::openForRead(path, file))
        return;
    if (!state.position.continuesIn(file)) {
        qCDebug(lcParser) << "Transcript replaced or truncated, read again from its start";
        read.replaced = true;
        IncrementalParseState restart; // truncated or replaced: start over
        restart.cwd = std::move(state.cwd);
        restart.path = std::move(state.path);
        restart.encodedPath = std::move(state.encodedPath);
        state = std::move(restart);
        read.changed = true;
        read.from = 0;
    }
    if (file.size == state.position.offset) {
        state.readSize = file.size;
        state.readModifiedNs = file.modifiedNs;
        return;
    }

    // A /clear still pending (read by a history load, not yet reported) stays
    // pending: the next update reports it, whatever was appended since.
    const bool fromStart = state.position.offset == 0;
    // Too much to read at once: only the last part, where the conversation
    // as read now begins.
    if (const auto cut = cutRead(file, state.position.offset, path)) {
        state.position.jumpTo(file, cut->tailStart);
        state.firstOffset = state.position.offset;
        state.firstInsideLine = state.position.insideLongLine;
        read.from = state.firstOffset;
        read.changed = true;
    }
    read.whole = fromStart;
    const QDateTime now = m_clock.now();
    const LineScan scan = scanLines(
        file, state.position.offset,
        [&](std::string_view line) {
            if (!readLine(line, state.calls, read.fresh, now))
                return;
            state.subagentResults.clear();
            read.whole = true;
            if (!fromStart) {
                state.clearPending = true;
                qCDebug(lcParser) << "/clear detected (new), will notify UI";
            }
        },
        ScanOptions{.insideLongLine = state.position.insideLongLine});
    if (scan.skippedLines > 0)
        qCWarning(lcParser) << "Skipped" << scan.skippedLines << "transcript line(s) longer than"
                            << MaxLineLength << "bytes";
    if (scan.consumed > 0)
        read.changed = true;
    state.position.advance(file, scan);
    state.readSize = file.size;
    state.readModifiedNs = file.modifiedNs;
    trimParser();
    // The results are reported and then dropped; a subagent's is kept so
    // that its agent's transcript can still be found.
    const auto &structured = read.fresh.structuredResults;
    for (auto it = structured.cbegin(); it != structured.cend(); ++it) {
        if (const auto *task = it->get<model::TaskResult>(); task && !task->agentId.isEmpty())
            state.subagentResults.insert(it.key(), *it);
    }
}

void ConversationParser::readToolResults(json::object record, ToolCallsRead &calls,
                                         TranscriptConversation &into)
{
    if (!json::textEquals(record, "type", "user"))
        return;
    const auto message = json::objectAt(record, "message");
    const auto blocks = message ? json::objectListAt(*message, "content") : std::nullopt;
    if (!blocks)
        return;
    const auto structured = json::objectAt(record, "toolUseResult");
    const auto nameHint = json::text(record, "toolName");
    std::optional<QString> stdoutText, stderrText;
    if (structured) {
        stdoutText = json::text(*structured, "stdout");
        stderrText = json::text(*structured, "stderr");
    }
    for (simdjson::dom::element e : *blocks) {
        const json::object block = e.get_object().value_unsafe();
        if (!json::textEquals(block, "type", "tool_result"))
            continue;
        const auto id = json::text(block, "tool_use_id");
        if (!id)
            continue;
        model::TranscriptToolResult result;
        result.content = json::text(block, "content");
        result.stdout = stdoutText;
        result.stderr = stderrText;
        result.isError = json::boolean(block, "is_error").value_or(false);
        result.isInterrupted = result.isError && result.content && mentionsUserInterruption(*result.content);
        into.toolResults.insert(*id, std::move(result));
        const std::optional<QString> callName = calls.takeName(*id);
        const QString toolName = nameHint ? *nameHint : callName.value_or(QString());
        if (structured && !toolName.isEmpty())
            into.structuredResults.insert(*id, parseStructuredResult(toolName, *structured));
    }
}

QMap<QString, model::ToolResultData> ConversationParser::subagentResults(const QString &sessionId) const
{
    QMutexLocker lock(&m_mutex);
    const auto state = m_incrementalState.constFind(sessionId);
    return state == m_incrementalState.cend() ? QMap<QString, model::ToolResultData>()
                                              : state->subagentResults;
}

void ConversationParser::forget(const QString &sessionId)
{
    QMutexLocker lock(&m_mutex);
    m_incrementalState.remove(sessionId);
    m_digests.remove(sessionId);
    m_subagentFiles.remove(sessionId);
    m_subagentPaths.remove(sessionId);
    model::shrinkWhenSparse(m_incrementalState);
    model::shrinkWhenSparse(m_digests);
    model::shrinkWhenSparse(m_subagentFiles);
    model::shrinkWhenSparse(m_subagentPaths);
}

QList<model::SubagentToolInfo> ConversationParser::parseSubagentTools(const QString &agentId,
                                                                      const QString &cwd,
                                                                      const QString &sessionId,
                                                                      quint64 *version)
{
    if (version)
        *version = 0;
    if (agentId.isEmpty())
        return {};
    // An agent's transcript found before in the first place looked is known
    // by one stat while it is unchanged: working out the places and opening
    // the file cost more, on every sync, for every agent the session ran.
    {
        QMutexLocker lock(&m_mutex);
        const auto paths = m_subagentPaths.constFind(sessionId);
        const auto known = paths == m_subagentPaths.cend() ? nullptr : &*paths;
        const auto where = known ? known->constFind(agentId) : QHash<QString, SubagentPath>::const_iterator();
        if (known && where != known->cend() && where->cwd == cwd) {
            struct stat st
            {
            };
            const auto files = m_subagentFiles.constFind(sessionId);
            if (files != m_subagentFiles.cend() && ::lstat(where->encodedPath.constData(), &st) == 0 &&
                S_ISREG(st.st_mode)) {
                const auto cached = files->constFind(where->path);
                if (cached != files->cend() && cached->device == quint64(st.st_dev) &&
                    cached->inode == quint64(st.st_ino) && cached->size == quint64(st.st_size) &&
                    cached->modifiedNs == qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) {
                    if (version)
                        *version = cached->version;
                    return cached->tools;
                }
            }
        }
    }
    std::optional<detail::OpenFile> opened;
    QString path;
    const QStringList candidates = subagentTranscriptCandidates(cwd, sessionId, agentId);
    for (const QString &candidate : candidates) {
        opened.emplace();
        const auto result = detail::openForRead(candidate, *opened);
        if (result) {
            path = candidate;
            break;
        }
        if (result.error() != ReadFailure::Missing)
            return {};
    }
    if (path.isEmpty())
        return {};
    const detail::OpenFile &file = *opened;

    QMutexLocker lock(&m_mutex);
    if (!sessionId.isEmpty() && path == candidates.constFirst())
        m_subagentPaths[sessionId][agentId] = SubagentPath{cwd, path, QFile::encodeName(path)};
    SubagentFile &cached = m_subagentFiles[sessionId][path];
    if (cached.device == file.device && cached.inode == file.inode && cached.size == file.size &&
        cached.modifiedNs == file.modifiedNs) {
        if (version)
            *version = cached.version;
        return cached.tools;
    }

    simdjson::dom::parser parser;
    struct Outcome
    {
        bool isError = false;
        bool isInterrupted = false;
        std::optional<QString> errorText;
        std::optional<model::ToolResultData> structured;
    };
    QHash<QString, Outcome> finished; // by tool-use id
    QList<model::SubagentToolInfo> tools;
    QHash<QString, QString> taken; // tool-use id -> tool name
    auto readLine = [&](std::string_view line) {
        const bool hasResult = containsText(line, "\"tool_result\"");
        const bool hasUse = containsText(line, "\"tool_use\"");
        if (!hasResult && !hasUse)
            return;
        json::object record;
        if (parser.parse(line.data(), line.size(), false).get_object().get(record) != simdjson::SUCCESS ||
            !isConversationRecord(record))
            return;
        const auto message = json::objectAt(record, "message");
        const auto content = message ? json::objectListAt(*message, "content") : std::nullopt;
        if (!content)
            return;
        const std::optional<QString> timestamp = hasUse ? json::text(record, "timestamp") : std::nullopt;
        const auto structured = hasResult ? json::objectAt(record, "toolUseResult") : std::nullopt;
        for (simdjson::dom::element e : *content) {
            const json::object block = e.get_object().value_unsafe();
            if (hasResult && json::textEquals(block, "type", "tool_result")) {
                auto id = json::text(block, "tool_use_id");
                if (!id)
                    continue;
                // The outcome of the call: an error (the user's interruption
                // among them) or what its structured result tells.
                Outcome outcome;
                outcome.isError = json::boolean(block, "is_error").value_or(false);
                if (outcome.isError) {
                    const std::optional<QString> text = json::text(block, "content");
                    outcome.isInterrupted = text && mentionsUserInterruption(*text);
                    // Enough to say why it failed: the row shows its first line.
                    if (text)
                        outcome.errorText = text->left(kSubagentErrorCharacters);
                }
                const QString name = taken.value(*id);
                if (structured && !name.isEmpty())
                    outcome.structured = parseStructuredResult(name, *structured);
                finished.insert(*id, std::move(outcome));
            } else if (hasUse && json::textEquals(block, "type", "tool_use")) {
                auto id = json::text(block, "id");
                auto name = json::text(block, "name");
                if (!id || !name || taken.contains(*id))
                    continue;
                taken.insert(*id, *name);
                model::SubagentToolInfo info;
                info.input = toolInputAsText(json::field(block, "input"));
                info.timestamp = timestamp;
                info.id = std::move(*id);
                info.name = std::move(*name);
                tools << std::move(info);
            }
        }
    };
    // A very long agent transcript: its last part.
    const auto cut = cutRead(file, 0, path);
    const quint64 from = cut ? cut->tailStart : 0;
    const LineScan scan = scanLines(file, from, readLine, ScanOptions{.insideLongLine = from > 0});
    // The whole file counts, its last line even without a newline.
    if (!scan.insideLongLine) {
        if (const auto tail = readTail(file, from + scan.consumed))
            readLine(std::string_view(tail->data(), tail->size()));
    }
    for (model::SubagentToolInfo &tool : tools) {
        const auto outcome = finished.constFind(tool.id);
        tool.isCompleted = outcome != finished.cend();
        if (!tool.isCompleted)
            continue;
        tool.isError = outcome->isError;
        tool.isInterrupted = outcome->isInterrupted;
        tool.errorText = outcome->errorText;
        tool.structuredResult = outcome->structured;
    }
    cached = SubagentFile{file.device, file.inode, file.size, file.modifiedNs, tools, ++m_subagentVersions};
    if (version)
        *version = cached.version;
    return tools;
}

} // namespace halcyra::transcripts
