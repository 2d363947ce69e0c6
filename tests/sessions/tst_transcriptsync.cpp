// The store following real transcript files: each sync reads and merges only
// what was appended, an unchanged file costs nothing, and a sync or a loaded
// session is one publication however many tools it completes.
#include "livestore.h"
#include "storefixture.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace halcyra;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using model::ToolStatus;
using testing::StoreFixture;
using testing::toolHook;

namespace {

QByteArray line(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

QString stamp(int second)
{
    return QStringLiteral("2026-01-01T12:00:%1.000Z").arg(second % 60, 2, 10, QLatin1Char('0'));
}

QByteArray promptLine(const QString &uuid, const QString &text, int second)
{
    return line({{u"type"_s, u"user"_s},
                 {u"uuid"_s, uuid},
                 {u"timestamp"_s, stamp(second)},
                 {u"message"_s, QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, text}}}});
}

// An assistant's text and Bash call.
QByteArray toolUseLine(const QString &toolId, const QString &text, int second)
{
    const QJsonArray blocks{
        QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}},
        QJsonObject{{u"type"_s, u"tool_use"_s},
                    {u"id"_s, toolId},
                    {u"name"_s, u"Bash"_s},
                    {u"input"_s, QJsonObject{{u"command"_s, QString(u"echo "_s + toolId)}}}}};
    return line({{u"type"_s, u"assistant"_s},
                 {u"uuid"_s, QString(u"a-"_s + toolId)},
                 {u"timestamp"_s, stamp(second)},
                 {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, blocks}}}});
}

// The call's result, "ok <id>" (an error's text is "failed <id>").
QByteArray toolResultLine(const QString &toolId, int second, bool isError = false)
{
    const QString text = (isError ? u"failed "_s : u"ok "_s) + toolId;
    const QJsonArray results{QJsonObject{{u"type"_s, u"tool_result"_s},
                                         {u"tool_use_id"_s, toolId},
                                         {u"content"_s, text},
                                         {u"is_error"_s, isError}}};
    return line({{u"type"_s, u"user"_s},
                 {u"uuid"_s, QString(u"r-"_s + toolId)},
                 {u"timestamp"_s, stamp(second)},
                 {u"message"_s, QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, results}}},
                 {u"toolUseResult"_s, QJsonObject{{isError ? u"stderr"_s : u"stdout"_s, text},
                                                  {isError ? u"stdout"_s : u"stderr"_s, u""_s}}}});
}

// An assistant's text and tool call, then the call's result.
QByteArray toolTurn(const QString &toolId, const QString &text, int second)
{
    return toolUseLine(toolId, text, second) + toolResultLine(toolId, second + 1);
}

QString writeTranscript(const QString &cwd, const QString &sessionId, const QByteArray &bytes,
                        bool append = false)
{
    const QString path = transcripts::sessionTranscriptPath(cwd, sessionId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList itemIds(const model::SessionState &session)
{
    QStringList ids;
    for (const auto &item : session.chatItems)
        ids << item.id;
    return ids;
}

// The ids of the tools an agent call's subagent ran, as the session shows them.
QStringList subagentToolIds(const model::SessionState &session, const QString &agentCall)
{
    QStringList ids;
    for (const auto &item : session.chatItems) {
        if (item.id == agentCall) {
            for (const auto &tool : item.toolCall()->subagentTools)
                ids << tool.id;
        }
    }
    return ids;
}

// The recorded Claude Code session with one subagent, and the folder the
// store reads its transcripts from in the test's home.
struct RecordedSubagent
{
    QString cwd = QStringLiteral("/home/dev/project");
    QString sessionId = QStringLiteral("1ec4d7e6-f464-4c05-bee0-e58c99843e82");
    QString agentCall = QStringLiteral("toolu_01EG884xaUuM04Q8oiwUmrLLkV");
    QString agentId = QStringLiteral("ae5803607aedeb5f5");
    QString fixture =
        QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t3_tui_subagent/-home-dev-project/");
    QString target = QFileInfo(transcripts::sessionTranscriptPath(cwd, sessionId)).absolutePath() + u'/';
};

} // namespace

class TestTranscriptSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::temporaryHome();
        qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
    }

    // A session names a 2 GB sparse transcript (its prompt at the head, its
    // last turn at the end, a hole between): its first read takes the head
    // and the last part only, and another session's request, arriving right
    // after, is published without waiting for a read of the whole file.
    void hugeSparseTranscriptHoldsUpNoOtherSession()
    {
        testing::LiveStore live;
        QObject receiver;
        std::atomic<bool> requestSeen{false};
        live.store.subscribe(&receiver, [&requestSeen](const sessions::SessionPublication &p) {
            for (const model::SessionState &session : p.sessions) {
                if (session.sessionId == u"other" &&
                    session.phase.kind() == model::SessionPhase::Kind::waitingForApproval)
                    requestSeen = true;
            }
        });
        const QString id = u"b16a0000-0000-4000-8000-000000000001"_s;
        const QString cwd = u"/home/u/projects/big"_s;
        const QString path = writeTranscript(cwd, id, promptLine(u"u1"_s, u"opening words"_s, 1));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(qint64(2) << 30));
        }
        writeTranscript(cwd, id,
                        "\n" + promptLine(u"u2"_s, u"latest words"_s, 5) + toolTurn(u"T"_s, u"working"_s, 6),
                        true);

        model::HookEvent stop = testing::hook(u"Stop"_s, u"waiting_for_input"_s, id);
        stop.cwd = cwd;
        stop.transcriptPath = path;
        live.store.post(model::events::HookReceived{stop});
        live.store.post(model::events::HookReceived{testing::toolHook(
            u"PermissionRequest"_s, u"waiting_for_approval"_s, u"toolu_other"_s, u"Bash"_s, u"other"_s)});
        QTRY_VERIFY(requestSeen.load());

        std::optional<model::SessionState> big;
        QSemaphore done;
        live.store.invoke([&](sessions::SessionStore &s) {
            big = s.session(id);
            done.release();
        });
        done.acquire();
        QVERIFY(big);
        const QStringList items = itemIds(*big);
        QVERIFY2(items.contains(u"u2-text-0"_s) && items.contains(u"T"_s), qPrintable(items.join(u' ')));
        QVERIFY(!items.contains(u"u1-text-0"_s)); // the chat holds the last part only
        QCOMPARE(big->conversationInfo->firstUserMessage.value_or(QString()), u"opening words"_s);
        transcripts::forgetTranscriptPath(id);
    }

    void syncMergesOnlyWhatIsNew()
    {
        StoreFixture f;
        const QString cwd = QStringLiteral("/home/u/projects/s1");
        // Claude Code announced two tools before the transcript was read.
        for (const char *id : {"A", "B"})
            f.store.process(model::events::HookReceived{toolHook(
                QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QString::fromLatin1(id))});
        writeTranscript(cwd, QStringLiteral("s1"),
                        promptLine(QStringLiteral("u1"), QStringLiteral("go"), 1) +
                            toolTurn(QStringLiteral("A"), QStringLiteral("first"), 2) +
                            toolTurn(QStringLiteral("B"), QStringLiteral("second"), 4));

        // One sync completing two tools: one publication.
        f.publications.clear();
        f.clock.advance(SyncWait);
        QCOMPARE(f.publications.size(), 1);
        QCOMPARE(f.status(QStringLiteral("A")), std::optional(ToolStatus::success));
        QCOMPARE(f.status(QStringLiteral("B")), std::optional(ToolStatus::success));
        const QStringList loaded = itemIds(f.state());
        QCOMPARE(loaded.size(), 5); // A, B, the prompt and the two texts

        // An unchanged transcript: the hook event publishes, the sync nothing.
        f.store.process(model::events::HookReceived{
            testing::hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))});
        const model::SessionState before = f.state();
        f.publications.clear();
        f.clock.advance(SyncWait);
        QVERIFY(f.publications.isEmpty());
        QCOMPARE(f.state().chatItems, before.chatItems);

        // An append: only its items are added, the earlier ones stay as they were.
        writeTranscript(cwd, QStringLiteral("s1"), toolTurn(QStringLiteral("C"), QString(4000, u'c'), 8),
                        true);
        f.store.process(model::events::HookReceived{
            toolHook(QStringLiteral("PostToolUse"), QStringLiteral("processing"), QStringLiteral("C"))});
        f.publications.clear();
        f.clock.advance(SyncWait);
        QCOMPARE(f.publications.size(), 1);
        QCOMPARE(itemIds(f.state()),
                 (loaded + QStringList{QStringLiteral("a-C-text-0"), QStringLiteral("C")}));
        QCOMPARE(f.status(QStringLiteral("C")), std::optional(ToolStatus::success));
        QCOMPARE(f.item(QStringLiteral("C"))->toolCall()->result, std::optional(QStringLiteral("ok C")));
        for (qsizetype i = 0; i < before.chatItems.size(); ++i)
            QCOMPARE(f.state().chatItems.at(i), before.chatItems.at(i));
    }

    // Claude Code's PostToolUse usually comes before the sync that reads the
    // call's result: the call the hook settled still gets the result's text
    // and structured value from the transcript.
    void resultReadAfterTheHookSettledTheCall_data()
    {
        QTest::addColumn<bool>("callReadFirst"); // the call's line is merged before the hook
        QTest::addColumn<bool>("isError");
        QTest::addColumn<ToolStatus>("status");
        QTest::newRow("call read, hook, result read") << true << false << ToolStatus::success;
        QTest::newRow("hook, call and result read together") << false << false << ToolStatus::success;
        QTest::newRow("error result read after the hook") << true << true << ToolStatus::error;
    }
    void resultReadAfterTheHookSettledTheCall()
    {
        QFETCH(bool, callReadFirst);
        QFETCH(bool, isError);
        QFETCH(ToolStatus, status);
        StoreFixture f;
        const QString cwd = QStringLiteral("/home/u/projects/s1");
        const QString id = QStringLiteral("A");
        writeTranscript(cwd, QStringLiteral("s1"), promptLine(QStringLiteral("u1"), QStringLiteral("go"), 1));
        f.store.process(model::events::HookReceived{
            toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), id)});
        writeTranscript(cwd, QStringLiteral("s1"), toolUseLine(id, QStringLiteral("run"), 2), true);
        if (callReadFirst) {
            f.clock.advance(SyncWait);
            QCOMPARE(f.status(id), std::optional(ToolStatus::running));
        }
        f.store.process(model::events::HookReceived{
            toolHook(QStringLiteral("PostToolUse"), QStringLiteral("processing"), id)});
        QCOMPARE(f.status(id), std::optional(ToolStatus::success));
        QVERIFY(!f.item(id)->toolCall()->result);

        writeTranscript(cwd, QStringLiteral("s1"), toolResultLine(id, 3, isError), true);
        f.clock.advance(SyncWait);
        const QString text = (isError ? u"failed "_s : u"ok "_s) + id;
        const model::ToolCallItem call = *f.item(id)->toolCall();
        QCOMPARE(call.status, status);
        QCOMPARE(call.result, std::optional(text));
        QVERIFY(call.structuredResult);
        const auto *bash = call.structuredResult->get<model::BashResult>();
        QVERIFY(bash);
        QCOMPARE(isError ? bash->stderr : bash->stdout, text);

        // A later sync with nothing new for the call leaves its result as it is.
        writeTranscript(cwd, QStringLiteral("s1"),
                        promptLine(QStringLiteral("u2"), QStringLiteral("next"), 5), true);
        f.store.process(model::events::HookReceived{
            testing::hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
        f.clock.advance(SyncWait);
        QCOMPARE(*f.item(id)->toolCall(), call);
    }

    // A transcript replaced by another file at its path (a rename over it),
    // or cut short and written anew, is the conversation from then on: the
    // chat shows the new file's items alone, as a store that read only the
    // new file does, never beside the ones read from the old file.
    void replacedTranscriptDropsWhatWasRead_data()
    {
        QTest::addColumn<bool>("renamed"); // else truncated and rewritten in place
        QTest::addColumn<int>("newTurns");
        QTest::newRow("renamed over, longer") << true << 5;
        QTest::newRow("truncated, shorter") << false << 1;
    }
    void replacedTranscriptDropsWhatWasRead()
    {
        QFETCH(bool, renamed);
        QFETCH(int, newTurns);
        const QString cwd = QStringLiteral("/home/u/projects/s1");
        const QString session = QStringLiteral("s1");
        QByteArray old = promptLine(u"old-prompt"_s, u"first task"_s, 1);
        for (int t = 0; t < 3; ++t)
            old += toolTurn(QStringLiteral("old%1").arg(t), QStringLiteral("old step %1").arg(t), 2 + 2 * t);
        QByteArray replacement = promptLine(u"new-prompt"_s, u"second task"_s, 20);
        for (int t = 0; t < newTurns; ++t)
            replacement +=
                toolTurn(QStringLiteral("new%1").arg(t), QStringLiteral("new step %1").arg(t), 21 + 2 * t);
        QVERIFY(renamed ? replacement.size() > old.size() : replacement.size() < old.size());

        StoreFixture f;
        const QString path = writeTranscript(cwd, session, old);
        auto sync = [&] {
            f.store.process(model::events::HookReceived{testing::hook(u"Stop"_s, u"waiting_for_input"_s)});
            f.clock.advance(SyncWait);
        };
        sync();
        QCOMPARE(f.state().chatItems.size(), 7);

        if (renamed) {
            const QString next = path + u".next"_s;
            QFile file(next);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(replacement), replacement.size());
            file.close();
            QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            writeTranscript(cwd, session, replacement);
        }
        sync();

        StoreFixture fresh;
        fresh.store.process(model::events::SessionDiscovered{session, cwd, std::nullopt});
        const QStringList expected = itemIds(fresh.state());
        QCOMPARE(expected.size(), 1 + 2 * newTurns);
        QCOMPARE(itemIds(f.state()), expected);
        for (int t = 0; t < newTurns; ++t)
            QCOMPARE(f.status(QStringLiteral("new%1").arg(t)), std::optional(ToolStatus::success));

        // Later appends to the new file are merged as before.
        writeTranscript(cwd, session, toolTurn(u"after"_s, u"after the replace"_s, 40), true);
        sync();
        QCOMPARE(itemIds(f.state()), (expected + QStringList{u"a-after-text-0"_s, u"after"_s}));
    }

    // Restoring sessions at start-up: one publication per session, however
    // many finished tools its history holds.
    void loadingSessionsPublishesOncePerSession()
    {
        StoreFixture f;
        const int sessionCount = 20;
        for (int s = 0; s < sessionCount; ++s) {
            const QString id = QStringLiteral("load-%1").arg(s);
            QByteArray transcript =
                promptLine(id + QStringLiteral("-u"), QStringLiteral("task %1").arg(s), 0);
            for (int t = 0; t < 10; ++t)
                transcript +=
                    toolTurn(QStringLiteral("%1-t%2").arg(id).arg(t), QStringLiteral("step"), 2 * t + 1);
            writeTranscript(QStringLiteral("/home/u/load"), id, transcript);
        }
        for (int s = 0; s < sessionCount; ++s)
            f.store.process(model::events::SessionDiscovered{QStringLiteral("load-%1").arg(s),
                                                             QStringLiteral("/home/u/load"), std::nullopt});
        QCOMPARE(f.publications.size(), sessionCount);
        const sessions::SessionList last = f.publications.last();
        QCOMPARE(last.size(), sessionCount);
        for (const model::SessionState &session : last) {
            QCOMPARE(session.chatItems.size(), 21);
            for (const auto &item : session.chatItems)
                QVERIFY(!item.toolCall() || item.toolCall()->status == ToolStatus::success);
        }
    }

    // A history asked for after its session ended (a card's wait ran late) is
    // not read: the parser would keep what it read of a session that is gone.
    void endedSessionHasNoHistoryRead()
    {
        StoreFixture f;
        const QString cwd = u"/home/u/ended"_s;
        writeTranscript(cwd, u"ended"_s, promptLine(u"u1"_s, u"task"_s, 0) + toolTurn(u"t1"_s, u"step"_s, 1));
        f.store.process(model::events::SessionDiscovered{u"ended"_s, cwd, std::nullopt});
        f.store.process(model::events::SessionEnded{u"ended"_s});

        f.store.process(model::events::LoadHistory{u"ended"_s, cwd});
        QVERIFY(!f.store.session(u"ended"_s));
        // The parser knows nothing of it: a read starts from the file's start.
        QVERIFY(!f.parser.parseIncrementalUpdate(u"ended"_s, cwd).newMessages.isEmpty());
    }

    // Claude Code 2.1's recorded subagent run: the subagent's tool calls hang
    // under the Agent call that started it, and none stands on its own.
    void agentCallHoldsItsSubagentTools()
    {
        StoreFixture f;
        const QString cwd = QStringLiteral("/home/dev/project");
        const QString sessionId = QStringLiteral("1ec4d7e6-f464-4c05-bee0-e58c99843e82");
        const QString agentCall = QStringLiteral("toolu_01EG884xaUuM04Q8oiwUmrLLkV");
        const QString fixture =
            QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t3_tui_subagent/-home-dev-project/");
        const QString target =
            QFileInfo(transcripts::sessionTranscriptPath(cwd, sessionId)).absolutePath() + u'/';
        const QString agentFile = sessionId + QStringLiteral("/subagents/agent-ae5803607aedeb5f5.jsonl");
        QVERIFY(QDir().mkpath(target + sessionId + QStringLiteral("/subagents")));
        for (const QString &file : QStringList{sessionId + QStringLiteral(".jsonl"), agentFile}) {
            QFile::remove(target + file);
            QVERIFY(QFile::copy(fixture + file, target + file));
        }
        // The subagent's calls, in its transcript's order.
        QStringList subagentCalls;
        QFile agent(fixture + agentFile);
        QVERIFY(agent.open(QIODevice::ReadOnly));
        for (const QByteArray &raw : agent.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(raw).object();
            for (const QJsonValue &block :
                 record.value(u"message"_s).toObject().value(u"content"_s).toArray()) {
                if (block.toObject().value(u"type"_s) == u"tool_use"_s)
                    subagentCalls << block.toObject().value(u"id"_s).toString();
            }
        }
        QVERIFY(subagentCalls.size() >= 2);

        // The hooks as Claude Code sends them: the Agent call, then the subagent's calls.
        model::HookEvent start = toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"),
                                          agentCall, QStringLiteral("Agent"), sessionId);
        start.cwd = cwd;
        f.store.process(model::events::HookReceived{start});
        for (const QString &call : std::as_const(subagentCalls)) {
            model::HookEvent e = toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), call,
                                          QStringLiteral("Read"), sessionId);
            e.cwd = cwd;
            f.store.process(model::events::HookReceived{e});
        }
        f.clock.advance(SyncWait);

        const model::SessionState session = f.state(sessionId);
        QStringList topLevel, nested;
        for (const auto &item : session.chatItems) {
            topLevel << item.id;
            if (item.id == agentCall) {
                QCOMPARE(item.toolCall()->name, QStringLiteral("Agent"));
                for (const auto &tool : item.toolCall()->subagentTools)
                    nested << tool.id;
            }
        }
        QVERIFY(topLevel.contains(agentCall));
        QCOMPARE(nested, subagentCalls);
        for (const QString &call : std::as_const(subagentCalls))
            QVERIFY2(!topLevel.contains(call), qPrintable(call));
        QVERIFY(
            !session.subagentState.agentDescriptions.value(QStringLiteral("ae5803607aedeb5f5")).isEmpty());
    }

    // A running agent's transcript grows after its call was read: each sync
    // shows the calls written since, and a Stop (which ends the turn's
    // subagent tracking) does not lose the agent's description.
    void agentToolsFollowTheGrowingAgentTranscript()
    {
        StoreFixture f;
        const RecordedSubagent subagent;
        const auto &[cwd, sessionId, agentCall, agentId, fixture, target] = subagent;
        const QString agentFile = sessionId + QStringLiteral("/subagents/agent-") + agentId + u".jsonl"_s;
        QVERIFY(QDir().mkpath(target + sessionId + QStringLiteral("/subagents")));
        QFile::remove(target + sessionId + u".jsonl"_s);
        QVERIFY(QFile::copy(fixture + sessionId + u".jsonl"_s, target + sessionId + u".jsonl"_s));
        QFile recorded(fixture + agentFile);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().split('\n');
        // Where the agent's second call begins: the file is written up to there first.
        qsizetype split = -1, calls = 0;
        for (qsizetype i = 0; i < lines.size() && split < 0; ++i) {
            if (lines.at(i).contains("\"type\": \"tool_use\"") && ++calls == 2)
                split = i;
        }
        QVERIFY(split > 0);
        auto write = [&](qsizetype from, qsizetype to, QIODevice::OpenMode mode) {
            QFile file(target + agentFile);
            QVERIFY(file.open(mode));
            for (qsizetype i = from; i < to; ++i)
                QVERIFY(file.write(lines.at(i) + '\n') > 0);
        };
        auto nested = [&] { return subagentToolIds(f.state(sessionId), agentCall); };
        auto hook = [&](const QString &event, const QString &status, const QString &id, const QString &tool) {
            model::HookEvent e = id.isEmpty() ? testing::hook(event, status, sessionId)
                                              : toolHook(event, status, id, tool, sessionId);
            e.cwd = cwd;
            f.store.process(model::events::HookReceived{e});
            f.clock.advance(SyncWait);
        };

        write(0, split, QIODevice::WriteOnly | QIODevice::Truncate);
        hook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), agentCall,
             QStringLiteral("Agent"));
        const QStringList first = nested();
        QCOMPARE(first.size(), 1);

        // Unchanged: the same calls on every sync.
        hook(QStringLiteral("PostToolUse"), QStringLiteral("processing"), agentCall, QStringLiteral("Agent"));
        QCOMPARE(nested(), first);

        write(split, lines.size(), QIODevice::Append);
        hook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), u"toolu_sub_next"_s,
             QStringLiteral("Read"));
        const QStringList all = nested();
        QVERIFY(all.size() >= 2);
        QCOMPARE(all.first(), first.first());

        hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"), {}, {});
        hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"), {}, {});
        QCOMPARE(nested(), all);
        QVERIFY(!f.state(sessionId).subagentState.agentDescriptions.value(agentId).isEmpty());
    }

    // The inner calls take the outcome of their results as they are read;
    // the user's Escape stops the one still running with its agent. The
    // recorded agent's transcript up to its second call, before its result.
    void agentToolsTakeTheirOutcome()
    {
        StoreFixture f;
        const RecordedSubagent subagent;
        const auto &[cwd, sessionId, agentCall, agentId, fixture, target] = subagent;
        const QString agentFile = sessionId + QStringLiteral("/subagents/agent-") + agentId + u".jsonl"_s;
        QVERIFY(QDir().mkpath(target + sessionId + QStringLiteral("/subagents")));
        QFile::remove(target + sessionId + u".jsonl"_s);
        QVERIFY(QFile::copy(fixture + sessionId + u".jsonl"_s, target + sessionId + u".jsonl"_s));
        QFile recorded(fixture + agentFile);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().split('\n');
        QFile agent(target + agentFile);
        QVERIFY(agent.open(QIODevice::WriteOnly | QIODevice::Truncate));
        int calls = 0;
        for (const QByteArray &line : lines) {
            QVERIFY(agent.write(line + '\n') > 0);
            if (line.contains("\"type\": \"tool_use\"") && ++calls == 2)
                break;
        }
        agent.close();
        model::HookEvent start =
            toolHook(u"PreToolUse"_s, u"running_tool"_s, agentCall, u"Agent"_s, sessionId);
        start.cwd = cwd;
        f.store.process(model::events::HookReceived{start});
        f.clock.advance(SyncWait);
        auto statuses = [&] {
            QList<ToolStatus> shown;
            for (const auto &tool : f.item(agentCall, sessionId)->toolCall()->subagentTools)
                shown << tool.status;
            return shown;
        };
        QCOMPARE(statuses(), (QList<ToolStatus>{ToolStatus::success, ToolStatus::running}));
        QVERIFY(f.item(agentCall, sessionId)->toolCall()->subagentTools.first().result);

        f.store.process(model::events::InterruptDetected{sessionId});
        QCOMPARE(statuses(), (QList<ToolStatus>{ToolStatus::success, ToolStatus::interrupted}));
    }

    // An agent that ended is read once more when it has settled, then no
    // more: lines Claude Code writes to its transcript just after the end
    // (here the recorded agent's second call) still show, a later change to
    // the file does not, until the agent notifies again (it was resumed).
    // The end is the recorded task notification, or a synchronous agent's
    // result ("completed") made from the recorded launch result.
    void endedAgentIsReadOnceMore_data()
    {
        QTest::addColumn<bool>("synchronous");
        QTest::addColumn<int>("lateMs"); // from the end being read to the next sync
        const int settle = int(sessions::SessionStore::AgentSettle.count());
        QTest::newRow("notification, late lines before it settled") << false << int(SyncWait.count());
        QTest::newRow("notification, late lines read once it settled") << false << settle;
        QTest::newRow("completed result, late lines before it settled") << true << int(SyncWait.count());
        QTest::newRow("completed result, late lines read once it settled") << true << settle;
    }
    void endedAgentIsReadOnceMore()
    {
        QFETCH(bool, synchronous);
        QFETCH(int, lateMs);
        StoreFixture f;
        const RecordedSubagent subagent;
        const auto &[cwd, sessionId, agentCall, agentId, fixture, target] = subagent;
        const QString agentPath =
            target + sessionId + QStringLiteral("/subagents/agent-") + agentId + u".jsonl"_s;
        QVERIFY(QDir().mkpath(QFileInfo(agentPath).absolutePath()));
        auto readLines = [](const QString &path) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(path));
            QList<QByteArray> lines = file.readAll().split('\n');
            lines.removeAll(QByteArray());
            return lines;
        };
        QList<QByteArray> session = readLines(fixture + sessionId + u".jsonl"_s);
        const QList<QByteArray> agent =
            readLines(fixture + sessionId + u"/subagents/agent-"_s + agentId + u".jsonl"_s);

        // Where the agent's end is written, and the agent's lines up to its second call.
        const qsizetype notification =
            std::find_if(session.cbegin(), session.cend(),
                         [](const QByteArray &l) { return l.contains("<task-notification>"); }) -
            session.cbegin();
        const qsizetype launched =
            std::find_if(session.cbegin(), session.cend(),
                         [](const QByteArray &l) { return l.contains("\"async_launched\""); }) -
            session.cbegin();
        QVERIFY(notification < session.size() && launched < notification);
        const QByteArray notice = session.at(notification);
        qsizetype split = 0;
        for (qsizetype calls = 0; split < agent.size(); ++split) {
            if (agent.at(split).contains("\"type\": \"tool_use\"") && ++calls == 2)
                break;
        }
        QVERIFY(split > 0 && split < agent.size());
        qsizetype end = notification;
        if (synchronous) {
            // The same agent run in the foreground: its result is written when it ended.
            QJsonObject result = QJsonDocument::fromJson(session.at(launched)).object();
            QJsonObject structured = result.value(u"toolUseResult"_s).toObject();
            structured.insert(u"status"_s, u"completed"_s);
            structured.insert(u"isAsync"_s, false);
            result.insert(u"toolUseResult"_s, structured);
            session[launched] = QJsonDocument(result).toJson(QJsonDocument::Compact);
            session.removeAt(notification);
            end = launched;
        }
        auto writeLines = [](const QString &path, const QList<QByteArray> &lines, qsizetype from,
                             qsizetype to, bool append) {
            QFile file(path);
            if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
                qFatal("cannot write %s", qPrintable(path));
            for (qsizetype i = from; i < to; ++i)
                file.write(lines.at(i) + '\n');
        };
        auto nested = [&] { return subagentToolIds(f.state(sessionId), agentCall); };
        auto sync = [&] {
            model::HookEvent e = testing::hook(u"Stop"_s, u"waiting_for_input"_s, sessionId);
            e.cwd = cwd;
            f.store.process(model::events::HookReceived{e});
            f.clock.advance(SyncWait);
        };
        auto agentCalls = [](const QList<QByteArray> &lines) {
            QStringList ids;
            for (const QByteArray &raw : lines) {
                for (const QJsonValue &block : QJsonDocument::fromJson(raw)
                                                   .object()
                                                   .value(u"message"_s)
                                                   .toObject()
                                                   .value(u"content"_s)
                                                   .toArray()) {
                    if (block.toObject().value(u"type"_s) == u"tool_use"_s)
                        ids << block.toObject().value(u"id"_s).toString();
                }
            }
            return ids;
        };
        const QStringList all = agentCalls(agent);
        QCOMPARE(all.size(), 2);

        // The agent has made its first call; then its end is read.
        writeLines(target + sessionId + u".jsonl"_s, session, 0, end, false);
        writeLines(agentPath, agent, 0, split, false);
        sync();
        writeLines(target + sessionId + u".jsonl"_s, session, end, session.size(), true);
        sync();
        QVERIFY(nested().size() <= 1);

        // Its last lines land after that.
        writeLines(agentPath, agent, split, agent.size(), true);
        f.clock.advance(std::chrono::milliseconds(lateMs));
        sync();
        QCOMPARE(nested(), all);
        f.clock.advance(sessions::SessionStore::AgentSettle);
        sync();
        QCOMPARE(nested(), all);

        // Settled and read a last time: its file is not read again.
        QJsonObject extra = QJsonDocument::fromJson(agent.at(split)).object();
        QJsonObject message = extra.value(u"message"_s).toObject();
        QJsonArray blocks = message.value(u"content"_s).toArray();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            QJsonObject block = blocks.at(i).toObject();
            if (block.value(u"type"_s) == u"tool_use"_s) {
                block.insert(u"id"_s, u"toolu_after_resume"_s);
                blocks[i] = block;
            }
        }
        message.insert(u"content"_s, blocks);
        extra.insert(u"message"_s, message);
        extra.insert(u"uuid"_s, u"resumed-call"_s);
        const QList<QByteArray> resumed{QJsonDocument(extra).toJson(QJsonDocument::Compact)};
        writeLines(agentPath, resumed, 0, 1, true);
        for (int i = 0; i < 3; ++i)
            sync();
        QCOMPARE(nested(), all);

        // Resumed, it notifies again: read again.
        QJsonObject again = QJsonDocument::fromJson(notice).object();
        again.insert(u"uuid"_s, u"second-notification"_s);
        writeLines(target + sessionId + u".jsonl"_s, {QJsonDocument(again).toJson(QJsonDocument::Compact)}, 0,
                   1, true);
        sync();
        QCOMPARE(nested(), all + QStringList{u"toolu_after_resume"_s});
    }

    // The chat shows the transcript's order whatever order the hooks and the
    // reads come in: Claude Code 2.1's recorded approve run (prompt, text,
    // Bash, Read, text, Edit, text) read in stages, each stage announcing one
    // call by its hook before the read. Compared with the same file loaded
    // whole by a store that saw no hook.
    void chatFollowsTheTranscriptOrder_data()
    {
        QTest::addColumn<QList<int>>("calls"); // the call each stage announces, -1 none
        QTest::addColumn<QList<int>>("shown"); // lines read past the call's own line (-1: not it), or the
                                               // whole file when the stage announces none
        QTest::newRow("each call announced before its read")
            << QList<int>{0, 1, 2, -1} << QList<int>{0, 0, 0, 0};
        QTest::newRow("first call announced before its line is written")
            << QList<int>{0, -1} << QList<int>{-1, 0};
        QTest::newRow("session first seen mid-conversation") << QList<int>{2, -1} << QList<int>{0, 0};
        QTest::newRow("two calls announced, one read") << QList<int>{1, 2, -1} << QList<int>{-1, 0, 0};
    }
    void chatFollowsTheTranscriptOrder()
    {
        QFETCH(QList<int>, calls);
        QFETCH(QList<int>, shown);
        const QString cwd = QStringLiteral("/home/dev/project");
        const QString sessionId = QStringLiteral("876a1d78-60e8-406c-92de-08e1184a8eab");
        QFile recorded(
            QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t1_tui_approve/-home-dev-project/") +
            sessionId + QStringLiteral(".jsonl"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = recorded.readAll().split('\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        struct Call
        {
            qsizetype line;
            QString id, name;
        };
        QList<Call> toolCalls;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QJsonObject record = QJsonDocument::fromJson(lines.at(i)).object();
            if (record.value(u"type"_s) != u"assistant"_s)
                continue;
            for (const QJsonValue &block :
                 record.value(u"message"_s).toObject().value(u"content"_s).toArray()) {
                if (block.toObject().value(u"type"_s) == u"tool_use"_s)
                    toolCalls.append({i, block.toObject().value(u"id"_s).toString(),
                                      block.toObject().value(u"name"_s).toString()});
            }
        }
        QCOMPARE(toolCalls.size(), 3);

        StoreFixture f;
        qsizetype written = 0;
        writeTranscript(cwd, sessionId, {});
        for (qsizetype stage = 0; stage < calls.size(); ++stage) {
            qsizetype upTo = lines.size();
            if (calls.at(stage) >= 0) {
                const Call &call = toolCalls.at(calls.at(stage));
                model::HookEvent announce =
                    toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), call.id, call.name,
                             sessionId);
                announce.cwd = cwd;
                f.store.process(model::events::HookReceived{announce});
                upTo = call.line + 1 + shown.at(stage);
            } else {
                // The turn's end: Claude Code's Stop asks for the read.
                model::HookEvent stop =
                    testing::hook(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"), sessionId);
                stop.cwd = cwd;
                f.store.process(model::events::HookReceived{stop});
            }
            QByteArray bytes;
            for (; written < upTo; ++written)
                bytes += lines.at(written) + '\n';
            writeTranscript(cwd, sessionId, bytes, true);
            f.clock.advance(SyncWait);
        }

        StoreFixture whole;
        whole.store.process(model::events::SessionDiscovered{sessionId, cwd, std::nullopt});
        const QStringList expected = itemIds(whole.state(sessionId));
        QCOMPARE(expected.size(), 10); // two turns: prompt, thinking, texts and the three calls
        QCOMPARE(itemIds(f.state(sessionId)), expected);
    }

    // The recent tools the card shows are the calls that ran before the
    // request, with their outcome, whether the hooks or the reads told of them
    // first; a read of the transcript keeps them. Claude Code 2.1's recorded
    // approve run up to its Edit's permission request.
    void recentToolsAreTheCallsThatRan_data()
    {
        QTest::addColumn<bool>("readBetween"); // each result is read before the next call
        QTest::newRow("results read as they come") << true;
        QTest::newRow("hooks ahead of every read") << false;
    }
    void recentToolsAreTheCallsThatRan()
    {
        QFETCH(bool, readBetween);
        const QString cwd = QStringLiteral("/home/dev/project");
        const QString sessionId = QStringLiteral("876a1d78-60e8-406c-92de-08e1184a8eab");
        QFile recorded(
            QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t1_tui_approve/-home-dev-project/") +
            sessionId + QStringLiteral(".jsonl"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().split('\n');
        qsizetype written = 0;
        StoreFixture f;
        auto readUpTo = [&](qsizetype end) {
            QByteArray bytes;
            for (; written < std::min(end, lines.size()); ++written)
                bytes += lines.at(written) + '\n';
            writeTranscript(cwd, sessionId, bytes, true);
            f.clock.advance(SyncWait);
        };
        auto hookFor = [&](const char *event, const char *status, const QString &id, const QString &tool) {
            model::HookEvent e =
                toolHook(QString::fromLatin1(event), QString::fromLatin1(status), id, tool, sessionId);
            e.cwd = cwd;
            f.store.process(model::events::HookReceived{e});
        };
        auto recent = [&] {
            QStringList shown;
            const model::SessionState state = f.state(sessionId);
            for (const model::ToolContext &tool : state.conversationInfo->recentTools)
                shown << tool.toolName + (tool.succeeded ? u"+"_s : u"-"_s);
            return shown.join(u' ');
        };
        const QString bash = u"toolu_01YhdkGKzgH6d59oiP94Nbl9O5"_s,
                      read = u"toolu_01onZ3jzXNHBwvBGW10d8X9rTH"_s,
                      edit = u"toolu_0111P04joGFU7v6Lct6b8JfsIp"_s;
        writeTranscript(cwd, sessionId, {});
        hookFor("PreToolUse", "running_tool", bash, u"Bash"_s);
        readUpTo(24); // through the Bash call
        hookFor("PostToolUse", "processing", bash, u"Bash"_s);
        QCOMPARE(recent(), u"Bash+"_s);
        if (readBetween)
            readUpTo(32); // its result
        QCOMPARE(recent(), u"Bash+"_s);
        hookFor("PreToolUse", "running_tool", read, u"Read"_s);
        hookFor("PostToolUse", "processing", read, u"Read"_s);
        if (readBetween)
            readUpTo(45);
        QCOMPARE(recent(), u"Bash+ Read+"_s);
        hookFor("PreToolUse", "running_tool", edit, u"Edit"_s);
        hookFor("PermissionRequest", "waiting_for_approval", edit, u"Edit"_s);
        QCOMPARE(recent(), u"Bash+ Read+"_s);
        readUpTo(51); // through the waiting Edit call
        QCOMPARE(recent(), u"Bash+ Read+"_s);
        hookFor("PostToolUse", "processing", edit, u"Edit"_s);
        readUpTo(66); // the turn's end
        QCOMPARE(recent(), u"Bash+ Read+ Edit+"_s);
        // The session resumed with a new prompt: the calls before it are
        // another turn's.
        model::HookEvent prompt = testing::hook(u"UserPromptSubmit"_s, u"processing"_s, sessionId);
        prompt.cwd = cwd;
        f.store.process(model::events::HookReceived{prompt});
        readUpTo(lines.size());
        QCOMPARE(recent(), QString());
    }

private:
    static constexpr std::chrono::milliseconds SyncWait = sessions::SessionStore::SyncDebounce;
};

QTEST_GUILESS_MAIN(TestTranscriptSync)
#include "tst_transcriptsync.moc"
