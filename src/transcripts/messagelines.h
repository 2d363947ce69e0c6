#pragma once

#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <simdjson.h>

#include <optional>
#include <string_view>

// Readers of single transcript records (already parsed).
namespace halcyra::transcripts {

// The command and caveat prefixes that mark a string content as not being
// conversation: "<command-name>", "<command-message>", "<local-command", "Caveat:".
bool hasCommandPrefix(std::string_view content);

// A user record holding the summary Claude Code carries on from after it
// compacted the conversation ("isCompactSummary": true): never a prompt.
bool isCompactSummary(simdjson::dom::object record);

// Claude Code's note of a turn the user stopped, written as the user's text:
// "[Request interrupted by user]", "... for tool use]".
bool isInterruptionText(std::string_view text);

// The tool calls read from a transcript so far: every id once, so that a call
// repeated in a later line is shown once, and the names of the calls whose
// result has not been read (a result's structured form depends on its tool).
// The ids share their text with the messages' blocks: a sorted list while a
// session has few calls, a hash set once it has many.
class ToolCallsRead
{
public:
    // Notes a call (its name may be empty); false when the id was noted before.
    bool add(const QString &id, const QString &name);
    // The result of `id` was read: the call's name, if it was waiting for one.
    // The call stops waiting; a later result for it gets no name.
    std::optional<QString> takeName(const QString &id);
    void clear();

private:
    static constexpr qsizetype ManyCalls = 512;
    QList<QString> m_few;             // sorted, while at most ManyCalls
    QSet<QString> m_many;             // every id once there are more
    QMap<QString, QString> m_waiting; // id -> name, until its result is read
};

// One user or assistant record as a chat message, or nothing when it is not
// conversation. Tool calls already in `calls` yield no block; new ones are
// added there with their names (empty without one). `now` stands in for a
// missing or unparsable timestamp.
std::optional<model::ChatMessage> parseMessageLine(simdjson::dom::object record, ToolCallsRead &calls,
                                                   const QDateTime &now);

// The token counts of an assistant message's "usage" object; a count that is
// missing or not a whole number is 0.
model::TokenUsage parseUsage(simdjson::dom::object usage);

} // namespace halcyra::transcripts
