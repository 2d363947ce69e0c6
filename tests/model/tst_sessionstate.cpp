/*
 * Exercises the session model: SessionState creation, identity and field-by-field equality, the
 * ToolTracker's start rules, the shared containers IdSet and SharedTexts, the routing of subagent
 * tool calls to tasks, and parsing of tmux target strings. The container tests check that copies
 * stay independent when one side changes. Each slot builds its own state from the fixed instant
 * t0, so the slots share nothing but that constant and the call() helper.
 */
#include "model/sessionstate.h"

#include <QTest>

using namespace halcyra::model;

class TestSessionState : public QObject
{
    Q_OBJECT

private slots:
    void newSessionAndIdentity();
    void equalityCoversEveryField();
    void toolTracker();
    void idSetHoldsEveryIdAndCopiesStayApart();
    void sharedTextsKeepEachCopysTexts();
    void subagentTools();
    void tmuxTarget_data();
    void tmuxTarget();
};

namespace {
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Calls made with the same id are equal to each other, which lets subagentTools compare a stored
// call against a freshly built one.
SubagentToolCall call(const QString &id)
{
    return SubagentToolCall{id, u"Read"_qs, {}, ToolStatus::running, t0};
}
} // namespace

void TestSessionState::newSessionAndIdentity()
{
    // The trailing slash is dropped before the last path segment becomes projectName, so
    // "/home/dev/project/" gives "project".
    SessionState state = SessionState::create(u"s"_qs, u"/home/dev/project/"_qs, t0);
    QCOMPARE(state.projectName, u"project"_qs);
    QCOMPARE(state.phase, SessionPhase::idle());
    QCOMPARE(state.createdAt, t0);
    QCOMPARE(state.lastActivity, t0);
    QVERIFY(state.chatItems.isEmpty());
    QCOMPARE(*state.conversationInfo, ConversationInfo{});
    QCOMPARE(state.toolTracker, ToolTracker{});
    // Without a pid the id is the bare session id; once pid is set it becomes a prefix, so 7 and
    // "s" give "7-s".
    QCOMPARE(state.id(), u"s"_qs);
    state.pid = 7;
    QCOMPARE(state.id(), u"7-s"_qs);

    // Only a leading "/dev/" is removed; the rest of the path, such as "pts/3", is kept, and text
    // without the prefix is returned as is.
    QCOMPARE(ttyWithoutDevPrefix(u"/dev/ttys003"_qs), u"ttys003"_qs);
    QCOMPARE(ttyWithoutDevPrefix(u"/dev/pts/3"_qs), u"pts/3"_qs);
    QCOMPARE(ttyWithoutDevPrefix(u"pts/3"_qs), u"pts/3"_qs);
}

void TestSessionState::equalityCoversEveryField()
{
    const SessionState base = SessionState::create(u"s"_qs, u"/p"_qs, t0);
    // Each lambda alters exactly one field of a fresh copy, and that copy must then differ from
    // base, so a field left out of operator== fails the row whose index is printed. Assigning an
    // empty title or a default EnrichedFocus still counts as a change, so those fields start out
    // holding something other than those values.
    QList<std::function<void(SessionState &)>> changes = {
        [](SessionState &s) { s.lastActivity = s.lastActivity.addMSecs(1); },
        [](SessionState &s) { s.toolTracker.startTool(u"t"_qs, u"Bash"_qs, t0); },
        [](SessionState &s) { s.toolTracker.lastSyncOffset = 10; },
        [](SessionState &s) { s.subagentState.taskStack.append(u"x"_qs); },
        [](SessionState &s) { s.subagentState.agentDescriptions.insert(u"a"_qs, u"Inspect"_qs); },
        [](SessionState &s) { s.enrichedFocus = EnrichedFocus{}; },
        [](SessionState &s) { s.isInTmux = true; },
        [](SessionState &s) { s.runtimeTabTitle = u""_qs; },
        [](SessionState &s) { s.needsClearReconciliation = true; },
        [](SessionState &s) { s.phase = SessionPhase::ended(); },
        [](SessionState &s) { s.conversationInfo->summary = u"sum"_qs; },
        [](SessionState &s) {
            s.chatItems.append(ChatHistoryItem{u"i"_qs, InterruptedChatMark{}, t0});
        },
        [](SessionState &s) { s.tty = u"pts/1"_qs; },
    };
    // Every change works on its own copy of base. The summary edit goes through conversationInfo's
    // arrow, yet base must still compare unequal afterwards, so the edit reaches only the copy.
    for (qsizetype i = 0; i < changes.size(); ++i) {
        SessionState changed = base;
        changes[i](changed);
        QVERIFY2(changed != base, qPrintable(QString::number(i)));
    }
    // An untouched copy compares equal, so the inequalities above come from the changes alone.
    SessionState copy = base;
    QCOMPARE(copy, base);
}

void TestSessionState::toolTracker()
{
    ToolTracker tracker;
    tracker.startTool(u"t1"_qs, u"Bash"_qs, t0);
    // A second start for a running id changes nothing: name, start time and phase all stay from
    // the first call.
    tracker.startTool(u"t1"_qs, u"Edit"_qs, t0.addSecs(9));
    QCOMPARE(tracker.inProgress.size(), 1);
    QCOMPARE(tracker.inProgress[u"t1"_qs].name, u"Bash"_qs);
    QCOMPARE(tracker.inProgress[u"t1"_qs].startTime, t0);
    QVERIFY(tracker.inProgress[u"t1"_qs].phase == ToolInProgressPhase::running);

    // An entry that was removed is not brought back by a repeated start.
    tracker.inProgress.remove(u"t1"_qs);
    // seenIds still holds "t1" after the entry is removed, and startTool skips ids already seen,
    // so the entry stays gone.
    tracker.startTool(u"t1"_qs, u"Bash"_qs, t0);
    QVERIFY(tracker.inProgress.isEmpty());
    QVERIFY(tracker.seenIds.contains(u"t1"_qs));
}

// Enough ids for the set to keep them in several shared runs: each id is
// found, none twice, and a copy keeps its own ids while the other grows.
void TestSessionState::idSetHoldsEveryIdAndCopiesStayApart()
{
    IdSet ids, copy;
    for (int i = 0; i < 1000; ++i) {
        // 7919 shares no factor with 1000, so i * 7919 % 1000 visits every value from 0 to 999
        // exactly once in a scrambled order; for example i = 1 gives 919 and i = 2 gives 838.
        ids.insert(u"toolu_%1"_qs.arg(i * 7919 % 1000));
        // At the halfway point the copy takes the first 500 ids; later inserts into ids must not
        // reach it.
        if (i == 499)
            copy = ids;
    }
    ids.insert(u"toolu_5"_qs); // already there
    QCOMPARE(ids.size(), 1000);
    QCOMPARE(copy.size(), 500);
    for (int i = 0; i < 1000; ++i) {
        const QString id = u"toolu_%1"_qs.arg(i * 7919 % 1000);
        QVERIFY2(ids.contains(id), qPrintable(id));
        // The copy holds an id exactly when that id was inserted during the first 500 steps.
        QCOMPARE(copy.contains(id), i < 500);
    }
    QVERIFY(!ids.contains(u"toolu_1000"_qs));

    // The same ids added in another order make an equal set.
    IdSet reversed;
    // Inserting 999 down to 0 in plain order yields the same ids as the scrambled loop, so
    // equality must ignore insertion order.
    for (int i = 999; i >= 0; --i)
        reversed.insert(u"toolu_%1"_qs.arg(i));
    QCOMPARE(reversed, ids);
    reversed.insert(u"other"_qs);
    QVERIFY(!(reversed == ids));
    // A set holding only some of the ids is unequal too, even though every id it holds is also in
    // ids.
    QVERIFY(!(copy == ids));
}

// Texts in many buckets: each copy keeps the texts it had when the other
// changed, whether the change added an id or replaced a text.
void TestSessionState::sharedTextsKeepEachCopysTexts()
{
    SharedTexts texts;
    QVERIFY(texts.isEmpty());
    // find on an empty map returns no value rather than an empty text.
    QCOMPARE(texts.find(u"a0"_qs), std::nullopt);
    for (int i = 0; i < 200; ++i)
        texts.insert(u"a%1"_qs.arg(i), u"task %1"_qs.arg(i));
    // The copy is taken before all three changes below: a replaced text, a new id, and a rewrite
    // with an unchanged text.
    const SharedTexts copy = texts;
    texts.insert(u"a7"_qs, u"renamed"_qs);
    texts.insert(u"a200"_qs, u"task 200"_qs);
    texts.insert(u"a8"_qs, u"task 8"_qs); // the text it has
    // Rewriting a8 with its own text adds nothing, so the count grows only by a200.
    QCOMPARE(texts.size(), 201);
    QCOMPARE(copy.size(), 200);
    QCOMPARE(texts.value(u"a7"_qs), u"renamed"_qs);
    QCOMPARE(copy.value(u"a7"_qs), u"task 7"_qs);
    QVERIFY(texts.contains(u"a200"_qs));
    QVERIFY(!copy.contains(u"a200"_qs));
    for (int i = 0; i < 200; ++i) {
        if (i != 7)
            QCOMPARE(texts.find(u"a%1"_qs.arg(i)), std::optional(u"task %1"_qs.arg(i)));
    }

    // Built apart in another order: equal when the texts are.
    SharedTexts apart;
    for (int i = 200; i >= 0; --i)
        apart.insert(u"a%1"_qs.arg(i), i == 7 ? u"renamed"_qs : u"task %1"_qs.arg(i));
    QCOMPARE(apart, texts);
    apart.insert(u"a3"_qs, u"other"_qs);
    QVERIFY(!(apart == texts));
    QVERIFY(!(copy == texts));
    // Two empty maps compare equal.
    QCOMPARE(SharedTexts(), SharedTexts());
}

void TestSessionState::subagentTools()
{
    SubagentState state;
    // With no active tasks, a tool call has nowhere to go and is dropped, so the state still
    // equals a default one.
    state.addSubagentTool(call(u"x"_qs));
    QCOMPARE(state, SubagentState{});

    // "b" sorts after "a" but started earlier; "c" ties with "a" and loses.
    state.activeTasks.insert(u"a"_qs, TaskContext{u"a"_qs, t0.addSecs(5), {}, {}, {}});
    state.activeTasks.insert(u"b"_qs, TaskContext{u"b"_qs, t0, {}, {}, {}});
    state.activeTasks.insert(u"c"_qs, TaskContext{u"c"_qs, t0.addSecs(5), {}, {}, {}});
    // The new call lands in the task that started latest, which is why a receives it and b, the
    // earliest, does not.
    state.addSubagentTool(call(u"s1"_qs));
    QCOMPARE(state.activeTasks[u"a"_qs].subagentTools, QList<SubagentToolCall>{call(u"s1"_qs)});
    QVERIFY(state.activeTasks[u"b"_qs].subagentTools.isEmpty());
    QVERIFY(state.activeTasks[u"c"_qs].subagentTools.isEmpty());

    // The same id in two tasks: only the first task met changes.
    state.activeTasks[u"c"_qs].subagentTools.append(call(u"s1"_qs));
    state.updateSubagentToolStatus(u"s1"_qs, ToolStatus::success);
    QVERIFY(state.activeTasks[u"a"_qs].subagentTools[0].status == ToolStatus::success);
    QVERIFY(state.activeTasks[u"c"_qs].subagentTools[0].status == ToolStatus::running);

    const SubagentState before = state;
    // An id held by no task leaves the whole state unchanged.
    state.updateSubagentToolStatus(u"missing"_qs, ToolStatus::error);
    QCOMPARE(state, before);
}

void TestSessionState::tmuxTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<TmuxTarget>>("expected");
    using T = std::optional<TmuxTarget>;
    // Targets take the form session:window.pane, and all three parts must be present and non-empty
    // for a result.
    QTest::newRow("plain") << u"main:1.2"_qs << T(TmuxTarget{u"main"_qs, u"1"_qs, u"2"_qs});
    QTest::newRow("no pane") << u"main:1"_qs << T();
    QTest::newRow("session only") << u"main"_qs << T();
    // Only the first dot after the window splits it from the pane, so later dots stay in the pane.
    QTest::newRow("extra dot stays in pane")
        << u"main:1.2.3"_qs << T(TmuxTarget{u"main"_qs, u"1"_qs, u"2.3"_qs});
    QTest::newRow("empty pane") << u"main:1."_qs << T();
    // The session ends at the first colon, so a second colon becomes part of the window.
    QTest::newRow("double colon") << u"a::b.c"_qs << T(TmuxTarget{u"a"_qs, u":b"_qs, u"c"_qs});
    // A leading colon is dropped before the session is read.
    QTest::newRow("leading colon") << u":main:0.1"_qs << T(TmuxTarget{u"main"_qs, u"0"_qs, u"1"_qs});
    // A dot right at the start of the window is skipped rather than ending an empty window.
    QTest::newRow("leading dot in window") << u"s:.1.2"_qs << T(TmuxTarget{u"s"_qs, u"1"_qs, u"2"_qs});
    QTest::newRow("empty") << QString() << T();
    // Colons alone leave every part empty, so nothing is returned.
    QTest::newRow("colons only") << u":::"_qs << T();
    QTest::newRow("session with spaces")
        << u"my work:3.0"_qs << T(TmuxTarget{u"my work"_qs, u"3"_qs, u"0"_qs});
}

void TestSessionState::tmuxTarget()
{
    QFETCH(QString, text);
    QFETCH(std::optional<TmuxTarget>, expected);
    // The result is checked in stages: first whether one exists at all, then each of its three
    // parts.
    const std::optional<TmuxTarget> target = parseTmuxTarget(text);
    QCOMPARE(target.has_value(), expected.has_value());
    if (target) {
        QCOMPARE(target->session, expected->session);
        QCOMPARE(target->window, expected->window);
        QCOMPARE(target->pane, expected->pane);
    }
}

QTEST_GUILESS_MAIN(TestSessionState)
#include "tst_sessionstate.moc"
