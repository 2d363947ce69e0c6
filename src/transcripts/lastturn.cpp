/*
 * Works out how a session's last turn stands by scanning the tail of its transcript line by line.
 * turnMarkOfLine screens each raw line by text search first. It parses only user records with
 * simdjson, and userMark classifies those; system records are judged without parsing.
 * lastTurnInTranscript keeps the latest non-Unknown mark and uses one parser for every line.
 */
#include "lastturn.h"

#include "claudefiles.h"
#include "jsonlines.h"
#include "jsonvalues.h"
#include "messagelines.h"

#include <algorithm>

namespace halcyra::transcripts {
namespace {
// A user record: a prompt (typed text, with or without images), an
// interruption, or neither (tool results, local commands' output, meta records).
LastTurn userMark(std::string_view line, simdjson::dom::parser &parser)
{
    json::object record;
    // The line lies in a buffer padded for simdjson.
    if (parser.parse(line.data(), line.size(), false).get(record) != simdjson::SUCCESS)
        return LastTurn::Unknown;
    // Meta records and a compaction's summary are written for the model, not typed.
    if (!json::textEquals(record, "type", "user") || json::boolean(record, "isMeta").value_or(false) ||
        isCompactSummary(record))
        return LastTurn::Unknown;
    const auto message = json::objectAt(record, "message");
    if (!message)
        return LastTurn::Unknown;
    // A plain string content is checked in order: the interruption note gives Interrupted, then a
    // command prefix gives Unknown, and anything else gives Running.
    if (const auto content = json::rawText(*message, "content")) {
        if (isInterruptionText(*content))
            return LastTurn::Interrupted;
        return hasCommandPrefix(*content) ? LastTurn::Unknown : LastTurn::Running;
    }
    // For content made of blocks, a single non-object block makes the whole record Unknown.
    const auto blocks = json::read(*message, "content", json::asObjectList);
    if (!blocks)
        return LastTurn::Unknown;
    LastTurn mark = LastTurn::Unknown;
    for (const json::element element : *blocks) {
        json::object block;
        if (element.get(block) != simdjson::SUCCESS || !json::textEquals(block, "type", "text"))
            continue;
        const auto text = json::rawText(block, "text");
        // The first interruption note decides at once. Otherwise any non-command text gives
        // Running, and records with only tool results or images stay Unknown.
        if (text && isInterruptionText(*text))
            return LastTurn::Interrupted;
        if (text && !hasCommandPrefix(*text))
            mark = LastTurn::Running;
    }
    return mark;
}
} // namespace

LastTurn turnMarkOfLine(std::string_view line, simdjson::dom::parser &parser)
{
    // The search runs on the raw text with the values quoted, so only string values match. A
    // system line is never parsed and gives Ended only for the two listed subtypes.
    if (containsKeyValue(line, "type", "\"system\"")) {
        if (containsKeyValue(line, "subtype", "\"stop_hook_summary\"") ||
            containsKeyValue(line, "subtype", "\"turn_duration\""))
            return LastTurn::Ended;
        return LastTurn::Unknown;
    }
    if (containsKeyValue(line, "type", "\"user\""))
        return userMark(line, parser);
    return LastTurn::Unknown;
}

LastTurn lastTurnInTranscript(const QString &path, qint64 tailBytes)
{
    LastTurn last = LastTurn::Unknown;
    simdjson::dom::parser parser;
    const auto scanned =
        scanLastLines(path, quint64(std::max<qint64>(0, tailBytes)), [&](std::string_view line) {
            if (const LastTurn mark = turnMarkOfLine(line, parser); mark != LastTurn::Unknown)
                last = mark;
        });
    // A failed scan gives Unknown even when some lines were read.
    return scanned ? last : LastTurn::Unknown;
}

} // namespace halcyra::transcripts
