/*
 * Tests how approval and input-request cards are built, using Qt Test's data-driven pattern: each
 * *_data slot fills a table of rows, and its paired slot fetches one row, builds a card and
 * compares the result. Cards come from makeToolApprovalRequest, for a held tool call, and
 * makeDecisionPromptRequest, for a session waiting after a turn. Both read a SessionState that the
 * test helpers build with timestamps given as t0(seconds). Options are compared through
 * describe(), whose strings the rows spell as "number:label:action". The choice parser, the
 * recommendation helpers and the cwd-to-branch helpers are also called directly on plain strings.
 */
#include "approvals/choiceoptions.h"
#include "approvals/inputrequest.h"
#include "cards.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

using namespace Qt::StringLiterals;

namespace {
// Turns C string literals into a QStringList through UTF-8 and keeps their order, so the expected
// "key=label" lists in choices_data stay short. An empty initializer list gives an empty list.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}
} // namespace

// Qt Test runs each private slot as a test function. A slot named foo_data supplies the rows that
// the slot foo is then run with, once per row.
class TstInputRequest : public QObject
{
    Q_OBJECT

private slots:
    // Rows cover permission cards for shell, search, question, plan, fetch, edit, write, MCP and
    // no-input calls. Among them, an MCP call with a long body is expected to list title, repo and
    // owner before the body, and to cut the body after its first line with "…".
    void toolApproval_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input"); // JSON, null for none
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("options");

        // The plain allow option that opens every row where the tool itself is answered from the
        // card, as opposed to the terminal-only rows.
        const QString yes = QStringLiteral("1:Yes:allow");
        // A command that starts with a redirection is expected to get no "don't ask again" option,
        // while "npm test" in the next row gets one whose rule repeats the command inside
        // Bash(...).
        QTest::newRow("bash without rule") << "Bash"
                                           << "{\"command\":\"> out.txt\"}"
                                           << "> out.txt" << QStringList{yes, QStringLiteral("2:No:deny")};
        QTest::newRow("bash with rule")
            << "Bash"
            << "{\"command\":\"npm test\"}"
            << "npm test"
            << QStringList{
                   yes, QStringLiteral("2:Yes, and don't ask again for: npm test:allowAlways=Bash(npm test)"),
                   QStringLiteral("3:No:deny")};
        // A Grep call gets only allow and deny here, with the pattern as its message.
        QTest::newRow("grep never offers always") << "Grep"
                                                  << "{\"pattern\":\"TODO\"}"
                                                  << "TODO" << QStringList{yes, QStringLiteral("2:No:deny")};
        // Each question option becomes allowAndSelect=N, with N counted from 1 in list order,
        // followed by a final goToTerminal. The option's description ("first") does not appear in
        // the label.
        QTest::newRow("question with two options")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Which?\",\"options\":[{\"label\":\"A\",\"description\":"
               "\"first\"},{\"label\":\"B\"}]}]}"
            << "Which?"
            << QStringList{QStringLiteral("1:A:allowAndSelect=1"), QStringLiteral("2:B:allowAndSelect=2"),
                           QStringLiteral("3:Go to terminal:goToTerminal")};
        // A choice without a label cannot be sent back (Claude Code takes the
        // labels as the answer): only the terminal answers, and the card says so.
        QTest::newRow("question option without label")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\",\"options\":[{\"label\":7}]}]}"
            << "Answer in the terminal: this question's choices cannot be sent from here.\n\nQ"
            << QStringList{QStringLiteral("1:Go to terminal:goToTerminal")};
        // With no options to send, the card holds only the terminal option, and its message puts
        // the explanation, a blank line, then the question text.
        QTest::newRow("question without options")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\"}]}"
            << "Answer in the terminal: this question's choices cannot be sent from here.\n\nQ"
            << QStringList{QStringLiteral("1:Go to terminal:goToTerminal")};
        // A question or a plan the card cannot read is answered in the
        // terminal: an allow without answers would not answer it.
        const QStringList terminal{QStringLiteral("1:Go to terminal:goToTerminal")};
        // One shared message for every question input the card cannot read: null input, a missing
        // or non-array "questions", an empty list, a non-object entry, or non-string question
        // text.
        const QString unreadable =
            QStringLiteral("Answer in the terminal: this question cannot be read here.");
        // A null QString in the input column means that no input JSON reaches the builder, which
        // is not the same as an empty string.
        QTest::newRow("question without input") << "AskUserQuestion" << QString() << unreadable << terminal;
        QTest::newRow("question list missing") << "AskUserQuestion"
                                               << "{\"q\":1}" << unreadable << terminal;
        QTest::newRow("question list not a list") << "AskUserQuestion"
                                                  << "{\"questions\":\"Which?\"}" << unreadable << terminal;
        QTest::newRow("question list empty") << "AskUserQuestion"
                                             << "{\"questions\":[]}" << unreadable << terminal;
        QTest::newRow("question not an object") << "AskUserQuestion"
                                                << "{\"questions\":[\"Which?\"]}" << unreadable << terminal;
        QTest::newRow("question text not a string")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":1}]}" << unreadable << terminal;
        // A single unreadable question makes the whole card unreadable, even when the question
        // before it is well formed.
        QTest::newRow("second question text not a string")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\",\"options\":[{\"label\":\"A\"}]},{\"question\":null}]}"
            << unreadable << terminal;
        // The answers go back keyed by the questions' texts.
        QTest::newRow("two questions alike")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\",\"options\":[{\"label\":\"A\"}]},"
               "{\"question\":\"Q\",\"options\":[{\"label\":\"B\"}]}]}"
            << "Answer in the terminal: two of these questions read the same, and their answers could not be "
               "told apart.\n\nQ\nQ"
            << terminal;
        // A plan must be a string: an array under "plan", or no input at all (next row), both lead
        // to the terminal-only card.
        QTest::newRow("plan not a string")
            << "ExitPlanMode"
            << "{\"plan\":[\"step\"]}"
            << "Answer in the terminal: this plan cannot be read here." << terminal;
        QTest::newRow("plan without input")
            << "ExitPlanMode" << QString() << "Answer in the terminal: this plan cannot be read here."
            << terminal;
        // What a fetch reads first, then what it is asked to do with it.
        QTest::newRow("web fetch")
            << "WebFetch"
            << "{\"url\":\"https://example.org/a\",\"prompt\":\"Summarise the page\"}"
            << "https://example.org/a\nSummarise the page"
            << QStringList{yes,
                           QStringLiteral("2:Yes, always allow fetching example.org:allowAlways=WebFetch("
                                          "domain:example.org)"),
                           QStringLiteral("3:No:deny")};
        // The edit card's message is the bare path, and its label names only the file (a.cpp). The
        // expected rule for the absolute path /src/a.cpp is Edit(//src/a.cpp), with one more "/"
        // in front of the path. The write row below expects the same pattern for a longer path.
        QTest::newRow("edit: the path, not the tool again")
            << "Edit"
            << "{\"file_path\":\"/src/a.cpp\",\"old_string\":\"a\",\"new_string\":\"b\"}"
            << "/src/a.cpp"
            << QStringList{yes,
                           QStringLiteral("2:Yes, always allow editing a.cpp:allowAlways=Edit(//src/a.cpp)"),
                           QStringLiteral("3:No:deny")};
        // A file in the session's folder is named from there.
        QTest::newRow("write: the path from the session's folder")
            << "Write"
            << "{\"file_path\":\"/home/u/app/src/main.cpp\",\"content\":\"x\"}"
            << "src/main.cpp"
            << QStringList{yes,
                           QStringLiteral("2:Yes, always allow writing main.cpp:allowAlways=Write(//home/u/"
                                          "app/src/main.cpp)"),
                           QStringLiteral("3:No:deny")};
        // What the call works on before the long text: not the body
        // first because "body" sorts first.
        QTest::newRow("mcp: identifying fields first")
            << "mcp__github__create_issue"
            << "{\"body\":\"Steps to reproduce:\\n1. start it\\n2. watch it crash\",\"owner\":\"morvane\","
               "\"repo\":\"halcyra\",\"title\":\"Crash on start\"}"
            << "title: Crash on start\nrepo: halcyra\nowner: morvane\nbody: Steps to reproduce: …"
            << QStringList{yes,
                           QStringLiteral("2:Yes, always allow mcp__github__create_issue:allowAlways="
                                          "mcp__github__create_issue()"),
                           QStringLiteral("3:No:deny")};
        // With no input the message is empty, and the always-allow rule is the tool name followed
        // by empty parentheses.
        QTest::newRow("no input") << "WebSearch" << QString() << ""
                                  << QStringList{yes,
                                                 QStringLiteral(
                                                     "2:Yes, always allow WebSearch:allowAlways=WebSearch()"),
                                                 QStringLiteral("3:No:deny")};
    }

    // Drives a single toolApproval_data row through the approval builder and checks the whole
    // card.
    void toolApproval()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, message);
        QFETCH(QStringList, options);

        // The UTF-8 bytes are kept in a named local so that the pointer from constData stays valid
        // for the whole helper call.
        const QByteArray json = input.toUtf8();
        // A null input passes nullptr so that the helper builds a request without input. The
        // request is received at t0(5), which the card must copy unchanged.
        model::SessionState s = waitingForApproval(QStringLiteral("s1"), QStringLiteral("toolu_1"), tool,
                                                   input.isNull() ? nullptr : json.constData(), t0(5));
        // This dereferences the phase's permission context, so it relies on waitingForApproval
        // leaving the session in a phase that holds one.
        const InputRequest card = makeToolApprovalRequest(s, *s.phase.permissionContext());
        QCOMPARE(card.id, QStringLiteral("toolu_1"));
        QCOMPARE(card.receivedAt, t0(5));
        QVERIFY(card.isToolApproval());
        QCOMPARE(card.message, message);
        // describe() flattens each option into the "number:label:action" form, so one string
        // comparison checks order, numbering, label and action together.
        QCOMPARE(describe(card.options), options);
        // Every row here expects the first option to be the default.
        QCOMPARE(card.defaultOptionIndex, 0);
        // Tool approval cards are expected not to request lifecycle tracking.
        QVERIFY(!card.shouldTrackLifecycle);
    }

    // The card message of a long command: cut at whole user-perceived characters.
    void longCommandMessage_data()
    {
        // A row per length: the command stays whole at the limit and is cut when it goes past it.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        // Each copy is one user-perceived character made of five code points, so code-unit or
        // code-point counting would cut it in the middle.
        const QString family = QStringLiteral("👨‍👩‍👧"); // one character of five code points
        // One character made of two code points: a base letter followed by a combining mark.
        const QString accented = QStringLiteral("e\u0301");          // e + combining acute
        // 40 family clusters plus 40 accented ones makes 80 user-perceived characters, even though
        // the string is far longer in UTF-16 units.
        const QString eighty = QString(family).repeated(40) + QString(accented).repeated(40);
        // Exactly 80 characters is expected to come back unchanged.
        QTest::newRow("80 characters stay whole") << eighty << eighty;
        const QString eightyOne = eighty + QStringLiteral("x");
        // Worked numbers: 81 characters keep the first 50 (40 family plus 10 accented), an
        // ellipsis, then the last 20 (19 accented plus "x"), 70 characters of the original in all.
        QTest::newRow("81 become 50 + ... + 20")
            << eightyOne
            << QString(family).repeated(40) + QString(accented).repeated(10) + QStringLiteral("…") +
                   QString(accented).repeated(19) + QStringLiteral("x");
    }

    // Builds the permission context in place, with the command as an AnyCodable map value, so that
    // the long string reaches the builder without any JSON round trip.
    void longCommandMessage()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        model::SessionState s = session(QStringLiteral("s1"));
        model::PermissionContext c{QStringLiteral("t"), QStringLiteral("Bash"),
                                   AnyCodableMap{{QStringLiteral("command"), AnyCodable(command)}}, t0()};
        QCOMPARE(makeToolApprovalRequest(s, c).message, message);
    }

    // Checks the order in which the card's session name falls back, and the context fields drawn
    // from the working directory and the conversation.
    void sessionNameAndContext()
    {
        model::SessionState s =
            session(QStringLiteral("s1"), QStringLiteral("/u/p/.claude/worktrees/feat-x/src"));
        // With no conversation details the name is the last component of the working directory,
        // here "src".
        QCOMPARE(makeDecisionPromptRequest(s, {}, t0()).sessionName, QStringLiteral("src"));
        s.conversationInfo->firstUserMessage = QStringLiteral("fix the build");
        // Once a first user message is known, it replaces the folder name.
        QCOMPARE(makeDecisionPromptRequest(s, {}, t0()).sessionName, QStringLiteral("fix the build"));
        s.runtimeTabTitle = QStringLiteral("tab");
        s.conversationInfo->summary = QStringLiteral("Build fixes");
        s.conversationInfo->lastToolName = QStringLiteral("Read");
        s.conversationInfo->lastMessage = QStringLiteral("read a.txt");
        const InputRequest card = makeDecisionPromptRequest(s, {}, t0());
        // A summary wins over both the first message and the runtime tab title, all three being
        // set at this point.
        QCOMPARE(card.sessionName, QStringLiteral("Build fixes"));
        // Branch and worktree both come from the path segment that follows .claude/worktrees in
        // the working directory, not from its last component.
        QCOMPARE(card.branch, QStringLiteral("feat-x"));
        QCOMPARE(card.worktree, std::optional(QStringLiteral("feat-x")));
        // The last tool's name and the last message are paired as the card's tool context.
        QCOMPARE(card.lastToolContext,
                 std::optional(ToolContext{QStringLiteral("Read"), QStringLiteral("read a.txt"), true}));
    }

    // The card is built from the turn that just ended: the items after the
    // newest prompt, newer than the turn's start when the session knows it.
    void decisionPrompt_data()
    {
        // Rows give a chat history and, optionally, when the turn started. Each row expects the
        // card's id, message and options.
        QTest::addColumn<QList<model::ChatHistoryItem>>("chat");
        QTest::addColumn<int>("turnStart"); // seconds after t0(); -1: not known
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("options");

        // The message used when no chat text can be shown.
        const QString waiting = QStringLiteral("Claude is waiting for your input");
        const QString terminal1 = QStringLiteral("1:Go to terminal:goToTerminal");
        const QString pick = QStringLiteral("Pick one:\n1. Keep\n2. Drop");
        // The choices that the "pick" text yields: selectOption=N per numbered line, then the
        // terminal option.
        const QStringList keepDrop{QStringLiteral("1:Keep:selectOption=1"),
                                   QStringLiteral("2:Drop:selectOption=2"),
                                   QStringLiteral("3:Go to terminal:goToTerminal")};
        // With an empty chat the id ends in "none" in place of an item id.
        QTest::newRow("empty chat") << QList<model::ChatHistoryItem>{} << -1 << "input-s1-none" << waiting
                                    << QStringList{terminal1};
        // A question item takes precedence over an assistant text that comes after it, and over a
        // numbered list that comes before it. The card's id names the question item, q1.
        QTest::newRow("question item")
            << QList{assistant(QStringLiteral("a1"), QStringLiteral("1. x\n2. y")),
                     question(QStringLiteral("q1"), QStringLiteral("Which one?"),
                              {QStringLiteral("Red"), QStringLiteral("Blue")}),
                     assistant(QStringLiteral("a2"), QStringLiteral("thinking aloud"))}
            << -1 << "input-s1-q1"
            << "Which one?"
            << QStringList{QStringLiteral("1:Red:selectOption=1"), QStringLiteral("2:Blue:selectOption=2"),
                           QStringLiteral("3:Go to terminal:goToTerminal")};
        // The numbered list of the final assistant text becomes selectable choices.
        QTest::newRow("the final text's choices")
            << QList{user(QStringLiteral("u1"), QStringLiteral("go")), assistant(QStringLiteral("a1"), pick)}
            << -1 << "input-s1-a1" << pick << keepDrop;
        // A thinking item after the text gives the card its id (k1), while the message and choices
        // still come from the text a1.
        QTest::newRow("thinking after the final text")
            << QList{assistant(QStringLiteral("a1"), pick), thinking(QStringLiteral("k1"))} << -1
            << "input-s1-k1" << pick << keepDrop;
        // Only the newest text's list counts: the newer text a2 has no list, so only the terminal
        // option is offered.
        QTest::newRow("an earlier text's list is no choice")
            << QList{assistant(QStringLiteral("a1"), pick),
                     assistant(QStringLiteral("a2"), QStringLiteral("No list here"))}
            << -1 << "input-s1-a2"
            << "No list here" << QStringList{terminal1};
        // A tool call after the list keeps the text as the message but removes the choices, and
        // the id moves to the tool item t1.
        QTest::newRow("a tool call after the list")
            << QList{assistant(QStringLiteral("a1"), pick), ranTool(QStringLiteral("t1"))} << -1
            << "input-s1-t1" << pick << QStringList{terminal1};
        // A user message ends the earlier turn, so the list before it is not offered.
        QTest::newRow("a list of the turn before")
            << QList{assistant(QStringLiteral("a1"), pick), user(QStringLiteral("u1"), QStringLiteral("1")),
                     assistant(QStringLiteral("a2"), QStringLiteral("Kept."))}
            << -1 << "input-s1-a2"
            << "Kept." << QStringList{terminal1};
        // A question that was answered is not offered again, and the text after it is shown.
        QTest::newRow("a question answered")
            << QList{answered(question(QStringLiteral("q1"), QStringLiteral("Which one?"),
                                       {QStringLiteral("Red"), QStringLiteral("Blue")})),
                     assistant(QStringLiteral("a1"), QStringLiteral("Noted."))}
            << -1 << "input-s1-a1"
            << "Noted." << QStringList{terminal1};
        // The user's reply puts the question in the turn before, so it is not offered.
        QTest::newRow("a question of the turn before")
            << QList{question(QStringLiteral("q1"), QStringLiteral("Which one?"),
                              {QStringLiteral("Red"), QStringLiteral("Blue")}),
                     user(QStringLiteral("u1"), QStringLiteral("never mind")),
                     assistant(QStringLiteral("a1"), QStringLiteral("Fine."))}
            << -1 << "input-s1-a1"
            << "Fine." << QStringList{terminal1};
        // The session turned idle before the chat holds the turn: nothing of
        // the turn before is offered, even for a moment.
        QTest::newRow("the turn not read yet")
            << QList{user(QStringLiteral("u0"), QStringLiteral("go")), assistant(QStringLiteral("a1"), pick)}
            << 5 << "input-s1-a1" << waiting << QStringList{terminal1};
        // Here the items u1 at 6 and a2 at 7 are newer than the turn start at 5, so the card shows
        // a2. In the row above, no item follows the start, so only the waiting text appears, even
        // though the id names a1.
        QTest::newRow("the turn read")
            << QList{user(QStringLiteral("u0"), QStringLiteral("go")), assistant(QStringLiteral("a1"), pick),
                     user(QStringLiteral("u1"), QStringLiteral("2"), 6),
                     assistant(QStringLiteral("a2"), QStringLiteral("Dropped."), 7)}
            << 5 << "input-s1-a2"
            << "Dropped." << QStringList{terminal1};
        // A list written inside the current turn (a2 at 7, after the start at 5) is offered even
        // though an older copy exists.
        QTest::newRow("the turn's own list")
            << QList{user(QStringLiteral("u0"), QStringLiteral("go")), assistant(QStringLiteral("a1"), pick),
                     assistant(QStringLiteral("a2"), pick, 7)}
            << 5 << "input-s1-a2" << pick << keepDrop;
        // An empty newest text falls back to the older text for the message, but the id still
        // names the newest item, a2.
        QTest::newRow("plain text falls back to the newest text")
            << QList{assistant(QStringLiteral("a1"), QStringLiteral("older")),
                     assistant(QStringLiteral("a2"), QString())}
            << -1 << "input-s1-a2"
            << "older" << QStringList{terminal1};
    }

    // Runs a single decisionPrompt_data row against a session that is waiting for input.
    void decisionPrompt()
    {
        QFETCH(QList<model::ChatHistoryItem>, chat);
        QFETCH(int, turnStart);
        QFETCH(QString, id);
        QFETCH(QString, message);
        QFETCH(QStringList, options);

        model::SessionState s = waitingForInput(QStringLiteral("s1"));
        // -1 in the row leaves turnStartedAt unset, which tests the path where the session does
        // not know when the turn began.
        if (turnStart >= 0)
            s.turnStartedAt = t0(turnStart);
        // The card is received at t0(9), and receivedAt must report exactly that time.
        const InputRequest card = makeDecisionPromptRequest(s, chat, t0(9));
        QVERIFY(card.isDecisionPrompt());
        QCOMPARE(card.id, id);
        QCOMPARE(card.receivedAt, t0(9));
        QCOMPARE(card.message, message);
        QCOMPARE(describe(card.options), options);
        // None of these rows has more than nine choices, so nothing is counted as left for the
        // terminal.
        QCOMPARE(card.moreInTerminal, 0);
        // A later build of the same chat is the same card.
        QCOMPARE(makeDecisionPromptRequest(s, chat, t0(60)).id, id);
    }

    // A prompt's id names its session and chat item so that no two
    // (session, item) pairs share one, whatever "-" the ids hold.
    void promptIdsNeverMeet()
    {
        // Pairs that a plain "input-" + session + "-" + item join would merge. For example,
        // ("a-b","c") and ("a","b-c") would both give input-a-b-c. The rows with "%" check that
        // the escaping stays unambiguous, an item of "none" stands for an empty chat, and one pair
        // has an empty session id.
        const std::pair<const char *, const char *> pairs[] = {
            {"a-b", "c"}, {"a", "b-c"},    {"a-b-c", "none"}, {"a", "b-c-none"}, {"a%2Db", "c"},
            {"a%b", "c"}, {"a", "%25b-c"}, {"s1", "q1"},      {"", "a-b-c"}};
        // Maps each id to the pair that produced it, so a failure message can name both colliding
        // pairs.
        QHash<QString, QString> seen;
        for (const auto &[sessionId, item] : pairs) {
            const QString s = QString::fromLatin1(sessionId);
            // The item "none" becomes an empty chat, so its id must not be confused with a real
            // item named "none".
            const model::ChatItemList chat =
                QString::fromLatin1(item) == u"none"
                    ? model::ChatItemList{}
                    : model::ChatItemList{assistant(QString::fromLatin1(item), QStringLiteral("Done."))};
            const QString id = makeDecisionPromptRequest(waitingForInput(s), chat, t0()).id;
            // The pair is labelled only for messages and the final reverse lookup. The "|"
            // separator is not part of any id.
            const QString pair = s + u'|' + QString::fromLatin1(item);
            QVERIFY2(!seen.contains(id), qPrintable(pair + QStringLiteral(" and ") + seen.value(id) +
                                                    QStringLiteral(" share ") + id));
            // Every pair's id is stored, so later pairs are checked against all earlier ones.
            seen.insert(id, pair);
        }
        // Session ids without "-" or "%" keep the plain form.
        QCOMPARE(seen.key(QStringLiteral("s1|q1")), QStringLiteral("input-s1-q1"));
    }

    // The choices of a message: its final list block, at most nine of them,
    // read from its last lines.
    void choices_data()
    {
        // Each row gives a message text, the expected choices as "key=label" strings, and how many
        // choices beyond the first nine are left for the terminal.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("choices"); // key=label
        QTest::addColumn<int>("more");

        QTest::newRow("numbered") << "Pick one:\n1. Keep\n2. Drop" << strings({"1=Keep", "2=Drop"}) << 0;
        QTest::newRow("a question after the list")
            << "1. Keep\n2. Drop\nAnything else?" << strings({"1=Keep", "2=Drop"}) << 0;
        // A single numbered line is not treated as a choice list.
        QTest::newRow("one numbered line") << "1. Only" << QStringList{} << 0;
        // Two lettered lines against one numbered line: the letters win, and the numbered line is
        // dropped.
        QTest::newRow("letters outnumber digits") << "1) x\nA) y\nB) z" << strings({"A=y", "B=z"}) << 0;
        // With two of each, digits are kept.
        QTest::newRow("a tie keeps digits") << "1) x\n2) y\na) z\nb) w" << strings({"1=x", "2=y"}) << 0;
        QTest::newRow("CRLF") << "Pick:\r\n1. Keep\r\n2. Drop\r\n" << strings({"1=Keep", "2=Drop"}) << 0;
        // Bullets and the marks ")", ".", ":" and "]" are all accepted. Keys keep the number as
        // written (3, 7, 9, 12), not the item's position.
        QTest::newRow("bullets, brackets, colons")
            << "Choose:\n- 3) third\n* 7. seven\n  9: nine\n12] twelve"
            << strings({"3=third", "7=seven", "9=nine", "12=twelve"}) << 0;
        QTest::newRow("labels trimmed") << "1.   spaced \t\n2.\tnext" << strings({"1=spaced", "2=next"}) << 0;
        // A mark directly followed by text, with no space, does not start a choice.
        QTest::newRow("no space after the mark") << "1.Keep\n2.Drop" << QStringList{} << 0;
        // A number followed by a space, or one in the middle of prose, is not a list mark.
        QTest::newRow("prose is no list") << "1 apple\nStep 10 of 12" << QStringList{} << 0;
        // A list followed by unrelated prose is instructions, not a choice.
        QTest::newRow("a numbered how-to list mid-message")
            << "To install it:\n1. Run make\n2. Run make install\n\nThen start the app again."
            << QStringList{} << 0;
        // The final list is read even though it comes after a blank line. The indented
        // continuation "from scratch" is not added to label 2, and a blank line between items does
        // not end the list.
        QTest::newRow("a final question with three choices")
            << "To install it:\n1. Run make\n2. Run make install\n\nThe build script is old. Which way?\n\n"
               "1) Patch the script\n2) Rewrite it\n   from scratch\n\n3) Leave it\n"
            << strings({"1=Patch the script", "2=Rewrite it", "3=Leave it"}) << 0;
        // Indented lettered sub-items are skipped, and only the top-level numbers are offered.
        QTest::newRow("sub-choices under choices")
            << "Which?\n1. Set up\n   a) install\n   b) configure\n2. Run\n   a) now"
            << strings({"1=Set up", "2=Run"}) << 0;
        // A recommendation line after the list does not stop the list from being offered. The next
        // row expects the same when it comes before the list.
        QTest::newRow("a recommendation after the list")
            << "Pick one:\n1. Keep\n2. Drop\nRECOMMENDATION: Keep" << strings({"1=Keep", "2=Drop"}) << 0;
        QTest::newRow("a recommendation before the list")
            << "Pick one:\nRecommended: Drop\n1. Keep\n2. Drop" << strings({"1=Keep", "2=Drop"}) << 0;
        // Real endings of a turn: a choice is offered when the text asks for
        // one, never for a report of what was done.
        QTest::newRow("which would you prefer, after the list")
            << "I can fix this two ways:\n\n1. Patch the parser\n2. Rewrite the tokenizer\n\n"
               "Which would you prefer?"
            << strings({"1=Patch the parser", "2=Rewrite the tokenizer"}) << 0;
        // A question that leads into the list is enough to make it a choice.
        QTest::newRow("led in by a question")
            << "Which approach should I take?\n\n1. Add a cache\n2. Batch the queries"
            << strings({"1=Add a cache", "2=Batch the queries"}) << 0;
        QTest::newRow("would you like me to")
            << "Would you like me to:\n1. Open a pull request\n2. Keep going locally"
            << strings({"1=Open a pull request", "2=Keep going locally"}) << 0;
        QTest::newRow("options, then let me know which")
            << "Options:\n1. Bump the version\n2. Pin the dependency\n\nLet me know which you prefer."
            << strings({"1=Bump the version", "2=Pin the dependency"}) << 0;
        // Markdown bold and the text after a dash stay in the label unchanged.
        QTest::newRow("bold choices and what would you like")
            << "The migration failed halfway. A few options:\n\n1. **Revert it** - safest\n"
               "2. **Patch forward** - quicker\n\nWhat would you like to do?"
            << strings({"1=**Revert it** - safest", "2=**Patch forward** - quicker"}) << 0;
        QTest::newRow("lettered, asked") << "Which one do you want?\na) keep the old name\nb) rename it"
                                         << strings({"a=keep the old name", "b=rename it"}) << 0;
        // A report of what was done is not offered as choices, even though it is numbered.
        QTest::newRow("done, here is what I did")
            << "Done, here is what I did:\n1. Renamed the module\n2. Updated the imports\n3. Ran the tests"
            << QStringList{} << 0;
        QTest::newRow("summary of changes")
            << "Summary of changes:\n1. Fixed the off-by-one in the parser\n2. Added a regression test"
            << QStringList{} << 0;
        QTest::newRow("a how-to list, then more prose")
            << "To run it locally:\n1. npm install\n2. npm run dev\n\nThe server listens on port 3000."
            << QStringList{} << 0;
        // A question that follows a report asks about something else, so the report's items are
        // not offered.
        QTest::newRow("a report, then a question about something else")
            << "I made these changes:\n1. Split the config\n2. Moved the tests\n\nWant me to commit them?"
            << QStringList{} << 0;
        QTest::newRow("a report, then let me know")
            << "All tests pass. Changes:\n1. Cached the lookups\n2. Dropped the old flag\n\n"
               "Let me know if you'd like any adjustments."
            << QStringList{} << 0;
        // Four lines of explanation after the list are expected to stop it from being offered.
        QTest::newRow("a list, then a long explanation")
            << "Pick one:\n1. Keep\n2. Drop\n\nKeeping it costs memory.\nDropping it costs time.\n"
               "Both work.\nThe tests cover both."
            << QStringList{} << 0;
        // Of two lists, only the last one is offered.
        QTest::newRow("a list after a list") << "Done:\n1. wrote a.txt\n2. wrote b.txt\n\n1. Keep\n2. Drop"
                                             << strings({"1=Keep", "2=Drop"}) << 0;
        // Builds 40 numbered lines under a question. Only the first nine choices are expected,
        // with 40 - 9 = 31 left for the terminal.
        QString forty = QStringLiteral("Which file should I touch?");
        QStringList nine;
        for (int i = 1; i <= 40; ++i) {
            forty += QStringLiteral("\n%1. file%1.txt").arg(i);
            if (i <= 9)
                nine << QStringLiteral("%1=file%1.txt").arg(i);
        }
        QTest::newRow("40 numbered lines") << forty << nine << 31;
        QString markdown;
        // Repeats Markdown sections, each with its own three-step list, until the text reaches at
        // least one million characters. This tests size and that none of those lists is offered.
        for (int i = 0; markdown.size() < 1'000'000; ++i)
            markdown += QStringLiteral("## Part %1\n\nSome prose about it.\n\n1. first step\n2. second step\n"
                                       "3. third step\n\n")
                            .arg(i);
        QTest::newRow("a 1 MB Markdown answer")
            << QString(markdown + QStringLiteral("That is all.")) << QStringList{} << 0;
        // The same large text ending in a real question-led list still yields that final list.
        QTest::newRow("a 1 MB answer ending in a question")
            << QString(markdown + QStringLiteral("Which next?\n1. Part A\n2. Part B"))
            << strings({"1=Part A", "2=Part B"}) << 0;
        // 250,000 lines of "1. x" (1.25 million characters) are expected to yield no choices.
        QTest::newRow("a 1 MB list") << QString(QStringLiteral("1. x\n").repeated(250'000)) << QStringList{}
                                     << 0;
        // A one-million-character label is expected to be returned whole, not cut.
        QTest::newRow("a 1 MB line")
            << QString(QStringLiteral("Which?\n1. ") + QString(1'000'000, u'a') + QStringLiteral("\n2. b"))
            << QStringList{QStringLiteral("1=") + QString(1'000'000, u'a'), QStringLiteral("2=b")} << 0;
    }

    // Runs the choice parser on a single row and rebuilds its output as "key=label" strings.
    void choices()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, choices);
        QFETCH(int, more);
        QStringList got;
        const ChoiceOptions parsed = parseChoiceOptions(text);
        for (qsizetype i = 0; i < parsed.options.size(); ++i) {
            // The option id is the 1-based position in the parsed list, which can differ from the
            // written key (3, 7, 9, 12 give ids 1 to 4).
            QCOMPARE(parsed.options[i].id, int(i) + 1);
            // Parsed choices always answer with SelectOption, whatever their key.
            QCOMPARE(parsed.options[i].action, InputOption::Action::SelectOption);
            got << parsed.options[i].key + u'=' + parsed.options[i].label;
        }
        QCOMPARE(got, choices);
        // moreInTerminal is a qsizetype, so the int from the row is converted before comparing.
        QCOMPARE(parsed.moreInTerminal, qsizetype(more));
    }

    // A question with more options than the number keys reach: the first
    // nine, each answering with its own number, and the count of the rest.
    void questionWithManyOptions_data()
    {
        // The same set of options is checked on both paths: a held AskUserQuestion request, and a
        // question item in the chat.
        QTest::addColumn<bool>("held"); // a held request, or a question in the chat
        QTest::addColumn<int>("count");
        QTest::newRow("held, 20,000") << true << 20'000;
        QTest::newRow("held, 10") << true << 10;
        QTest::newRow("held, 9") << true << 9;
        // 20,000 options in the chat check the same cap at nine as the held path.
        QTest::newRow("in the chat, 20,000") << false << 20'000;
    }
    void questionWithManyOptions()
    {
        QFETCH(bool, held);
        QFETCH(int, count);
        QStringList labels;
        QJsonArray options;
        // Builds both the label list, for the chat path, and the JSON options, for the held path,
        // from the same counter. Each option carries a description that must not show up in the
        // label.
        for (int i = 1; i <= count; ++i) {
            labels << QStringLiteral("greeting %1").arg(i);
            options.append(QJsonObject{{QStringLiteral("label"), labels.last()},
                                       {QStringLiteral("description"), QStringLiteral("Write it")}});
        }
        InputRequest card;
        if (held) {
            const QJsonObject input{
                {QStringLiteral("questions"),
                 QJsonArray{QJsonObject{{QStringLiteral("question"), QStringLiteral("Which greeting?")},
                                        {QStringLiteral("options"), options}}}}};
            model::SessionState s = session(QStringLiteral("s1"));
            // The phase is set directly from JSON through anyCodableMapFromJson, so the request
            // takes the same input conversion as a real held call.
            s.phase = model::SessionPhase::waitingForApproval(
                model::PermissionContext{QStringLiteral("toolu_1"), QStringLiteral("AskUserQuestion"),
                                         model::anyCodableMapFromJson(input), t0()});
            card = makeToolApprovalRequest(s, *s.phase.permissionContext());
        } else {
            card = makeDecisionPromptRequest(
                waitingForInput(QStringLiteral("s1")),
                {question(QStringLiteral("q1"), QStringLiteral("Which greeting?"), labels)}, t0());
        }
        // Held requests answer with allowAndSelect, and chat questions with selectOption.
        // Otherwise the expected strings are the same.
        const QString action = QLatin1String(held ? "allowAndSelect" : "selectOption");
        QStringList expected;
        // Only up to nine options are expected. For 10 options, option 10 is not shown.
        for (int i = 1; i <= std::min(count, 9); ++i)
            expected << QStringLiteral("%1:greeting %1:%2=%1").arg(i).arg(action);
        // The terminal option is numbered right after the last choice shown, for example 10:Go to
        // terminal when 9 or more options exist.
        expected << QStringLiteral("%1:Go to terminal:goToTerminal").arg(expected.size() + 1);
        QCOMPARE(card.message, QStringLiteral("Which greeting?"));
        QCOMPARE(describe(card.options), expected);
        // Worked numbers: 20,000 options leave 19,991 in the terminal, 10 leave 1, and 9 leave 0.
        QCOMPARE(card.moreInTerminal, qsizetype(std::max(0, count - 9)));
    }

    // Rows give a message. For prompt cards the recommendation line is pulled out of it; tool
    // approvals keep it as it is.
    void recommendationAndDisplay_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("recommendation"); // null: none
        QTest::addColumn<QString>("display");
        // The recommendation line is trimmed, and the rest of the message, also trimmed, becomes
        // the display text.
        QTest::newRow("prompt") << true << "Pick one\n  Recommended: B  "
                                << "Recommended: B"
                                << "Pick one";
        // The upper-case prefix is accepted too, and the trailing newline is dropped from the
        // display.
        QTest::newRow("upper-case prefix") << true << "RECOMMENDATION: keep\nWhy?\n"
                                           << "RECOMMENDATION: keep"
                                           << "Why?";
        // With no recommendation the display is the message with surrounding whitespace trimmed.
        QTest::newRow("no recommendation") << true << "  Plain \n" << QString() << "Plain";
        // A tool approval message is never searched for a recommendation, even when its command
        // contains the word.
        QTest::newRow("tool approval keeps its message")
            << false << "Bash: echo Recommended: x" << QString() << "Bash: echo Recommended: x";
    }

    void recommendationAndDisplay()
    {
        QFETCH(bool, prompt);
        QFETCH(QString, message);
        QFETCH(QString, recommendation);
        QFETCH(QString, display);
        InputRequest card;
        card.message = message;
        // Assigning a permission context to toolApproval is what turns this otherwise empty card
        // into a tool approval.
        if (!prompt)
            card.toolApproval =
                model::PermissionContext{QStringLiteral("t"), QStringLiteral("Bash"), {}, t0()};
        QCOMPARE(recommendationLine(card),
                 recommendation.isNull() ? std::nullopt : std::optional(recommendation));
        QCOMPARE(displayMessage(card), display);
    }

    // The option a recommendation names: by its key or number, else by the
    // one label it holds; it is the card's default, so the star and the
    // highlight are where the recommendation points.
    void recommendedOption_data()
    {
        // Each row gives the message of the final assistant text and the 0-based index of the
        // recommended option, or -1 for none.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("option"); // -1: none
        const QString numbered = QStringLiteral("Which way?\n1. Keep the cache\n2. Drop the cache\n");
        const QString lettered = QStringLiteral("Which way?\na) Keep the cache\nb) Drop the cache\n");
        // "2" names option 2, which is index 1, since the indices count from zero.
        QTest::newRow("by number") << numbered + QStringLiteral("RECOMMENDATION: 2") << 1;
        QTest::newRow("by number and label")
            << numbered + QStringLiteral("Recommended: 2. Drop the cache, it is stale") << 1;
        // "Option B" matches the lettered key b, which is index 1.
        QTest::newRow("option and letter") << lettered + QStringLiteral("Recommended: Option B") << 1;
        QTest::newRow("letter in brackets")
            << lettered + QStringLiteral("Recommended: (a) it is cheaper") << 0;
        // The label is matched without regard to case, and the text after it is ignored.
        QTest::newRow("by label") << numbered +
                                         QStringLiteral("Recommended: drop the cache; nothing reads it")
                                  << 1;
        // A recommendation that names both labels points nowhere.
        QTest::newRow("both labels") << numbered +
                                            QStringLiteral("Recommended: Keep the cache or Drop the cache")
                                     << -1;
        // A number with no matching option gives no recommendation.
        QTest::newRow("no such option") << numbered + QStringLiteral("Recommended: 7") << -1;
        QTest::newRow("none") << numbered << -1;
    }

    // Builds a decision card from one turn and checks both the recommendation and the default
    // option.
    void recommendedOption()
    {
        QFETCH(QString, message);
        QFETCH(int, option);
        model::SessionState s = waitingForInput(QStringLiteral("s1"));
        // The assistant text at 1 follows the user's message, so it is the turn's final text and
        // its two choices are visible.
        const model::ChatItemList chat{user(QStringLiteral("u1"), QStringLiteral("go")),
                                       assistant(QStringLiteral("a1"), message, 1)};
        const InputRequest card = makeDecisionPromptRequest(s, chat, t0(2));
        QCOMPARE(card.visibleOptions().size(), 2);
        QCOMPARE(approvals::recommendedOption(card), option < 0 ? std::nullopt : std::optional(option));
        // The default follows the recommendation, or the first option when there is none.
        QCOMPARE(card.defaultOptionIndex, std::max(option, 0));
    }

    // Return on a card of Claude Code's own dialog answers as Enter there
    // would, but never with a choice that stops it asking (a mode that asks
    // no more, a rule written), wherever the pane's pointer rests: then the
    // first choice that keeps asking, else the terminal.
    void dialogReturnKeepsAsking_data()
    {
        // Rows give the dialog's options, the index the pane's pointer is on, and the label that
        // Return is expected to pick.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("pointer");
        QTest::addColumn<QString>("returnPicks");
        const QStringList numbered{
            QStringLiteral("Yes"),
            QStringLiteral("Yes, and always allow access to /home/dev/project from this project"),
            QStringLiteral("Yes, and switch to auto mode · auto mode handles these prompts for you"),
            QStringLiteral("No")};
        QTest::newRow("on Yes") << numbered << 0 << QStringLiteral("Yes");
        // On a rule-writing choice, or on the auto-mode choice in the next row, Return falls back
        // to the first choice that keeps asking, here "Yes".
        QTest::newRow("on a rule") << numbered << 1 << QStringLiteral("Yes");
        QTest::newRow("on auto mode") << numbered << 2 << QStringLiteral("Yes");
        // "No" keeps asking, so Return stays on it.
        QTest::newRow("on No") << numbered << 3 << QStringLiteral("No");
        // The rule choice uses a curly apostrophe and is still seen as one that stops asking, so
        // the first remaining choice, "No", is picked.
        QTest::newRow("a rule first, curly apostrophe")
            << QStringList{QStringLiteral("Yes, and don’t ask again for: npm install *"),
                           QStringLiteral("No")}
            << 0 << QStringLiteral("No");
        // When every choice stops asking, Return goes to the terminal option.
        QTest::newRow("no choice keeps asking")
            << QStringList{QStringLiteral("Yes, allow all edits during this session"),
                           QStringLiteral("Yes, and bypass permissions")}
            << 0 << QStringLiteral("Go to terminal");
    }
    void dialogReturnKeepsAsking()
    {
        QFETCH(QStringList, options);
        QFETCH(int, pointer);
        model::SessionState s = session(QStringLiteral("s"));
        // The session is in tmux and the dialog was read from its pane, so the card is built from
        // the dialog fields below, not from the tool input.
        s.isInTmux = true;
        model::PermissionContext asked{QStringLiteral("t1"), QStringLiteral("Bash"),
                                       model::anyCodableMapFromJson(QJsonObject{
                                           {QStringLiteral("command"), QStringLiteral("touch marker.txt")}}),
                                       t0(1)};
        asked.inTerminalDialog = true;
        asked.dialogQuestion = QStringLiteral("Do you want to proceed?");
        asked.dialogToolLine = QStringLiteral("Bash command");
        asked.dialogCommand = QStringLiteral("touch marker.txt");
        asked.dialogOptions = options;
        asked.dialogPointer = pointer;
        const InputRequest card = makeToolApprovalRequest(s, asked);
        // QTEST compares the value with the row's "returnPicks" column. QList::value returns an
        // empty option if the default index is out of range, so that case fails the comparison.
        QTEST(card.options.value(card.defaultOptionIndex).label, "returnPicks");
    }

    // A request asked in Claude Code's dialog whose pane is not read,
    // because the app refused the tmux server the session runs in: its
    // terminal-only card says why. Read after all (the default server was
    // that one), the card offers the dialog's options and says nothing of it.
    void terminalOnlyCardSaysWhyItsPaneIsUnread_data()
    {
        // Rows vary whether the session is in tmux, a refusal reason, and whether the dialog was
        // read from the pane. "says" is whether the card must explain why the pane was not read.
        QTest::addColumn<bool>("inTmux");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("read"); // the dialog was read from the pane
        QTest::addColumn<bool>("says");
        const QString link = QStringLiteral("its socket /tmp/s is a symbolic link");
        QTest::newRow("refused") << true << link << false << true;
        // An empty refusal gives no explanation.
        QTest::newRow("nothing refused") << true << QString() << false << false;
        // Outside tmux, a recorded refusal is not mentioned.
        QTest::newRow("not in tmux") << false << link << false << false;
        // Once the dialog has been read, its options are shown and the refusal is not mentioned.
        QTest::newRow("refused, read all the same") << true << link << true << false;
        // Refused at a read (the socket swapped since), or not read for
        // another reason: the reason the follower gave.
        QTest::newRow("refused at a read") << true
                                           << u"unread:the app does not use the tmux server it runs in, "
                                              "since its socket /tmp/s is a symbolic link"_s
                                           << false << true;
        // A reason given at read time is passed on in the card word for word.
        QTest::newRow("a hook of the user's")
            << true << u"unread:its tmux server runs the user's after-capture-pane hook"_s << false << true;
    }
    void terminalOnlyCardSaysWhyItsPaneIsUnread()
    {
        QFETCH(bool, inTmux);
        QFETCH(QString, refusal);
        QFETCH(bool, read);
        QFETCH(bool, says);
        model::SessionState s = session(QStringLiteral("s"));
        s.isInTmux = inTmux;
        // The "unread:" prefix marks a reason attached to this one request, not a refusal recorded
        // on the session.
        const bool atRead = refusal.startsWith(u"unread:");
        // Only session-wide refusals go into tmuxSocketRefusal, so the two sources are checked
        // separately.
        if (!atRead)
            s.tmuxSocketRefusal = refusal;
        model::PermissionContext asked{QStringLiteral("t1"), QStringLiteral("Bash"),
                                       model::anyCodableMapFromJson(QJsonObject{
                                           {QStringLiteral("command"), QStringLiteral("touch marker.txt")}}),
                                       t0(1)};
        asked.inTerminalDialog = true;
        if (atRead)
            asked.paneUnread = refusal.mid(7);
        // Filling in the question, command and options means the dialog was read from the pane.
        if (read) {
            asked.dialogQuestion = QStringLiteral("Do you want to proceed?");
            asked.dialogCommand = QStringLiteral("touch marker.txt");
            asked.dialogOptions = QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        }
        const InputRequest card = makeToolApprovalRequest(s, asked);
        // For a reason given at read time the expected sentence adds a full stop. The session-wide
        // form writes out the socket refusal in full.
        const QString why = atRead
                                ? u"Its tmux pane is not read: "_s + refusal.mid(7) + u'.'
                                : QStringLiteral("Its tmux pane is not read: the app does not use the tmux "
                                                 "server it runs in, since its socket /tmp/s is a "
                                                 "symbolic link.");
        QCOMPARE(card.message.contains(why), says);
        // A read dialog gives Yes, No and Go to terminal, three options. An unread one gives only
        // the terminal option.
        QCOMPARE(card.options.size(), read ? 3 : 1); // its options and "Go to terminal", or that alone
    }

    // Rows map a working directory to its branch name and to its worktree, where a null worktree
    // means none.
    void branches_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("worktree");
        // The segment after worktrees/ names both the branch and the worktree. The deeper src is
        // ignored.
        QTest::newRow("worktree") << "/u/p/.claude/worktrees/feat-x/src"
                                  << "feat-x"
                                  << "feat-x";
        // Outside a worktree the branch is the last path component, and there is no worktree.
        QTest::newRow("plain") << "/u/p/app"
                               << "app" << QString();
        // A directory that is itself named worktrees is not a worktree.
        QTest::newRow("ends in worktrees") << "/u/p/worktrees"
                                           << "worktrees" << QString();
        // A trailing slash does not make the last component empty.
        QTest::newRow("trailing slash") << "/u/p/worktrees/"
                                        << "worktrees" << QString();
    }

    void branches()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, branch);
        QFETCH(QString, worktree);
        QCOMPARE(branchFromCwd(cwd), branch);
        // A null expected string is turned into std::nullopt, so "no worktree" is not confused
        // with an empty name.
        QCOMPARE(worktreeFromCwd(cwd), worktree.isNull() ? std::nullopt : std::optional(worktree));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The included moc file is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstInputRequest)
#include "tst_inputrequest.moc"
