/*
 * Checks how hook events become session phases, which events start a transcript sync, how a
 * transcript tool result becomes a completion result, and how each session event describes itself.
 * Each _data slot fills a table that QTest runs through the slot of the same name; that slot reads
 * a row with QFETCH and compares it against the model function. The hook helper builds an event
 * with a fixed session id and working directory, so rows differ only in event name, status and the
 * fields they set. Every phase check uses the same instant t0.
 */
#include "model/sessionevent.h"
#include "sessionbuilders.h"

#include <QTest>

using namespace halcyra::model;
using Kind = SessionPhase::Kind;
using halcyra::testing::phaseOfKind;

class TestSessionEvents : public QObject
{
    Q_OBJECT

private slots:
    void determinePhase_data();
    void determinePhase();
    void notificationTypes_data();
    void notificationTypes();
    void approvalContext();
    void shouldSync_data();
    void shouldSync();
    void completion_data();
    void completion();
    void descriptions_data();
    void descriptions();
};

namespace {

// One fixed instant is passed as the event time to every determinePhase call, so a permission
// context's receivedAt can be compared exactly.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Every hook event name. Both the phase table and the sync table loop over this list, so a name
// added here is checked by both.
const QStringList kEvents = {u"UserPromptSubmit"_qs,  u"PreToolUse"_qs,   u"PostToolUse"_qs,
                             u"PermissionRequest"_qs, u"Notification"_qs, u"Stop"_qs,
                             u"SubagentStop"_qs,      u"SessionStart"_qs, u"SessionEnd"_qs,
                             u"PreCompact"_qs};

// Builds an event whose session id and cwd never vary. Only the name and the status come from the
// caller; tool, entrypoint and notification type stay unset unless a row sets them.
HookEvent hook(const QString &event, const QString &status)
{
    HookEvent e;
    e.sessionId = u"0123456789abcdef"_qs;
    e.cwd = u"/home/dev/project"_qs;
    e.setName(event);
    e.status = status;
    return e;
}

} // namespace

// Forms the cross product of the 10 event names and 9 statuses, with six rows per pair (plain,
// with a tool, unattended, and each of three notification types), for 540 rows. The expected phase
// is computed by rules rather than listed, so the nested conditionals below are the specification.
void TestSessionEvents::determinePhase_data()
{
    QTest::addColumn<HookEvent>("event");
    QTest::addColumn<int>("expected");

    // What the status alone announces.
    const QList<std::pair<QString, Kind>> statuses = {
        {u"waiting_for_approval"_qs, Kind::idle}, // only a PermissionRequest waits for approval
        {u"waiting_for_input"_qs, Kind::waitingForInput},
        {u"running_tool"_qs, Kind::processing},
        {u"processing"_qs, Kind::processing},
        {u"starting"_qs, Kind::processing},
        {u"compacting"_qs, Kind::compacting},
        {u"ended"_qs, Kind::ended},
        {u"Processing"_qs, Kind::idle},
        {u""_qs, Kind::idle},
    };
    for (const QString &name : kEvents) {
        for (const auto &[status, byStatus] : statuses) {
            // A PreCompact wins over every status, then a session's end; a
            // notification of no known type keeps the phase (here idle).
            const Kind expected = name == u"PreCompact"                                ? Kind::compacting
                                  : name == u"SessionEnd"                              ? Kind::ended
                                  : name == u"Notification" && byStatus != Kind::ended ? Kind::idle
                                                                                       : byStatus;
            // Approval comes only from this exact pair. "PermissionRequest/waiting_for_input"
            // falls back to the status table and gives waitingForInput.
            const bool asks = name == u"PermissionRequest" && status == u"waiting_for_approval";
            QTest::newRow(qPrintable(name + u'/' + status))
                << hook(name, status) << int(asks ? Kind::waitingForApproval : expected);

            // Setting a tool name must not change the phase: these rows expect the same value as
            // the plain row.
            HookEvent withTool = hook(name, status);
            withTool.tool = u"Bash"_qs;
            QTest::newRow(qPrintable(name + u'/' + status + u"/tool"))
                << withTool << int(asks ? Kind::waitingForApproval : expected);

            // Nobody attends a print-mode run: its turn's end is idle, and
            // its requests Claude Code settles itself.
            HookEvent unattended = withTool;
            // With this entrypoint, a permission request gives processing and a waiting-for-input
            // result gives idle. For example, "Stop/waiting_for_input/unattended" expects idle.
            // Every other phase is unchanged.
            unattended.entrypoint = u"sdk-cli"_qs;
            const Kind alone = asks                                ? Kind::processing
                               : expected == Kind::waitingForInput ? Kind::idle
                                                                   : expected;
            QTest::newRow(qPrintable(name + u'/' + status + u"/unattended")) << unattended << int(alone);

            // A notification's type wins over its status, not over a request or an end.
            const bool ordinary = expected != Kind::ended && !asks;
            // Rows whose type does not apply expect the same as the plain row, including the
            // approval override.
            const Kind otherwise = asks ? Kind::waitingForApproval : expected;
            HookEvent idlePrompt = hook(name, status);
            idlePrompt.notificationType = u"idle_prompt"_qs;
            // The type counts only on a Notification event. "Stop/processing/idle_prompt" stays
            // processing, while "Notification/processing/idle_prompt" gives idle and
            // "Notification/ended/idle_prompt" stays ended.
            QTest::newRow(qPrintable(name + u'/' + status + u"/idle_prompt"))
                << idlePrompt << int(name == u"Notification" && ordinary ? Kind::idle : otherwise);

            // Claude Code asking in its own dialog: a decision waits in the terminal.
            HookEvent permissionPrompt = hook(name, status);
            // For a Notification, permission_prompt gives waitingForApproval unless the status
            // says ended.
            permissionPrompt.notificationType = u"permission_prompt"_qs;
            QTest::newRow(qPrintable(name + u'/' + status + u"/permission_prompt"))
                << permissionPrompt
                << int(name == u"Notification" && ordinary ? Kind::waitingForApproval : otherwise);
            // agent_needs_input is expected to act exactly like permission_prompt.
            HookEvent needsInput = hook(name, status);
            needsInput.notificationType = u"agent_needs_input"_qs;
            QTest::newRow(qPrintable(name + u'/' + status + u"/agent_needs_input"))
                << needsInput
                << int(name == u"Notification" && ordinary ? Kind::waitingForApproval : otherwise);
        }
    }
}

// Calls the two-argument form, with no prior phase. A Notification of no known type therefore
// lands on idle in the table above.
void TestSessionEvents::determinePhase()
{
    QFETCH(HookEvent, event);
    QFETCH(int, expected);
    QCOMPARE(int(halcyra::model::determinePhase(event, t0).kind()), expected);
}

// What each kind of notification does to a session, whatever it was doing:
// a dialog of Claude Code's own (a permission, auto mode's choice when it
// cannot check a call) is a decision in the terminal; a minute idle at the
// prompt is idle; any other kind, known or not, leaves the session as it was.
void TestSessionEvents::notificationTypes_data()
{
    // The current column is the phase the session had before the notification; it is passed as the
    // third argument of determinePhase.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("expected");
    // Each of these four prior phases is combined with five notification types.
    const QList<Kind> currents = {Kind::processing, Kind::waitingForInput, Kind::compacting, Kind::idle};
    for (const Kind current : currents) {
        const QString phase = SessionPhase::name(current);
        QTest::newRow(qPrintable(phase + u"/permission_prompt"))
            << u"permission_prompt"_qs << int(current) << int(Kind::waitingForApproval);
        QTest::newRow(qPrintable(phase + u"/agent_needs_input"))
            << u"agent_needs_input"_qs << int(current) << int(Kind::waitingForApproval);
        QTest::newRow(qPrintable(phase + u"/idle_prompt"))
            << u"idle_prompt"_qs << int(current) << int(Kind::idle);
        // A known type that is not a dialog or idle_prompt leaves the phase unchanged, just like
        // an unknown one.
        QTest::newRow(qPrintable(phase + u"/auth_success"))
            << u"auth_success"_qs << int(current) << int(current);
        QTest::newRow(qPrintable(phase + u"/a type of a later version"))
            << u"something_new"_qs << int(current) << int(current);
    }
}

// Builds a Notification event with the status the rows assume is forwarded, sets its type, and
// passes the prior phase through phaseOfKind.
void TestSessionEvents::notificationTypes()
{
    QFETCH(QString, type);
    QFETCH(int, current);
    QFETCH(int, expected);
    // As the hook script forwards them: "waiting_for_input" for idle_prompt,
    // "notification" for every other kind.
    HookEvent event =
        hook(u"Notification"_qs, type == u"idle_prompt" ? u"waiting_for_input"_qs : u"notification"_qs);
    event.notificationType = type;
    const SessionPhase phase = halcyra::model::determinePhase(event, t0, phaseOfKind(Kind(current)));
    QCOMPARE(int(phase.kind()), expected);
    // Only rows that end in approval carry a context. It must be marked as a dialog in the
    // terminal and have no tool name.
    if (const PermissionContext *asked = phase.permissionContext()) {
        QVERIFY(asked->inTerminalDialog);
        QVERIFY(asked->toolName.isEmpty()); // named by the store, from the transcript
    }
}

// Covers three sources of an approval context: a request without a tool-use id, a request with
// one, and a permission_prompt notification.
void TestSessionEvents::approvalContext()
{
    // Forwarded without its tool-use id: the app could not hold it, Claude
    // Code asks in its own dialog.
    HookEvent request = hook(u"PermissionRequest"_qs, u"waiting_for_approval"_qs);
    request.tool = u"Bash"_qs;
    request.toolInput = AnyCodableMap{{u"command"_qs, AnyCodable(u"ls"_qs)}};
    SessionPhase phase = halcyra::model::determinePhase(request, t0);
    // An empty tool-use id is what marks the request as asked in the terminal. The tool input is
    // still carried into the context.
    QCOMPARE(phase.permissionContext()->toolUseId, QString());
    QVERIFY(phase.permissionContext()->inTerminalDialog);
    QCOMPARE(phase.permissionContext()->receivedAt, t0);
    QCOMPARE(phase.permissionContext()->toolInput->value(u"command"_qs).toString(), u"ls"_qs);

    // Giving an id flips inTerminalDialog to false. Resetting the input shows that a missing input
    // stays missing instead of becoming an empty map.
    request.toolUseId = u"toolu_9"_qs;
    request.toolInput.reset();
    phase = halcyra::model::determinePhase(request, t0);
    QCOMPARE(phase.permissionContext()->toolUseId, u"toolu_9"_qs);
    QVERIFY(!phase.permissionContext()->inTerminalDialog);
    QVERIFY(!phase.permissionContext()->toolInput);

    // With no prior phase, a permission_prompt notification still yields a context. Each of these
    // lines dereferences permissionContext() without a null check, so it relies on one being
    // present.
    HookEvent prompt = hook(u"Notification"_qs, u"notification"_qs);
    prompt.notificationType = u"permission_prompt"_qs;
    phase = halcyra::model::determinePhase(prompt, t0);
    QVERIFY(phase.permissionContext()->inTerminalDialog);
    QVERIFY(phase.permissionContext()->toolName.isEmpty());
}

// Six of the ten event names sync; the other four must not.
void TestSessionEvents::shouldSync_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("expected");
    // SessionStart too: a resumed session (or a compacted one) shows what
    // its transcript already holds at once.
    const QStringList syncing = {u"UserPromptSubmit"_qs,  u"PreToolUse"_qs,  u"PostToolUse"_qs, u"Stop"_qs,
                                 u"PermissionRequest"_qs, u"SessionStart"_qs};
    for (const QString &name : kEvents)
        QTest::newRow(qPrintable(name)) << name << syncing.contains(name);
    // Name matching is exact and case-sensitive, and an empty name never syncs.
    QTest::newRow("lower-case stop") << u"stop"_qs << false;
    QTest::newRow("empty") << QString() << false;
}

void TestSessionEvents::shouldSync()
{
    QFETCH(QString, event);
    QFETCH(bool, expected);
    // Each row is checked under three statuses, because the sync decision must depend on the event
    // name alone.
    for (const QString &status : {u"processing"_qs, u"ended"_qs, u"waiting_for_approval"_qs})
        QCOMPARE(shouldSyncTranscript(hook(event, status)), expected);
}

void TestSessionEvents::completion_data()
{
    // The three columns are the optional transcript result, the expected status as an int, and the
    // expected text, where nullopt differs from an empty string.
    QTest::addColumn<std::optional<TranscriptToolResult>>("toolResult");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<QString>>("text");

    using R = TranscriptToolResult;
    const auto text = [](const char16_t *s) { return std::optional<QString>(QString::fromUtf16(s)); };
    QTest::newRow("no result") << std::optional<R>() << int(ToolStatus::success) << std::optional<QString>();
    // Judging by the expected results, the rows read R's five fields as content, stdout, stderr,
    // an error flag and an interrupted flag. With both flags set, the status is interrupted and no
    // text is kept.
    QTest::newRow("interrupted error") << std::optional<R>(R{u"c"_qs, u"o"_qs, u"e"_qs, true, true})
                                       << int(ToolStatus::interrupted) << std::optional<QString>();
    // Empty stdout falls through to stderr ("warn"), not to content.
    QTest::newRow("stderr when stdout empty")
        << std::optional<R>(R{u"content"_qs, u""_qs, u"warn"_qs, false, false}) << int(ToolStatus::success)
        << text(u"warn");
    // Non-empty stdout ("out") wins over both stderr and content.
    QTest::newRow("stdout first") << std::optional<R>(R{u"content"_qs, u"out"_qs, u"warn"_qs, false, false})
                                  << int(ToolStatus::success) << text(u"out");
    // An error with only content set gives error status with that content as the text.
    QTest::newRow("error content") << std::optional<R>(R{u"No such file"_qs, {}, {}, true, false})
                                   << int(ToolStatus::error) << text(u"No such file");
    // When every text is empty or missing, the result text is nullopt, not an empty string.
    QTest::newRow("all empty") << std::optional<R>(R{u""_qs, u""_qs, {}, false, false})
                               << int(ToolStatus::success) << std::optional<QString>();
}

// The structured result must pass through unchanged in every row, including when there is no
// transcript result.
void TestSessionEvents::completion()
{
    QFETCH(std::optional<TranscriptToolResult>, toolResult);
    QFETCH(int, status);
    QFETCH(std::optional<QString>, text);
    const ToolResultData structured = GenericResult{u"x"_qs, {}};
    const ToolCompletionResult result = ToolCompletionResult::from(toolResult, structured);
    QCOMPARE(int(result.status), status);
    QCOMPARE(result.result, text);
    QVERIFY(result.structuredResult == structured);
}

// Each description shortens the session id to its first 8 characters ("0123456789abcdef" becomes
// "01234567") and any tool or task id to its first 12 ("toolu_01ABCDEFGHIJ" becomes
// "toolu_01ABCD"). The sessionId column holds the full id.
void TestSessionEvents::descriptions_data()
{
    QTest::addColumn<SessionEvent>("event");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sessionId");

    const QString sid = u"0123456789abcdef"_qs;
    const QString tid = u"toolu_01ABCDEFGHIJ"_qs;
    using namespace events;
    // A hook event is described by its event name alone; its status "x" does not appear.
    QTest::newRow("hook") << SessionEvent(HookReceived{hook(u"Stop"_qs, u"x"_qs)})
                          << u"hookReceived(Stop, session: 01234567)"_qs << sid;
    QTest::newRow("approved") << SessionEvent(PermissionApproved{sid, tid})
                              << u"permissionApproved(session: 01234567, tool: toolu_01ABCD)"_qs << sid;
    // The denial reason is left out of the description.
    QTest::newRow("denied") << SessionEvent(PermissionDenied{sid, tid, u"secret reason"_qs})
                            << u"permissionDenied(session: 01234567, tool: toolu_01ABCD)"_qs << sid;
    QTest::newRow("socket failed") << SessionEvent(PermissionSocketFailed{sid, tid})
                                   << u"permissionSocketFailed(session: 01234567, tool: toolu_01ABCD)"_qs
                                   << sid;
    QTest::newRow("expired") << SessionEvent(PermissionExpired{sid, tid})
                             << u"permissionExpired(session: 01234567, tool: toolu_01ABCD)"_qs << sid;
    FileUpdatePayload payload;
    payload.sessionId = sid;
    payload.messages = QList<ChatMessage>(3);
    // A file update reports only how many messages it carries: 3 default-built ones here.
    QTest::newRow("file") << SessionEvent(FileUpdated{payload})
                          << u"fileUpdated(session: 01234567, messages: 3)"_qs << sid;
    QTest::newRow("tool completed")
        << SessionEvent(ToolCompleted{sid, tid, ToolCompletionResult{ToolStatus::error, {}, {}}})
        << u"toolCompleted(session: 01234567, tool: toolu_01ABCD, status: error)"_qs << sid;
    QTest::newRow("interrupt") << SessionEvent(InterruptDetected{sid})
                               << u"interruptDetected(session: 01234567)"_qs << sid;
    QTest::newRow("subagent started") << SessionEvent(SubagentStarted{sid, tid})
                                      << u"subagentStarted(session: 01234567, task: toolu_01ABCD)"_qs << sid;
    QTest::newRow("subagent tool")
        << SessionEvent(SubagentToolExecuted{
               sid, SubagentToolCall{tid, u"mcp__github__create_issue"_qs, {}, ToolStatus::running, t0}})
        << u"subagentToolExecuted(session: 01234567, tool: mcp__github__create_issue)"_qs << sid;
    QTest::newRow("subagent tool done")
        << SessionEvent(SubagentToolCompleted{sid, tid, ToolStatus::waitingForApproval})
        << u"subagentToolCompleted(session: 01234567, tool: toolu_01ABCD, status: waitingForApproval)"_qs
        << sid;
    QTest::newRow("subagent stopped") << SessionEvent(SubagentStopped{sid, tid})
                                      << u"subagentStopped(session: 01234567, task: toolu_01ABCD)"_qs << sid;
    QTest::newRow("agent file") << SessionEvent(AgentFileUpdated{sid, tid, QList<SubagentToolInfo>(2)})
                                << u"agentFileUpdated(session: 01234567, task: toolu_01ABCD, tools: 2)"_qs
                                << sid;
    QTest::newRow("clear") << SessionEvent(ClearDetected{sid}) << u"clearDetected(session: 01234567)"_qs
                           << sid;
    QTest::newRow("ended") << SessionEvent(SessionEnded{sid}) << u"sessionEnded(session: 01234567)"_qs << sid;
    QTest::newRow("discovered") << SessionEvent(SessionDiscovered{sid, u"/p"_qs, 4242})
                                << u"sessionDiscovered(session: 01234567, pid: 4242)"_qs << sid;
    // An id shorter than 8 characters is kept whole, and a missing pid prints as "nil".
    QTest::newRow("discovered without pid")
        << SessionEvent(SessionDiscovered{u"short"_qs, u"/p"_qs, {}})
        << u"sessionDiscovered(session: short, pid: nil)"_qs << u"short"_qs;
    QTest::newRow("load") << SessionEvent(LoadHistory{sid, u"/p"_qs}) << u"loadHistory(session: 01234567)"_qs
                          << sid;
    // Built field by field rather than by brace initialisation; only the message count, 7, shows
    // in the text.
    HistoryLoaded loaded;
    loaded.sessionId = sid;
    loaded.messages = QList<ChatMessage>(7);
    QTest::newRow("loaded") << SessionEvent(loaded) << u"historyLoaded(session: 01234567, messages: 7)"_qs
                            << sid;
}

// Checks both the text and sessionId(), which must return the untruncated id.
void TestSessionEvents::descriptions()
{
    QFETCH(SessionEvent, event);
    QFETCH(QString, text);
    QFETCH(QString, sessionId);
    QCOMPARE(event.description(), text);
    QCOMPARE(event.sessionId(), sessionId);
}

// Runs the suite without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSessionEvents)
#include "tst_sessionevents.moc"
