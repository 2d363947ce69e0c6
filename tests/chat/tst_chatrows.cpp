// What the chat's rows show for what Claude Code 2.1 really writes: the
// recorded runs loaded by the real store and parser, as the rows' debug
// account lists them; subagent calls under their Agent (or Task) call; a
// background agent's completion as a quiet line.
#include "../sessions/storefixture.h"
#include "chat/qml/chatmessagelistmodel.h"
#include "chat/qml/chatrows.h"
#include "model/text.h"
#include "model/tooldisplay.h"
#include "model/toolresult.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace halcyra;
using namespace Qt::StringLiterals;
using model::ToolStatus;

Q_DECLARE_METATYPE(halcyra::model::ToolCallItem)

namespace {

const QString kCwd = u"/home/dev/project"_s;

// The recorded project folder of a run: one of tests/data/transcripts/claude-code
// by its name, or of tests/data/claudecode by its case ("claudecode/<case>").
QString recordedFolder(const QString &run)
{
    if (run.startsWith(u"claudecode/"))
        return QStringLiteral(HALCYRA_TEST_DATA "/") + run + QStringLiteral("/transcripts/-home-dev-project");
    return QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") + run +
           QStringLiteral("/-home-dev-project");
}

// Copies a recorded run (its transcript and its subagents' ones) where the
// parser looks for the session, and returns the session's id.
QString installRecording(const QString &run)
{
    const QString folder = recordedFolder(run);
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

// The rows a chat of `items` shows, top to bottom, one text each:
// "<kind>:<title>" with the kinds user, assistant, thinking (its collapsed
// text), interrupted, tool, agent and line (a compaction is
// "line:Conversation compacted"); after an agent row, "agent-more:+N more
// tool uses" and an "agent-tool:<name> <status>" per inner call it shows.
// Titles are white space collapsed and cut at 120 characters.
QStringList chatRowTexts(const model::ChatItemList &items,
                         const chat::AgentDescriptionLookup &agentDescription)
{
    auto logText = [](const QString &text) {
        const QString flat = text.simplified();
        return model::characterCount(flat) > 120 ? model::prefixCharacters(flat, 120) + u"..."_s : flat;
    };
    QStringList rows;
    for (const model::ChatHistoryItem &item : items) {
        if (const auto *user = item.type.get<model::UserChatText>()) {
            if (const std::optional<QString> line = chat::taskNotificationLine(user->text))
                rows << u"line:"_s + logText(*line);
            else
                rows << u"user:"_s + logText(user->text);
        } else if (const auto *assistant = item.type.get<model::AssistantChatText>()) {
            rows << u"assistant:"_s + logText(assistant->text);
        } else if (const auto *thinking = item.type.get<model::ThinkingChatText>()) {
            rows << u"thinking:"_s + logText(chat::thinkingView(thinking->text).collapsed);
        } else if (item.type.kind() == model::ChatItemKind::interrupted) {
            rows << u"interrupted:Interrupted"_s;
        } else if (item.type.kind() == model::ChatItemKind::compacted) {
            rows << u"line:Conversation compacted"_s;
        } else if (const model::ToolCallItem *tool = item.toolCall()) {
            const chat::ToolRowView view = chat::toolRowView(*tool, agentDescription);
            QString title = view.name;
            if (!view.subtitle.isEmpty())
                title += u' ' + view.subtitle;
            rows << (model::isSubagentTool(tool->name) ? u"agent:"_s : u"tool:"_s) + logText(title);
            if (!view.moreText.isEmpty())
                rows << u"agent-more:"_s + view.moreText;
            for (const chat::SubagentRowView &inner : view.subagents)
                rows << u"agent-tool:"_s + inner.name + u' ' + logText(inner.status);
        }
    }
    return rows;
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
                   u"tool:Read Read out.txt (1 line)"_s,
                   u"assistant:Now I'll extend the greeting."_s,
                   u"tool:Edit Edited out.txt"_s,
               };
        // Claude Code's error results are plain text: none of these reads "Completed".
        QTest::newRow("failed, denied and refused calls, a resume, a compaction")
            << u"claudecode/failed-calls-resume-compact"_s
            << QStringList{
                   u"user:scenario:checks run the checks"_s,
                   u"assistant:Running a failing command."_s,
                   u"tool:Bash Failed \u00B7 exit code 3"_s,
                   u"tool:Read Failed \u00B7 File does not exist."_s,
                   u"tool:Bash Not run \u00B7 permission denied"_s,
                   u"tool:Edit Not applied \u00B7 String to replace not found in file."_s,
                   u"tool:Bash Interrupted"_s,
                   u"interrupted:Interrupted"_s,
                   u"user:say hello"_s,
                   u"assistant:Hello again after the refusal."_s,
                   u"user:say hello once more"_s,
                   u"assistant:Hello from the resumed session."_s,
                   u"line:Conversation compacted"_s,
                   u"user:say hello after compaction"_s,
               };
        QTest::newRow("print-mode tool errors") << u"p5_print_tool_errors"_s
                                                << QStringList{
                                                       u"user:SCENARIO-ERRORS: three tool calls that fail"_s,
                                                       u"assistant:Printing a file that does not exist."_s,
                                                       u"tool:Bash Failed \u00B7 exit code 1"_s,
                                                       u"tool:Read Failed \u00B7 File does not exist."_s,
                                                       u"tool:Edit Not applied \u00B7 File does not exist."_s,
                                                   };
        // A subagent's calls that failed say so under its row, as the
        // chat's own calls do (Claude Code 2.1.346, print mode: the Bash
        // denied, the Read of a missing file).
        QTest::newRow("a subagent's failed calls")
            << u"claudecode/subagent-failed-calls"_s
            << QStringList{
                   u"user:Please run scenario:agentfail"_s,
                   u"assistant:I'll hand this to a subagent."_s,
                   u"agent:Agent Run the failing checks (2 tools)"_s,
                   u"agent-tool:Bash Not run \u00B7 permission denied"_s,
                   u"agent-tool:Read Failed \u00B7 File does not exist."_s,
               };
        QTest::newRow("background agent")
            << u"t3_tui_subagent"_s
            << QStringList{
                   u"user:SCENARIO-SUB: inspect the project with a subagent"_s,
                   u"assistant:I'll hand this to a subagent."_s,
                   u"agent:Agent Inspect project files (2 tools)"_s,
                   u"agent-tool:Bash Completed"_s,
                   u"agent-tool:Bash Completed"_s,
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
        const chat::AgentDescriptionLookup descriptionOf = [&](const QString &agentId) {
            const auto descriptions = histories.agentDescriptions().value(sessionId);
            return descriptions.contains(agentId) ? std::optional(descriptions.value(agentId)) : std::nullopt;
        };
        const model::ChatItemList &items = histories.histories().value(sessionId);
        const QStringList shown = chatRowTexts(items, descriptionOf);
        // The rows named, in this order; the final answers may run on.
        QStringList compared;
        for (qsizetype i = 0; i < std::min(shown.size(), rows.size()); ++i)
            compared << shown.at(i);
        QVERIFY2(compared == rows, qPrintable(shown.join(u"\n"_s)));
        for (const QString &row : shown) {
            QVERIFY2(row != u"user:"_s, qPrintable(shown.join(u" | "_s)));
            // A compaction's summary is never drawn as something the user typed.
            QVERIFY2(!row.startsWith(u"user:This session is being continued"), qPrintable(row));
        }
        // The debug log's account of the same rows: one each, of the same
        // kind, by its length and never its text.
        const QStringList shapes = chat::chatRowShapes(items, descriptionOf);
        QCOMPARE(shapes.size(), shown.size());
        static const QRegularExpression shape(
            u"^((?<kind>user|assistant|thinking|line):\\d+|interrupted|compacted|"
            u"(?<call>tool|agent|agent-tool):\\w+ (running|waitingForApproval|success|error|interrupted) "
            u"\\d+|"
            u"agent-more:\\+\\d+ more tool uses)$"_s);
        for (qsizetype i = 0; i < shapes.size(); ++i) {
            const QRegularExpressionMatch match = shape.match(shapes.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(shapes.at(i)));
            const QString kind = shown.at(i).section(u':', 0, 0);
            QVERIFY2(kind == match.captured(u"kind") || kind == match.captured(u"call") ||
                         (kind == u"line" && shapes.at(i) == u"compacted") || shapes.at(i).startsWith(kind),
                     qPrintable(shown.at(i) + u" / "_s + shapes.at(i)));
        }
    }

    // A call that failed or never ran never reads "Completed", whatever its
    // outcome came through: the card's answer, the terminal or the CLI going
    // away while the app held its request, then the transcript's error text
    // (what Claude Code 2.1.346 wrote in the recorded run).
    void failedCallsAreNeverCompleted_data()
    {
        QTest::addColumn<QString>("toolUseId");
        QTest::addColumn<int>("answer");     // 0 denied on the card, 1 its socket closed
        QTest::addColumn<QString>("before"); // before the transcript tells
        QTest::addColumn<QString>("after");
        QTest::newRow("denied on the card") << u"toolu_01DeniedOnCardaaaaaaaaa"_s << 0 << u"Bash Not run"_s
                                            << u"Bash Not run \u00B7 permission denied"_s;
        QTest::newRow("No in the terminal while the card waited")
            << u"toolu_01SaidNoInTerminalaaaa"_s << 1 << u"Bash Not run"_s << u"Bash Did not run"_s;
    }
    void failedCallsAreNeverCompleted()
    {
        QFETCH(QString, toolUseId);
        QFETCH(int, answer);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QString run = u"claudecode/failed-calls-resume-compact"_s;
        const QString sessionId = installRecording(run);
        const QString path = transcripts::sessionTranscriptPath(kCwd, sessionId);
        QFile recorded(path);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QByteArray whole = recorded.readAll();
        recorded.close();
        // The transcript as it stood when the request was put: up to the call's line.
        const qsizetype call = whole.indexOf(QByteArray(QByteArray("\"id\":\"") + toolUseId.toUtf8()));
        QVERIFY(call > 0);
        QVERIFY(recorded.open(QIODevice::WriteOnly | QIODevice::Truncate));
        recorded.write(whole.left(whole.indexOf('\n', call) + 1));
        recorded.close();

        testing::StoreFixture f;
        auto hook = [&](const char *event, const char *status) {
            model::HookEvent e = testing::toolHook(QString::fromLatin1(event), QString::fromLatin1(status),
                                                   toolUseId, u"Bash"_s, sessionId);
            e.cwd = kCwd;
            f.store.process(model::events::HookReceived{e});
        };
        auto title = [&]() -> QString {
            for (const model::ChatHistoryItem &item : f.state(sessionId).chatItems) {
                if (item.id == toolUseId) {
                    const chat::ToolRowView view = chat::toolRowView(*item.toolCall(), {});
                    return view.name + u' ' + view.subtitle;
                }
            }
            return QString();
        };
        hook("PreToolUse", "running_tool");
        hook("PermissionRequest", "waiting_for_approval");
        f.clock.advance(sessions::SessionStore::SyncDebounce);
        QCOMPARE(title(), u"Bash Waiting for approval\u2026"_s);
        if (answer == 0)
            f.store.process(model::events::PermissionDenied{sessionId, toolUseId, std::nullopt});
        else
            f.store.process(model::events::PermissionSocketFailed{sessionId, toolUseId});
        QCOMPARE(title(), before);

        QVERIFY(recorded.open(QIODevice::WriteOnly | QIODevice::Truncate));
        recorded.write(whole);
        recorded.close();
        model::HookEvent stop = testing::hook(u"Stop"_s, u"waiting_for_input"_s, sessionId);
        stop.cwd = kCwd;
        f.store.process(model::events::HookReceived{stop});
        f.clock.advance(sessions::SessionStore::SyncDebounce);
        QCOMPARE(title(), after);
    }

    // A failed Edit shows the change it proposed marked as not applied; a
    // successful one does not.
    void failedEditIsMarkedNotApplied_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("notApplied");
        QTest::newRow("failed") << int(ToolStatus::error) << true;
        QTest::newRow("interrupted") << int(ToolStatus::interrupted) << true;
        QTest::newRow("waiting") << int(ToolStatus::waitingForApproval) << false;
        QTest::newRow("applied, no structured result") << int(ToolStatus::success) << false;
    }
    void failedEditIsMarkedNotApplied()
    {
        QFETCH(int, status);
        QFETCH(bool, notApplied);
        model::ToolCallItem edit = testing::toolCall(u"Edit"_s, ToolStatus(status),
                                                     {{u"file_path"_s, u"/home/dev/project/notes.txt"_s},
                                                      {u"old_string"_s, u"third line"_s},
                                                      {u"new_string"_s, u"third line, changed"_s}});
        chat::ChatMessageListModel model;
        model.setItems(model::ChatItemList{testing::chatItem(u"e1"_s, edit)});
        const QVariantMap result = model.data(model.index(0), chat::ChatMessageListModel::ResultRole).toMap();
        QCOMPARE(result.value(u"kind"_s).toString(), u"editInputDiff"_s);
        QVERIFY(result.value(u"diff"_s).isValid());
        QCOMPARE(result.value(u"notApplied"_s).toBool(), notApplied);
    }

    // An Edit row's diff is numbered by the file's lines, as its approval
    // card and Claude Code's own dialog number it: from the patch Claude Code
    // reported with an applied edit, from where the file holds the old text
    // for one it refused; without either, not numbered. The recorded run edits
    // lines 1, 3 and 5-6 of files: refused on the card, applied, with
    // replace_all (the first of two places), and in a file with CRLF ends.
    void editRowsNumberTheFilesLines_data()
    {
        QTest::addColumn<int>("edit");           // the run's edits in order: toolu_01EditLines000…<edit>
        QTest::addColumn<QList<int>>("numbers"); // the rows' numbers, 0 for none
        const QList<int> line1{1, 1}, line3{3, 3}, lines56{5, 6, 5, 6};
        const QStringList kinds{u"refused"_s, u"applied"_s, u"replace_all"_s, u"CRLF file"_s};
        for (int kind = 0; kind < kinds.size(); ++kind) {
            QTest::addRow("%s, line 1", qPrintable(kinds.at(kind))) << kind * 3 << line1;
            QTest::addRow("%s, line 3", qPrintable(kinds.at(kind))) << kind * 3 + 1 << line3;
            QTest::addRow("%s, lines 5-6", qPrintable(kinds.at(kind))) << kind * 3 + 2 << lines56;
        }
    }
    void editRowsNumberTheFilesLines()
    {
        QFETCH(int, edit);
        QFETCH(QList<int>, numbers);
        const QString sessionId = installRecording(u"claudecode/edit-line-numbers"_s);
        testing::StoreFixture f;
        f.store.process(model::events::SessionDiscovered{sessionId, kCwd, std::nullopt});
        const QString id = u"toolu_01EditLines%1"_s.arg(edit, 13, 10, QLatin1Char('0'));
        const model::ChatItemList items = f.state(sessionId).chatItems;
        const auto item = std::find_if(items.begin(), items.end(), [&](const model::ChatHistoryItem &i) {
            return i.toolCall() && i.id == id;
        });
        QVERIFY2(item != items.end(), qPrintable(id));
        model::ToolCallItem call = *item->toolCall();
        const bool refused = edit < 3;
        QCOMPARE(call.status, refused ? ToolStatus::error : ToolStatus::success);

        const auto shown = [](const model::ToolCallItem &tool) {
            chat::ChatMessageListModel model;
            model.setItems(model::ChatItemList{testing::chatItem(u"e1"_s, tool)});
            const QVariantMap result =
                model.data(model.index(0), chat::ChatMessageListModel::ResultRole).toMap();
            QList<int> rows;
            for (const QVariant &row : result.value(u"diff"_s).toMap().value(u"rows"_s).toList())
                rows << row.toMap().value(u"number"_s).toInt();
            return rows;
        };
        if (refused) {
            // The file is where the recorded run had it, unchanged.
            QTemporaryDir dir;
            const QString path = dir.filePath(u"refused.txt"_s);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("one\ntwo\nthree\nfour\nfive\nsix\n");
            file.close();
            model::ToolCallItem there = call;
            there.input.insert(u"file_path"_s, path);
            QCOMPARE(shown(there), numbers);
            // Gone, or no longer holding the text: not numbered.
            QCOMPARE(shown(call), QList<int>(numbers.size(), 0));
        } else {
            QCOMPARE(shown(call), numbers);
            // Without the patch, the file (not there) tells nothing: not numbered.
            model::EditResult result = *call.structuredResult->get<model::EditResult>();
            result.structuredPatch.reset();
            call.structuredResult = model::ToolResultData(result);
            QCOMPARE(shown(call), QList<int>(numbers.size(), 0));
        }
    }

    // `claude --continue` and `claude --resume <id>` go on in the same
    // session after its end: the chat shows the earlier turns as soon as the
    // session starts again, before any new prompt (the recorded run's hooks:
    // SessionEnd, then SessionStart with source "resume").
    void resumedSessionShowsItsEarlierTurns()
    {
        const QString sessionId = installRecording(u"claudecode/failed-calls-resume-compact"_s);
        testing::StoreFixture f;
        auto hook = [&](const QString &event, const QString &status) {
            model::HookEvent e = testing::hook(event, status, sessionId);
            e.cwd = kCwd;
            f.store.process(model::events::HookReceived{e});
        };
        hook(u"Stop"_s, u"waiting_for_input"_s);
        f.clock.advance(sessions::SessionStore::SyncDebounce);
        QVERIFY(f.state(sessionId).chatItems.size() > 10);
        hook(u"SessionEnd"_s, u"ended"_s);
        QVERIFY(!f.store.session(sessionId));

        hook(u"SessionStart"_s, u"waiting_for_input"_s);
        f.clock.advance(sessions::SessionStore::SyncDebounce);
        const QStringList rows = chatRowTexts(f.state(sessionId).chatItems, {});
        QVERIFY2(rows.size() > 10, qPrintable(rows.join(u" | "_s)));
        QCOMPARE(rows.first(), u"user:scenario:checks run the checks"_s);
        QVERIFY2(rows.contains(u"assistant:Hello again after the refusal."_s),
                 qPrintable(rows.join(u" | "_s)));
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
        QCOMPARE(subtitle(), u"Running…"_s);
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
