// How answers, socket failures, expiry and finished tools settle a session's
// waiting tools and move its phase.
#include "recordedtranscripts.h"
#include "storefixture.h"

#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QScopeGuard>

using namespace halcyra;
using model::SessionPhase;
using model::ToolStatus;
using testing::StoreFixture;

namespace {

// Maps a shorthand status word to a ToolStatus; an unknown word yields a value-initialised
// ToolStatus from QHash::value.
ToolStatus statusFromName(const QString &name)
{
    // Static, so the table is built once and shared by every data row.
    static const QHash<QString, ToolStatus> names{{QStringLiteral("running"), ToolStatus::running},
                                                  {QStringLiteral("waiting"), ToolStatus::waitingForApproval},
                                                  {QStringLiteral("success"), ToolStatus::success},
                                                  {QStringLiteral("error"), ToolStatus::error},
                                                  {QStringLiteral("interrupted"), ToolStatus::interrupted}};
    return names.value(name);
}

// Items "A:waiting,B:running" at t0 + 1 s per position.
QList<model::ChatHistoryItem> itemsFrom(const QString &shorthand, const QDateTime &t0)
{
    // Example: "A:waiting,B:running" gives A waiting at t0 + 1 s and B running at t0 + 2 s, so an
    // earlier position always means an earlier timestamp.
    QList<model::ChatHistoryItem> items;
    // Empty parts are skipped, so an empty shorthand gives no items.
    const QStringList parts = shorthand.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The id is the text before the first colon and the status word is what follows it.
        const QString id = parts.at(i).section(QLatin1Char(':'), 0, 0);
        items.append(testing::toolItem(id, statusFromName(parts.at(i).section(QLatin1Char(':'), 1)),
                                       t0.addSecs(i + 1)));
    }
    return items;
}

// "W:A" waits for A (receivedAt = `asked`), "W~B" waits for B with the
// timestamp of B's item (as a switch to the next pending tool makes it).
SessionPhase phaseFrom(const QString &shorthand, const model::ChatItemList &items, const QDateTime &asked)
{
    // Any shorthand starting with W means waiting for approval; the tool id starts at index 2,
    // after the separator at index 1.
    if (shorthand.startsWith(QStringLiteral("W"))) {
        const QString id = shorthand.mid(2);
        // With ":" the context keeps the asked time, 30 s before t0 in outcomes, which no item
        // timestamp equals, so W:B and W~B never compare equal.
        QDateTime at = asked;
        // With "~" the timestamp of the item with that id is used; with duplicate ids the last one
        // wins, and with no such item the asked time remains.
        if (shorthand.at(1) == QLatin1Char('~')) {
            for (const auto &item : items) {
                if (item.id == id)
                    at = item.timestamp;
            }
        }
        // The tool name is "Tool" followed by the id, and the tool input is empty, as in the held
        // requests outcomes builds.
        return SessionPhase::waitingForApproval(
            model::PermissionContext{id, QStringLiteral("Tool") + id, std::nullopt, at});
    }
    // Only names of phase kinds reach this point in the tables, so the returned optional is
    // dereferenced directly.
    const auto kind = SessionPhase::kindFromName(shorthand);
    switch (*kind) {
    case SessionPhase::Kind::idle:
        return SessionPhase::idle();
    case SessionPhase::Kind::processing:
        return SessionPhase::processing();
    case SessionPhase::Kind::waitingForInput:
        return SessionPhase::waitingForInput();
    case SessionPhase::Kind::compacting:
        return SessionPhase::compacting();
    case SessionPhase::Kind::ended:
        return SessionPhase::ended();
    // Waiting for approval is handled by the W prefix above; this case only falls through to the
    // idle return.
    case SessionPhase::Kind::waitingForApproval:
        break;
    }
    return SessionPhase::idle();
}

// Session "s1" in the recorded run of two parallel calls ("touch one.txt",
// then "touch two.txt"; its first 21 lines hold the first only): its
// transcript, and where its first `lines` lines go.
QString parallelCallsTranscript()
{
    // The transcript path for session s1 under the given project directory; both tests that write
    // it remove it again through a scope guard.
    return transcripts::sessionTranscriptPath(QStringLiteral("/home/u/projects/s1"), QStringLiteral("s1"));
}
// The transcript written and the turn begun; false where it could not be written.
bool beginParallelCalls(StoreFixture &f, int lines)
{
    // Copies the first `lines` lines of the recording to that path; with 21 only the first call is
    // there, with 22 the second call too.
    if (!testing::writeRecordedTranscript(QStringLiteral("t6_tui_parallel_permission/-home-dev-project/"
                                                         "11111111-2222-4333-8444-555555555555"),
                                          lines, parallelCallsTranscript()))
        return false;
    // UserPromptSubmit begins the turn, so the session exists and is processing before any tool
    // hook.
    f.store.process(model::events::HookReceived{
        testing::hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
    return true;
}
// Claude Code's reminder that it asks in its own dialog.
model::HookEvent permissionReminder()
{
    // A notification whose type marks it as a permission prompt, raised when a call is asked in
    // the terminal dialog.
    auto reminder = testing::hook(QStringLiteral("Notification"), QStringLiteral("notification"));
    reminder.notificationType = QStringLiteral("permission_prompt");
    return reminder;
}

} // namespace

class TestPermissionOutcomes : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test slot.
    void initTestCase() { testing::temporaryHome(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("phase");
        // complete gives the tool a success result; completeError gives an error result.
        QTest::addColumn<QString>("event"); // approve, deny, socket, expire, complete, completeError
        QTest::addColumn<QString>("itemsAfter");
        QTest::addColumn<QString>("phaseAfter");

        // Answers while only A waits.
        QTest::newRow("approve A, W A") << "A:waiting"
                                        << "W:A"
                                        << "approve"
                                        << "A:running"
                                        << "processing";
        // A denial settles the tool as an error and the turn goes on processing.
        QTest::newRow("deny A, W A") << "A:waiting"
                                     << "W:A"
                                     << "deny"
                                     << "A:error"
                                     << "processing";
        // A socket failure while the phase waits for that tool leaves the session idle, unlike a
        // denial.
        QTest::newRow("socket A, W A") << "A:waiting"
                                       << "W:A"
                                       << "socket"
                                       << "A:error"
                                       << "idle";
        // The phase names B although B only runs; held requests are built from waiting items, so
        // after A is approved nothing is held and the phase is processing.
        QTest::newRow("approve A, W for a tool no longer waiting") << "A:waiting,B:running"
                                                                   << "W:B"
                                                                   << "approve"
                                                                   << "A:running,B:running"
                                                                   << "processing";
        // The same socket failure leaves processing alone when the phase was not waiting for that
        // tool.
        QTest::newRow("socket A, processing") << "A:waiting"
                                              << "processing"
                                              << "socket"
                                              << "A:error"
                                              << "processing";
        // An ended phase stays ended; the tool still moves to running.
        QTest::newRow("approve A, ended") << "A:waiting"
                                          << "ended"
                                          << "approve"
                                          << "A:running"
                                          << "ended";
        // Waiting for input survives a denial when no other request is held.
        QTest::newRow("deny A, waitingForInput") << "A:waiting"
                                                 << "waitingForInput"
                                                 << "deny"
                                                 << "A:error"
                                                 << "waitingForInput";
        // Another tool still waits: the earliest one is next.
        QTest::newRow("approve A, B waits") << "A:waiting,B:waiting"
                                            << "W:A"
                                            << "approve"
                                            << "A:running,B:waiting"
                                            << "W~B";
        // With B still held, a denial moves the phase on to B with B's own timestamp.
        QTest::newRow("deny A, B waits") << "A:waiting,B:waiting"
                                         << "W:A"
                                         << "deny"
                                         << "A:error,B:waiting"
                                         << "W~B";
        // A socket failure also moves on to B when another request is held, instead of going idle.
        QTest::newRow("socket A, B waits") << "A:waiting,B:waiting"
                                           << "W:A"
                                           << "socket"
                                           << "A:error,B:waiting"
                                           << "W~B";
        // B and C both wait; B's item is one second older than C's, so B is shown next.
        QTest::newRow("approve A, B and C wait") << "A:waiting,B:waiting,C:waiting"
                                                 << "W:A"
                                                 << "approve"
                                                 << "A:running,B:waiting,C:waiting"
                                                 << "W~B";
        // A held request for B makes the phase wait on B even when it was processing.
        QTest::newRow("approve A, B waits, processing") << "A:waiting,B:waiting"
                                                        << "processing"
                                                        << "approve"
                                                        << "A:running,B:waiting"
                                                        << "W~B";
        // A held request waits whatever the phase was.
        QTest::newRow("approve A, B waits, waitingForInput") << "A:waiting,B:waiting"
                                                             << "waitingForInput"
                                                             << "approve"
                                                             << "A:running,B:waiting"
                                                             << "W~B";
        // Compacting also gives way to B's held request.
        QTest::newRow("approve A, B waits, compacting") << "A:waiting,B:waiting"
                                                        << "compacting"
                                                        << "approve"
                                                        << "A:running,B:waiting"
                                                        << "W~B";
        // Ended is the one phase that a held request does not replace.
        QTest::newRow("approve A, B waits, ended") << "A:waiting,B:waiting"
                                                   << "ended"
                                                   << "approve"
                                                   << "A:running,B:waiting"
                                                   << "ended";
        // Approving a call with no item changes no item, but B's held request still becomes the
        // phase.
        QTest::newRow("approve without an item for A") << "B:waiting"
                                                       << "W:A"
                                                       << "approve"
                                                       << "B:waiting"
                                                       << "W~B";
        // Expiry touches the phase only, and only when it waits for that tool.
        QTest::newRow("expire A, W A") << "A:waiting"
                                       << "W:A"
                                       << "expire"
                                       << "A:waiting"
                                       << "processing";
        // Expiry of A while the phase waits for B changes nothing.
        QTest::newRow("expire A, W B") << "A:waiting,B:waiting"
                                       << "W:B"
                                       << "expire"
                                       << "A:waiting,B:waiting"
                                       << "W:B";
        // Expiry leaves an ended phase as it is.
        QTest::newRow("expire A, ended") << "A:waiting"
                                         << "ended"
                                         << "expire"
                                         << "A:waiting"
                                         << "ended";
        // A finished tool.
        QTest::newRow("complete A, W A") << "A:running"
                                         << "W:A"
                                         << "complete"
                                         << "A:success"
                                         << "processing";
        // A completion with an error settles even a waiting tool, and the turn goes on processing.
        QTest::newRow("complete A with error, W A") << "A:waiting"
                                                    << "W:A"
                                                    << "completeError"
                                                    << "A:error"
                                                    << "processing";
        // A successful completion of a held tool moves the phase on to the next waiting one.
        QTest::newRow("complete A, B waits") << "A:waiting,B:waiting"
                                             << "W:A"
                                             << "complete"
                                             << "A:success,B:waiting"
                                             << "W~B";
        // A completion of a tool that is not the one asked about leaves the phase on B.
        QTest::newRow("complete A, W B") << "A:running,B:waiting"
                                         << "W:B"
                                         << "complete"
                                         << "A:success,B:waiting"
                                         << "W:B";
        // A tool already in error keeps that status when a success arrives, and the phase waiting
        // for it is left as it was.
        QTest::newRow("complete A already error") << "A:error"
                                                  << "W:A"
                                                  << "complete"
                                                  << "A:error"
                                                  << "W:A";
        // A tool already successful stays so, yet the phase waiting for it still moves on to B.
        QTest::newRow("complete A already success, B waits") << "A:success,B:waiting"
                                                             << "W:A"
                                                             << "complete"
                                                             << "A:success,B:waiting"
                                                             << "W~B";
        // With no item and nothing held, the phase waiting for A falls back to processing.
        QTest::newRow("complete without an item") << "B:running"
                                                  << "W:A"
                                                  << "complete"
                                                  << "B:running"
                                                  << "processing";
        // Waiting for input is kept when a tool completes.
        QTest::newRow("complete A, waitingForInput") << "A:running"
                                                     << "waitingForInput"
                                                     << "complete"
                                                     << "A:success"
                                                     << "waitingForInput";
        // Ended is kept when a tool completes.
        QTest::newRow("complete A, ended") << "A:running"
                                           << "ended"
                                           << "complete"
                                           << "A:success"
                                           << "ended";
    }

    // Builds the session from the shorthands, applies one event for tool A of session s1, then
    // compares each item's id and status in order and the phase.
    void outcomes()
    {
        QFETCH(QString, items);
        QFETCH(QString, phase);
        QFETCH(QString, event);
        QFETCH(QString, itemsAfter);
        QFETCH(QString, phaseAfter);

        StoreFixture f;
        const QDateTime t0 = f.clock.now();
        // Thirty seconds before t0, earlier than every item, so a phase built from it differs from
        // one built from an item's timestamp.
        const QDateTime asked = t0.addSecs(-30);
        model::SessionState session =
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p/s1"), t0);
        session.chatItems = itemsFrom(items, t0);
        // The phase is built after the items because the "~" form reads their timestamps.
        session.phase = phaseFrom(phase, session.chatItems, asked);
        // The server holds exactly the requests whose tools wait.
        for (const auto &item : session.chatItems)
            if (item.toolCall()->status == ToolStatus::waitingForApproval)
                session.heldPermissions << model::PermissionContext{item.id, QStringLiteral("Tool") + item.id,
                                                                    std::nullopt, item.timestamp};
        // The session is put directly, bypassing hooks.
        f.store.putSession(session);

        // Every event names session s1 and tool A.
        const QString s = QStringLiteral("s1"), a = QStringLiteral("A");
        // The final else branch covers completeError.
        if (event == QStringLiteral("approve"))
            f.store.process(model::events::PermissionApproved{s, a});
        else if (event == QStringLiteral("deny"))
            f.store.process(model::events::PermissionDenied{s, a, QStringLiteral("no")});
        else if (event == QStringLiteral("socket"))
            f.store.process(model::events::PermissionSocketFailed{s, a});
        else if (event == QStringLiteral("expire"))
            f.store.process(model::events::PermissionExpired{s, a});
        else if (event == QStringLiteral("complete"))
            f.store.process(
                model::events::ToolCompleted{s, a, {ToolStatus::success, QStringLiteral("out"), {}}});
        else
            f.store.process(
                model::events::ToolCompleted{s, a, {ToolStatus::error, QStringLiteral("boom"), {}}});

        // The state after the event, read from the fixture.
        const model::SessionState after = f.state();
        const auto expectedItems = itemsFrom(itemsAfter, t0);
        // The sizes are compared first, so the loop below never indexes past either list.
        QCOMPARE(after.chatItems.size(), expectedItems.size());
        for (qsizetype i = 0; i < expectedItems.size(); ++i) {
            QCOMPARE(after.chatItems.at(i).id, expectedItems.at(i).id);
            QCOMPARE(after.chatItems.at(i).toolCall()->status, expectedItems.at(i).toolCall()->status);
        }
        // Built from the original items: events here change only statuses, so each B item keeps
        // its timestamp, t0 + 2 s.
        const SessionPhase expectedPhase = phaseFrom(phaseAfter, session.chatItems, asked);
        // The descriptions are compared first so that a mismatch prints readable values; the full
        // equality also checks the context.
        QCOMPARE(after.phase.description(), expectedPhase.description());
        QVERIFY(after.phase == expectedPhase);
        if (phaseAfter.startsWith(QStringLiteral("W~")))
            QVERIFY(!after.phase.permissionContext()->toolInput); // a switch carries no tool input
        // After the put and the single event, exactly one publication has been recorded.
        QCOMPARE(f.publications.size(), 1);
    }

    void completionCarriesTheResult()
    {
        StoreFixture f;
        model::SessionState session =
            model::SessionState::create(QStringLiteral("s1"), QStringLiteral("/p"), f.clock.now());
        session.chatItems = itemsFrom(QStringLiteral("A:running"), f.clock.now());
        f.store.putSession(session);
        // The structured result is a BashResult held in ToolResultData, compared as a whole below.
        model::ToolResultData structured = model::BashResult{};
        f.store.process(
            model::events::ToolCompleted{QStringLiteral("s1"),
                                         QStringLiteral("A"),
                                         {ToolStatus::success, QStringLiteral("out"), structured}});
        // The tool call of item A after completion; its plain and structured results must be those
        // the event carried.
        const auto call = *f.item(QStringLiteral("A"))->toolCall();
        QCOMPARE(call.result, std::optional(QStringLiteral("out")));
        QCOMPARE(call.structuredResult, std::optional(structured));
    }

    // A held request refused or interrupted in Claude Code's own dialog: the
    // interrupt the transcript shows, the call's interrupted result and the
    // hook's hang-up come in any order, and the turn ends each time.
    void refusedWhereAskedEndsTheTurn_data()
    {
        // Each row is a string of these letters, applied left to right.
        QTest::addColumn<QString>("order"); // i: interrupt, r: interrupted result, h: hang-up
        // All six orders of the three steps, so no step may depend on arriving first.
        for (const char *order : {"irh", "ihr", "rih", "rhi", "hir", "hri"})
            QTest::newRow(order) << QString::fromLatin1(order);
    }
    void refusedWhereAskedEndsTheTurn()
    {
        QFETCH(QString, order);
        StoreFixture f;
        const QString s = QStringLiteral("s1"), a = QStringLiteral("toolu_A");
        // The turn begins, the tool starts running, and its permission request makes the session
        // wait for approval.
        f.store.process(model::events::HookReceived{
            testing::hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
        f.store.process(model::events::HookReceived{
            testing::toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), a)});
        f.store.process(model::events::HookReceived{testing::toolHook(
            QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"), a)});
        QCOMPARE(f.state().phase.kind(), SessionPhase::Kind::waitingForApproval);
        for (const QChar step : order) {
            if (step == u'i')
                f.store.process(model::events::InterruptDetected{s});
            else if (step == u'r')
                f.store.process(model::events::ToolCompleted{s, a, {ToolStatus::interrupted, {}, {}}});
            else
                f.store.process(model::events::PermissionSocketFailed{s, a});
        }
        // Whatever the order, the turn ends idle and no request stays held.
        QCOMPARE(f.state().phase.description(), QStringLiteral("idle"));
        QVERIFY(f.state().heldPermissions.isEmpty());
        // The final status depends on which settles the tool first: the interrupted result gives
        // interrupted, and the hang-up gives error.
        const ToolStatus status = *f.status(a);
        QVERIFY2(status == ToolStatus::interrupted || status == ToolStatus::error,
                 qPrintable(model::description(status)));
        // Whatever comes next of the ended turn asks nothing.
        f.store.process(model::events::HookReceived{
            testing::hook(QStringLiteral("Notification"), QStringLiteral("notification"))});
        QCOMPARE(f.state().phase.kind(), SessionPhase::Kind::idle);
    }

    // Another held request outlives the interrupted one: it is shown next.
    void interruptLeavesAnotherHeldRequest()
    {
        StoreFixture f;
        const QString s = QStringLiteral("s1");
        // Each tool starts and is asked in turn, one second apart, so B's request is the newer
        // one.
        for (const QString &id : {QStringLiteral("toolu_A"), QStringLiteral("toolu_B")}) {
            f.store.process(model::events::HookReceived{
                testing::toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), id)});
            f.store.process(model::events::HookReceived{testing::toolHook(
                QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"), id)});
            f.clock.advance(std::chrono::seconds(1));
        }
        // The newest request shows; interrupted where it was asked, the other one shows.
        QCOMPARE(f.state().phase.permissionContext()->toolUseId, QStringLiteral("toolu_B"));
        // The interrupt ends B's request where it was asked; A's is still held and becomes the
        // phase.
        f.store.process(model::events::InterruptDetected{s});
        QCOMPARE(f.state().phase.permissionContext()->toolUseId, QStringLiteral("toolu_A"));
        QCOMPARE(f.state().heldPermissions.size(), 1);
        // A's interrupted result settles the last held request, so the session goes idle.
        f.store.process(
            model::events::ToolCompleted{s, QStringLiteral("toolu_A"), {ToolStatus::interrupted, {}, {}}});
        QCOMPARE(f.state().phase.kind(), SessionPhase::Kind::idle);
    }

    // Claude Code's dialog for a call answered from the panel (through its
    // hook, or in the pane) may still show, and its reminder come, before
    // Claude Code redraws: neither asks about that call again. The reminder
    // asks the next call left open, if any; a call whose reply never
    // reached Claude Code is asked in its own dialog. (Recorded transcript
    // of two parallel calls: its first 21 lines hold the first call only.)
    void aCallAnsweredIsNotAskedAgain_data()
    {
        QTest::addColumn<int>("lines");
        // failed is a socket failure of the hook's reply.
        QTest::addColumn<QString>("answer"); // allow, deny, failed: its hook's; dialog: in the pane
        QTest::addColumn<QString>("asked");  // the call the reminder leaves asked, if any
        // The second call of the recording, open only when 22 lines are written.
        const QString second = QStringLiteral("toolu_01BBBBBBBBBBBBBBBBBBBBBBBB");
        QTest::newRow("allowed, nothing else open") << 21 << QStringLiteral("allow") << QString();
        QTest::newRow("allowed, the next call open") << 22 << QStringLiteral("allow") << second;
        QTest::newRow("denied") << 21 << QStringLiteral("deny") << QString();
        QTest::newRow("answered in its dialog") << 21 << QStringLiteral("dialog") << QString();
        QTest::newRow("answered in its dialog, the next call open")
            << 22 << QStringLiteral("dialog") << second;
        // With the reply lost, the first call is asked again in the terminal dialog.
        QTest::newRow("the reply never reached Claude Code")
            << 21 << QStringLiteral("failed") << QStringLiteral("toolu_01AAAAAAAAAAAAAAAAAAAAAAAA");
    }
    void aCallAnsweredIsNotAskedAgain()
    {
        QFETCH(int, lines);
        QFETCH(QString, answer);
        QFETCH(QString, asked);
        StoreFixture f;
        const QString s = QStringLiteral("s1"), first = QStringLiteral("toolu_01AAAAAAAAAAAAAAAAAAAAAAAA");
        // The transcript is removed on every exit from the test, including an early return from a
        // failed check.
        auto remove = qScopeGuard([] { QFile::remove(parallelCallsTranscript()); });
        QVERIFY(beginParallelCalls(f, lines));
        const model::HookEvent reminder = permissionReminder();
        // The first call starts; every row then answers it in one of four ways before the second
        // reminder.
        f.store.process(model::events::HookReceived{
            testing::toolHook(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), first)});
        // Without a hook holding it, the reminder alone makes the phase ask the first call in the
        // terminal dialog, and the dialog going counts as its answer.
        if (answer == QStringLiteral("dialog")) {
            // Asked in Claude Code's dialog, no hook holding it; it went.
            f.store.process(model::events::HookReceived{reminder});
            QCOMPARE(f.state().phase.permissionContext()->toolUseId, first);
            f.store.process(model::events::TerminalDialogGone{s, first});
        } else {
            // Asked through the hook: exactly one request is held until answered.
            f.store.process(model::events::HookReceived{testing::toolHook(
                QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"), first)});
            QCOMPARE(f.state().heldPermissions.size(), 1);
            if (answer == QStringLiteral("allow"))
                f.store.process(model::events::PermissionApproved{s, first});
            else if (answer == QStringLiteral("deny"))
                f.store.process(model::events::PermissionDenied{s, first, {}});
            else
                f.store.process(model::events::PermissionSocketFailed{s, first});
        }
        // After any answer no call may be asked.
        const model::SessionPhase before = f.state().phase;
        QVERIFY(!before.permissionContext());

        // The second reminder comes six seconds later, as if the old dialog were still showing.
        f.clock.advance(std::chrono::seconds(6));
        f.store.process(model::events::HookReceived{reminder});
        // No request reads as an empty id, so rows with nothing asked compare against an empty
        // string.
        const model::PermissionContext *request = f.state().phase.permissionContext();
        QCOMPARE(request ? request->toolUseId : QString(), asked);
        // Where nothing is asked the phase kind is unchanged; where a call is asked, it is asked
        // in the terminal dialog.
        if (asked.isEmpty())
            QCOMPARE(f.state().phase.kind(), before.kind());
        else
            QVERIFY(request->inTerminalDialog);
    }

    // Another dialog read in the place of the one a request asked in Claude
    // Code's dialog: Claude Code has gone on to its next call, which the
    // card now asks (with what the pane read), before any notice of Claude
    // Code's tells of it. A call answered already, through the hook or in
    // the pane (its dialog still on show until Claude Code redraws), is not
    // asked again; where no call left open is it, the request's own dialog
    // is only hidden. (Recorded transcript of two parallel calls, "touch
    // one.txt" and "touch two.txt"; its first 21 lines hold the first only.)
    void aDialogInAnothersPlaceAsksTheNextCall_data()
    {
        QTest::addColumn<int>("lines");
        // When true, the first call is held by its hook and approved from the panel before the
        // reminder.
        QTest::addColumn<bool>("firstHeld");  // the first call asked by its hook and allowed from the panel
        QTest::addColumn<QString>("command"); // in the dialog read in the place of the one shown
        QTest::addColumn<QString>("shows");   // the open call it shows by its command
        QTest::addColumn<QString>("asked");   // the call the session then waits on
        QTest::addColumn<bool>("hidden");     // its dialog hidden for the moment
        const QString first = QStringLiteral("toolu_01AAAAAAAAAAAAAAAAAAAAAAAA");
        const QString second = QStringLiteral("toolu_01BBBBBBBBBBBBBBBBBBBBBBBB");
        // The command read belongs to the second call, so the second call is asked with that
        // dialog.
        QTest::newRow("the next call's dialog")
            << 22 << false << QStringLiteral("touch two.txt") << second << second << false;
        // No command box but the second call open: the second call is asked.
        QTest::newRow("a dialog without a command box, the next call open")
            << 22 << false << QString() << QString() << second << false;
        // The dialog shows the call already answered through the hook: the second call stays asked
        // and its dialog is hidden.
        QTest::newRow("the dialog of the call answered through the hook")
            << 22 << true << QStringLiteral("touch one.txt") << first << second << true;
        // A command no open call runs: the first call stays asked and its dialog is hidden.
        QTest::newRow("a command no open call runs")
            << 22 << false << QStringLiteral("touch marker.txt") << QString() << first << true;
        // No command box and only the first call in the transcript: the first call stays asked and
        // its dialog is hidden.
        QTest::newRow("a dialog without a command box, nothing else open")
            << 21 << false << QString() << QString() << first << true;
    }
    // Asks a call in the terminal dialog, reads that dialog, then reads another one in its place,
    // and checks which call is asked, whether the dialog is hidden and which command and options
    // it carries.
    void aDialogInAnothersPlaceAsksTheNextCall()
    {
        QFETCH(int, lines);
        QFETCH(bool, firstHeld);
        QFETCH(QString, command);
        QFETCH(QString, shows);
        QFETCH(QString, asked);
        QFETCH(bool, hidden);
        StoreFixture f;
        const QString s = QStringLiteral("s1"), first = QStringLiteral("toolu_01AAAAAAAAAAAAAAAAAAAAAAAA");
        auto remove = qScopeGuard([] { QFile::remove(parallelCallsTranscript()); });
        QVERIFY(beginParallelCalls(f, lines));
        const model::HookEvent reminder = permissionReminder();
        // Approving the first call from the panel leaves the reminder to ask the second, as the
        // check below expects.
        if (firstHeld) {
            f.store.process(model::events::HookReceived{testing::toolHook(
                QStringLiteral("PermissionRequest"), QStringLiteral("waiting_for_approval"), first)});
            f.store.process(model::events::PermissionApproved{s, first});
        }
        // Asked in Claude Code's dialog, which the pane showed.
        f.store.process(model::events::HookReceived{reminder});
        // The call the reminder made the session ask; the dialog reads below name it.
        const QString shown = f.state().phase.permissionContext()->toolUseId;
        QCOMPARE(shown, firstHeld ? QStringLiteral("toolu_01BBBBBBBBBBBBBBBBBBBBBBBB") : first);
        // The first read of the dialog for the shown call, with its question and options.
        f.store.process(model::events::TerminalDialogRead{s,
                                                          shown,
                                                          QStringLiteral("Do you want to proceed?"),
                                                          {QStringLiteral("Yes"), QStringLiteral("No")}});

        // A second read for the same call with the same question and options, adding a dialog
        // title and the command read from the dialog.
        model::events::TerminalDialogRead other{s,
                                                shown,
                                                QStringLiteral("Do you want to proceed?"),
                                                {QStringLiteral("Yes"), QStringLiteral("No")},
                                                0,
                                                QStringLiteral("Bash command"),
                                                {},
                                                command};
        // Marked as read in the place of the dialog first shown, naming the open call whose
        // command it shows, which is empty when no open call runs it.
        other.replaced = true;
        other.askedCall = shows;
        f.store.process(other);
        // A request must still be asked after the replacement, always in the terminal dialog.
        const model::PermissionContext *request = f.state().phase.permissionContext();
        QVERIFY(request);
        QCOMPARE(request->toolUseId, asked);
        QVERIFY(request->inTerminalDialog);
        QCOMPARE(request->dialogHidden, hidden);
        // A request asked anew carries the dialog read in its place.
        QCOMPARE(request->dialogCommand, asked == shown ? QString() : command);
        // The options read from the dialog are kept whichever call is asked.
        QCOMPARE(request->dialogOptions, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    }

    // Events for a session the store does not know still publish.
    void unknownSessionStillPublishes()
    {
        StoreFixture f;
        f.store.process(model::events::PermissionApproved{QStringLiteral("nobody"), QStringLiteral("A")});
        f.store.process(model::events::AgentFileUpdated{QStringLiteral("nobody"), QStringLiteral("T"), {}});
        // Each of the two events publishes once.
        QCOMPARE(f.publications.size(), 2);
        // The publication from the agent file update for the unknown session is empty.
        QVERIFY(f.publications.at(1).isEmpty());
    }
};

// Creates a non-GUI application object and runs every test slot of the class.
QTEST_GUILESS_MAIN(TestPermissionOutcomes)
#include "tst_permissionoutcomes.moc"
