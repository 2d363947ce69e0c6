#include "hooktestsupport.h"

#include "model/sessionevent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using halcyra::model::HookEvent;
using halcyra::model::SessionPhase;

namespace {

// The recorded lines of one hook event: {"event", "payload", "env"}.
QList<QJsonObject> fixtureRecords(const QString &event)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/hooks/") + event + QStringLiteral(".jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    QList<QJsonObject> records;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            records << QJsonDocument::fromJson(line).object();
    return records;
}

// The messages the hook script makes of the records, each built in the
// environment Claude Code gave the hook, decoded as the server decodes them.
QList<HookEvent> throughHookScript(const QList<QJsonObject> &records)
{
    QTemporaryDir dir;
    const QString script = hooktest::writeHookScript(dir.path(), dir.path() + QStringLiteral("/s.sock"));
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
    QByteArray input;
    for (const QJsonObject &record : records)
        input += hooktest::toJson(record) + '\n';
    auto process = hooktest::startPython({QStringLiteral("-c"), QString::fromUtf8(driver), script}, input);
    QList<HookEvent> events;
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

const QDateTime now(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

} // namespace

class TstHookPhases : public QObject
{
    Q_OBJECT

private slots:
    // Every hook event and notification type Claude Code sent in the
    // recordings, made into the app's message by the real hook script (with
    // the recorded environment), then read by the one phase rule: the phase
    // the store records and whether the transcript is watched for an
    // interrupt. A permission request as the server hands it on: paired with
    // its tool call (held) or not (Claude Code then asks in its own dialog).
    void phaseOfEveryRecordedEvent()
    {
        if (hooktest::python3().isEmpty())
            QSKIP("no python3");
        using K = SessionPhase::Kind;
        struct Expected
        {
            K attended;
            K unattended;
        };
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
        for (const QString &name :
             {u"SessionStart"_qs, u"UserPromptSubmit"_qs, u"PreToolUse"_qs, u"PermissionRequest"_qs,
              u"PostToolUse"_qs, u"Notification"_qs, u"SubagentStart"_qs, u"SubagentStop"_qs, u"Stop"_qs,
              u"PreCompact"_qs, u"SessionEnd"_qs})
            records << fixtureRecords(name);
        for (const QJsonObject &record : fixtureRecords(u"Notification"_qs)) {
            QJsonObject idle = record;
            QJsonObject payload = idle.value(u"payload").toObject();
            payload.insert(u"notification_type"_qs, u"idle_prompt"_qs);
            payload.insert(u"message"_qs, u"Claude is waiting for your input"_qs);
            idle.insert(u"payload"_qs, payload);
            records << idle;
        }
        const QList<HookEvent> events = throughHookScript(records);
        QCOMPARE(events.size(), records.size());
        QSet<QString> seen;
        for (HookEvent event : events) {
            QString name = event.event;
            if (event.notificationType)
                name += u'/' + *event.notificationType;
            QVERIFY2(expected.contains(name), qPrintable(name));
            QVERIFY2(event.kind != halcyra::model::HookEventKind::other, qPrintable(name));
            seen.insert(name);
            const bool unattended = event.isUnattended();
            const K want = unattended ? expected[name].unattended : expected[name].attended;
            const QString row = name + (unattended ? u" (unattended)"_qs : u""_qs);
            SessionPhase phase = halcyra::model::determinePhase(event, now);
            QVERIFY2(phase.kind() == want, qPrintable(row + u": " + phase.description()));
            QCOMPARE(halcyra::model::watchesForInterrupt(phase), want != K::idle && want != K::ended);
            if (name == u"Notification/permission_prompt" || name == u"Notification/agent_needs_input") {
                QVERIFY(phase.permissionContext()->inTerminalDialog);
                QVERIFY(phase.permissionContext()->toolName.isEmpty()); // named by the store
            }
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
        QCOMPARE(seen.size(), expected.size());
    }
};

QTEST_GUILESS_MAIN(TstHookPhases)
#include "tst_hookphases.moc"
