/*
 * Tests how hook events become focus details and session phases. The focus tests build a HookEvent
 * by hand and check which tab id enrichedFocus picks and which fields it copies over. The phase
 * test sends recorded fixture lines through the real hook script under python3 and decodes each
 * printed message as the server decodes it. It then checks determinePhase and watchesForInterrupt
 * against a table keyed by event name, or by name and notification type. That test is skipped when
 * no python3 is found.
 */
#include "hooks/hookeventderivations.h"
#include "hooktestsupport.h"
#include "model/sessionevent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using halcyra::model::HookEvent;
using halcyra::model::IdSource;
using halcyra::model::SessionPhase;

namespace {

// The recorded lines of one hook event: {"event", "payload", "env"}.
QList<QJsonObject> fixtureRecords(const QString &event)
{
    // HALCYRA_TEST_DATA is a string literal, so it joins the folder literal at compile time; a
    // missing fixture ends the whole run instead of quietly giving no records.
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/hooks/") + event + QStringLiteral(".jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    QList<QJsonObject> records;
    // Splitting on newline leaves an empty piece after the last line, and blank pieces are skipped
    // so they never become empty records.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            records << QJsonDocument::fromJson(line).object();
    return records;
}

// The messages the hook script makes of the records, each built in the
// environment Claude Code gave the hook, decoded as the server decodes them.
QList<HookEvent> throughHookScript(const QList<QJsonObject> &records)
{
    // The socket path is only templated into the script here; the driver calls build_message and
    // prints its result, and no server is started for that path.
    QTemporaryDir dir;
    const QString script = hooktest::writeHookScript(dir.path(), dir.path() + QStringLiteral("/s.sock"));
    // The driver loads the script with run_name "hook", so code behind a __main__ check does not
    // run. For each stdin line it restores the driver's own environment before laying the record's
    // env over it, so one record's variables never leak into the next. flush keeps each printed
    // message on its own line as it is read.
    const QByteArray driver = R"(
import json, os, runpy, sys
build_message = runpy.run_path(sys.argv[1], run_name="hook")["build_message"]
base = dict(os.environ)
for line in sys.stdin:
    record = json.loads(line)
    os.environ.clear()
    os.environ.update(base)
    os.environ.update(record["env"])
    print(json.dumps(build_message(record["payload"])), flush=True)
)";
    // One record per line, matching the driver's line-by-line loop over stdin.
    QByteArray input;
    for (const QJsonObject &record : records)
        input += hooktest::toJson(record) + '\n';
    // The arguments are -c with the driver text, then the script path, which the driver reads as
    // sys.argv[1].
    auto process = hooktest::startPython({QStringLiteral("-c"), QString::fromUtf8(driver), script}, input);
    QList<HookEvent> events;
    // Each non-blank output line is one message, and a line HookEvent::decode rejects aborts the
    // run. The count check in the caller therefore only fails when the script printed fewer or
    // more lines than records.
    for (const QByteArray &line : hooktest::finish(*process).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        auto event = HookEvent::decode(line);
        if (!event)
            qFatal("hook script message not read: %s", line.constData());
        events << *event;
    }
    return events;
}

// A fixed instant, so enrichedAt and the phases compare exactly.
const QDateTime now(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// A minimal event with a fixed session id and working folder; the name goes through setName, and
// the status is the given text.
HookEvent hookEvent(const QString &name, const QString &status)
{
    HookEvent e;
    e.sessionId = QStringLiteral("sess-1");
    e.cwd = QStringLiteral("/work");
    e.setName(name);
    e.status = status;
    return e;
}

// A null QString (a row's none) becomes nullopt, while an empty string stays an engaged empty
// optional, so rows can tell an absent field from an empty one.
std::optional<QString> opt(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TstHookEventDerivations : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the raw terminal fields and the tty, tab id and IdSource expected. Together
    // the rows fix the order of choice: ghosttySurfaceId for the ghostty bundle, then a non-empty
    // halcyraTerminalId, then itermSessionId, else the tty itself. Empty ids count as absent, and
    // a tty without /dev/ gets that prefix, as with pts/3 becoming /dev/pts/3.
    void enrichedFocusPicksTheMostExactTabId_data()
    {
        QTest::addColumn<QString>("tty");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("halcyraId");
        QTest::addColumn<QString>("ghosttyId");
        QTest::addColumn<QString>("itermId");
        QTest::addColumn<QString>("weztermPane");
        QTest::addColumn<QString>("expectedTty");
        QTest::addColumn<QString>("expectedTabId");
        QTest::addColumn<int>("expectedSource");
        // Null, unlike QStringLiteral(""), which is empty but not null.
        const QString none;
        QTest::newRow("tty gains /dev/")
            << QStringLiteral("pts/3") << none << none << none << none << none << QStringLiteral("/dev/pts/3")
            << QStringLiteral("/dev/pts/3") << int(IdSource::l2TtyDirect);
        QTest::newRow("ghostty surface first")
            << QStringLiteral("/dev/pts/1") << QStringLiteral("com.mitchellh.ghostty")
            << QStringLiteral("tab-1") << QStringLiteral("surf-9") << none << none
            << QStringLiteral("/dev/pts/1") << QStringLiteral("surf-9") << int(IdSource::l0GhosttySurfaceId);
        QTest::newRow("ghostty without surface uses per-tab id")
            << QStringLiteral("/dev/pts/1") << QStringLiteral("com.mitchellh.ghostty")
            << QStringLiteral("tab-1") << none << none << none << QStringLiteral("/dev/pts/1")
            << QStringLiteral("tab-1") << int(IdSource::l0HalcyraUuid);
        QTest::newRow("per-tab id beats iTerm's")
            << QStringLiteral("/dev/ttys001") << QStringLiteral("com.googlecode.iterm2")
            << QStringLiteral("tab-2") << none << QStringLiteral("w0t0p0") << none
            << QStringLiteral("/dev/ttys001") << QStringLiteral("tab-2") << int(IdSource::l0HalcyraUuid);
        QTest::newRow("iTerm session id")
            << QStringLiteral("/dev/ttys001") << QStringLiteral("com.googlecode.iterm2") << none << none
            << QStringLiteral("w0t0p0") << none << QStringLiteral("/dev/ttys001") << QStringLiteral("w0t0p0")
            << int(IdSource::l1ItermSessionId);
        QTest::newRow("empty wezterm pane falls back to the tty")
            << QStringLiteral("/dev/pts/4") << QStringLiteral("com.github.wez.wezterm") << none << none
            << none << QStringLiteral("") << QStringLiteral("/dev/pts/4") << QStringLiteral("/dev/pts/4")
            << int(IdSource::l2TtyDirect);
        QTest::newRow("empty per-tab id is skipped")
            << QStringLiteral("/dev/pts/5") << none << QStringLiteral("") << none << none << none
            << QStringLiteral("/dev/pts/5") << QStringLiteral("/dev/pts/5") << int(IdSource::l2TtyDirect);
    }
    void enrichedFocusPicksTheMostExactTabId()
    {
        QFETCH(QString, tty);
        QFETCH(QString, bundle);
        QFETCH(QString, halcyraId);
        QFETCH(QString, ghosttyId);
        QFETCH(QString, itermId);
        QFETCH(QString, weztermPane);
        QFETCH(QString, expectedTty);
        QFETCH(QString, expectedTabId);
        QFETCH(int, expectedSource);
        HookEvent e = hookEvent(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"));
        e.pid = 4242;
        e.tty = tty;
        e.terminalBundleId = opt(bundle);
        e.halcyraTerminalId = opt(halcyraId);
        e.ghosttySurfaceId = opt(ghosttyId);
        e.itermSessionId = opt(itermId);
        e.weztermPane = opt(weztermPane);
        // tmuxClientTty is expected back as given, without the /dev/ prefix that the tty gets.
        e.tmuxClientTty = QStringLiteral("pts/9");

        const auto focus = halcyra::hooks::enrichedFocus(e, now);
        QVERIFY(focus.has_value());
        QCOMPARE(focus->tty, expectedTty);
        QCOMPARE(focus->nativeTabId, std::optional<QString>(expectedTabId));
        QCOMPARE(int(focus->tabIdSource), expectedSource);
        QCOMPARE(focus->claudePid, 4242);
        QCOMPARE(focus->halcyraTerminalId, e.halcyraTerminalId); // copied unchanged, empty stays empty
        QCOMPARE(focus->tmuxClientTty, std::optional<QString>(QStringLiteral("pts/9")));
        // No parent chain is gathered from the event, so the list is empty.
        QCOMPARE(focus->ppidChain, QList<qint32>{});
        QCOMPARE(focus->enrichedAt, now);
        QCOMPARE(focus->ttl, 5.0);
    }

    // Rows where enrichedFocus must give nothing: no pid set, a pid of 2^40 (past 32 bits), a null
    // tty, or an empty tty.
    void enrichedFocusNeedsPidAndTty_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("tty");
        QTest::newRow("no pid") << qint64(-1) << QStringLiteral("/dev/pts/1");
        QTest::newRow("pid beyond 32 bits") << (qint64(1) << 40) << QStringLiteral("/dev/pts/1");
        QTest::newRow("no tty") << qint64(10) << QString();
        QTest::newRow("empty tty") << qint64(10) << QStringLiteral("");
    }
    void enrichedFocusNeedsPidAndTty()
    {
        QFETCH(qint64, pid);
        QFETCH(QString, tty);
        HookEvent e = hookEvent(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"));
        // A negative row value means the pid is left unset instead of being assigned.
        if (pid >= 0)
            e.pid = pid;
        e.tty = opt(tty);
        QVERIFY(!halcyra::hooks::enrichedFocus(e, now).has_value());
    }

    // Every hook event and notification type Claude Code sent in the
    // recordings, made into the app's message by the real hook script (with
    // the recorded environment), then read by the one phase rule: the phase
    // the store records and whether the transcript is watched for an
    // interrupt. A permission request as the server hands it on: paired with
    // its tool call (held) or not (Claude Code then asks in its own dialog).
    void phaseOfEveryRecordedEvent()
    {
        // The phase check needs the real script run by python3.
        if (hooktest::python3().isEmpty())
            QSKIP("no python3");
        using K = SessionPhase::Kind;
        // The phase wanted when the event is attended, and the one wanted when isUnattended() is
        // true.
        struct Expected
        {
            K attended;
            K unattended;
        };
        // Keys are event names, with Notification split by notification type; the size check at
        // the end requires every key to be seen.
        const QHash<QString, Expected> expected{
            {u"SessionStart"_qs, {K::waitingForInput, K::idle}},
            {u"UserPromptSubmit"_qs, {K::processing, K::processing}},
            {u"PreToolUse"_qs, {K::processing, K::processing}},
            {u"PermissionRequest"_qs, {K::waitingForApproval, K::processing}},
            {u"PostToolUse"_qs, {K::processing, K::processing}},
            {u"Notification/permission_prompt"_qs, {K::waitingForApproval, K::waitingForApproval}},
            {u"Notification/idle_prompt"_qs, {K::idle, K::idle}},
            {u"Notification/agent_needs_input"_qs, {K::waitingForApproval, K::waitingForApproval}},
            {u"SubagentStart"_qs, {K::processing, K::processing}},
            {u"SubagentStop"_qs, {K::processing, K::processing}},
            {u"Stop"_qs, {K::waitingForInput, K::idle}},
            {u"PreCompact"_qs, {K::compacting, K::compacting}},
            {u"SessionEnd"_qs, {K::ended, K::ended}},
        };
        // The recordings hold no idle_prompt: Claude Code sends it as it
        // sends permission_prompt, with the other type.
        QList<QJsonObject> records;
        // One fixture file per event name; the Notification records are read again below to make
        // the idle_prompt copies.
        for (const QString &name :
             {u"SessionStart"_qs, u"UserPromptSubmit"_qs, u"PreToolUse"_qs, u"PermissionRequest"_qs,
              u"PostToolUse"_qs, u"Notification"_qs, u"SubagentStart"_qs, u"SubagentStop"_qs, u"Stop"_qs,
              u"PreCompact"_qs, u"SessionEnd"_qs})
            records << fixtureRecords(name);
        // Each Notification record is copied with notification_type set to idle_prompt and a
        // matching message, keeping its env, so that key in the table is also reached.
        for (const QJsonObject &record : fixtureRecords(u"Notification"_qs)) {
            QJsonObject idle = record;
            QJsonObject payload = idle.value(u"payload").toObject();
            payload.insert(u"notification_type"_qs, u"idle_prompt"_qs);
            payload.insert(u"message"_qs, u"Claude is waiting for your input"_qs);
            idle.insert(u"payload"_qs, payload);
            records << idle;
        }
        // Every record must come back as exactly one message.
        const QList<HookEvent> events = throughHookScript(records);
        QCOMPARE(events.size(), records.size());
        QSet<QString> seen;
        // Taken by value, because the held-request check below changes toolUseId on the copy.
        for (HookEvent event : events) {
            QString name = event.event;
            if (event.notificationType)
                name += u'/' + *event.notificationType;
            // An unknown name, or kind other, means either the table or the decoding misses this
            // event.
            QVERIFY2(expected.contains(name), qPrintable(name));
            QVERIFY2(event.kind != halcyra::model::HookEventKind::other, qPrintable(name));
            seen.insert(name);
            const bool unattended = event.isUnattended();
            // For example, a Stop event for which isUnattended() is true expects idle, otherwise
            // waitingForInput.
            const K want = unattended ? expected[name].unattended : expected[name].attended;
            const QString row = name + (unattended ? u" (unattended)"_qs : u""_qs);
            SessionPhase phase = halcyra::model::determinePhase(event, now);
            QVERIFY2(phase.kind() == want, qPrintable(row + u": " + phase.description()));
            // Every phase except idle and ended has the transcript watched for an interrupt.
            QCOMPARE(halcyra::model::watchesForInterrupt(phase), want != K::idle && want != K::ended);
            // Notification prompts carry no tool, so the context is a terminal dialog whose tool
            // name the store fills in later.
            if (name == u"Notification/permission_prompt" || name == u"Notification/agent_needs_input") {
                QVERIFY(phase.permissionContext()->inTerminalDialog);
                QVERIFY(phase.permissionContext()->toolName.isEmpty()); // named by the store
            }
            // Only an attended approval request gets here. Without a toolUseId it counts as the
            // terminal's own dialog, named after event.tool.
            if (event.asksApproval() && !unattended) {
                // As forwarded without a tool-use id: no hook holds it.
                QVERIFY(!event.isHeldRequest());
                QVERIFY(phase.permissionContext()->inTerminalDialog);
                QCOMPARE(phase.permissionContext()->toolName, *event.tool);
                // As the server hands on a request it holds.
                event.toolUseId = u"toolu_held"_qs;
                QVERIFY(event.isHeldRequest());
                phase = halcyra::model::determinePhase(event, now);
                QVERIFY(!phase.permissionContext()->inTerminalDialog);
                QCOMPARE(phase.permissionContext()->toolUseId, u"toolu_held"_qs);
            }
        }
        // With the contains check above, every expected key was seen and nothing else was.
        QCOMPARE(seen.size(), expected.size());
    }
};

QTEST_GUILESS_MAIN(TstHookEventDerivations)
#include "tst_hookeventderivations.moc"
