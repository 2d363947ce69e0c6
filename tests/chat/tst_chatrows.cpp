// What the chat's rows show for what Claude Code 2.1 really writes: the
// recorded runs loaded by the real store and parser, as the rows' debug
// account lists them; subagent calls under their Agent (or Task) call; a
// background agent's completion as a quiet line.
#include "../sessions/storefixture.h"
#include "chat/qml/chatmessagelistmodel.h"
#include "chat/qml/chatrows.h"
#include "model/tooldisplay.h"
#include "model/toolresult.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace halcyra;
using namespace Qt::StringLiterals;
using model::ToolStatus;

Q_DECLARE_METATYPE(halcyra::model::ToolCallItem)

namespace {

const QString kCwd = u"/home/dev/project"_s;

// Copies a recorded run (its transcript and its subagents' ones) where the
// parser looks for the session, and returns the session's id.
QString installRecording(const QString &run)
{
    const QString folder = QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") + run +
                           QStringLiteral("/-home-dev-project");
    QString sessionId;
    QDirIterator it(folder, {u"*.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(folder).relativeFilePath(source);
        if (!relative.contains(u'/'))
            sessionId = QFileInfo(source).completeBaseName();
        const QString target =
            QFileInfo(transcripts::sessionTranscriptPath(kCwd, u"x"_s)).absolutePath() + u'/' + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            qFatal("cannot copy %s", qPrintable(source));
    }
    return sessionId;
}

model::ToolCallItem agentCall(const QString &name, ToolStatus status, int innerCalls,
                              const QString &resultStatus = {})
{
    model::ToolCallItem call =
        testing::toolCall(name, status, {{u"description"_s, u"Inspect project files"_s}});
    for (int i = 0; i < innerCalls; ++i)
        call.subagentTools.append(
            {u"sub"_s + QString::number(i), i % 2 ? u"Write"_s : u"Bash"_s, {}, ToolStatus::success, {}});
    if (!resultStatus.isEmpty()) {
        model::TaskResult result;
        result.agentId = u"ae5803607aedeb5f5"_s;
        result.status = resultStatus;
        call.structuredResult = model::ToolResultData(result);
    }
    return call;
}

} // namespace

class TestChatRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::temporaryHome(); }

    // A recorded session loaded whole, then shown: every row in the
    // transcript's order, subagent calls only under their Agent call.
    void recordedRuns_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("approve")
            << u"t1_tui_approve"_s
            << QStringList{
                   u"user:SCENARIO-A: write hello to out.txt, read it back, then edit it"_s,
                   u"thinking:The user wants a file. I will write it with Bash first."_s,
                   u"assistant:I'll create the file first."_s,
                   u"tool:Bash Completed"_s,
                   u"tool:Read Read out.txt (2 lines)"_s,
                   u"assistant:Now I'll extend the greeting."_s,
                   u"tool:Edit Edited out.txt"_s,
               };
        QTest::newRow("background agent")
            << u"t3_tui_subagent"_s
            << QStringList{
                   u"user:SCENARIO-SUB: inspect the project with a subagent"_s,
                   u"assistant:I'll hand this to a subagent."_s,
                   u"agent:Agent Inspect project files (2 tools)"_s,
                   u"agent-tool:Bash"_s,
                   u"agent-tool:Bash"_s,
                   u"assistant:The subagent is working on it in the background."_s,
                   u"line:Agent \"Inspect project files\" finished"_s,
                   u"assistant:### Subagent report The subagent listed the project and created `sub.txt`."_s,
               };
    }
    void recordedRuns()
    {
        QFETCH(QString, run);
        QFETCH(QStringList, rows);
        const QString sessionId = installRecording(run);
        testing::StoreFixture f;
        f.store.process(model::events::SessionDiscovered{sessionId, kCwd, std::nullopt});
        transcripts::ChatHistoryManager histories;
        histories.updateFromSessions({f.state(sessionId)});
        const QStringList shown =
            chat::chatRowTexts(histories.histories().value(sessionId), [&](const QString &agentId) {
                const auto descriptions = histories.agentDescriptions().value(sessionId);
                return descriptions.contains(agentId) ? std::optional(descriptions.value(agentId))
                                                      : std::nullopt;
            });
        // The rows named, in this order; the final answers may run on.
        QStringList compared;
        for (qsizetype i = 0; i < std::min(shown.size(), rows.size()); ++i)
            compared << shown.at(i);
        QVERIFY2(compared == rows, qPrintable(shown.join(u"\n"_s)));
        for (const QString &row : shown)
            QVERIFY2(row != u"user:"_s, qPrintable(shown.join(u" | "_s)));
    }

    void taskNotificationLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line"); // null: not a notification
        QTest::newRow("recorded agent completion")
            << u"<task-notification>\n<task-id>ae5803607aedeb5f5</task-id>\n<status>completed</status>\n"
               "<summary>Agent \"Inspect project files\" finished</summary>\n<result>done</result>\n"
               "</task-notification>"_s
            << u"Agent \"Inspect project files\" finished"_s;
        QTest::newRow("no summary: its status")
            << u"  <task-notification><status>failed</status></task-notification>"_s
            << u"Background task failed"_s;
        QTest::newRow("neither") << u"<task-notification></task-notification>"_s
                                 << u"Background task finished"_s;
        QTest::newRow("a prompt that mentions one") << u"what is <task-notification>?"_s << QString();
        QTest::newRow("plain prompt") << u"hello"_s << QString();
    }
    void taskNotificationLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        const std::optional<QString> shown = chat::taskNotificationLine(text);
        QCOMPARE(shown.has_value(), !line.isNull());
        if (shown)
            QCOMPARE(*shown, line);

        // In the list: a quiet line with that text, never an empty user bubble.
        chat::ChatMessageListModel model;
        model.setItems(model::ChatItemList{testing::chatItem(u"u"_s, model::UserChatText{text})});
        QCOMPARE(model.data(model.index(0), chat::ChatMessageListModel::KindRole).toString(),
                 line.isNull() ? u"user"_s : u"line"_s);
        QCOMPARE(model.data(model.index(0), chat::ChatMessageListModel::TextRole).toString(),
                 line.isNull() ? text : line);
    }

    // Claude Code 2.1 names its subagent tool "Agent", older versions "Task":
    // both rows show the description, the count and the last inner calls.
    void subagentCallRows_data()
    {
        QTest::addColumn<model::ToolCallItem>("call");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("more");
        QTest::addColumn<int>("innerRows");
        QTest::newRow("Agent, two calls") << agentCall(u"Agent"_s, ToolStatus::success, 2, u"completed"_s)
                                          << u"Inspect project files (2 tools)"_s << QString() << 2;
        QTest::newRow("Agent, five calls")
            << agentCall(u"Agent"_s, ToolStatus::running, 5) << u"Inspect project files (5 tools)"_s
            << u"+3 more tool uses"_s << 2;
        QTest::newRow("Task, three calls")
            << agentCall(u"Task"_s, ToolStatus::success, 3) << u"Inspect project files (3 tools)"_s
            << u"+1 more tool uses"_s << 2;
        QTest::newRow("background Agent launched, no calls read yet")
            << agentCall(u"Agent"_s, ToolStatus::success, 0, u"async_launched"_s)
            << u"Inspect project files"_s << QString() << 0;
        QTest::newRow("running Agent, no calls yet")
            << agentCall(u"Agent"_s, ToolStatus::running, 0) << u"Inspect project files"_s << QString() << 0;
    }
    void subagentCallRows()
    {
        QFETCH(model::ToolCallItem, call);
        QFETCH(QString, subtitle);
        QFETCH(QString, more);
        QFETCH(int, innerRows);
        const chat::ToolRowView view = chat::toolRowView(call, {});
        QCOMPARE(view.subtitle, subtitle);
        QCOMPARE(view.moreText, more);
        QCOMPARE(view.subagents.size(), innerRows);
        QVERIFY(!view.expandable);
        if (call.status == ToolStatus::running)
            QCOMPARE(model::runningStatusText(call.name, call.input), u"Inspect project files"_s);
    }

    // A subagent's calls that have their results show the outcome, as the
    // chat's own calls do, never their running text ("Reading...", the Bash
    // call's description) or a pulsing dot. The recorded runs, read whole
    // after the agent's result: a background agent and a streamed one.
    void finishedAgentCallsShowTheirOutcome_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("background agent") << u"t3_tui_subagent"_s;
        QTest::newRow("print stream") << u"p4_print_subagent_stream"_s;
    }
    void finishedAgentCallsShowTheirOutcome()
    {
        QFETCH(QString, run);
        const QString sessionId = installRecording(run);
        testing::StoreFixture f;
        f.store.process(model::events::SessionDiscovered{sessionId, kCwd, std::nullopt});
        int inner = 0;
        for (const model::ChatHistoryItem &item : f.state(sessionId).chatItems) {
            const model::ToolCallItem *call = item.toolCall();
            if (!call || !model::isSubagentTool(call->name))
                continue;
            const chat::ToolRowView view = chat::toolRowView(*call, {});
            QCOMPARE(view.subagents.size(), call->subagentTools.size());
            for (qsizetype i = 0; i < view.subagents.size(); ++i) {
                const model::SubagentToolCall &tool = call->subagentTools.at(i);
                const chat::SubagentRowView &row = view.subagents.at(i);
                QCOMPARE(tool.status, ToolStatus::success);
                QVERIFY2(row.status != model::runningStatusText(tool.name, tool.input),
                         qPrintable(row.status));
                QCOMPARE(row.status, model::completionSummaryText(tool.result));
                QVERIFY(!row.pulsing);
                ++inner;
            }
        }
        QCOMPARE(inner, 2);
    }

    // An AgentOutputTool row names its agent by the description published
    // for it: a description that arrives later reaches the row shown.
    void agentOutputRowFollowsDescriptions()
    {
        QHash<QString, QString> descriptions;
        chat::ChatMessageListModel model;
        model.setAgentDescriptionLookup([&descriptions](const QString &agentId) -> std::optional<QString> {
            const auto it = descriptions.constFind(agentId);
            return it == descriptions.cend() ? std::nullopt : std::optional(*it);
        });
        model.setItems(model::ChatItemList{
            testing::chatItem(u"o1"_s, testing::toolCall(u"AgentOutputTool"_s, ToolStatus::running,
                                                         {{u"agentId"_s, u"a1"_s}}))});
        auto subtitle = [&model] {
            return model.data(model.index(0), chat::ChatMessageListModel::ToolRole)
                .value<chat::ToolRowView>()
                .subtitle;
        };
        QCOMPARE(subtitle(), u"Running..."_s);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.refreshAgentDescriptions();
        QCOMPARE(changed.size(), 0);
        descriptions.insert(u"a1"_s, u"Inspect project files"_s);
        model.refreshAgentDescriptions();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(subtitle(), u"Inspect project files"_s);
    }
};

QTEST_GUILESS_MAIN(TestChatRows)
#include "tst_chatrows.moc"
