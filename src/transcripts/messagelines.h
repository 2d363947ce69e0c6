#pragma once

#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <simdjson.h>

#include <optional>
#include <string_view>

// Readers of single transcript records (already parsed).
namespace halcyra::transcripts {

// The command and caveat prefixes that mark a string content as not being
// conversation: "<command-name>", "<command-message>", "<local-command", "Caveat:".
bool hasCommandPrefix(std::string_view content);

// One user or assistant record as a chat message, or nothing when it is not
// conversation. Tool calls whose id is already in `seenToolIds` yield no
// block; new ones are added there and their names to `toolIdToName`.
// `now` stands in for a missing or unparsable timestamp.
std::optional<model::ChatMessage> parseMessageLine(simdjson::dom::object record, QSet<QString> &seenToolIds,
                                                   QHash<QString, QString> &toolIdToName,
                                                   const QDateTime &now);

// The token counts of an assistant message's "usage" object; a count that is
// missing or not a whole number is 0.
model::TokenUsage parseUsage(simdjson::dom::object usage);

} // namespace halcyra::transcripts
