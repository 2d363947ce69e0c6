// Transcript updates: merging read messages into the chat, completing tools,
// /clear reconciliation, history loading and the debounced sync.
#include "storefixture.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace halcyra;
using model::ChatRole;
using model::ToolStatus;
using testing::message;
using testing::StoreFixture;
using testing::toolUse;

namespace {

// Builds a transcript read for session s1 in /p/s1; reads are incremental unless the caller passes
// false, as the clear reconciliation test does for the full read that follows a clear.
model::FileUpdatePayload update(QList<model::ChatMessage> messages, bool incremental = true)
{
    model::FileUpdatePayload p;
    p.sessionId = QStringLiteral("s1");
    p.cwd = QStringLiteral("/p/s1");
    p.messages = std::move(messages);
    p.isIncremental = incremental;
    return p;
}

// Fills both the completed ids and the results for the same id, so the merge sees the tool as
// finished and has its result to attach.
void completeWith(model::FileUpdatePayload &p, const QString &id, model::TranscriptToolResult result)
{
    p.completedToolIds.insert(id);
    p.toolResults.insert(id, result);
}

// The chat item ids in display order; tests compare whole lists so both membership and order are
// checked.
QStringList ids(const model::SessionState &s)
{
    QStringList out;
    for (const auto &item : s.chatItems)
        out.append(item.id);
    return out;
}

} // namespace

// Each test drives the store synchronously through StoreFixture, whose fake clock fires timers on
// advance and whose publications list records what the store published.
class TestTranscriptMerge : public QObject
{
    Q_OBJECT

    void addSession(StoreFixture &f)
    {
        // Starts the session that every payload from update() names, created at the fixture
        // clock's current time.
        f.store.putSession(
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p/s1"), f.clock.now()));
    }

private slots:
    void initTestCase() { testing::temporaryHome(); }

    // A hook's placeholder for A and the transcript's call for A must merge into one item: the
    // transcript supplies the input and timestamp, the result settles it as success, and the
    // approval wait ends with it.
    void placeholderAndResultGiveOneItemAndOneCompletion()
    {
        StoreFixture f;
        f.store.process(model::events::HookReceived{testing::toolHook(
            QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("A"))});
        f.store.process(model::events::HookReceived{testing::toolHook(QStringLiteral("PermissionRequest"),
                                                                      QStringLiteral("waiting_for_approval"),
                                                                      QStringLiteral("A"))});
        // Moves the clock so the transcript's time differs from the hook's, which lets the
        // timestamp check show which source won.
        f.clock.advance(std::chrono::seconds(1));
        const QDateTime at = f.clock.now();
        auto p =
            update({message(QStringLiteral("m1"), ChatRole::assistant, at, {toolUse(QStringLiteral("A"))})});
        completeWith(p, QStringLiteral("A"),
                     {std::nullopt, QStringLiteral("listing"), QString(), false, false});

        // Cleared so the count below covers only this update, proving the completion did not
        // publish on its own.
        f.publications.clear();
        f.store.process(model::events::FileUpdated{p});
        QCOMPARE(ids(f.state()), QStringList{QStringLiteral("A")});
        const model::ToolCallItem call = *f.item(QStringLiteral("A"))->toolCall();
        QCOMPARE(call.status, ToolStatus::success);
        QCOMPARE(call.result, std::optional(QStringLiteral("listing")));
        QCOMPARE(call.input.value(QStringLiteral("command")), QStringLiteral("ls")); // from the transcript
        QCOMPARE(f.item(QStringLiteral("A"))->timestamp, at);
        QCOMPARE(f.state().phase, model::SessionPhase::processing()); // the wait ended with the tool
        QCOMPARE(f.publications.size(), 1);                           // the completion is part of the update

        // The same payload again changes nothing and completes nothing.
        const model::SessionState before = f.state();
        // Replaying the identical payload still publishes once for the update itself, but the chat
        // items must come out equal.
        f.publications.clear();
        f.store.process(model::events::FileUpdated{p});
        QCOMPARE(f.publications.size(), 1);
        QCOMPARE(f.state().chatItems, before.chatItems);
    }

    void resultInTheSameChunk_data()
    {
        // Each row feeds one result shape; the error row sets the fourth field and the interrupted
        // row the fifth, and an interrupted call shows no result text even though its first field
        // holds "partial".
        QTest::addColumn<model::TranscriptToolResult>("result");
        QTest::addColumn<ToolStatus>("status");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("success") << model::TranscriptToolResult{QStringLiteral("c"), QString(), QString(),
                                                                false, false}
                                 << ToolStatus::success << std::optional(QStringLiteral("c"));
        QTest::newRow("error") << model::TranscriptToolResult{std::nullopt, QString(),
                                                              QStringLiteral("denied"), true, false}
                               << ToolStatus::error << std::optional(QStringLiteral("denied"));
        QTest::newRow("interrupted") << model::TranscriptToolResult{QStringLiteral("partial"), std::nullopt,
                                                                    std::nullopt, false, true}
                                     << ToolStatus::interrupted << std::optional<QString>();
    }
    void resultInTheSameChunk()
    {
        QFETCH(model::TranscriptToolResult, result);
        QFETCH(ToolStatus, status);
        QFETCH(std::optional<QString>, text);
        StoreFixture f;
        addSession(f);
        // Text items take the id "<message>-text-<block index>", so the blocks at index 0 and 2
        // become m1-text-0 and m1-text-2, while the tool block keeps its own id A between them.
        auto p = update({message(QStringLiteral("m1"), ChatRole::assistant, f.clock.now(),
                                 {model::TextBlock{QStringLiteral("before")}, toolUse(QStringLiteral("A")),
                                  model::TextBlock{QStringLiteral("after")}})});
        completeWith(p, QStringLiteral("A"), result);
        f.store.process(model::events::FileUpdated{p});
        QCOMPARE(ids(f.state()), (QStringList{QStringLiteral("m1-text-0"), QStringLiteral("A"),
                                              QStringLiteral("m1-text-2")}));
        QCOMPARE(f.status(QStringLiteral("A")), std::optional(status));
        QCOMPARE(f.item(QStringLiteral("A"))->toolCall()->result, text);
        QCOMPARE(f.publications.size(), 1); // its completion went through the store, inside the update
    }

    void textKindsAndOrder()
    {
        StoreFixture f;
        addSession(f);
        const QDateTime t = f.clock.now();
        // The user message is five seconds later than the system one yet comes first; an
        // incremental merge keeps payload order, and a system message is shown as assistant text.
        f.store.process(model::events::FileUpdated{update({
            message(QStringLiteral("u"), ChatRole::user, t.addSecs(5),
                    {model::TextBlock{QStringLiteral("hi")}}),
            message(QStringLiteral("s"), ChatRole::system, t.addSecs(2),
                    {model::TextBlock{QStringLiteral("note")}}),
        })});
        QCOMPARE(ids(f.state()),
                 (QStringList{QStringLiteral("u-text-0"), QStringLiteral("s-text-0")})); // not reordered
        QCOMPARE(f.item(QStringLiteral("s-text-0"))->type.kind(), model::ChatItemKind::assistant);
        QCOMPARE(f.item(QStringLiteral("u-text-0"))->type.kind(), model::ChatItemKind::user);

        // A tool id already seen but without an item makes no item.
        model::SessionState s = f.state();
        // Marks ghost as seen with no chat item for it, so a later tool_use for ghost is treated
        // as already handled and adds nothing; the count stays at the two text items.
        s.toolTracker.seenIds.insert(QStringLiteral("ghost"));
        f.store.putSession(s);
        f.store.process(model::events::FileUpdated{update(
            {message(QStringLiteral("g"), ChatRole::assistant, t, {toolUse(QStringLiteral("ghost"))})})});
        QCOMPARE(f.state().chatItems.size(), 2);
    }

    void clearReconciliation_data()
    {
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<bool>("toolCall");
        QTest::addColumn<bool>("kept");
        // The rows bracket a two-second cut-off for placeholders: 1900 ms old survives the
        // reconciliation, 2000 ms and older do not, while text from before the clear is dropped
        // even at 500 ms.
        QTest::newRow("placeholder 1.9 s old") << 1900 << true << true;
        QTest::newRow("placeholder 2.0 s old") << 2000 << true << false;
        QTest::newRow("placeholder 5 s old") << 5000 << true << false;
        QTest::newRow("text from before the clear, 0.5 s old") << 500 << false << false;
    }
    void clearReconciliation()
    {
        QFETCH(int, ageMs);
        QFETCH(bool, toolCall);
        QFETCH(bool, kept);
        StoreFixture f;
        f.clock.advance(std::chrono::seconds(60));
        const QDateTime now = f.clock.now();
        model::SessionState s =
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p/s1"), now);
        const QDateTime itemTime = now.addMSecs(-ageMs);
        s.chatItems.append(toolCall ? testing::toolItem(QStringLiteral("X"), ToolStatus::running, itemTime)
                                    : model::ChatHistoryItem{QStringLiteral("old-text-0"),
                                                             model::AssistantChatText{QStringLiteral("bye")},
                                                             itemTime});
        // m1-text-0 is already in the chat, so the read after the clear re-names an existing
        // message rather than adding a new one.
        s.chatItems.append(model::ChatHistoryItem{
            QStringLiteral("m1-text-0"), model::UserChatText{QStringLiteral("again")}, now.addSecs(-30)});
        s.toolTracker.seenIds.insert(QStringLiteral("X"));
        f.store.putSession(s);

        // The clear only flags the session; the reconciliation itself happens on the next full
        // (non-incremental) read below.
        f.store.process(model::events::ClearDetected{QStringLiteral("s1")});
        QVERIFY(f.state().needsClearReconciliation);
        // The first read after the clear names m1 again and brings a new message.
        f.store.process(model::events::FileUpdated{
            update({message(QStringLiteral("m1"), ChatRole::user, now.addSecs(-30),
                            {model::TextBlock{QStringLiteral("again")}}),
                    message(QStringLiteral("m2"), ChatRole::assistant, now.addSecs(-40),
                            {model::TextBlock{QStringLiteral("new")}})},
                   false)});

        // Reconciliation clears the flag and the seen tool ids and sorts by time: m2 at now minus
        // 40 s precedes m1 at now minus 30 s, and a kept placeholder at now minus 1.9 s sorts
        // last.
        const model::SessionState after = f.state();
        QVERIFY(!after.needsClearReconciliation);
        QVERIFY(after.toolTracker.seenIds.empty());
        QStringList expected{QStringLiteral("m2-text-0"), QStringLiteral("m1-text-0")}; // sorted by time
        if (kept)
            expected.append(QStringLiteral("X"));
        QCOMPARE(ids(after), expected);
    }

    // Loading the same history twice must not duplicate items; the placeholder A from the hook
    // ends up after B in the expected list.
    void historyLoadAddsOnce()
    {
        StoreFixture f;
        addSession(f);
        f.store.process(model::events::HookReceived{testing::toolHook(
            QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), QStringLiteral("A"))});
        model::events::HistoryLoaded loaded;
        loaded.sessionId = QStringLiteral("s1");
        loaded.messages = {message(QStringLiteral("m0"), ChatRole::user, f.clock.now().addSecs(-5),
                                   {model::TextBlock{QStringLiteral("go")}}),
                           message(QStringLiteral("m1"), ChatRole::assistant, f.clock.now().addSecs(-4),
                                   {toolUse(QStringLiteral("A")), toolUse(QStringLiteral("B"))})};
        // B is completed with an error result (fourth field true), so its status must be error; A
        // has no result and stays as the hook left it.
        loaded.completedTools = {QStringLiteral("B")};
        loaded.toolResults.insert(QStringLiteral("B"),
                                  {std::nullopt, QString(), QStringLiteral("bad"), true, false});
        loaded.conversationInfo.summary = QStringLiteral("Summary");
        f.store.process(loaded);
        f.store.process(loaded);
        QCOMPARE(ids(f.state()),
                 (QStringList{QStringLiteral("m0-text-0"), QStringLiteral("B"), QStringLiteral("A")}));
        QCOMPARE(f.status(QStringLiteral("B")), std::optional(ToolStatus::error));
        QCOMPARE(f.state().conversationInfo->summary, std::optional(QStringLiteral("Summary")));
    }

    void syncIsDebounced()
    {
        // The variable disables transcript sync, so it is removed first in case the environment
        // sets it.
        qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
        StoreFixture f;
        const QString cwd = QStringLiteral("/p/synced");
        // The transcript lives under the temporary home at the path the store derives from cwd and
        // session id.
        const QString path = transcripts::sessionTranscriptPath(cwd, QStringLiteral("s1"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"type":"user","uuid":"u1","sessionId":"s1","timestamp":"2026-01-01T12:00:00.000Z","message":{"role":"user","content":"hello there"}})"
            "\n");
        file.close();
        f.store.putSession(model::SessionState::create(QStringLiteral("s1"), cwd, f.clock.now()));

        // Requests land at 0, 50 and 100 ms; with the clock at 150 ms nothing has been read yet,
        // and at 200 ms, 100 ms after the last request, exactly one read publishes.
        for (int i = 0; i < 3; ++i) {
            f.store.syncTranscriptIfTracked(QStringLiteral("s1"), cwd);
            f.clock.advance(std::chrono::milliseconds(50));
        }
        QVERIFY(f.publications.isEmpty());
        f.clock.advance(std::chrono::milliseconds(50));
        QCOMPARE(f.publications.size(), 1); // one read, 0.1 s after the last request
        QCOMPARE(f.state().chatItems.size(), 1);
        QCOMPARE(f.state().chatItems.first().type.kind(), model::ChatItemKind::user);

        // A session the store does not track gets no pending sync.
        f.store.syncTranscriptIfTracked(QStringLiteral("nobody"), cwd);
        QVERIFY(!f.store.hasPendingSync(QStringLiteral("nobody")));

        // Setting the variable, even to an empty value, turns scheduling off: no pending sync and
        // no timer left on the clock. It is unset again afterwards so later tests keep sync
        // enabled.
        qputenv("HALCYRA_DISABLE_JSONL_SYNC", "");
        f.store.scheduleFileSync(QStringLiteral("s1"), cwd);
        QVERIFY(!f.store.hasPendingSync(QStringLiteral("s1")));
        QCOMPARE(f.clock.pendingCount(), 0);
        qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
    }
};

QTEST_GUILESS_MAIN(TestTranscriptMerge)
#include "tst_transcriptmerge.moc"
