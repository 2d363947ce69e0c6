/*
 * Tests the transcript parser end to end: session JSONL files are written or appended under a
 * temporary transcript home, then read through incremental updates, history loads, the summary
 * parse and the subagent tool parse, plus the line-level helpers parseMessageLine, parseUsage and
 * ToolCallsRead. The free helpers build JSONL records and reduce message lists to block-letter
 * signatures or id lists, so results compare as plain strings. initTestCase runs first and writes
 * every recorded fixture into the home, which the data-driven tests then read by session id. One
 * parser per test keeps read offsets and pending state between calls, so the order of appends and
 * parses within each test is what is being checked.
 */
#include "manualclock.h"
#include "transcripthome.h"
#include "transcripts/conversationparser.h"
#include "transcripts/messagelines.h"

#include <QRandomGenerator>
#include <QTest>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace halcyra;
using namespace halcyra::model;
using namespace Qt::StringLiterals;
using transcripts::ConversationParser;

// Registers TokenUsage as a metatype so tokenUsage_data can use it as a column type and QFETCH can
// read it back.
Q_DECLARE_METATYPE(halcyra::model::TokenUsage)

namespace {

// Project directory passed with every parse and every write. The fixture paths built in
// realFixture use the folder -home-dev-project, which matches it.
const QString kCwd = u"/home/dev/project"_s;
// Default session for writeSession. Tests that use it share one file, and each of them rewrites
// that file before reading it.
const QString kSession = u"5a1e0000-0000-4000-8000-000000000001"_s;

// One letter per block: T text, K thinking, U tool call, I interruption, C a
// compaction's summary.
QString signature(const ChatMessage &m)
{
    // Letters follow the block order of the message, so a message with no blocks gives an empty
    // string.
    QString s;
    for (const MessageBlock &b : m.content) {
        switch (b.kind()) {
        case MessageBlockKind::text:
            s += u'T';
            break;
        case MessageBlockKind::thinking:
            s += u'K';
            break;
        case MessageBlockKind::toolUse:
            s += u'U';
            break;
        case MessageBlockKind::interrupted:
            s += u'I';
            break;
        case MessageBlockKind::compactSummary:
            s += u'C';
            break;
        }
    }
    return s;
}

QString signatures(const QList<ChatMessage> &messages)
{
    // Messages are joined with single spaces, so "T K T" stands for three messages of one block
    // each, not one message of three blocks.
    QStringList parts;
    for (const auto &m : messages)
        parts << signature(m);
    return parts.join(u' ');
}

// The ids keep message order, so comparisons against a QStringList check order as well as
// membership.
QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const auto &m : messages)
        out << m.id;
    return out;
}

// Messages compare by id only; tests compare every field.
bool sameMessages(const QList<ChatMessage> &a, const QList<ChatMessage> &b)
{
    // The size check comes first so the loop can index b with a's indices. The comparison is
    // positional, so the same messages in another order differ.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].role != b[i].role || a[i].timestamp != b[i].timestamp ||
            a[i].content != b[i].content)
            return false;
    }
    return true;
}

// Text and uuid go into the JSON unescaped, so callers pass strings without quotes or backslashes.
// The multi-argument arg() fills %1 to %3 in one pass, so a % inside the text is not substituted
// again.
QByteArray userLine(const QString &uuid, const QString &text, const char *stamp = "2026-01-01T10:00:00.000Z")
{
    return uR"({"type":"user","message":{"role":"user","content":"%1"},"uuid":"%2","timestamp":"%3"})"_s
               .arg(text, uuid, QString::fromLatin1(stamp))
               .toUtf8() +
           '\n';
}

// Content is an array holding one text block. The fixed timestamp falls one second after
// userLine's default.
QByteArray assistantLine(const QString &uuid, const QString &text)
{
    return uR"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"%1"}]},"uuid":"%2","timestamp":"2026-01-01T10:00:01.000Z"})"_s
               .arg(text, uuid)
               .toUtf8() +
           '\n';
}

// A Bash call and its result, with the structured result Claude Code writes.
QByteArray toolLines(const QString &id, const QString &output)
{
    // Gives two records: the call, whose uuid is "a-" plus the id and which becomes a message, and
    // the result, whose uuid is "r-" plus the id. A record holding only tool results gives no
    // message (see messageLines), so tests expect only the "a-" id among the messages.
    return uR"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"%1","name":"Bash","input":{"command":"ls"}}]},"uuid":"a-%1","timestamp":"2026-01-01T10:00:03.000Z"})"_s
               .arg(id)
               .toUtf8() +
           '\n' +
           uR"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"%1","content":"%2"}]},"uuid":"r-%1","timestamp":"2026-01-01T10:00:04.000Z","toolUseResult":{"stdout":"%2","stderr":""}})"_s
               .arg(id, output)
               .toUtf8() +
           '\n';
}

// The subagent calls' results that name their agent.
QMap<QString, ToolResultData> subagentResultsIn(const QMap<QString, ToolResultData> &structured)
{
    // Builds the value parser.subagentResults should return. Only task results that carry a
    // non-empty agentId are kept, still keyed by their tool use id.
    QMap<QString, ToolResultData> tasks;
    for (auto it = structured.cbegin(); it != structured.cend(); ++it) {
        if (const auto *task = it->get<TaskResult>(); task && !task->agentId.isEmpty())
            tasks.insert(it.key(), *it);
    }
    return tasks;
}

// The /clear command record. It gives no message of its own (the "clear command" row of
// messageLines) and drops everything read before it.
const QByteArray kClearLine =
    R"({"type":"user","message":{"role":"user","content":"<command-name>/clear</command-name>"},"uuid":"clear","timestamp":"2026-01-01T10:00:02.000Z"})"
    "\n";

// folder names a recorded scenario and session the transcript inside it. One folder can hold two
// sessions, as the two t4 entries show.
struct RealFixture
{
    const char *folder;
    const char *session;
};
const RealFixture kRealFixtures[] = {
    {"p1_print_accept_edits", "a70911b5-672d-4233-9ac6-06edf982524e"},
    {"p2_print_default_denied", "44fa6388-c3aa-4ab2-a061-f05e7d9103c9"},
    {"p4_print_subagent_stream", "b488b517-15a0-4d4c-877b-b842808577bf"},
    {"p5_print_tool_errors", "6ff813c0-0ebf-4084-9adb-a5f7dfe78956"},
    {"t1_tui_approve", "876a1d78-60e8-406c-92de-08e1184a8eab"},
    {"t2_tui_deny", "b6a05421-5f28-456e-b6ef-b919e0705216"},
    {"t3_tui_subagent", "1ec4d7e6-f464-4c05-bee0-e58c99843e82"},
    {"t4_tui_interrupt_compact_clear", "4ee61f1d-2f55-497c-9ecf-e03bffb81707"},
    {"t4_tui_interrupt_compact_clear", "f78854c0-0354-48c1-9a3d-c9fbf56c87cf"},
    {"t5_tui_ask_question", "63d72bee-472e-4d32-8168-cc0dfc5b3eb7"},
};

// The path puts the session file under the folder and the project directory, so each fixture is
// read from its own recorded file.
QByteArray realFixture(const RealFixture &f)
{
    return TranscriptHome::readFixture(u"claude-code/%1/-home-dev-project/%2.jsonl"_s.arg(
        QLatin1String(f.folder), QLatin1String(f.session)));
}

} // namespace

// Each private slot is one test. m_home supplies the transcript home for the whole run, and
// m_clock is the clock handed to every parser.
class TstConversationParser : public QObject
{
    Q_OBJECT

    TranscriptHome m_home;
    // messageLineTimesAndRepeatedCalls shows that a record whose timestamp cannot be parsed gets
    // this clock's now().
    testing::ManualClock m_clock;

    // Replaces the whole file with bytes, so it can shorten a transcript as well as create one. It
    // returns the path that TranscriptHome::append takes.
    QString writeSession(const QByteArray &bytes, const QString &session = kSession)
    {
        return TranscriptHome::write(kCwd, session + u".jsonl"_s, bytes);
    }

private slots:
    void initTestCase()
    {
        // Without a valid home every later write and read would have nowhere to go, so the run
        // stops here.
        QVERIFY(m_home.isValid());
        // Writes every fixture once, under its own session, for the realTranscripts rows and
        // chunkedParseMatchesOneShot_data.
        for (const auto &f : kRealFixtures)
            writeSession(realFixture(f), QLatin1String(f.session));
    }

    // Claude Code 2.1 transcripts, with their record kinds the reader does not
    // use, give the expected messages and tool results.
    void realTranscripts_data()
    {
        // blocks is the expected signatures() of the messages, completed the number of toolResults
        // and structured the number of structuredResults.
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("structured");
        QTest::newRow("p1") << u"a70911b5-672d-4233-9ac6-06edf982524e"_s << u"T K T U U T U T"_s << 3 << 3;
        QTest::newRow("p2") << u"44fa6388-c3aa-4ab2-a061-f05e7d9103c9"_s << u"T T U T"_s << 1 << 0;
        QTest::newRow("p4") << u"b488b517-15a0-4d4c-877b-b842808577bf"_s << u"T T U T T T"_s << 1 << 1;
        QTest::newRow("p5") << u"6ff813c0-0ebf-4084-9adb-a5f7dfe78956"_s << u"T T U U U T"_s << 3 << 0;
        QTest::newRow("t1") << u"876a1d78-60e8-406c-92de-08e1184a8eab"_s << u"T K T U U T U T T T"_s << 3
                            << 3;
        QTest::newRow("t2") << u"b6a05421-5f28-456e-b6ef-b919e0705216"_s
                            << u"T T U I T T U T T T U T T T U I T T"_s << 4 << 1;
        QTest::newRow("t3") << u"1ec4d7e6-f464-4c05-bee0-e58c99843e82"_s << u"T T U T T T"_s << 1 << 1;
        // The compaction's summary (a user record marked isCompactSummary) is C, not a prompt.
        QTest::newRow("t4 interrupt and compact") << u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s
                                                  << u"T K T U U T U T T T I T T U I C T T"_s << 4 << 3;
        // The request blob written after the /clear repeats it: not a second clear.
        QTest::newRow("t4 after clear") << u"f78854c0-0354-48c1-9a3d-c9fbf56c87cf"_s << u"T T"_s << 0 << 0;
        QTest::newRow("t5") << u"63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_s << u"T U T T U T"_s << 2 << 2;
    }
    void realTranscripts()
    {
        QFETCH(QString, session);
        QFETCH(QString, blocks);
        QFETCH(int, completed);
        QFETCH(int, structured);
        // A fresh parser has read nothing, so its first incremental update covers the whole file.
        ConversationParser parser(m_clock);
        const auto update = parser.parseIncrementalUpdate(session, kCwd);
        QCOMPARE(signatures(update.newMessages), blocks);
        QVERIFY(!update.clearDetected); // a /clear read from the start is not news
        QCOMPARE(update.toolResults.size(), completed);
        QCOMPARE(update.structuredResults.size(), structured);
        // A history load reads the same messages and results again from the
        // file: the parser kept none of them.
        const auto history = parser.parseHistory(session, kCwd);
        QCOMPARE(signatures(history.messages), blocks);
        QCOMPARE(history.toolResults, update.toolResults);
        QVERIFY(history.structuredResults == update.structuredResults);
        // subagentResults must equal exactly the task results that name an agent, no more, no
        // fewer.
        QVERIFY(parser.subagentResults(session) == subagentResultsIn(update.structuredResults));
    }

    void realTranscriptDetails()
    {
        ConversationParser parser(m_clock);
        // A refused command is an interrupted call; the placeholder texts of
        // the request blobs never replace the real result.
        const auto t4 = parser.parseIncrementalUpdate(u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s, kCwd);
        // value() gives a default result when the key is missing, so the checks below also fail if
        // this call was never read.
        const auto refused = t4.toolResults.value(u"toolu_01wUXVFIzEmQZxPgK8YTgmabvU"_s);
        QVERIFY(refused.isError && refused.isInterrupted);
        // Placeholders such as "<5 characters>" (see incrementalSync) end this way. No result may
        // hold one in place of its real content.
        for (const auto &result : t4.toolResults)
            QVERIFY(!result.content.value_or(QString()).endsWith(u" characters>"_s));

        const auto t5 = parser.parseIncrementalUpdate(u"63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_s, kCwd);
        // In the signature "T U T T U T" the question call is the first block of the second
        // message.
        const auto ask = *t5.newMessages.at(1).content.at(0).get<ToolUseBlock>();
        QCOMPARE(ask.name, u"AskUserQuestion"_s);
        QVERIFY(ask.parsedQuestions && ask.parsedQuestions->size() == 1);
        QCOMPARE(ask.parsedQuestions->first().options.size(), 2);
        const auto answer = *t5.structuredResults.value(ask.id).get<AskUserQuestionResult>();
        QCOMPARE(answer.answers.value(u"Which greeting should I write?"_s), u"bonjour"_s);

        const auto t3 = parser.parseIncrementalUpdate(u"1ec4d7e6-f464-4c05-bee0-e58c99843e82"_s, kCwd);
        // The t3 row expects exactly one structured result, so the first entry is the task launch.
        const auto task = *t3.structuredResults.begin().value().get<TaskResult>();
        QCOMPARE(task.agentId, u"ae5803607aedeb5f5"_s);
        QCOMPARE(task.status, u"async_launched"_s);

        const auto p1 = parser.parseIncrementalUpdate(u"a70911b5-672d-4233-9ac6-06edf982524e"_s, kCwd);
        bool sawPatch = false;
        // sawPatch is reassigned for each edit result, so the check holds when the last EditResult
        // in key order has a non-empty patch.
        for (const auto &r : p1.structuredResults) {
            if (const auto *edit = r.get<EditResult>())
                sawPatch = edit->structuredPatch && !edit->structuredPatch->isEmpty();
        }
        QVERIFY(sawPatch);
    }

    // Appending a transcript at arbitrary byte splits (inside lines and inside
    // UTF-8 sequences) and parsing after each gives the one-shot result.
    void chunkedParseMatchesOneShot_data()
    {
        QTest::addColumn<QByteArray>("transcript");
        // Row names are the session ids, so the two t4 fixtures from one folder still get distinct
        // rows.
        for (const auto &f : kRealFixtures)
            QTest::newRow(f.session) << realFixture(f);
        QTest::newRow("own tool kinds") << TranscriptHome::readFixture(u"own/tool-kinds.jsonl"_s);
        // Non-ASCII text on both sides of the /clear gives the UTF-8 split points real sequences
        // to cut. The one-shot result keeps only what follows the clear.
        QTest::newRow("clear in the middle")
            << userLine(u"u1"_s, u"før"_s) + assistantLine(u"a1"_s, u"😀 ok"_s) +
                   toolLines(u"t1"_s, u"old"_s) + kClearLine + userLine(u"u2"_s, u"naïve"_s) +
                   assistantLine(u"a2"_s, u"done ✅"_s) + toolLines(u"t2"_s, u"new"_s);
    }
    void chunkedParseMatchesOneShot()
    {
        QFETCH(QByteArray, transcript);
        // Two separate files, so the one-shot parser and the chunked parser never read the same
        // bytes.
        const QString oneShotSession = u"00000000-0000-4000-8000-00000000aaaa"_s;
        const QString chunkedSession = u"00000000-0000-4000-8000-00000000bbbb"_s;
        writeSession(transcript, oneShotSession);
        ConversationParser oneShotParser(m_clock);
        const auto oneShot = oneShotParser.parseIncrementalUpdate(oneShotSession, kCwd);

        // Split points: random ones, plus every byte inside the first
        // multi-byte UTF-8 sequences.
        QList<qsizetype> cuts;
        // Seeded with the transcript size, so each row gets the same cuts on every run. bounded(n)
        // gives values in [0, n), and a cut at 0 is skipped below.
        QRandomGenerator random(transcript.size());
        for (int i = 0; i < 40; ++i)
            cuts << random.bounded(transcript.size());
        // A byte matching 10xxxxxx is a UTF-8 continuation byte, so a cut at its index splits a
        // sequence. For example, "ø" is the bytes C3 B8, and a cut at B8 leaves C3 alone at the
        // end of one append. The loop stops after eight such bytes.
        for (qsizetype i = 0, multi = 0; i < transcript.size() && multi < 8; ++i) {
            if ((uchar(transcript[i]) & 0xC0) == 0x80) {
                cuts << i;
                ++multi;
            }
        }
        // The final cut at the full size makes sure the whole transcript is appended. Sorting and
        // removing duplicates keep the appends in order and stop a cut from repeating.
        cuts << transcript.size();
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

        // Starts from an empty file, so all the content arrives through appends.
        const QString path = writeSession({}, chunkedSession);
        ConversationParser parser(m_clock);
        QList<ChatMessage> accumulated;
        QMap<QString, TranscriptToolResult> reported;
        qsizetype written = 0;
        for (qsizetype cut : cuts) {
            if (cut <= written)
                continue;
            TranscriptHome::append(path, transcript.mid(written, cut - written));
            written = cut;
            const auto update = parser.parseIncrementalUpdate(chunkedSession, kCwd);
            // The update's messages are only those after the clear, so the accumulated view is
            // reset the way a consumer would reset its own.
            if (update.clearDetected) {
                accumulated.clear();
                reported.clear();
            }
            accumulated << update.newMessages;
            const QStringList seen = ids(accumulated);
            // The set is smaller than the list only when some id was reported twice.
            QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), seen.size()); // no duplicates
            // Each result is reported by the update that read it, and once.
            for (auto it = update.toolResults.cbegin(); it != update.toolResults.cend(); ++it) {
                QVERIFY2(!reported.contains(it.key()), qPrintable(it.key()));
                reported.insert(it.key(), *it);
            }
        }
        // The one-shot read also passed the clear in "clear in the middle", so both sides hold
        // only the post-clear messages.
        QVERIFY(sameMessages(accumulated, oneShot.newMessages));
        QCOMPARE(reported, oneShot.toolResults);
        // A history load after the results were reported and dropped reads
        // them all again, with the messages.
        const auto history = parser.parseHistory(chunkedSession, kCwd);
        QVERIFY(sameMessages(history.messages, oneShot.newMessages));
        QCOMPARE(history.toolResults, oneShot.toolResults);
        QVERIFY(history.structuredResults == oneShot.structuredResults);
        QVERIFY(parser.subagentResults(chunkedSession) == subagentResultsIn(oneShot.structuredResults));

        // The file got shorter: the next parse starts over cleanly.
        const QByteArray shorter = transcript.left(transcript.lastIndexOf('\n', transcript.size() / 2) + 1);
        writeSession(shorter, chunkedSession);
        writeSession(shorter, oneShotSession);
        const auto restarted = parser.parseIncrementalUpdate(chunkedSession, kCwd);
        // A fresh parser on the one-shot file gives what a first read of the shorter content looks
        // like.
        const auto expected = ConversationParser(m_clock).parseIncrementalUpdate(oneShotSession, kCwd);
        QVERIFY(sameMessages(restarted.newMessages, expected.newMessages));
        QCOMPARE(restarted.toolResults, expected.toolResults);
        QCOMPARE(parser.parseHistory(chunkedSession, kCwd).toolResults, expected.toolResults);
    }

    void missingTranscriptGivesEmptyAnswers()
    {
        ConversationParser parser(m_clock);
        // No file was ever written for this session.
        const QString ghost = u"00000000-0000-4000-8000-00000000dead"_s;
        QVERIFY(parser.parseHistory(ghost, kCwd).messages.isEmpty());
        const auto update = parser.parseIncrementalUpdate(ghost, kCwd);
        QVERIFY(update.newMessages.isEmpty() && !update.clearDetected);
        QVERIFY(parser.subagentResults(ghost).isEmpty());
        // A session id holding a path component also gives an empty history.
        QVERIFY(parser.parseHistory(u"../escape"_s, kCwd).messages.isEmpty());
    }

    void incrementalSync()
    {
        const QString path = writeSession(userLine(u"u1"_s, u"first"_s));
        ConversationParser parser(m_clock);
        QCOMPARE(ids(parser.parseHistory(kSession, kCwd).messages), QStringList{u"u1"_s});

        // No growth: nothing new.
        QVERIFY(parser.parseIncrementalUpdate(kSession, kCwd).newMessages.isEmpty());

        // A line still being written is held back until its newline arrives.
        const QByteArray a1 = assistantLine(u"a1"_s, u"reply"_s);
        // Everything but the trailing newline, so the record is complete except for its line end.
        TranscriptHome::append(path, a1.left(a1.size() - 1));
        QVERIFY(parser.parseIncrementalUpdate(kSession, kCwd).newMessages.isEmpty());
        TranscriptHome::append(path, "\n");
        QCOMPARE(ids(parser.parseIncrementalUpdate(kSession, kCwd).newMessages), QStringList{u"a1"_s});

        // A line that is not valid UTF-8 is skipped alone; what follows is read.
        QByteArray bad = userLine(u"bad"_s, u"x"_s);
        // The bytes 0xFF and 0xFE never occur in valid UTF-8. The "x" replaced here is the only x
        // in the record, its content.
        bad.replace("x", "\xff\xfe");
        TranscriptHome::append(path, bad + userLine(u"u2"_s, u"after bad"_s));
        QCOMPARE(ids(parser.parseIncrementalUpdate(kSession, kCwd).newMessages), QStringList{u"u2"_s});
        TranscriptHome::append(path, userLine(u"u3"_s, u"later"_s));
        QCOMPARE(ids(parser.parseIncrementalUpdate(kSession, kCwd).newMessages), QStringList{u"u3"_s});

        // One read spanning a /clear returns only what follows it.
        TranscriptHome::append(path,
                               userLine(u"u4"_s, u"before"_s) + kClearLine + userLine(u"u5"_s, u"after"_s));
        // The three lines arrive in a single read, so one update has to see the record before the
        // clear, the clear and the record after it.
        auto update = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(update.clearDetected);
        QCOMPARE(ids(update.newMessages), QStringList{u"u5"_s});
        QVERIFY(!parser.parseIncrementalUpdate(kSession, kCwd).clearDetected); // reported once
        // History loads also begin after the last /clear.
        QCOMPARE(ids(parser.parseHistory(kSession, kCwd).messages), QStringList{u"u5"_s});

        // A request blob repeating a /clear and a tool result with a
        // placeholder text changes nothing.
        TranscriptHome::append(
            path,
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}}]},"uuid":"a2","timestamp":"2026-01-01T10:00:03.000Z"})"
            "\n"
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"a.txt"}]},"uuid":"r1","toolUseResult":{"stdout":"a.txt","stderr":""}})"
            "\n"
            R"({"type": "api-request-blob", "message": {"role": "user", "content": [{"type": "text", "text": "<command-name>/clear</command-name>"}, {"type": "tool_result", "content": "<5 characters>", "tool_use_id": "t1"}]}})"
            "\n");
        // The r1 result has no timestamp and the blob record is of type api-request-blob. Neither
        // gives a message, and the blob's "<5 characters>" does not overwrite the result "a.txt".
        update = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(!update.clearDetected);
        QCOMPARE(ids(update.newMessages), QStringList{u"a2"_s});
        QCOMPARE(update.toolResults.value(u"t1"_s).content, std::optional(u"a.txt"_s));
        QCOMPARE(update.toolResults.value(u"t1"_s).stdout, std::optional(u"a.txt"_s));
        QVERIFY(update.structuredResults.value(u"t1"_s).get<BashResult>());
        // Read again by a history load, the blob changes nothing either.
        auto history = parser.parseHistory(kSession, kCwd);
        QCOMPARE(ids(history.messages), (QStringList{u"u5"_s, u"a2"_s}));
        QCOMPARE(history.toolResults.value(u"t1"_s).content, std::optional(u"a.txt"_s));
        QVERIFY(history.structuredResults.value(u"t1"_s).get<BashResult>());
        // A call and result appended since the last update: the history load
        // reads them with what came before, and no update reports them again.
        TranscriptHome::append(path, toolLines(u"t3"_s, u"c.txt"_s));
        history = parser.parseHistory(kSession, kCwd);
        QCOMPARE(ids(history.messages), (QStringList{u"u5"_s, u"a2"_s, u"a-t3"_s}));
        QCOMPARE(history.toolResults.keys(), (QStringList{u"t1"_s, u"t3"_s}));
        QVERIFY(history.structuredResults.value(u"t3"_s).get<BashResult>());
        // The history load has already covered these lines, so the update finds nothing left to
        // report.
        QVERIFY(parser.parseIncrementalUpdate(kSession, kCwd).toolResults.isEmpty());

        // A /clear the history load read is reported by the next update with
        // every current message and result, though the file has not grown since.
        TranscriptHome::append(path,
                               kClearLine + userLine(u"u6"_s, u"fresh"_s) + toolLines(u"t2"_s, u"b.txt"_s));
        history = parser.parseHistory(kSession, kCwd);
        QCOMPARE(ids(history.messages), (QStringList{u"u6"_s, u"a-t2"_s}));
        QCOMPARE(history.toolResults.keys(), QStringList{u"t2"_s});
        update = parser.parseIncrementalUpdate(kSession, kCwd);
        // fileChanged is false because the history load already read to the end of the file. The
        // clear it saw is still owed to the next update.
        QVERIFY(update.clearDetected && !update.fileChanged);
        QCOMPARE(ids(update.newMessages), (QStringList{u"u6"_s, u"a-t2"_s}));
        QCOMPARE(update.toolResults.keys(), QStringList{u"t2"_s});
        QCOMPARE(update.toolResults.value(u"t2"_s).content, std::optional(u"b.txt"_s));
        QVERIFY(update.structuredResults.value(u"t2"_s).get<BashResult>());

        // So it is when lines were appended between the history load and the
        // update: the /clear is not lost under them.
        TranscriptHome::append(path, kClearLine + userLine(u"u7"_s, u"again"_s));
        history = parser.parseHistory(kSession, kCwd);
        QCOMPARE(ids(history.messages), QStringList{u"u7"_s});
        TranscriptHome::append(path, userLine(u"u8"_s, u"more"_s));
        // Here the update has fresh lines to read as well as the clear owed by the history load,
        // and it reports both.
        update = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(update.clearDetected && update.fileChanged);
        QCOMPARE(ids(update.newMessages), (QStringList{u"u7"_s, u"u8"_s}));
        QVERIFY(update.toolResults.isEmpty());
        QVERIFY(!parser.parseIncrementalUpdate(kSession, kCwd).clearDetected); // reported once
    }

    // A transcript replaced by a different, larger one is read from its
    // start, not from where the old one was left.
    void replacedTranscriptIsReadFromItsStart_data()
    {
        QTest::addColumn<bool>("renamedOver"); // else rewritten in place
        QTest::newRow("renamed over") << true;
        QTest::newRow("rewritten in place") << false;
    }
    void replacedTranscriptIsReadFromItsStart()
    {
        QFETCH(bool, renamedOver);
        QByteArray before, after;
        QStringList afterIds;
        // Twelve new lines against four old ones make the replacement larger, so by size alone it
        // would look like the old file had grown.
        for (int i = 0; i < 4; ++i)
            before += userLine(u"old%1"_s.arg(i), u"old message %1"_s.arg(i));
        for (int i = 0; i < 12; ++i) {
            after += userLine(u"new%1"_s.arg(i), u"new message %1"_s.arg(i));
            afterIds << u"new%1"_s.arg(i);
        }
        const QString path = writeSession(before);
        ConversationParser parser(m_clock);
        QCOMPARE(parser.parseHistory(kSession, kCwd).messages.size(), 4);

        if (renamedOver) {
            const QString next = path + u".next"_s;
            QFile f(next);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(after) == after.size());
            f.close();
            // rename() puts the file written at next in place of the old one, so the path now
            // names a different file with the new content.
            QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            writeSession(after);
        }
        const auto update = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(update.fileChanged);
        QCOMPARE(ids(update.newMessages), afterIds);
        // The summary parse must also see the new content: its first user message comes from the
        // new file.
        QCOMPARE(parser.parse(kSession, kCwd).firstUserMessage, std::optional(u"new message 0"_s));

        // Unchanged since: nothing read, nothing new reported.
        const auto again = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(!again.fileChanged);
        QVERIFY(again.newMessages.isEmpty() && again.toolResults.isEmpty());
    }

    // A FIFO where a transcript should be is refused at once, never waited on.
    void fifoTranscriptDoesNotBlock()
    {
        const QString session = u"00000000-0000-4000-8000-0000000f1f00"_s;
        const QString agent = u"a0f1f0"_s;
        // The session transcript and the first candidate path for a subagent transcript, so both
        // kinds of read meet a FIFO.
        const QStringList paths{transcripts::sessionTranscriptPath(kCwd, session),
                                transcripts::subagentTranscriptCandidates(kCwd, session, agent).first()};
        for (const QString &path : paths) {
            QDir().mkpath(QFileInfo(path).path());
            QFile::remove(path);
            // Opening a FIFO for reading without O_NONBLOCK blocks until a writer opens it, which
            // is the hang this test guards against.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        ConversationParser parser(m_clock);
        // The four reads run on a worker thread so the main thread can time out. Each read that
        // refuses the FIFO adds 0, so the expected sum is 0.
        auto reads = std::async(std::launch::async, [&] {
            return parser.parseIncrementalUpdate(session, kCwd).newMessages.size() +
                   parser.parseHistory(session, kCwd).messages.size() +
                   (parser.parse(session, kCwd) == ConversationInfo{} ? 0 : 1) +
                   parser.parseSubagentTools(agent, kCwd, session).size();
        });
        const bool returned = reads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Releases a read stuck in open(), so that a failing test still ends.
        for (const QString &path : paths) {
            // Opening for writing with O_NONBLOCK fails when no reader is waiting. When one is, it
            // succeeds and lets that reader's open return, and the close then gives it end of
            // file.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QVERIFY2(returned, "a read waited on a FIFO");
        // get() waits for the worker, which has finished or was released by the loop above.
        QCOMPARE(reads.get(), qsizetype(0));
        for (const QString &path : paths)
            QFile::remove(path);
    }

    // A line longer than any line is read is skipped as it streams by, also
    // when it arrives over several syncs; what follows it is read.
    void overLongLineIsSkipped()
    {
        const QString path = writeSession(userLine(u"u1"_s, u"first"_s));
        ConversationParser parser(m_clock);
        QCOMPARE(ids(parser.parseHistory(kSession, kCwd).messages), QStringList{u"u1"_s});
        // The content alone is MaxLineLength characters, so with its JSON around it the line
        // exceeds the limit.
        const QByteArray huge = userLine(u"huge"_s, QString(qsizetype(transcripts::MaxLineLength), u'x'));
        // Splitting at half makes the long line arrive over two syncs, neither of which holds all
        // of it.
        const qsizetype half = huge.size() / 2;
        TranscriptHome::append(path, huge.left(half));
        QVERIFY(parser.parseIncrementalUpdate(kSession, kCwd).newMessages.isEmpty());
        TranscriptHome::append(path, huge.mid(half) + userLine(u"u2"_s, u"after"_s));
        QCOMPARE(ids(parser.parseIncrementalUpdate(kSession, kCwd).newMessages), QStringList{u"u2"_s});
        // The summary parse also skips the long line: the last message is the one after it.
        QCOMPARE(parser.parse(kSession, kCwd).lastMessage, std::optional(u"after"_s));
    }

    void messageLines_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected"); // role:blocks, or empty for no message
        QTest::newRow("clear command")
            << QByteArray(
                   R"({"type":"user","uuid":"x","message":{"content":"<command-name>/clear</command-name>"}})")
            << QString();
        QTest::newRow("interrupt string")
            << QByteArray(
                   R"({"type":"user","uuid":"x","message":{"content":"[Request interrupted by user]"}})")
            << u"user:I"_s;
        QTest::newRow("interrupt block")
            << QByteArray(
                   R"({"type":"user","uuid":"x","message":{"content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]}})")
            << u"user:I"_s;
        QTest::newRow("only tool results")
            << QByteArray(
                   R"({"type":"user","uuid":"x","message":{"content":[{"type":"tool_result","tool_use_id":"t"}]}})")
            << QString();
        QTest::newRow("thinking text tool")
            << QByteArray(
                   R"({"type":"assistant","uuid":"x","message":{"content":[{"type":"thinking","thinking":"h"},{"type":"text","text":"t"},{"type":"tool_use","id":"t9","name":"Bash","input":{}}]}})")
            << u"assistant:KTU"_s;
        QTest::newRow("no uuid") << QByteArray(R"({"type":"user","message":{"content":"hi"}})") << QString();
        QTest::newRow("meta") << QByteArray(
                                     R"({"type":"user","uuid":"x","isMeta":true,"message":{"content":"hi"}})")
                              << QString();
        QTest::newRow("Caveat prefix")
            << QByteArray(R"({"type":"user","uuid":"x","message":{"content":"Caveat: local"}})") << QString();
        QTest::newRow("lower-case caveat is text")
            << QByteArray(R"({"type":"user","uuid":"x","message":{"content":"caveat: local"}})")
            << u"user:T"_s;
        // One non-object element in the content array is enough for the whole record to give no
        // message, not just that element.
        QTest::newRow("array with a non-object")
            << QByteArray(
                   R"({"type":"user","uuid":"x","message":{"content":[{"type":"text","text":"a"},"b"]}})")
            << QString();
        QTest::newRow("system record")
            << QByteArray(R"({"type":"system","uuid":"x","message":{"content":"hi"}})") << QString();
        QTest::newRow("tool use without id")
            << QByteArray(
                   R"({"type":"assistant","uuid":"x","message":{"content":[{"type":"tool_use","name":"Bash"}]}})")
            << QString();
    }
    void messageLines()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, expected);
        // simdjson reads past the end of its input, so the record is copied into a padded_string
        // first. value() throws if the record is not an object.
        simdjson::dom::parser json;
        const simdjson::padded_string padded(record.constData(), size_t(record.size()));
        // A new set of calls for each row, so no row sees tool ids from another.
        transcripts::ToolCallsRead calls;
        const auto message =
            transcripts::parseMessageLine(json.parse(padded).get_object().value(), calls, m_clock.now());
        // Any role other than user prints as assistant, and only these two appear in the expected
        // values.
        const QString role = message && message->role == ChatRole::user ? u"user"_s : u"assistant"_s;
        const QString got = message ? role + u':' + signature(*message) : QString();
        QCOMPARE(got, expected);
    }

    void messageLineTimesAndRepeatedCalls()
    {
        // Both records use the tool id t1 under different names and carry timestamps of two
        // different forms.
        const QByteArray first =
            R"({"type":"assistant","uuid":"m1","timestamp":"2025-06-01T12:34:56Z","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{}}]}})";
        const QByteArray again =
            R"({"type":"assistant","uuid":"m2","timestamp":"2025-06-01T12:34:57.000Z","message":{"content":[{"type":"tool_use","id":"t1","name":"Write","input":{}}]}})";
        simdjson::dom::parser json;
        transcripts::ToolCallsRead calls;
        auto parse = [&](const QByteArray &bytes) {
            const simdjson::padded_string padded(bytes.constData(), size_t(bytes.size()));
            return transcripts::parseMessageLine(json.parse(padded).get_object().value(), calls,
                                                 m_clock.now());
        };
        const auto m1 = parse(first);
        QVERIFY(m1);
        QCOMPARE(m1->timestamp, m_clock.now());                      // no fractional seconds: unparsable
        QVERIFY(!parse(again));                                      // the same call is shown once
        // takeName returns the name from the first add and forgets it, so the second take finds
        // nothing.
        QCOMPARE(calls.takeName(u"t1"_s), std::optional(u"Read"_s)); // the first line's name
        QCOMPARE(calls.takeName(u"t1"_s), std::nullopt);             // its result was read
        // The id stays known as seen after its name is taken, so the repeated call is still
        // refused.
        QVERIFY(!parse(again));                                      // still shown once
    }

    // The calls read stay known, each once, as their number grows past the
    // point where they move from a sorted list to a hash set.
    void toolCallsReadPastManyCalls()
    {
        transcripts::ToolCallsRead calls;
        QStringList ids;
        // 7919 shares no factor with 1500, so i * 7919 % 1500 visits each value from 0 to 1499
        // once: every id is distinct, and they come out of order. For example, i = 1 gives
        // toolu_0419 and i = 2 gives toolu_0838, each padded to four digits.
        for (int i = 0; i < 1500; ++i)
            ids << u"toolu_%1"_s.arg(i * 7919 % 1500, 4, 10, QChar(u'0')); // out of order
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QVERIFY(calls.add(ids.at(i), u"Bash"_s));
            // After each add, the first id, one halfway along and the one just added are all
            // refused, under a different name.
            for (const qsizetype earlier : {qsizetype(0), i / 2, i})
                QVERIFY(!calls.add(ids.at(earlier), u"Read"_s));
        }
        // Each id still yields the name from its first add, never the "Read" of the refused
        // repeats.
        for (const QString &id : std::as_const(ids))
            QCOMPARE(calls.takeName(id), std::optional(u"Bash"_s));
        // After clear(), an id that was known before can be added again, here with an empty name.
        calls.clear();
        QVERIFY(calls.add(ids.first(), {}));
    }

    void tokenUsage_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<TokenUsage>("expected");
        // TokenUsage fields follow the order of the keys in this row: input, output, cache
        // creation, cache read.
        QTest::newRow("all four")
            << QByteArray(
                   R"({"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4})")
            << TokenUsage{1, 2, 3, 4};
        QTest::newRow("only input") << QByteArray(R"({"input_tokens":7})") << TokenUsage{7, 0, 0, 0};
        // Neither 12.5 nor the string "12" is taken as a count, so every field stays zero.
        QTest::newRow("fraction and string")
            << QByteArray(R"({"input_tokens":12.5,"output_tokens":"12"})") << TokenUsage{};
        // A null count is read as zero, the same as a missing key.
        QTest::newRow("null") << QByteArray(R"({"output_tokens":null})") << TokenUsage{};
    }
    void tokenUsage()
    {
        QFETCH(QByteArray, usage);
        QFETCH(TokenUsage, expected);
        simdjson::dom::parser json;
        const simdjson::padded_string padded(usage.constData(), size_t(usage.size()));
        QVERIFY(transcripts::parseUsage(json.parse(padded).get_object().value()) == expected);
    }
};

// A QCoreApplication main: these tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(TstConversationParser)
#include "tst_conversationparser.moc"
