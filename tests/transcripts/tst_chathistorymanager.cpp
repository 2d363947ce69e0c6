/*
 * Tests ChatHistoryManager, which mirrors the chat of each published SessionState with subagent
 * duplicates removed. The static removingSubagentDuplicates is checked on its own and then used as
 * the expected result for what the manager holds after each publication. A publication comes
 * either as the whole session list through updateFromSessions, or as the list with a place index
 * and a set of touched ids through updateSessions. The two paths are expected to reach the same
 * histories, agent descriptions, loaded sessions and signal counts. loadHistory is checked to emit
 * historyLoadRequested at most once per session the manager does not already hold.
 */
#include "randomruns.h"
#include "transcripts/chathistorymanager.h"

#include <QMap>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace halcyra::model;
using halcyra::transcripts::ChatHistoryManager;
using namespace Qt::StringLiterals;

namespace {

// Builds a tool-call item with one SubagentToolCall per given id, each carrying that id first, so
// a later item of the same id counts as that call's duplicate.
ChatHistoryItem toolItem(const QString &id, const QString &name, const QStringList &subagentIds = {})
{
    ToolCallItem call;
    call.name = name;
    for (const QString &sub : subagentIds)
        call.subagentTools << SubagentToolCall{sub, u"Bash"_s, {}, ToolStatus::success, {}};
    return ChatHistoryItem{id, call, {}};
}

// Reduces a list to its ids in order, so the comparisons check which items are kept and in what
// order without comparing their contents.
QStringList itemIds(const ChatItemList &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids << item.id;
    return ids;
}

// Creates a fresh session at cwd /p whose chat holds exactly the given items.
SessionState session(const QString &id, QList<ChatHistoryItem> items = {})
{
    SessionState s = SessionState::create(id, u"/p"_s, QDateTime::currentDateTimeUtc());
    s.chatItems = std::move(items);
    return s;
}

} // namespace

class TstChatHistoryManager : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a chat with the ids expected to remain after filtering.
    void removingSubagentDuplicates_data()
    {
        QTest::addColumn<QList<ChatHistoryItem>>("items");
        QTest::addColumn<QStringList>("kept");
        const ChatHistoryItem text{u"m1"_s, UserChatText{u"hi"_s}, {}};
        QTest::newRow("empty") << QList<ChatHistoryItem>() << QStringList();
        // a1 is named among the Task's subagent calls and is dropped, a2 is named but absent so
        // nothing changes for it, and m1 and b1 are not named and stay.
        QTest::newRow("Task hides its subagent's calls")
            << QList{text, toolItem(u"task"_s, u"Task"_s, {u"a1"_s, u"a2"_s}), toolItem(u"a1"_s, u"Bash"_s),
                     toolItem(u"b1"_s, u"Read"_s)}
            << QStringList{u"m1"_s, u"task"_s, u"b1"_s};
        QTest::newRow("Agent is Claude Code 2.1's Task")
            << QList{toolItem(u"agent"_s, u"Agent"_s, {u"a1"_s}), toolItem(u"a1"_s, u"Bash"_s)}
            << QStringList{u"agent"_s};
        // A Bash call carrying subagent ids hides nothing, so a1 stays; only the Task and Agent
        // rows hide items.
        QTest::newRow("other tools hide nothing")
            << QList{toolItem(u"x"_s, u"Bash"_s, {u"a1"_s}), toolItem(u"a1"_s, u"Bash"_s)}
            << QStringList{u"x"_s, u"a1"_s};
    }
    void removingSubagentDuplicates()
    {
        QFETCH(QList<ChatHistoryItem>, items);
        QFETCH(QStringList, kept);
        QCOMPARE(itemIds(ChatHistoryManager::removingSubagentDuplicates(items)), kept);
    }

    // The first publication holds s1 with a Task and s2 with an empty chat; descriptions are
    // looked up by session id, then agent id.
    void mirrorsEachPublication()
    {
        ChatHistoryManager manager;
        QSignalSpy histories(&manager, &ChatHistoryManager::historiesChanged);
        QSignalSpy descriptions(&manager, &ChatHistoryManager::agentDescriptionsChanged);
        SessionState withTask =
            session(u"s1"_s, {toolItem(u"task"_s, u"Task"_s, {u"a1"_s}), toolItem(u"a1"_s, u"Bash"_s)});
        withTask.subagentState.agentDescriptions.insert(u"agent-1"_s, u"Inspect files"_s);
        manager.updateFromSessions({withTask, session(u"s2"_s)});
        QCOMPARE(itemIds(manager.history(u"s1"_s)), QStringList{u"task"_s});
        QVERIFY(manager.histories().contains(u"s2"_s)); // present, empty
        QVERIFY(manager.history(u"s2"_s).isEmpty());
        QCOMPARE(manager.agentDescription(u"s1"_s, u"agent-1"_s), u"Inspect files"_s);

        // The same list again still notifies; a session that left is gone.
        manager.updateFromSessions({session(u"s2"_s)});
        // One historiesChanged and one agentDescriptionsChanged per updateFromSessions call, so
        // two of each after two calls.
        QCOMPARE(histories.size(), 2);
        QCOMPARE(descriptions.size(), 2);
        // The session that left is dropped from histories, descriptions and loaded sessions alike.
        QVERIFY(!manager.histories().contains(u"s1"_s));
        QVERIFY(manager.agentDescriptions().value(u"s1"_s).isEmpty());
        QVERIFY(!manager.loadedSessions().contains(u"s1"_s));
    }

    // Each publication is a new copy of the store's chat: one changed in place
    // or grown is filtered anew, an unchanged one keeps what was shown.
    void followsChangesToAPublishedChat()
    {
        ChatHistoryManager manager;
        SessionState s1 =
            session(u"s1"_s, {toolItem(u"task"_s, u"Task"_s, {u"a1"_s}), toolItem(u"a1"_s, u"Bash"_s)});
        manager.updateFromSessions({s1});
        QCOMPARE(itemIds(manager.history(u"s1"_s)), QStringList{u"task"_s});

        // Clearing the Task's subagent calls inside an existing item un-hides a1, so the manager
        // has to notice changes within an item, not only new items.
        s1.chatItems.mutableItem(0).toolCall()->subagentTools.clear();
        manager.updateFromSessions({s1});
        QCOMPARE(itemIds(manager.history(u"s1"_s)), (QStringList{u"task"_s, u"a1"_s}));

        s1.chatItems.append(toolItem(u"b1"_s, u"Read"_s));
        manager.updateFromSessions({s1});
        // Publishing the same state twice in a row must leave the mirror as it was.
        manager.updateFromSessions({s1});
        QCOMPARE(itemIds(manager.history(u"s1"_s)), (QStringList{u"task"_s, u"a1"_s, u"b1"_s}));
    }

    // A long chat that grows at its end, has items changed in its middle and
    // gains subagent calls: the mirror is always the chat without them.
    void longChatMirrorsItsTail()
    {
        ChatHistoryManager manager;
        SessionState s = session(u"s1"_s, {toolItem(u"task"_s, u"Task"_s, {u"a1"_s, u"a2"_s})});
        // On 150 steps, every 37th step (0, 37, 74, 111, 148) appends a1 or a2 in turn, which the
        // first Task hides while it names them.
        for (int i = 0; i < 150; ++i) {
            s.chatItems.append(toolItem(i % 37 == 0 ? u"a%1"_s.arg(1 + i % 2) : u"i%1"_s.arg(i), u"Bash"_s));
            // At i = 40, 81 and 122, the item at i/2 (20, 40, 61) is replaced by a Read call, a
            // change in the middle of the chat.
            if (i % 41 == 40)
                s.chatItems.mutableItem(i / 2) = toolItem(u"m%1"_s.arg(i), u"Read"_s);
            // At step 90 the Task loses a2 from its subagent calls, so every a2 item shows again.
            if (i == 90)
                s.chatItems.mutableItem(0).toolCall()->subagentTools.removeLast();
            // At step 120 a second Task names i3, an early item, which must now be hidden even
            // though it was already shown.
            if (i == 120)
                s.chatItems.append(toolItem(u"task2"_s, u"Task"_s, {u"i3"_s}));
            manager.updateFromSessions({s});
            // The mirror is compared after every step, not only at the end.
            QCOMPARE(itemIds(manager.history(u"s1"_s)),
                     itemIds(ChatHistoryManager::removingSubagentDuplicates(s.chatItems)));
        }
    }

    // Taking only the named sessions ends where taking the whole list does:
    // after each step of a random run of sessions that come, go, grow their
    // chat, change a Task's subagent calls or their agent descriptions.
    void namedSessionsMatchTheWholeList_data() { halcyra::testing::addSeedRows(4); }
    // Two managers get the same random run; named sees only the ids touched in a step, and whole
    // sees the full list.
    void namedSessionsMatchTheWholeList()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        ChatHistoryManager named, whole;
        QSignalSpy namedHistories(&named, &ChatHistoryManager::historiesChanged);
        QSignalSpy wholeHistories(&whole, &ChatHistoryManager::historiesChanged);
        QMap<QString, SessionState> byId;
        for (int step = 0; step < 200; ++step) {
            QSet<QString> touched;
            // Each step touches one or two of eight session ids; what picks remove, add a Task,
            // add a Bash, rewrite the first item, add a description, or leave the state as it is.
            for (int k = 0, n = 1 + int(random.bounded(2)); k < n; ++k) {
                const QString id = u"s%1"_s.arg(random.bounded(8));
                touched.insert(id);
                const int what = int(random.bounded(6));
                if (what == 0) {
                    // A removed id stays in touched, so the named update must learn of the removal
                    // from its absence in the list.
                    byId.remove(id);
                    continue;
                }
                SessionState s = byId.value(id, session(id));
                if (what == 1) {
                    s.chatItems.append(
                        toolItem(u"%1-task%2"_s.arg(id).arg(step), u"Task"_s, {u"a%1"_s.arg(step)}));
                } else if (what == 2) {
                    // The Bash id a<k>, with k up to step, may match an earlier Task's subagent id
                    // a<step>, so it is sometimes hidden and sometimes not.
                    s.chatItems.append(toolItem(u"a%1"_s.arg(random.bounded(step + 1)), u"Bash"_s));
                } else if (what == 3 && !s.chatItems.isEmpty()) {
                    // Replacing the first item with a Read of the same id drops its subagent
                    // calls, un-hiding them if it was a Task.
                    s.chatItems.mutableItem(0) = toolItem(s.chatItems.at(0).id, u"Read"_s);
                } else if (what == 4) {
                    s.subagentState.agentDescriptions.insert(u"agent-%1"_s.arg(step), u"Step %1"_s.arg(step));
                } // 5: named, the same state
                byId.insert(id, s);
            }
            // The list follows QMap key order, and places maps each session id to its index in
            // that list.
            const QList<SessionState> list(byId.cbegin(), byId.cend());
            ChatHistoryManager::Places places;
            for (qsizetype i = 0; i < list.size(); ++i)
                places.insert(list.at(i).sessionId, i);
            named.updateSessions(list, places, touched);
            whole.updateFromSessions(list);

            // Keys are sorted so that only the set of sessions is compared, not their order.
            QStringList ids = named.histories().keys(), wholeIds = whole.histories().keys();
            ids.sort();
            wholeIds.sort();
            QCOMPARE(ids, wholeIds);
            for (const QString &id : std::as_const(wholeIds)) {
                QCOMPARE(itemIds(named.history(id)), itemIds(whole.history(id)));
                QCOMPARE(itemIds(whole.history(id)),
                         itemIds(ChatHistoryManager::removingSubagentDuplicates(byId.value(id).chatItems)));
            }
            QCOMPARE(named.agentDescriptions(), whole.agentDescriptions());
            QCOMPARE(named.loadedSessions(), whole.loadedSessions());
            // Both ways of publishing must also notify the same number of times.
            QCOMPARE(namedHistories.size(), wholeHistories.size());
        }
    }

    void asksForEachHistoryOnce()
    {
        ChatHistoryManager manager;
        QSignalSpy requests(&manager, &ChatHistoryManager::historyLoadRequested);
        manager.updateFromSessions({session(u"published"_s)});
        // The session is already published, so no load is asked for.
        manager.loadHistory(u"published"_s, u"/p"_s);
        QCOMPARE(requests.size(), 0);

        manager.loadHistory(u"new"_s, u"/work"_s);
        // A second request for the same unheld session is not repeated.
        manager.loadHistory(u"new"_s, u"/work"_s);
        QCOMPARE(requests.size(), 1);
        // The signal's arguments are the session id and the cwd given to loadHistory.
        QCOMPARE(requests.first(), (QVariantList{u"new"_s, u"/work"_s}));

        // A session that left the store's list is forgotten (thousands come
        // and go): should it come back, its history is asked for again.
        manager.updateFromSessions({});
        // An empty publication drops the session, so the next loadHistory asks again and the count
        // becomes 2.
        QVERIFY(!manager.loadedSessions().contains(u"published"_s));
        manager.loadHistory(u"published"_s, u"/p"_s);
        QCOMPARE(requests.size(), 2);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstChatHistoryManager)
#include "tst_chathistorymanager.moc"
