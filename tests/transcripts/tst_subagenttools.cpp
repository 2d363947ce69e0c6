/*
 * Checks `parseSubagentTools`, which reads a subagent's transcript and lists the tool calls it
 * made, each with id, name, completion and timestamp. Each test writes a transcript under the
 * temporary home through `TranscriptHome`, then renders the result with `describe`, so one string
 * comparison checks both order and every field. The cases cover the per-session subagents folder,
 * the older file beside the session transcripts, and ids that must never become paths.
 */
#include "transcripthome.h"
#include "transcripts/conversationparser.h"

#include <QTest>

using namespace halcyra::model;
using halcyra::transcripts::ConversationParser;
using namespace Qt::StringLiterals;

namespace {

const QString kCwd = u"/home/dev/project"_s;

// Renders each call as `id:name:done|open:timestamp`, using "-" when there is no timestamp, and
// joins them with spaces.
QString describe(const QList<SubagentToolInfo> &tools)
{
    QStringList parts;
    for (const auto &t : tools)
        parts << u"%1:%2:%3:%4"_s.arg(t.id, t.name, t.isCompleted ? u"done"_s : u"open"_s,
                                      t.timestamp.value_or(u"-"_s));
    return parts.join(u' ');
}

} // namespace

class TstSubagentTools : public QObject
{
    Q_OBJECT

    TranscriptHome m_home;

private slots:
    // Claude Code 2.1 keeps a subagent's transcript in the session's
    // "subagents" folder.
    void readsTheSubagentsFolder()
    {
        QVERIFY(m_home.isValid());
        const QString session = u"1ec4d7e6-f464-4c05-bee0-e58c99843e82"_s;
        const QString agent = u"ae5803607aedeb5f5"_s;
        TranscriptHome::write(
            kCwd, session + u"/subagents/agent-"_s + agent + u".jsonl"_s,
            TranscriptHome::readFixture(u"claude-code/t3_tui_subagent/-home-dev-project/"_s + session +
                                        u"/subagents/agent-"_s + agent + u".jsonl"_s));
        ConversationParser parser;
        // Passing the session id makes the subagents folder under that session a place to look.
        const auto tools = parser.parseSubagentTools(agent, kCwd, session);
        QCOMPARE(describe(tools), u"toolu_01IzbidfZkatw1tSySzFqBJBLq:Bash:done:2026-12-13T07:33:16.902Z "
                                  "toolu_01O7n7PA5mXM5FZiNQr2mhuYO1:Bash:done:2026-12-13T07:33:17.196Z"_s);
        // Input values come back as text keyed by input name.
        QCOMPARE(tools.first().input.value(u"command"_s), u"ls -la"_s);
        QVERIFY(parser.parseSubagentTools(agent, kCwd).isEmpty()); // not beside the session's file
    }

    // Older versions wrote it beside the session's transcript.
    void readsBesideTheSessionTranscript()
    {
        // The "early" result line comes before its call, yet the call still counts as done. The
        // second "late" call repeats the id, and the first name, Bash, is kept. A numeric
        // timestamp gives none. The first "nameless" call has no name, so the later one named Glob
        // is used. The broken line is skipped, and the api-request-blob record is ignored even
        // though it holds a tool_use.
        const QByteArray lines =
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"early"}]}})"
            "\n"
            R"({"type":"assistant","timestamp":"t1","message":{"content":[{"type":"tool_use","id":"early","name":"Read","input":{"file_path":"/a","limit":5,"x":1.5}}]}})"
            "\n"
            R"({"type":"assistant","timestamp":7,"message":{"content":[{"type":"tool_use","id":"late","name":"Bash","input":{}},{"type":"tool_use","id":"late","name":"Grep"}]}})"
            "\n"
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"nameless"}]}})"
            "\n"
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"nameless","name":"Glob"}]}})"
            "\n"
            R"({"type":"assistant","message":{"content":[{"type":"tool_use", broken)"
            "\n"
            R"({"type": "api-request-blob", "message": {"content": [{"type": "tool_use", "id": "blob", "name": "Bash"}]}})"
            "\n"
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"late"}]}})";
        TranscriptHome::write(kCwd, u"agent-old1.jsonl"_s, lines); // last line without newline
        ConversationParser parser;
        // "some-session" has no subagents folder, so the file beside the session transcripts is
        // the one found.
        const auto tools = parser.parseSubagentTools(u"old1"_s, kCwd, u"some-session"_s);
        QCOMPARE(describe(tools), u"early:Read:done:t1 late:Bash:done:- nameless:Glob:open:-"_s);
        // The fractional input value is left out, while the integer limit becomes "5".
        QCOMPARE(tools.first().input, (StringMap{{u"file_path"_s, u"/a"_s}, {u"limit"_s, u"5"_s}}));
    }

    void refusesUnsafeOrEmptyIds()
    {
        ConversationParser parser;
        // Each of these gives an empty list rather than an error: an empty id, an id climbing out
        // of the folder, a session id climbing out, and an id with no file.
        QVERIFY(parser.parseSubagentTools({}, kCwd).isEmpty());
        QVERIFY(parser.parseSubagentTools(u"../agent-old1"_s, kCwd).isEmpty());
        QVERIFY(parser.parseSubagentTools(u"old1"_s, kCwd, u"../.."_s).isEmpty());
        QVERIFY(parser.parseSubagentTools(u"missing"_s, kCwd).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstSubagentTools)
#include "tst_subagenttools.moc"
