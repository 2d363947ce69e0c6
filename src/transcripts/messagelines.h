#pragma once

#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QDateTime>
#include <QMap>

#include <simdjson.h>

#include <optional>
#include <string_view>

// Readers of single transcript records (already parsed).
namespace halcyra::transcripts {

// The command and caveat prefixes that mark a string content as not being
// conversation: "<command-name>", "<command-message>", "<local-command", "Caveat:".
bool hasCommandPrefix(std::string_view content);

// One user or assistant record as a chat message, or nothing when it is not
// conversation. Tool calls whose id is already in `toolNames` yield no
// block; new ones are added there with their names (empty without one).
// `now` stands in for a missing or unparsable timestamp.
std::optional<model::ChatMessage> parseMessageLine(simdjson::dom::object record,
                                                   QMap<QString, QString> &toolNames, const QDateTime &now);

// The token counts of an assistant message's "usage" object; a count that is
// missing or not a whole number is 0.
model::TokenUsage parseUsage(simdjson::dom::object usage);

} // namespace halcyra::transcripts
