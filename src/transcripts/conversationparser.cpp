// The incremental parse of a session's transcript and the subagent reader.
#include "transcripts/conversationparser.h"

#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/logging.h"
#include "transcripts/messagelines.h"
#include "transcripts/toolresults.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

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

bool mentionsUserInterruption(const QString &content)
{
    return content.contains(QLatin1String("Interrupted by user"))
        || content.contains(QLatin1String("interrupted by user"))
        || content.contains(QLatin1String("user doesn't want to proceed"));
}

} // namespace

ConversationParser::ConversationParser(platform::Clock &clock) : m_clock(clock) {}

ConversationParser::IncrementalParseState *
ConversationParser::syncSession(const QString &sessionId, const QString &cwd,
                                QList<model::ChatMessage> &fresh)
{
    const QString path = sessionTranscriptPath(cwd, sessionId);
    if (path.isEmpty() || !QFile::exists(path))
        return nullptr;
    IncrementalParseState &state = m_incrementalState[sessionId];
    fresh = parseNewLines(path, state);
    return &state;
}

QList<model::ChatMessage> ConversationParser::parseIncremental(const QString &sessionId,
                                                               const QString &cwd)
{
    QMutexLocker lock(&m_mutex);
    QList<model::ChatMessage> fresh;
    const IncrementalParseState *state = syncSession(sessionId, cwd, fresh);
    return state ? state->messages : QList<model::ChatMessage>();
}

IncrementalParseResult ConversationParser::parseIncrementalUpdate(const QString &sessionId,
                                                                  const QString &cwd)
{
    QMutexLocker lock(&m_mutex);
    IncrementalParseResult result;
    IncrementalParseState *state = syncSession(sessionId, cwd, result.newMessages);
    if (!state)
        return result;
    result.clearDetected = std::exchange(state->clearPending, false);
    result.allMessages = state->messages;
    result.completedToolIds = state->completedToolIds;
    result.toolResults = state->toolResults;
    result.structuredResults = state->structuredResults;
    return result;
}

QList<model::ChatMessage> ConversationParser::parseNewLines(const QString &path,
                                                            IncrementalParseState &state)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const quint64 size = static_cast<quint64>(st.st_size);
    if (size < state.lastFileOffset)
        state = IncrementalParseState{}; // truncated or replaced: start over
    if (size == state.lastFileOffset)
        return state.messages;

    state.clearPending = false;
    const bool fromStart = state.lastFileOffset == 0;
    const QDateTime now = m_clock.now();
    QList<model::ChatMessage> fresh;
    auto parseRecord = [&](std::string_view line) -> std::optional<json::object> {
        json::object o;
        if (m_parser.parse(line.data(), line.size(), false).get_object().get(o) != simdjson::SUCCESS)
            return std::nullopt; // not JSON, not an object, or not UTF-8: skip the line alone
        return o;
    };

    const auto scan = scanLines(path, state.lastFileOffset, [&](std::string_view line) {
        // Only user and assistant records carry the conversation, its
        // results and a /clear; every other line is passed over unparsed.
        if (!hasMessageType(line))
            return;
        const bool clear = containsText(line, kClearMarker);
        const bool toolResult = !clear && containsText(line, "\"tool_result\"");
        const auto record = parseRecord(line);
        if (!record || !isConversationRecord(*record))
            return;
        if (clear) {
            state.messages.clear();
            state.seenToolIds.clear();
            state.toolIdToName.clear();
            state.completedToolIds.clear();
            state.toolResults.clear();
            state.structuredResults.clear();
            // What came before the /clear is no longer the conversation.
            fresh.clear();
            if (!fromStart) {
                state.clearPending = true;
                qCDebug(lcParser) << "/clear detected (new), will notify UI";
            }
        } else if (toolResult) {
            handleToolResultLine(*record, state);
        } else if (auto message = parseMessageLine(*record, state.seenToolIds, state.toolIdToName, now)) {
            fresh << *message;
            state.messages << std::move(*message);
        }
    });
    if (scan)
        state.lastFileOffset += scan->consumed;
    return fresh;
}

void ConversationParser::handleToolResultLine(json::object record, IncrementalParseState &state)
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
        state.completedToolIds.insert(*id);
        model::TranscriptToolResult result;
        result.content = json::text(block, "content");
        result.stdout = stdoutText;
        result.stderr = stderrText;
        result.isError = json::boolean(block, "is_error").value_or(false);
        result.isInterrupted = result.isError && result.content && mentionsUserInterruption(*result.content);
        state.toolResults.insert(*id, std::move(result));
        const QString toolName = nameHint ? *nameHint : state.toolIdToName.value(*id);
        if (structured && !toolName.isEmpty())
            state.structuredResults.insert(*id, parseStructuredResult(toolName, *structured));
    }
}

QSet<QString> ConversationParser::completedToolIds(const QString &sessionId) const
{
    QMutexLocker lock(&m_mutex);
    return m_incrementalState.value(sessionId).completedToolIds;
}

QHash<QString, model::TranscriptToolResult> ConversationParser::toolResults(const QString &sessionId) const
{
    QMutexLocker lock(&m_mutex);
    return m_incrementalState.value(sessionId).toolResults;
}

QHash<QString, model::ToolResultData> ConversationParser::structuredResults(const QString &sessionId) const
{
    QMutexLocker lock(&m_mutex);
    return m_incrementalState.value(sessionId).structuredResults;
}

QList<model::SubagentToolInfo> ConversationParser::parseSubagentTools(const QString &agentId,
                                                                      const QString &cwd,
                                                                      const QString &sessionId)
{
    if (agentId.isEmpty())
        return {};
    std::optional<TranscriptBytes> bytes;
    for (const QString &path : subagentTranscriptCandidates(cwd, sessionId, agentId)) {
        auto read = readTranscript(path);
        if (read) {
            bytes = std::move(*read);
            break;
        }
        if (read.error() != ReadFailure::Missing)
            return {};
    }
    if (!bytes)
        return {};

    simdjson::dom::parser parser;
    const std::string_view text(bytes->data.data(), bytes->data.size());
    struct Blocks
    {
        json::object record;
        json::array content;
    };
    auto contentBlocks = [&](std::string_view line) -> std::optional<Blocks> {
        json::object record;
        if (parser.parse(line.data(), line.size(), false).get_object().get(record) != simdjson::SUCCESS
            || !isConversationRecord(record))
            return std::nullopt;
        const auto message = json::objectAt(record, "message");
        const auto content = message ? json::objectListAt(*message, "content") : std::nullopt;
        if (!content)
            return std::nullopt;
        return Blocks{record, *content};
    };

    QSet<QString> finished;
    forEachLine(text, Tail::Include, [&](std::string_view line) {
        if (!containsText(line, "\"tool_result\""))
            return;
        if (const auto blocks = contentBlocks(line)) {
            for (simdjson::dom::element e : blocks->content) {
                const json::object block = e.get_object().value_unsafe();
                if (json::textEquals(block, "type", "tool_result")) {
                    if (auto id = json::text(block, "tool_use_id"))
                        finished.insert(*id);
                }
            }
        }
    });

    QList<model::SubagentToolInfo> tools;
    QSet<QString> taken;
    forEachLine(text, Tail::Include, [&](std::string_view line) {
        if (!containsText(line, "\"tool_use\""))
            return;
        const auto blocks = contentBlocks(line);
        if (!blocks)
            return;
        const std::optional<QString> timestamp = json::text(blocks->record, "timestamp");
        for (simdjson::dom::element e : blocks->content) {
            const json::object block = e.get_object().value_unsafe();
            if (!json::textEquals(block, "type", "tool_use"))
                continue;
            auto id = json::text(block, "id");
            auto name = json::text(block, "name");
            if (!id || !name || taken.contains(*id))
                continue;
            taken.insert(*id);
            model::SubagentToolInfo info;
            info.input = toolInputAsText(json::field(block, "input"));
            info.isCompleted = finished.contains(*id);
            info.timestamp = timestamp;
            info.id = std::move(*id);
            info.name = std::move(*name);
            tools << std::move(info);
        }
    });
    return tools;
}

} // namespace halcyra::transcripts
