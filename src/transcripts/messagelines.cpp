/*
 * Reads single parsed transcript records. Text tests tell command output, interruption notes and
 * compaction summaries apart from conversation. ToolCallsRead records the tool calls seen so far,
 * and parseMessageLine turns user and assistant records into chat messages with typed blocks.
 * parseMessageLine consults and fills one ToolCallsRead across a transcript's lines, so a repeated
 * call yields no second block. takeName later hands back each call's name once. parseUsage reads
 * token counts on its own.
 */
#include "transcripts/messagelines.h"

#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/toolresults.h"

#include <algorithm>

namespace halcyra::transcripts {

bool hasCommandPrefix(std::string_view content)
{
    return content.starts_with("<command-name>") || content.starts_with("<command-message>") ||
           content.starts_with("<local-command") || content.starts_with("Caveat:");
}

bool isCompactSummary(json::object record)
{
    return json::textEquals(record, "type", "user") &&
           json::boolean(record, "isCompactSummary").value_or(false);
}

bool isInterruptionText(std::string_view text)
{
    return text.starts_with("[Request interrupted by user");
}

bool ToolCallsRead::add(const QString &id, const QString &name)
{
    // A non-empty hash set means the ids have moved there; it empties again only through clear().
    if (!m_many.isEmpty()) {
        if (m_many.contains(id))
            return false;
        m_many.insert(id);
    } else {
        const auto at = std::lower_bound(m_few.begin(), m_few.end(), id);
        if (at != m_few.end() && *at == id)
            return false;
        // Example: with 511 ids, the 512th is inserted in sorted order. The 513th moves all 512
        // into the set with room for 1024, adds itself, and empties the list.
        if (m_few.size() < ManyCalls) {
            m_few.insert(at, id);
        } else {
            // A sorted insert moves half the list: past this many, hashing is cheaper.
            m_many.reserve(m_few.size() * 2);
            for (const QString &known : std::as_const(m_few))
                m_many.insert(known);
            m_many.insert(id);
            m_few = {};
        }
    }
    // Only a new id is recorded as waiting. A repeated id leaves its entry, or its absence after
    // takeName, unchanged.
    m_waiting.insert(id, name);
    return true;
}

std::optional<QString> ToolCallsRead::takeName(const QString &id)
{
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end())
        return std::nullopt;
    // The name is moved out, so a second takeName for the same id finds nothing, while add still
    // refuses that id.
    QString name = std::move(*it);
    m_waiting.erase(it);
    return name;
}

void ToolCallsRead::clear()
{
    m_few = {};
    m_many = {};
    m_waiting = {};
}

std::optional<model::ChatMessage> parseMessageLine(json::object record, ToolCallsRead &calls,
                                                   const QDateTime &now)
{
    const auto type = json::rawText(record, "type");
    const auto uuid = json::rawText(record, "uuid");
    // Other record types, and records without a string uuid, are not messages.
    if (!type || !uuid || (*type != "user" && *type != "assistant"))
        return std::nullopt;
    if (json::boolean(record, "isMeta").value_or(false))
        return std::nullopt;
    const auto message = json::objectAt(record, "message");
    if (!message)
        return std::nullopt;

    QList<model::MessageBlock> blocks;
    const auto content = json::field(*message, "content");
    std::string_view text;
    if (isCompactSummary(record)) {
        // Claude Code's summary of the conversation before a compaction,
        // written as a user record: a mark in the chat, not a prompt.
        QStringList parts;
        if (content && content->get_string().get(text) == simdjson::SUCCESS) {
            parts << json::toQString(text);
        } else if (const auto list = content ? json::asObjectList(*content) : std::nullopt) {
            for (simdjson::dom::element e : *list) {
                // value_unsafe holds here because asObjectList already checked that every item is
                // an object.
                if (const auto t = json::rawText(e.get_object().value_unsafe(), "text"))
                    parts << json::toQString(*t);
            }
        }
        // The block is added even with no text, so a compaction summary always yields a message.
        blocks << model::CompactSummaryBlock{parts.join(QLatin1Char('\n'))};
    } else if (content && content->get_string().get(text) == simdjson::SUCCESS) {
        // Output of local commands and caveats is dropped as a whole record.
        if (hasCommandPrefix(text))
            return std::nullopt;
        if (isInterruptionText(text))
            blocks << model::InterruptedBlock{};
        else
            blocks << model::TextBlock{json::toQString(text)};
    } else if (const auto list = content ? json::asObjectList(*content) : std::nullopt) {
        for (simdjson::dom::element e : *list) {
            const json::object block = e.get_object().value_unsafe();
            const auto kind = json::rawText(block, "type");
            if (!kind)
                continue;
            if (*kind == "text") {
                if (const auto t = json::rawText(block, "text")) {
                    if (isInterruptionText(*t))
                        blocks << model::InterruptedBlock{};
                    else
                        blocks << model::TextBlock{json::toQString(*t)};
                }
            } else if (*kind == "thinking") {
                if (const auto t = json::rawText(block, "thinking"))
                    blocks << model::ThinkingBlock{json::toQString(*t)};
            } else if (*kind == "tool_use") {
                if (const auto id = json::text(block, "id")) {
                    // A call already noted gets no block. The id is noted before parseToolUseBlock
                    // runs, and that function also needs a string name.
                    if (!calls.add(*id, json::text(block, "name").value_or(QString())))
                        continue;
                }
                // Without a string id nothing is noted, and parseToolUseBlock rejects the block.
                if (auto tool = parseToolUseBlock(block))
                    blocks << std::move(*tool);
            }
        }
    }
    // Tool results, images and other block kinds add nothing, so a record holding only those gives
    // no message.
    if (blocks.isEmpty())
        return std::nullopt;

    model::ChatMessage message_;
    message_.id = json::toQString(*uuid);
    message_.role = *type == "user" ? model::ChatRole::user : model::ChatRole::assistant;
    QDateTime time;
    if (const auto stamp = json::rawText(record, "timestamp"))
        time = parseTimestamp(*stamp);
    message_.timestamp = time.isValid() ? time : now;
    message_.content = std::move(blocks);
    return message_;
}

model::TokenUsage parseUsage(json::object usage)
{
    auto count = [&](std::string_view key) {
        const auto e = json::field(usage, key);
        // Whole JSON numbers only: 12.5 and "12" count as 0.
        return e ? json::asInteger(*e).value_or(0) : qint64(0);
    };
    // The counts are positional: input, output, cache creation, cache read.
    return model::TokenUsage{count("input_tokens"), count("output_tokens"),
                             count("cache_creation_input_tokens"), count("cache_read_input_tokens")};
}

} // namespace halcyra::transcripts
