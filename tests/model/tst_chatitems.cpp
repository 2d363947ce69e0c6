/*
 * Checks the equality rules and derived texts of the chat model types. ChatHistoryItem equality
 * counts id, kind and content but not the item's own timestamp, while ChatMessage equality goes by
 * id and ignores role, time and content. It also fixes how MessageBlock ids come from a block's
 * kind and content, and the text forms of ChatRole and ToolStatus. taskCall gives one fixed tool
 * call so each test can change a single field.
 */
#include "model/chathistory.h"
#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QTest>
#include <QTimeZone>

using namespace halcyra::model;

class TestChatItems : public QObject
{
    Q_OBJECT

private slots:
    void itemEquality();
    void messageEquality();
    void blockIds();
    void rawTexts();
};

namespace {
// Two times 5 seconds apart, so item pairs can differ only in their timestamp.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
const QDateTime t1 = t0.addSecs(5);

// A Task call with one successful subagent step at t0; each test copies it and changes one field.
ToolCallItem taskCall()
{
    ToolCallItem call;
    call.name = u"Task"_qs;
    call.input = {{u"description"_qs, u"Inspect"_qs}};
    call.subagentTools = {SubagentToolCall{u"s1"_qs, u"Read"_qs, {}, ToolStatus::success, t0}};
    return call;
}
} // namespace

void TestChatItems::itemEquality()
{
    // Timestamps of items take no part; lists compare item by item.
    const QList<ChatHistoryItem> a{{u"1"_qs, UserChatText{u"hi"_qs}, t0},
                                   {u"2"_qs, InterruptedChatMark{}, t0}};
    const QList<ChatHistoryItem> b{{u"1"_qs, UserChatText{u"hi"_qs}, t1},
                                   {u"2"_qs, InterruptedChatMark{}, t1}};
    QCOMPARE(a, b);
    QVERIFY((ChatHistoryItem{u"2"_qs, InterruptedChatMark{}, t0} !=
             ChatHistoryItem{u"3"_qs, InterruptedChatMark{}, t0}));
    QVERIFY((ChatHistoryItem{u"1"_qs, UserChatText{u"hi"_qs}, t0} !=
             ChatHistoryItem{u"1"_qs, AssistantChatText{u"hi"_qs}, t0}));

    // Inside a tool call, subagent tool timestamps do count.
    ToolCallItem later = taskCall();
    // later differs only in the nested subagent timestamp, which equality does count.
    later.subagentTools[0].timestamp = t1;
    QVERIFY((ChatHistoryItem{u"t"_qs, taskCall(), t0} != ChatHistoryItem{u"t"_qs, later, t0}));
    QVERIFY((ChatHistoryItem{u"t"_qs, taskCall(), t0} == ChatHistoryItem{u"t"_qs, taskCall(), t1}));

    // parsedQuestions left absent differs from one set to an empty list, so whether the optional
    // holds a value counts.
    ToolCallItem noQuestions = taskCall();
    ToolCallItem emptyQuestions = taskCall();
    emptyQuestions.parsedQuestions = QList<QuestionItem>{};
    QVERIFY(noQuestions != emptyQuestions);

    // Giving a call a structuredResult is enough to make it unequal to one without.
    ToolCallItem done = taskCall();
    done.structuredResult = GenericResult{u"x"_qs, {}};
    QVERIFY(done != taskCall());

    // toolCall returns a pointer into the item through which the call can be changed; a default
    // item holds no call and gives null.
    ChatHistoryItem item{u"t"_qs, taskCall(), t0};
    QVERIFY(item.toolCall());
    item.toolCall()->status = ToolStatus::error;
    QVERIFY(item.toolCall()->status == ToolStatus::error);
    QVERIFY(!ChatHistoryItem{}.toolCall());
}

void TestChatItems::messageEquality()
{
    const ChatMessage a{u"m1"_qs, ChatRole::user, t0, {TextBlock{u"one"_qs}}};
    // b equals a even though role, time and every content block differ.
    const ChatMessage b{u"m1"_qs, ChatRole::assistant, t1, {ThinkingBlock{u"two"_qs}, InterruptedBlock{}}};
    QCOMPARE(a, b);
    QVERIFY(a != (ChatMessage{u"m2"_qs, ChatRole::user, t0, a.content}));

    const ToolUseBlock use{u"toolu_1"_qs,
                           u"AskUserQuestion"_qs,
                           {{u"k"_qs, u"v"_qs}},
                           QList<QuestionItem>{{u"Pick?"_qs, u"H"_qs, {{u"A"_qs, {}}}}}};
    // other is a copy of use with only a description deep inside parsedQuestions changed; the
    // blocks must still differ.
    ToolUseBlock other = use;
    other.parsedQuestions->first().options.first().description = u"d"_qs;
    QVERIFY(MessageBlock(use) != MessageBlock(other));
    // The same text in different block kinds gives different blocks, while two interrupted blocks
    // are equal.
    QVERIFY(MessageBlock(TextBlock{u"x"_qs}) != MessageBlock(ThinkingBlock{u"x"_qs}));
    QVERIFY(MessageBlock(InterruptedBlock{}) == MessageBlock(InterruptedBlock{}));
}

void TestChatItems::blockIds()
{
    // twenty is exactly 20 characters; a text block's id is "text-" followed by a number made from
    // its first 20 characters.
    const QString twenty = u"abcdefghijklmnopqrst"_qs;
    const QString textId = MessageBlock(TextBlock{twenty + u"UVWXY"_qs}).id();
    QVERIFY(textId.startsWith(u"text-"_qs));
    bool isNumber = false;
    textId.mid(5).toLongLong(&isNumber);
    QVERIFY(isNumber);
    // Only the first 20 characters count.
    QCOMPARE(MessageBlock(TextBlock{twenty + u"other"_qs}).id(), textId);
    QCOMPARE(MessageBlock(TextBlock{twenty}).id(), textId);
    // One character short of twenty gives a different id.
    QVERIFY(MessageBlock(TextBlock{u"abcdefghijklmnopqrs"_qs}).id() != textId);
    // A thinking block with the same text reuses the same number under its own prefix.
    QCOMPARE(MessageBlock(ThinkingBlock{twenty}).id(), u"thinking-"_qs + textId.mid(5));
    QCOMPARE(MessageBlock(TextBlock{}).id(), u"text-"_qs + QString::number(qint64(qHash(QString()))));

    // Characters, not UTF-16 units: 20 emoji are cut after the 20th emoji.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    QCOMPARE(MessageBlock(TextBlock{smile.repeated(20) + u"a"_qs}).id(),
             MessageBlock(TextBlock{smile.repeated(20)}).id());
    QVERIFY(MessageBlock(TextBlock{smile.repeated(19) + u"a"_qs}).id() !=
            MessageBlock(TextBlock{smile.repeated(19) + u"b"_qs}).id());

    // A tool-use block's id is "tool-" followed by its tool-use id, case kept.
    QCOMPARE(MessageBlock(ToolUseBlock{u"toolu_01AbC"_qs, u"Bash"_qs, {}, {}}).id(), u"tool-toolu_01AbC"_qs);
    QCOMPARE(MessageBlock(InterruptedBlock{}).id(), u"interrupted"_qs);
}

void TestChatItems::rawTexts()
{
    // Role parsing is case-sensitive: "User" gives no role.
    QVERIFY(chatRoleFromString(u"assistant"_qs) == ChatRole::assistant);
    QVERIFY(!chatRoleFromString(u"User"_qs));
    QCOMPARE(rawValue(ChatRole::system), u"system"_qs);
    QCOMPARE(description(ToolStatus::waitingForApproval), u"waitingForApproval"_qs);
    QCOMPARE(description(ToolStatus::interrupted), u"interrupted"_qs);

    ConversationInfo info;
    QCOMPARE(info, ConversationInfo{});
    // Setting any usage makes info differ from a default one.
    info.lastAssistantUsage = TokenUsage{1, 2, 3, 4};
    QVERIFY(info != ConversationInfo{});
}

QTEST_GUILESS_MAIN(TestChatItems)
#include "tst_chatitems.moc"
