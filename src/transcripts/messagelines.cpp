#include "transcripts/messagelines.h"

#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/toolresults.h"

namespace halcyra::transcripts {

namespace {
constexpr std::string_view kInterruptPrefix = "[Request interrupted by user";
}

bool hasCommandPrefix(std::string_view content)
{
    return content.starts_with("<command-name>") || content.starts_with("<command-message>") ||
           content.starts_with("<local-command") || content.starts_with("Caveat:");
}

std::optional<model::ChatMessage> parseMessageLine(json::object record, QMap<QString, QString> &toolNames,
                                                   const QDateTime &now)
{
    const auto type = json::rawText(record, "type");
    const auto uuid = json::rawText(record, "uuid");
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
    if (content && content->get_string().get(text) == simdjson::SUCCESS) {
        if (hasCommandPrefix(text))
            return std::nullopt;
        if (text.starts_with(kInterruptPrefix))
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
                    if (t->starts_with(kInterruptPrefix))
                        blocks << model::InterruptedBlock{};
                    else
                        blocks << model::TextBlock{json::toQString(*t)};
                }
            } else if (*kind == "thinking") {
                if (const auto t = json::rawText(block, "thinking"))
                    blocks << model::ThinkingBlock{json::toQString(*t)};
            } else if (*kind == "tool_use") {
                if (const auto id = json::text(block, "id")) {
                    if (toolNames.contains(*id))
                        continue;
                    toolNames.insert(*id, json::text(block, "name").value_or(QString()));
                }
                if (auto tool = parseToolUseBlock(block))
                    blocks << std::move(*tool);
            }
        }
    }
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
    return model::TokenUsage{count("input_tokens"), count("output_tokens"),
                             count("cache_creation_input_tokens"), count("cache_read_input_tokens")};
}

} // namespace halcyra::transcripts
