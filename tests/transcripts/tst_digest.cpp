/*
 * Checks the conversation digest that ConversationParser builds from JSONL transcript records. The
 * record builders splice raw JSON into user and assistant lines, and digestOf hands the bytes
 * straight to parseContent. Each digestFields row then compares one member, rendered as text by
 * field(), with its expected value. recentTools checks the outcome-tagged tool calls of the newest
 * turn, using hand-built records and recorded runs cut to a given line count.
 * cachedUntilTheFileChanges writes a real transcript through the TranscriptHome fixture and checks
 * that parse() reuses its digest until the file's modification time or size changes.
 */
#include "transcripthome.h"
#include "transcripts/conversationparser.h"

#include <QDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace halcyra;
using namespace halcyra::model;
using namespace Qt::StringLiterals;
using transcripts::ConversationParser;

namespace {

// kCwd and kSession name the on-disk transcript of the caching test; kAbsent is what field()
// returns for an unset optional, so a row can expect "no value".
const QString kCwd = u"/home/dev/project"_s;
const QString kSession = u"d16e5700-0000-4000-8000-000000000001"_s;
const QString kAbsent = u"<absent>"_s;

// content is spliced in unquoted, so callers pass JSON themselves (a quoted string or an array).
// extra lands after the message object inside the record, e.g. `,"isMeta":true`.
QByteArray user(const QByteArray &content, const QByteArray &extra = {},
                const QByteArray &timestamp = "2025-06-01T12:00:00.000Z")
{
    // For example, user("\"hi\"") yields a record whose message is {"content":"hi"}, ending in a
    // newline so records can be concatenated.
    return R"({"type":"user","uuid":"u","timestamp":")" + timestamp + R"(","message":{"content":)" + content +
           "}" + extra + "}\n";
}

// blocks is the comma-separated body of the content array; messageExtra lands inside the message
// after the array, where model and usage belong.
QByteArray assistant(const QByteArray &blocks, const QByteArray &messageExtra = {})
{
    return R"({"type":"assistant","uuid":"a","message":{"content":[)" + blocks + "]" + messageExtra + "}}\n";
}

// For records whose key order, spelling or nesting the two builders cannot produce.
QByteArray line(const QByteArray &record)
{
    return record + '\n';
}

// Maps a field name to one digest member as a string, so every row shares one QString column; an
// unknown name aborts via qFatal.
QString field(const ConversationInfo &info, const QString &name)
{
    auto text = [](const std::optional<QString> &v) { return v ? *v : kAbsent; };
    if (name == u"first")
        return text(info.firstUserMessage);
    if (name == u"last")
        return text(info.lastMessage);
    if (name == u"role")
        return text(info.lastMessageRole);
    if (name == u"tool")
        return text(info.lastToolName);
    if (name == u"summary")
        return text(info.summary);
    if (name == u"model")
        return text(info.lastAssistantModel);
    if (name == u"userDate")
        return info.lastUserMessageDate ? info.lastUserMessageDate->toString(Qt::ISODateWithMs) : kAbsent;
    if (name == u"usage") {
        if (!info.lastAssistantUsage)
            return kAbsent;
        const TokenUsage &u = *info.lastAssistantUsage;
        // Shown as input/output/cacheCreation/cacheRead; a reply giving only input 5 and output 6
        // renders "5/6/0/0".
        return u"%1/%2/%3/%4"_s.arg(u.inputTokens)
            .arg(u.outputTokens)
            .arg(u.cacheCreationTokens)
            .arg(u.cacheReadTokens);
    }
    qFatal("unknown field");
}

ConversationInfo digestOf(const QByteArray &text)
{
    // Parses bytes directly, bypassing any file lookup or cache; simdjson needs its padded buffer,
    // so the text is copied into one.
    return ConversationParser::parseContent(simdjson::padded_string(text.constData(), size_t(text.size())));
}

} // namespace

class TstDigest : public QObject
{
    Q_OBJECT

    TranscriptHome m_home;

private slots:
    // The first user message is cut to 50 characters and the last message to 80, counting the
    // trailing ellipsis in that limit.
    void digestFields_data()
    {
        QTest::addColumn<QByteArray>("transcript");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        const QByteArray fifty(50, 'x');
        QTest::newRow("first message of 50 stays whole")
            << user('"' + fifty + '"') << u"first"_s << QString::fromLatin1(fifty);
        // 51 characters become 49 plus the ellipsis, 50 in all.
        QTest::newRow("first message of 51 is cut to 50")
            << user('"' + fifty + "y\"") << u"first"_s << QString(49, u'x') + u"…"_s;
        // The expected text is 46 x, three characters built from escapes and the ellipsis, 50 in
        // all, so a joined sequence counts as one character.
        QTest::newRow("emoji count as one character")
            << user('"' + QByteArray(46, 'x') +
                    "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98"
                    "\x80\xf0\x9f\x98\x80\"")
            << u"first"_s << QString(46, u'x') + u"\U0001F469\u200D\U0001F467\U0001F600\U0001F600…"_s;
        // Long texts whose characters are several code units each: the cut
        // falls after whole characters however long the text.
        const QByteArray accented =
            QByteArray("a") + QByteArray("\xcc\x81").repeated(9); // a + 9 acute accents
        // Each repeat is one character of ten code points, so 4000 repeats still cut to 49 whole
        // characters plus the ellipsis.
        QTest::newRow("long text of stacked accents is cut by characters")
            << user('"' + accented.repeated(4000) + '"') << u"first"_s
            << QString::fromUtf8(accented.repeated(49)) + u"…"_s;
        const QByteArray thumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"; // thumbs up, skin tone
        // "x" plus 78 two-part emoji plus the ellipsis is 80 characters, the last-message limit.
        QTest::newRow("long text of modified emoji is cut by characters")
            << assistant("{\"type\":\"text\",\"text\":\"x" + thumb.repeated(3000) + "\"}") << u"last"_s
            << u"x"_s + QString::fromUtf8(thumb.repeated(78)) + u"…"_s;
        QTest::newRow("long text of 81 characters is cut to 80")
            << assistant("{\"type\":\"text\",\"text\":\"" + accented.repeated(81) + "\"}") << u"last"_s
            << QString::fromUtf8(accented.repeated(79)) + u"…"_s;
        // Trailing blanks and the escaped line feed are trimmed before the length check, leaving
        // exactly 80 characters and no ellipsis.
        QTest::newRow("long text of 80 characters stays whole")
            << assistant("{\"type\":\"text\",\"text\":\"" + accented.repeated(80) + "  \\n\"}") << u"last"_s
            << QString::fromUtf8(accented.repeated(80));
        QTest::newRow("trimmed, line feed as blank")
            << user(R"("  fix\nthe build  ")") << u"first"_s << u"fix the build"_s;
        // Records flagged isMeta and command-tag content are passed over, so the third record
        // becomes the first message.
        QTest::newRow("meta and command records are not the opening request")
            << user(R"("meta")", R"(,"isMeta":true)") + user(R"("<command-name>/model</command-name>")") +
                   user(R"("real")")
            << u"first"_s << u"real"_s;
        QTest::newRow("last message of 81 is cut to 80")
            << assistant("{\"type\":\"text\",\"text\":\"" + QByteArray(81, 'z') + "\"}") << u"last"_s
            << QString(79, u'z') + u"…"_s;
        // The newest block is a tool call, so its command is shown rather than the text before it.
        QTest::newRow("newest tool call: its command")
            << assistant(
                   R"({"type":"text","text":"run"},{"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls -la"}})")
            << u"last"_s << u"ls -la"_s;
        QTest::newRow("newest tool call: role tool")
            << assistant(R"({"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls -la"}})")
            << u"role"_s << u"tool"_s;
        // The trailing slash is dropped and only the last path component shown.
        QTest::newRow("file tools show the file name")
            << assistant(
                   R"({"type":"tool_use","id":"t","name":"Read","input":{"file_path":"/tmp/a/b.txt/"}})")
            << u"last"_s << u"b.txt"_s;
        // With no name the tool is called "Tool", and its text falls back to the first non-empty
        // string in its input, skipping the number and the empty value.
        QTest::newRow("unnamed tool")
            << assistant(R"({"type":"tool_use","id":"t","input":{"n":1,"e":"","s":"first text"}})")
            << u"tool"_s << u"Tool"_s;
        QTest::newRow("unnamed tool: first non-empty text")
            << assistant(R"({"type":"tool_use","id":"t","input":{"n":1,"e":"","s":"first text"}})")
            << u"last"_s << u"first text"_s;
        // A record holding only thinking yields no text, so the older record supplies the last
        // message.
        QTest::newRow("thinking only: an older record speaks")
            << assistant(R"({"type":"text","text":"older"})") +
                   assistant(R"({"type":"thinking","thinking":"hm"})")
            << u"last"_s << u"older"_s;
        // The interruption marker is skipped as one block among others but kept when it is the
        // record's whole string content, as the next row shows.
        QTest::newRow("interruption block passed over")
            << assistant(
                   R"({"type":"text","text":"said"},{"type":"text","text":"[Request interrupted by user]"})")
            << u"last"_s << u"said"_s;
        QTest::newRow("interruption as whole string is taken")
            << user(R"("[Request interrupted by user]")") << u"last"_s << u"[Request interrupted by user]"_s;
        QTest::newRow("tool results are not the last message")
            << user(R"("typed")") + user(R"([{"type":"tool_result","tool_use_id":"t","content":"out"}])")
            << u"last"_s << u"typed"_s;
        // Usage comes from the newest reply that carries it, even when a newer reply has none.
        QTest::newRow("usage from an older reply")
            << assistant(R"({"type":"text","text":"a"})",
                         R"(,"model":"claude-sonnet-4-5","usage":{"input_tokens":5,"output_tokens":6})") +
                   assistant(R"({"type":"text","text":"b"})")
            << u"usage"_s << u"5/6/0/0"_s;
        QTest::newRow("usage without model")
            << assistant(R"({"type":"text","text":"a"})", R"(,"usage":{"input_tokens":5})") << u"model"_s
            << kAbsent;
        QTest::newRow("newest summary wins") << QByteArray(R"({"type":"summary","summary":"old"})"
                                                           "\n"
                                                           R"({"type":"summary","summary":"new"})"
                                                           "\n")
                                             << u"summary"_s << u"new"_s;
        // The newest user timestamp lacks milliseconds and is rejected, and the older record's
        // date is not used in its place.
        QTest::newRow("newest user date unparsable: absent")
            << user(R"("a")") + user(R"("b")", {}, "2025-06-01T12:34:56Z") << u"userDate"_s << kAbsent;
        // A tool-result record's timestamp is not a user message date, so the first record's date
        // is expected.
        QTest::newRow("newest user date")
            << user(R"("a")") +
                   user(R"([{"type":"tool_result","tool_use_id":"t"}])", {}, "2025-07-01T00:00:00.000Z")
            << u"userDate"_s << u"2025-06-01T12:00:00.000Z"_s;
        // A lone system record gives no last message.
        QTest::newRow("other record kinds only") << QByteArray(R"({"type":"system","cwd":"/p"})"
                                                               "\n")
                                                 << u"last"_s << kAbsent;
        // The second line is malformed; only it is dropped and the first record still counts.
        QTest::newRow("a bad line is skipped alone")
            << user("\"ok\"") +
                   QByteArray("{\"type\":\"user\",\"uuid\":\"b\",\"message\":{\"content\":\"\xff\"}}\n")
            << u"last"_s << u"ok"_s;
        // Records as they may be written, beyond the shapes Claude Code writes
        // today: the type after the message, keys and values spelled with
        // escapes, blanks around the colon, a key written twice, a tool's
        // input before its name, a list that is not all blocks.
        QTest::newRow("type after the message")
            << line(
                   R"({"uuid":"a","message":{"content":[{"type":"text","text":"late"}]},"type":"assistant"})")
            << u"last"_s << u"late"_s;
        QTest::newRow("type key spelled with an escape")
            << line(R"({"uuid":"u","message":{"content":"escaped key"},"typ\u0065":"user"})") << u"first"_s
            << u"escaped key"_s;
        QTest::newRow("type value spelled with an escape")
            << line(R"({"uuid":"u","message":{"content":"escaped value"},"type":"\u0075ser"})") << u"first"_s
            << u"escaped value"_s;
        QTest::newRow("blanks around the colon")
            << line("{\"uuid\":\"u\",\"message\":{\"content\":\"spaced\"},\"type\" \t:\r \"user\"}")
            << u"first"_s << u"spaced"_s;
        QTest::newRow("a nested type is not the record's")
            << user(R"("typed")") +
                   line(
                       R"({"uuid":"x","attachment":{"type":"user","message":{"content":"no"}},"type":"attachment"})")
            << u"last"_s << u"typed"_s;
        // Both the doubled content and the doubled type resolve to their first value, making this
        // a user record with content "first".
        QTest::newRow("a key written twice: the first counts")
            << line(R"({"type":"user","message":{"content":"first","content":"second"},"type":"system"})")
            << u"last"_s << u"first"_s;
        QTest::newRow("tool input before its name")
            << assistant(R"({"type":"tool_use","id":"t","input":{"file_path":"/a/b.txt"},"name":"Read"})")
            << u"last"_s << u"b.txt"_s;
        // A block of another type carrying name and input is not a tool call, so the text block
        // wins.
        QTest::newRow("tool input before its name, in another kind of block")
            << assistant(
                   R"({"type":"text","text":"plain"},{"input":{"command":"ls"},"name":"Bash","type":"x"})")
            << u"last"_s << u"plain"_s;
        // One non-object element makes the whole content list unread, so the earlier user record
        // stays the last message.
        QTest::newRow("a list with a non-block is not read")
            << user(R"("typed")") + assistant(R"({"type":"text","text":"in a mixed list"},7)") << u"last"_s
            << u"typed"_s;
        // Only whole-number values count: 3.0 gives 3, while 12.5 and the string "4" leave 0.
        QTest::newRow("usage counts whole numbers only")
            << assistant(
                   R"({"type":"text","text":"a"})",
                   R"(,"usage":{"input_tokens":3.0,"output_tokens":12.5,"cache_read_input_tokens":"4"})")
            << u"usage"_s << u"3/0/0/0"_s;
        // 1e400 overflows a double, so that entire line is skipped and the older usage of 5
        // remains.
        QTest::newRow("a number out of range skips its line")
            << assistant(R"({"type":"text","text":"a"})", R"(,"usage":{"input_tokens":5})") +
                   assistant(R"({"type":"text","text":"b"})", R"(,"usage":{"input_tokens":1e400})")
            << u"usage"_s << u"5/0/0/0"_s;
    }
    void digestFields()
    {
        QFETCH(QByteArray, transcript);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QCOMPARE(::field(digestOf(transcript), field), expected);
    }

    // Runs a recorded session through the digest; the long first prompt is cut with an ellipsis.
    void realTranscriptDigest()
    {
        const QByteArray bytes = TranscriptHome::readFixture(
            u"claude-code/t4_tui_interrupt_compact_clear/-home-dev-project/4ee61f1d-2f55-497c-9ecf-e03bffb81707.jsonl"_s);
        const ConversationInfo info = digestOf(bytes);
        QCOMPARE(info.firstUserMessage,
                 std::optional(u"SCENARIO-A: write hello to out.txt, read it back,…"_s));
        QCOMPARE(info.lastAssistantModel, std::optional(u"claude-sonnet-4-5"_s));
        QVERIFY(info.lastAssistantUsage && info.lastAssistantUsage->outputTokens > 0);
        QCOMPARE(info.lastMessageRole, std::optional(u"assistant"_s));
        QVERIFY(info.lastUserMessageDate.has_value());
    }

    // The recent tools are the calls of the current turn whose result was
    // written, in that order, with their outcome: a call still waiting (for
    // the user's approval, say) is not among them, nor a call of an earlier
    // turn. "+" succeeded, "-" failed.
    void recentTools_data()
    {
        QTest::addColumn<QByteArray>("transcript");
        QTest::addColumn<QString>("recent");
        // Loads the first .jsonl of a recorded run's project folder; a non-negative line count
        // keeps only that many lines, showing the transcript at an earlier moment, and restores
        // the final newline that join leaves off.
        auto recorded = [](const char *run, qsizetype lines = -1) {
            const QString folder = QString::fromLatin1(run) + u"/-home-dev-project/"_s;
            QDir dir(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") + folder);
            const QString name = dir.entryList({u"*.jsonl"_s}, QDir::Files).value(0);
            QByteArray bytes = TranscriptHome::readFixture(u"claude-code/"_s + folder + name);
            if (lines >= 0)
                bytes = bytes.split('\n').mid(0, lines).join('\n') + '\n';
            return bytes;
        };
        QTest::newRow("recorded approve run, the Edit waiting")
            << recorded("t1_tui_approve", 51) << u"Bash+ Read+"_s;
        QTest::newRow("recorded approve run, its first turn")
            << recorded("t1_tui_approve", 66) << u"Bash+ Read+ Edit+"_s;
        // The full file holds a later prompt that starts a new turn without calls, so the list is
        // empty.
        QTest::newRow("recorded approve run, resumed: a new turn") << recorded("t1_tui_approve") << QString();
        // Only the turn the newest prompt started: four prompts each ran a
        // Bash, and the last asked a question without running any.
        QTest::newRow("recorded denials, the fourth turn's call")
            << recorded("t2_tui_deny", 79) << u"Bash-"_s;
        QTest::newRow("recorded denials, a turn without calls") << recorded("t2_tui_deny") << QString();
        QTest::newRow("recorded tool errors") << recorded("p5_print_tool_errors") << u"Bash- Read- Edit-"_s;
        QTest::newRow("recorded questions") << recorded("t5_tui_ask_question") << u"AskUserQuestion+"_s;
        // A result whose call id never appeared adds nothing.
        QTest::newRow("a result for a call never read")
            << user(R"([{"type":"tool_result","tool_use_id":"x","content":"out"}])") << QString();
        // The same result appearing twice gives one entry.
        QTest::newRow("a result read twice counts once")
            << assistant(R"({"type":"tool_use","id":"t","name":"Read","input":{"file_path":"/a"}})") +
                   user(R"([{"type":"tool_result","tool_use_id":"t"}])").repeated(2)
            << u"Read+"_s;
    }
    void recentTools()
    {
        QFETCH(QByteArray, transcript);
        QFETCH(QString, recent);
        QStringList shown;
        for (const ToolContext &tool : digestOf(transcript).recentTools)
            shown << tool.toolName + (tool.succeeded ? u"+"_s : u"-"_s);
        QCOMPARE(shown.join(u' '), recent);
    }

    // The digest is cached by the file's modification time and size.
    void cachedUntilTheFileChanges()
    {
        // The fixture supplies the home directory the parser resolves transcripts under.
        QVERIFY(m_home.isValid());
        ConversationParser parser;
        // A transcript that does not exist yields a default-constructed digest.
        QCOMPARE(parser.parse(kSession, kCwd), ConversationInfo()); // missing: empty
        const QString path = TranscriptHome::write(kCwd, kSession + u".jsonl"_s, user(R"("one")"));
        QCOMPARE(parser.parse(kSession, kCwd).lastMessage, std::optional(u"one"_s));

        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        // "two" has the same length as "one", so the file size is unchanged and only the
        // modification time could reveal the rewrite.
        TranscriptHome::write(kCwd, kSession + u".jsonl"_s, user(R"("two")"));
        // Restoring the saved access and modification times makes the rewritten file look
        // unchanged to the cache.
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        QCOMPARE(parser.parse(kSession, kCwd).lastMessage, std::optional(u"one"_s)); // not read again

        // Moving the modification time one second forward invalidates the cached digest, so the
        // new content is read.
        times[1].tv_sec += 1;
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        QCOMPARE(parser.parse(kSession, kCwd).lastMessage, std::optional(u"two"_s));
        // A session id holding path components yields an empty digest instead of reading outside
        // the project folder.
        QCOMPARE(parser.parse(u"../../etc/x"_s, kCwd), ConversationInfo());
    }
};

// A main without a GUI application, enough for these file and parser tests.
QTEST_GUILESS_MAIN(TstDigest)
#include "tst_digest.moc"
