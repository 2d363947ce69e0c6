#pragma once

#include "model/chathistory.h"
#include "model/chatmessage.h"
#include "model/conversation.h"
#include "model/toolresult.h"
#include "platform/clock.h"
#include "transcripts/jsonlines.h"
#include "transcripts/messagelines.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <simdjson.h>

#include <optional>

namespace halcyra::transcripts {

struct DigestRecord;

// Builds the conversation digest from a transcript's lines in file order, so
// that a grown transcript costs only its new lines: the opening request is
// the first plain user message, everything else the newest that qualifies.
class DigestBuilder
{
public:
    void addLine(std::string_view line, simdjson::dom::parser &parser);
    const model::ConversationInfo &info() const { return m_info; }

    // How many finished calls the digest lists, newest last: those of the
    // turn the newest prompt started.
    static constexpr qsizetype RecentToolCount = 3;

private:
    void add(const DigestRecord &record);
    void noteToolCalls(const DigestRecord &record);
    void noteToolResults(const DigestRecord &record);

    model::ConversationInfo m_info;
    bool m_haveFirstUserMessage = false;
    // Calls read whose result is not read yet, by tool-use id.
    QHash<QString, model::ToolContext> m_openCalls;
};

// The conversation a run of transcript lines holds: its messages and tool
// results, those after the last /clear among the lines.
struct TranscriptConversation
{
    QList<model::ChatMessage> messages;
    // By tool-use id; the keys are the calls completed.
    QMap<QString, model::TranscriptToolResult> toolResults;
    QMap<QString, model::ToolResultData> structuredResults;
};

// What one sync of a session's transcript found.
struct IncrementalParseResult
{
    // Messages and results read by this call: those after the last /clear
    // when the read spanned one. When nothing new was read, none; but every
    // current message and result when a /clear read earlier (by
    // parseHistory) is reported now. None is kept after it is reported.
    QList<model::ChatMessage> newMessages;
    QMap<QString, model::TranscriptToolResult> toolResults; // its keys are the calls completed
    QMap<QString, model::ToolResultData> structuredResults;
    bool clearDetected = false; // a /clear was read since the last update
    // Whether this call read anything: new complete lines, or the file read
    // again from its start after it was replaced. False for an unchanged file.
    bool fileChanged = false;
    // The file read before was replaced (another inode, a shorter file, other
    // bytes where the last read ended): what it held is no longer the
    // conversation, and `newMessages` and the results are the whole new file's.
    bool replaced = false;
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
    static QString toolInputSummary(const QString &name, std::optional<simdjson::dom::object> input);

    // Consumes what was appended since the last call and returns the whole
    // current conversation (what follows the last /clear); empty when the
    // transcript does not exist. What was read before is not kept: it is
    // read again from the file.
    TranscriptConversation parseHistory(const QString &sessionId, const QString &cwd);
    IncrementalParseResult parseIncrementalUpdate(const QString &sessionId, const QString &cwd);

    // The structured results of the subagent calls (Task, Agent) that named
    // their agent, since the last /clear, by tool-use id: the agents'
    // transcripts are followed after the results were reported. Reads
    // nothing from disk.
    QMap<QString, model::ToolResultData> subagentResults(const QString &sessionId) const;

    // The tool calls of a subagent's transcript, in file order, each marked
    // completed when the file holds its result. Looks in the session's
    // "subagents" folder first, then beside the session's transcript.
    // Unchanged files are answered from memory.
    // `version`, when given, receives a number that changes whenever the
    // answer may have (0 when there is no file): a caller that kept what it
    // made of an answer can skip an unchanged one.
    QList<model::SubagentToolInfo> parseSubagentTools(const QString &agentId, const QString &cwd,
                                                      const QString &sessionId = {},
                                                      quint64 *version = nullptr);

    // Drops everything kept for the session (it ended). A later parse of the
    // same session reads its transcript from the start.
    void forget(const QString &sessionId);

private:
    struct IncrementalParseState
    {
        ReadPosition position;
        // The file as it was when last read: an unchanged file is known by
        // one stat and not opened.
        QString cwd;
        QString path; // of the transcript for `cwd`
        QByteArray encodedPath;
        quint64 readSize = 0;
        qint64 readModifiedNs = -1;
        ToolCallsRead calls; // since the last /clear
        // Where the conversation as read begins: a read cut for its length
        // (cutRead) passed over what lies before.
        quint64 firstOffset = 0;
        bool firstInsideLine = false; // it begins inside a line
        // A map, not a hash: a hash's first block of slots costs kilobytes,
        // and most sessions have no subagent.
        QMap<QString, model::ToolResultData> subagentResults;
        bool clearPending = false;
    };
    // The digest follows the transcript like the incremental parse: each call
    // reads only what was appended.
    struct DigestState
    {
        QString path;
        ReadPosition position;
        DigestBuilder builder;  // over the complete lines read
        qint64 modifiedNs = -1; // of the file the answer below was made from
        quint64 size = 0;
        // The answer when an unterminated last line adds to it; otherwise
        // the builder's own, which is not copied.
        std::optional<model::ConversationInfo> withTail;
        const model::ConversationInfo &info() const { return withTail ? *withTail : builder.info(); }
    };
    struct SubagentFile
    {
        quint64 device = 0, inode = 0, size = 0;
        qint64 modifiedNs = 0;
        QList<model::SubagentToolInfo> tools;
        quint64 version = 0;
    };
    // Where an agent's transcript was found in the session's "subagents"
    // folder (the first place looked): checked again with one stat.
    struct SubagentPath
    {
        QString cwd;
        QString path;
        QByteArray encodedPath;
    };

    // What one sync read.
    struct SyncRead
    {
        TranscriptConversation fresh; // what was read
        bool changed = false;         // anything was read, or the file was replaced
        // `fresh` is the whole current conversation: the read began at the
        // start of the file or spanned a /clear.
        bool whole = false;
        quint64 from = 0;      // the offset the read began at
        bool replaced = false; // what was read before is gone: read from the start
    };
    // Reads what was appended to the session's transcript (lock held); null
    // when the transcript does not exist.
    IncrementalParseState *syncSession(const QString &sessionId, const QString &cwd, SyncRead &read);
    // What was read, or nothing when the file could not be opened.
    void parseNewLines(const QString &path, IncrementalParseState &state, SyncRead &read);
    // The whole current conversation after `read`: what came before it is
    // read again from the file, up to where `read` began.
    TranscriptConversation currentConversation(const IncrementalParseState &state, SyncRead &read);
    // Reads one line into `into`: a message, the results it holds or a
    // /clear, which drops the calls and everything gathered before it.
    // Returns whether the line was a /clear.
    bool readLine(std::string_view line, ToolCallsRead &calls, TranscriptConversation &into,
                  const QDateTime &now);
    static void readToolResults(simdjson::dom::object record, ToolCallsRead &calls,
                                TranscriptConversation &into);
    // Parses one line with the shared parser; none when it is not an object.
    std::optional<simdjson::dom::object> parseLine(std::string_view line);
    // Gives back the memory a very long line made the parser take.
    void trimParser();
    // `path`, as the string the session's digest or incremental read already
    // holds when either has it: one string for both.
    QString sharedPath(const QString &sessionId, const QString &path) const;

    platform::Clock &m_clock;
    mutable QMutex m_mutex;
    simdjson::dom::parser m_parser;
    QHash<QString, DigestState> m_digests; // by session id
    QHash<QString, IncrementalParseState> m_incrementalState;
    QHash<QString, QHash<QString, SubagentFile>> m_subagentFiles; // session id -> path -> tools
    QHash<QString, QHash<QString, SubagentPath>> m_subagentPaths; // session id -> agent id -> path
    quint64 m_subagentVersions = 0;
};

} // namespace halcyra::transcripts
