#pragma once

#include "model/chathistory.h"
#include "model/chatmessage.h"
#include "model/conversation.h"
#include "model/toolresult.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <simdjson.h>

#include <optional>

namespace halcyra::transcripts {

// What one sync of a session's transcript found.
struct IncrementalParseResult
{
    // Messages read by this call: those after the last /clear when the read
    // spanned one; the whole current list when the file has not grown.
    QList<model::ChatMessage> newMessages;
    QList<model::ChatMessage> allMessages; // every current message, file order
    QSet<QString> completedToolIds;
    QHash<QString, model::TranscriptToolResult> toolResults;
    QHash<QString, model::ToolResultData> structuredResults;
    bool clearDetected = false; // a /clear was read since the last update
};

// Reads Claude Code transcripts: the digest of a whole transcript (cached by
// the file's modification time and size), the incremental parse that follows
// each session's transcript by byte offset, and subagent transcripts.
//
// Calls are synchronous and serialised by an internal lock; the session store
// calls it from its own thread. Nothing here fails loudly: a missing or
// unreadable file gives an empty answer, a bad line is skipped.
class ConversationParser
{
public:
    explicit ConversationParser(platform::Clock &clock = platform::systemClock());

    // The digest of the session's transcript; the empty digest when it is
    // missing or unreadable (no cache entry is made then).
    model::ConversationInfo parse(const QString &sessionId, const QString &cwd);
    // The digest of transcript text (which must carry simdjson's padding).
    static model::ConversationInfo parseContent(const simdjson::padded_string &text);
    // What the digest shows for a tool call: the file name, command, pattern...
    static QString toolInputSummary(const QString &name,
                                    std::optional<simdjson::dom::object> input);

    // Consumes what was appended since the last call and returns every
    // current message; empty when the transcript does not exist.
    QList<model::ChatMessage> parseIncremental(const QString &sessionId, const QString &cwd);
    IncrementalParseResult parseIncrementalUpdate(const QString &sessionId, const QString &cwd);

    // The session's collections as of the last parse; empty for a session
    // never parsed. Read nothing from disk.
    QSet<QString> completedToolIds(const QString &sessionId) const;
    QHash<QString, model::TranscriptToolResult> toolResults(const QString &sessionId) const;
    QHash<QString, model::ToolResultData> structuredResults(const QString &sessionId) const;

    // The tool calls of a subagent's transcript, in file order, each marked
    // completed when the file holds its result. Looks in the session's
    // "subagents" folder first, then beside the session's transcript.
    QList<model::SubagentToolInfo> parseSubagentTools(const QString &agentId, const QString &cwd,
                                                      const QString &sessionId = {});

private:
    struct IncrementalParseState
    {
        quint64 lastFileOffset = 0;
        QList<model::ChatMessage> messages;
        QSet<QString> seenToolIds;
        QHash<QString, QString> toolIdToName;
        QSet<QString> completedToolIds;
        QHash<QString, model::TranscriptToolResult> toolResults;
        QHash<QString, model::ToolResultData> structuredResults;
        bool clearPending = false;
    };
    struct CachedInfo
    {
        qint64 modifiedNs = 0;
        qint64 size = 0;
        model::ConversationInfo info;
    };

    // Reads what was appended to the session's transcript (lock held); null
    // when the transcript does not exist.
    IncrementalParseState *syncSession(const QString &sessionId, const QString &cwd,
                                       QList<model::ChatMessage> &fresh);
    QList<model::ChatMessage> parseNewLines(const QString &path, IncrementalParseState &state);
    void handleToolResultLine(simdjson::dom::object record, IncrementalParseState &state);

    platform::Clock &m_clock;
    mutable QMutex m_mutex;
    simdjson::dom::parser m_parser;
    QHash<QString, CachedInfo> m_cache;
    QHash<QString, IncrementalParseState> m_incrementalState;
};

} // namespace halcyra::transcripts
