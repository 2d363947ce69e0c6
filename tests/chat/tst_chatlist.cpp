// The chat's message list: merged by item id (never reset, so row state
// survives) and the values each row shows.
#include "chat/qml/chatmessagelistmodel.h"
#include "chat/qml/chatrows.h"
#include "sessionbuilders.h"
#include "ui/theme/palette.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;
using model::ToolStatus;

// Registers ToolCallItem with the meta-type system so toolRows_data can declare it as a column
// with QTest::addColumn and toolRows can read it back with QFETCH.
Q_DECLARE_METATYPE(halcyra::model::ToolCallItem)

namespace {

// Builds one assistant text item. A null `text` (the default) puts the id itself in the bubble, so
// every row's TextRole differs. An empty but non-null string stays empty.
model::ChatHistoryItem item(const QString &id, const QString &text = {})
{
    return {id, model::ChatHistoryItemType(model::AssistantChatText{text.isNull() ? id : text}), {}};
}

// Splits on single spaces and skips empty parts, so "" gives an empty list and "a  b" gives two
// items. The ids keep the order given, oldest first.
model::ChatItemList list(const QString &ids)
{
    model::ChatItemList out;
    for (const QString &id : ids.split(u' ', Qt::SkipEmptyParts))
        out.append(item(id));
    return out;
}

// The rows' ids, newest first.
QString rows(const chat::ChatMessageListModel &m)
{
    QStringList ids;
    for (int r = 0; r < m.rowCount(); ++r)
        ids << m.data(m.index(r), chat::ChatMessageListModel::ItemIdRole).toString();
    return ids.join(u' ');
}

} // namespace

class TestChatList : public QObject
{
    Q_OBJECT

private slots:
    // Lists are given oldest first; rows come out newest first.
    void merge_data()
    {
        // The three columns are space-separated id lists. `expanded` names an id present in both
        // lists, so its expanded flag can be checked after the merge.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expanded"); // the row expanded before, still expanded after (or none)

        // Before the merge, "b" sits at row 1 of "c b a". After it, "b" sits at row 2 of "d c b
        // a". It must still be expanded, which shows that the state follows the id, not the row.
        QTest::newRow("append") << u"a b c"_s << u"a b c d"_s << u"b"_s;
        QTest::newRow("append several to empty") << u""_s << u"a b c"_s << u""_s;
        QTest::newRow("remove the newest") << u"a b c"_s << u"a b"_s << u"a"_s;
        QTest::newRow("remove in the middle") << u"a b c d"_s << u"a d"_s << u"d"_s;
        QTest::newRow("insert in the middle") << u"a d"_s << u"a b c d"_s << u"a"_s;
        QTest::newRow("reorder") << u"a b c d"_s << u"a c b d"_s << u"b"_s;
        QTest::newRow("reverse") << u"a b c d e"_s << u"e d c b a"_s << u"c"_s;
        QTest::newRow("replace everything") << u"a b"_s << u"x y z"_s << u""_s;
        QTest::newRow("clear") << u"a b"_s << u""_s << u""_s;
        QTest::newRow("remove and add at once") << u"a b c"_s << u"b c d e"_s << u"c"_s;
        // The duplicate "b" is kept as two separate rows: the expected rows are "c b b a", not one
        // merged "b".
        QTest::newRow("an id twice") << u"a b"_s << u"a b b c"_s << u"a"_s;
    }
    void merge()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, expanded);

        chat::ChatMessageListModel m;
        // The tester watches every signal the model emits during both setItems calls. It fails the
        // test through QtTest if row counts and insert, remove or move notifications disagree.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // This spy must stay empty. A reset would rebuild every row and drop the expanded flag
        // that the merge is meant to keep.
        QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
        m.setItems(list(before));
        // Looks the id up in the rows as they are at each call. After the second setItems, this
        // finds the expanded id's new row, not its old one.
        const auto rowOf = [&](const QString &id) { return rows(m).split(u' ').indexOf(id); };
        if (!expanded.isEmpty())
            m.toggleExpanded(int(rowOf(expanded)));

        m.setItems(list(after));
        QStringList want = after.split(u' ', Qt::SkipEmptyParts);
        if (after == u"a b b c")
            want = {u"a"_s, u"b"_s, u"b"_s, u"c"_s};
        // The lists are written oldest first, but the model shows newest first, so the expectation
        // is reversed before comparing.
        std::reverse(want.begin(), want.end());
        QCOMPARE(rows(m), want.join(u' '));
        QCOMPARE(resets.size(), 0);
        if (!expanded.isEmpty())
            QVERIFY(m.data(m.index(int(rowOf(expanded))), chat::ChatMessageListModel::ExpandedRole).toBool());
    }

    // The model holds 100 items with ids "0" to "99", newest first, so item i is row 99 - i. Item
    // 40 is therefore row 59, and it becomes row 60 once "100" is added on top.
    void inPlaceChangeTouchesOneRow()
    {
        chat::ChatMessageListModel m;
        model::ChatItemList items;
        for (int i = 0; i < 100; ++i)
            items.append(item(QString::number(i)));
        m.setItems(items);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        model::ChatItemList next = items;
        // Keeps id "40" but gives it new text. The merge sees an existing id with changed content
        // and must signal a change for that row, with no remove and insert.
        next.mutableItem(40) = item(u"40"_s, u"new text"_s);
        next.append(item(u"100"_s));
        m.setItems(next);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(changed.size(), 1);
        // Item 40 was row 59 when it changed, before the newest item went in.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 59);
        // Row 60 is where item 40 sits after the newest item was inserted above it.
        QCOMPARE(m.data(m.index(60), chat::ChatMessageListModel::TextRole).toString(), u"new text"_s);
        // Publishing the same list again changes nothing.
        m.setItems(next);
        QCOMPARE(changed.size(), 1);
    }

    void toolRows_data()
    {
        QTest::addColumn<model::ToolCallItem>("tool");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("pulsing");
        QTest::addColumn<bool>("chevron");
        // The `parts` column is decoded below: "expand" means expandable with the result shown on
        // expand, "always" means resultAlways, "input" means editInput, and "" means none of
        // these.
        QTest::addColumn<QString>("parts"); // result shown always / on expand / edit input

        model::ToolCallItem grep =
            testing::toolCall(u"Grep"_s, ToolStatus::success, {{u"pattern"_s, u"x"_s}});
        // A files-with-matches result listing one file. It gives the singular "Found 1 file" and
        // makes the finished row expandable.
        grep.structuredResult = model::ToolResultData(
            model::GrepResult{model::GrepResult::Mode::filesWithMatches, {u"a.cpp"_s}, 1, {}, {}, {}});
        model::ToolCallItem noResult = testing::toolCall(u"Bash"_s, ToolStatus::success);
        model::ToolCallItem edit =
            testing::toolCall(u"Edit"_s, ToolStatus::running, {{u"file_path"_s, u"/a.cpp"_s}});
        model::ToolCallItem editDone = edit;
        editDone.status = ToolStatus::waitingForApproval;
        model::ToolCallItem task =
            testing::toolCall(u"Task"_s, ToolStatus::running, {{u"description"_s, u"Explore"_s}});
        for (int i = 0; i < 5; ++i)
            task.subagentTools.append(
                {u"sub"_s + QString::number(i), u"Read"_s, {}, ToolStatus::success, {}});
        task.result = u"done"_s;
        // Clearing the input drops the description, so the subtitle falls back to "Running agent…"
        // while keeping the "(5 tools)" count.
        model::ToolCallItem taskNoDescription = task;
        taskNoDescription.input.clear();
        model::ToolCallItem bareTask =
            testing::toolCall(u"Task"_s, ToolStatus::running, {{u"description"_s, u"Explore"_s}});
        // A 40-character title. The expected subtitle shows its first 30 characters and an
        // ellipsis, inside quotes after the key.
        model::ToolCallItem mcp = testing::toolCall(u"mcp__github__create_issue"_s, ToolStatus::success,
                                                    {{u"title"_s, QString(40, u'x')}});
        model::ToolCallItem mcpEmpty = testing::toolCall(u"mcp__github__list"_s, ToolStatus::running);
        // Asks for agent "ag1", which the lookup in toolRows resolves to "Explore the tree". The
        // other AgentOutputTool case uses "ag9", which resolves to nothing.
        model::ToolCallItem agentKnown = testing::toolCall(
            u"AgentOutputTool"_s, ToolStatus::running, {{u"agentId"_s, u"ag1"_s}, {u"block"_s, u"true"_s}});
        model::ToolCallItem agentUnknown =
            testing::toolCall(u"AgentOutputTool"_s, ToolStatus::running, {{u"agentId"_s, u"ag9"_s}});
        model::ToolCallItem interrupted = testing::toolCall(u"Read"_s, ToolStatus::interrupted);
        interrupted.result = u""_s; // an empty result still counts

        QTest::newRow("running Read") << testing::toolCall(u"Read"_s, ToolStatus::running) << u"Read"_s
                                      << u"Reading…"_s << true << false << u""_s;
        QTest::newRow("Bash waiting") << testing::toolCall(u"Bash"_s, ToolStatus::waitingForApproval)
                                      << u"Bash"_s << u"Waiting for approval…"_s << true << false << u""_s;
        QTest::newRow("finished Grep")
            << grep << u"Grep"_s << u"Found 1 file"_s << false << true << u"expand"_s;
        QTest::newRow("finished without result")
            << noResult << u"Bash"_s << u"Completed"_s << false << false << u""_s;
        QTest::newRow("interrupted with empty result")
            << interrupted << u"Read"_s << u"Interrupted"_s << false << true << u"expand"_s;
        QTest::newRow("running Edit") << edit << u"Edit"_s << u"Editing…"_s << true << false << u"input"_s;
        QTest::newRow("Edit waiting")
            << editDone << u"Edit"_s << u"Waiting for approval…"_s << true << false << u"always"_s;
        QTest::newRow("Task with subagents")
            << task << u"Task"_s << u"Explore (5 tools)"_s << true << false << u""_s;
        QTest::newRow("Task without description")
            << taskNoDescription << u"Task"_s << u"Running agent… (5 tools)"_s << true << false << u""_s;
        QTest::newRow("Task without subagents")
            << bareTask << u"Task"_s << u"Explore"_s << true << false << u""_s;
        QTest::newRow("MCP input summary")
            << mcp << u"Github - Create Issue"_s << u"title: \""_s + QString(30, u'x') + u"…\""_s << false
            << false << u""_s;
        QTest::newRow("MCP empty input")
            << mcpEmpty << u"Github - List"_s << u"Running…"_s << true << false << u""_s;
        QTest::newRow("agent output, known agent")
            << agentKnown << u"Await Agent"_s << u"Waiting: Explore the tree"_s << true << false << u""_s;
        QTest::newRow("agent output, unknown agent")
            << agentUnknown << u"Await Agent"_s << u"Running…"_s << true << false << u""_s;
    }
    void toolRows()
    {
        QFETCH(model::ToolCallItem, tool);
        QFETCH(QString, name);
        QFETCH(QString, subtitle);
        QFETCH(bool, pulsing);
        QFETCH(bool, chevron);
        QFETCH(QString, parts);
        // The description lookup knows only "ag1"; any other id gets no description.
        const auto agents = [](const QString &id) -> std::optional<QString> {
            if (id == u"ag1")
                return u"Explore the tree"_s;
            return std::nullopt;
        };
        const chat::ToolRowView row = chat::toolRowView(tool, agents);
        QCOMPARE(row.name, name);
        QCOMPARE(row.subtitle, subtitle);
        QCOMPARE(row.pulsing, pulsing);
        QCOMPARE(row.chevron, chevron);
        QCOMPARE(row.expandable, parts == u"expand");
        QCOMPARE(row.resultAlways, parts == u"always");
        QCOMPARE(row.resultOnExpand, parts == u"expand");
        QCOMPARE(row.editInput, parts == u"input");
        // A failure's reason readable (failureText); other subtitles a shade under the name.
        if (tool.status == ToolStatus::error || tool.status == ToolStatus::interrupted)
            QCOMPARE(row.subtitleColor, halcyra::ui::theme::failureText());
        else
            QVERIFY(qAbs(row.subtitleColor.alphaF() - row.nameColor.alphaF() * 0.7f) < 0.01f);
    }

    void subagentList()
    {
        model::ToolCallItem task = testing::toolCall(u"Task"_s, ToolStatus::running);
        const ToolStatus statuses[] = {ToolStatus::success, ToolStatus::success, ToolStatus::success,
                                       ToolStatus::interrupted, ToolStatus::running};
        for (int i = 0; i < 5; ++i)
            task.subagentTools.append({u"sub"_s + QString::number(i), u"Read"_s, {}, statuses[i], {}});
        // With five inner calls, only the last two are listed, sub3 and sub4. The other 5 - 2 = 3
        // become the "+3 more tool uses" line. The lookup is empty because no agent ids are
        // involved.
        chat::ToolRowView row = chat::toolRowView(task, {});
        QCOMPARE(row.moreText, u"+3 more tool uses"_s);
        QCOMPARE(row.subagents.size(), 2);
        QCOMPARE(row.subagents[0].id, u"sub3"_s);
        QCOMPARE(row.subagents[0].status, u"Interrupted"_s);
        QCOMPARE(row.subagents[0].dotColor, ui::theme::red());
        QCOMPARE(row.subagents[1].status, u"Reading…"_s);
        QVERIFY(row.subagents[1].pulsing);

        task.subagentTools.resize(2); // two: both rows, no "more" line; a finished Read shows its outcome
        row = chat::toolRowView(task, {});
        QVERIFY(row.moreText.isEmpty());
        QCOMPARE(row.subagents.size(), 2);
        // After the resize, the first row listed is sub0, a finished Read, so it shows its outcome
        // with a green dot.
        QCOMPARE(row.subagents[0].status, u"Completed"_s);
        QCOMPARE(row.subagents[0].dotColor, ui::theme::green());
    }

    void thinking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("collapsed");
        QTest::addColumn<bool>("expandable");
        // 80 characters is the limit. At 81 the collapsed text keeps 80 and adds an ellipsis, and
        // only then can the row expand.
        QTest::newRow("80 characters whole") << QString(80, u'a') << QString(80, u'a') << false;
        QTest::newRow("81 characters cut") << QString(81, u'a') << QString(80, u'a') + u"…"_s << true;
        // An emoji is one character: 80 of them are not cut.
        QString emoji;
        // Each emoji is a surrogate pair, two UTF-16 units. The 80 emoji are 160 units, so a cut
        // counted in units would wrongly truncate them.
        for (int i = 0; i < 80; ++i)
            emoji += u"\U0001F600"_s;
        QTest::newRow("80 emoji") << emoji << emoji << false;
    }
    void thinking()
    {
        QFETCH(QString, text);
        QFETCH(QString, collapsed);
        QFETCH(bool, expandable);
        const chat::ThinkingView view = chat::thinkingView(text);
        QCOMPARE(view.collapsed, collapsed);
        QCOMPARE(view.expandable, expandable);
    }

    void processingText()
    {
        // The verb is chosen from the turn id. The same id, and the null id too, must always give
        // the same one of the two texts.
        const QString a = chat::processingBaseText(u"turn-1"_s);
        QVERIFY(a == u"Processing" || a == u"Working");
        QCOMPARE(chat::processingBaseText(u"turn-1"_s), a);
        QCOMPARE(chat::processingBaseText(QString()), chat::processingBaseText(QString()));
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i)
            seen << chat::processingBaseText(u"turn-"_s + QString::number(i));
        QCOMPARE(seen.size(), 2); // successive turns vary
    }
};

// Runs the slots under a QCoreApplication. No GUI application is needed because only models and
// view structs are checked.
QTEST_GUILESS_MAIN(TestChatList)
#include "tst_chatlist.moc"
