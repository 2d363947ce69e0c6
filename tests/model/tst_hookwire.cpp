/*
 * Tests the wire format of HookEvent, the JSON object of one hook message, and of HookResponse,
 * the reply to it. decode takes raw bytes and gives either an event or a DecodeError with a kind
 * and the key at fault; fromJson does the same from a parsed object. toJson and encode write only
 * the keys that are present, so an event survives encode and decode unchanged. A required key that
 * fails its checks rejects the whole message, while a cosmetic key of the wrong type or size is
 * left out and the event still arrives, with over-limit keys named in droppedKeys. Recorded
 * fixtures under HALCYRA_TEST_DATA supply real messages through readLines.
 */
#include "model/hookevent.h"
#include "model/hookresponse.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::model;

// String literals must not turn into booleans.
static_assert(!std::is_constructible_v<AnyCodable, const char *>);
static_assert(!std::is_constructible_v<AnyCodable, const char16_t *>);

namespace {

// Reads a fixture from the model test data folder and keeps its non-blank lines; a missing file
// ends the whole run through qFatal rather than failing one test.
QList<QByteArray> readLines(const QString &name)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/model/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    QList<QByteArray> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

// Invalid JSON or a non-object gives an empty QJsonObject, so a later comparison fails instead of
// crashing.
QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestHookWire : public QObject
{
    Q_OBJECT

private slots:
    void decodesRecordedMessages();
    void decodeFailures_data();
    void decodeFailures();
    void cosmeticKeysNeverDropTheEvent_data();
    void cosmeticKeysNeverDropTheEvent();
    void toolInputKeepsJsonKinds();
    void encodeWritesOnlyPresentKeys();
    void keysMatchExactly();
    void tmuxSocketOfTheForwardedVariable_data();
    void tmuxSocketOfTheForwardedVariable();
    void responseEncoding_data();
    void responseEncoding();
};

void TestHookWire::decodesRecordedMessages()
{
    // The fixture holds exactly ten messages, one per event, in the order compared below.
    const QList<QByteArray> lines = readLines(QStringLiteral("hook_messages.jsonl"));
    QCOMPARE(lines.size(), 10);
    QStringList events;
    for (const QByteArray &line : lines) {
        // decoded converts to false on failure, offers error() then, and -> to the event on
        // success.
        const auto decoded = HookEvent::decode(line);
        QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error().text()));
        QCOMPARE(decoded->cwd, QStringLiteral("/home/dev/project"));
        // Each recorded message carries a session id of 36 characters.
        QCOMPARE(decoded->sessionId.size(), 36);
        QVERIFY(decoded->pid.has_value());
        events << decoded->event;
    }
    QCOMPARE(events, (QStringList{u"UserPromptSubmit"_qs, u"PreToolUse"_qs, u"PostToolUse"_qs,
                                  u"PermissionRequest"_qs, u"Notification"_qs, u"Stop"_qs, u"SubagentStop"_qs,
                                  u"SessionStart"_qs, u"SessionEnd"_qs, u"PreCompact"_qs}));

    // The permission request: every terminal field, no tool-use id (Claude Code
    // sends none with it), and the unknown keys dropped (the suggestions kept).
    const HookEvent request = *HookEvent::decode(lines[3]);
    QCOMPARE(request.status, QStringLiteral("waiting_for_approval"));
    QCOMPARE(request.pid, 32510);
    QCOMPARE(request.tool, QStringLiteral("Bash"));
    // A tool-use id that is not sent stays absent rather than becoming an empty string.
    QVERIFY(!request.toolUseId);
    QCOMPARE(request.toolInput->value(u"command"_qs).toString(),
             QStringLiteral("rm -rf ./build-cache && echo removed"));
    QCOMPARE(request.ppidChain, (QList<qint32>{32510, 1021, 1}));
    QCOMPARE(request.ghosttySurfaceId, QStringLiteral("0x7f8a1c00"));
    QCOMPARE(request.schemaVersion, 1);
    // What Claude Code offers to remember comes along: option 2 of the card reads it.
    QCOMPARE(request.permissionSuggestions->first().toObject().value(u"type"_qs).toString(),
             QStringLiteral("addDirectories"));
    // The suggestions are written back by toJson, not only read.
    QVERIFY(request.toJson().contains(u"permission_suggestions"_qs));
    // Where Claude Code writes the transcript comes along too: its folder is
    // the one the app reads.
    QCOMPARE(request.transcriptPath,
             QStringLiteral(
                 "/home/dev/.claude/projects/-home-dev-project/44fa6388-c3aa-4ab2-a061-f05e7d9103c9.jsonl"));
    QVERIFY(request.toJson().contains(u"transcript_path"_qs));

    const HookEvent notification = *HookEvent::decode(lines[4]);
    QCOMPARE(notification.notificationType, QStringLiteral("permission_prompt"));
    QCOMPARE(notification.message, QStringLiteral("Claude needs your permission"));
}

void TestHookWire::decodeFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("key");

    using K = DecodeError::Kind;
    // base holds the four required keys; with appends one more key and value inside the same
    // object.
    const QByteArray base = R"("session_id":"s","cwd":"/p","event":"Stop","status":"processing")";
    auto with = [&](const char *extra) -> QByteArray { return "{" + base + "," + extra + "}"; };

    QTest::newRow("required keys only") << QByteArray("{" + base + "}") << true << 0 << QString();
    QTest::newRow("unknown key ignored") << with(R"("hook_event_name":"Stop")") << true << 0 << QString();
    // A null optional key reads as absent, not as an error.
    QTest::newRow("null pid is absent") << with(R"("pid":null)") << true << 0 << QString();
    // The largest int64 pid is accepted; one beyond it is tested below as a key that is left out.
    QTest::newRow("max int64 pid") << with(R"("pid":9223372036854775807)") << true << 0 << QString();
    QTest::newRow("int32 bounds in chain")
        << with(R"("ppid_chain":[-2147483648,2147483647])") << true << 0 << QString();
    // Each failing row names the error kind and key expected; a missing required key and a null
    // one both give missingKey.
    QTest::newRow("missing status") << QByteArray(R"({"session_id":"s","cwd":"/p","event":"Stop"})") << false
                                    << int(K::missingKey) << u"status"_qs;
    QTest::newRow("null required key")
        << QByteArray(R"({"session_id":null,"cwd":"/p","event":"Stop","status":"x"})") << false
        << int(K::missingKey) << u"session_id"_qs;
    // A required key of the wrong JSON type gives wrongType, and the same holds for the optional
    // tool, tool_use_id and tool_input keys.
    QTest::newRow("numeric session id")
        << QByteArray(R"({"session_id":5,"cwd":"/p","event":"Stop","status":"x"})") << false
        << int(K::wrongType) << u"session_id"_qs;
    QTest::newRow("tool input array")
        << with(R"("tool_input":[1])") << false << int(K::wrongType) << u"tool_input"_qs;
    QTest::newRow("tool name as number") << with(R"("tool":3)") << false << int(K::wrongType) << u"tool"_qs;
    QTest::newRow("tool-use id as number")
        << with(R"("tool_use_id":3)") << false << int(K::wrongType) << u"tool_use_id"_qs;
    // An empty session id has the right type but is still refused as invalidValue.
    QTest::newRow("empty session id")
        << QByteArray(R"({"session_id":"","cwd":"/p","event":"Stop","status":"x"})") << false
        << int(K::invalidValue) << u"session_id"_qs;
    // The cwd in this row is maxCwdLength + 1 bytes, one over its limit.
    const QByteArray longText(HookEvent::maxCwdLength + 1, 'a');
    QTest::newRow("cwd over its limit")
        << with(QByteArray(R"("tty":"/dev/pts/1","cwd":")" + longText + '"').constData()) << false
        << int(K::tooLarge) << u"cwd"_qs;
    QTest::newRow("tool-use id over its limit")
        << with(QByteArray(R"("tool_use_id":")" + QByteArray(HookEvent::maxIdLength + 1, 'i') + '"')
                    .constData())
        << false << int(K::tooLarge) << u"tool_use_id"_qs;
    // Two strings of half maxToolInputLength each sit in one array, so only the input as a whole,
    // with its quotes and brackets, goes past the limit.
    QTest::newRow("tool input over its limit")
        << with(QByteArray(R"("tool_input":{"content":[")" +
                           QByteArray(HookEvent::maxToolInputLength / 2, 'x') + R"(",")" +
                           QByteArray(HookEvent::maxToolInputLength / 2, 'y') + R"("]})")
                    .constData())
        << false << int(K::tooLarge) << u"tool_input"_qs;
    // A message of maxMessageBytes bytes plus the rest of the object passes the whole-message
    // limit; such an error carries no key.
    QTest::newRow("whole message over its limit")
        << with(QByteArray(R"("message":")" + QByteArray(HookEvent::maxMessageBytes, 'm') + '"').constData())
        << false << int(K::tooLarge) << QString();
    // Truncated JSON gives invalidJson and a top-level array gives notAnObject, neither with a
    // key.
    QTest::newRow("not json") << QByteArray("{\"session_id\":") << false << int(K::invalidJson) << QString();
    QTest::newRow("array message") << QByteArray("[]") << false << int(K::notAnObject) << QString();

    // What Claude Code itself sends to a hook is not our wire message: the
    // script must translate it.
    const QByteArray raw = readLines(QStringLiteral("claude_permission_request.jsonl")).first();
    // The payload object of the recorded raw message, written back compactly, has no event key, so
    // decode reports event missing.
    const QByteArray payload =
        QJsonDocument(parseObject(raw).value(u"payload"_qs).toObject()).toJson(QJsonDocument::Compact);
    QTest::newRow("raw Claude Code payload") << payload << false << int(K::missingKey) << u"event"_qs;
}

void TestHookWire::decodeFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(QString, key);

    const auto decoded = HookEvent::decode(json);
    // Rows meant to decode stop here; failing rows also check the kind, the key and that the error
    // text is not empty and names the key.
    QCOMPARE(decoded.has_value(), ok);
    if (ok)
        return;
    QCOMPARE(int(decoded.error().kind), kind);
    QCOMPARE(decoded.error().key, key);
    QVERIFY(!decoded.error().text().isEmpty());
    if (!key.isEmpty())
        QVERIFY(decoded.error().text().contains(key));
}

// Keys that only label the event or help find its terminal: a wrong type
// leaves the key out (a whole number where text belongs is read as digits);
// the event itself still arrives.
void TestHookWire::cosmeticKeysNeverDropTheEvent_data()
{
    // Each row adds one extra key and says what toJson gives back for it: digits as text for a
    // whole number where text belongs, undefined when the key is left out.
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("read"); // undefined: left out
    QTest::newRow("numeric kitty window id")
        << QByteArray(R"("kitty_window_id":12)") << u"kitty_window_id"_qs << QJsonValue(u"12"_qs);
    QTest::newRow("kitty window id as object") << QByteArray(R"("kitty_window_id":{"a":1})")
                                               << u"kitty_window_id"_qs << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("tty as number") << QByteArray(R"("tty":3)") << u"tty"_qs << QJsonValue(u"3"_qs);
    QTest::newRow("pid as string") << QByteArray(R"("pid":"123")") << u"pid"_qs
                                   << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("fractional pid") << QByteArray(R"("pid":12.5)") << u"pid"_qs
                                    << QJsonValue(QJsonValue::Undefined);
    // One beyond the int64 maximum is left out rather than rejecting the message.
    QTest::newRow("pid beyond int64")
        << QByteArray(R"("pid":9223372036854775808)") << u"pid"_qs << QJsonValue(QJsonValue::Undefined);
    // 2147483648 is one beyond the int32 maximum, so the whole chain is left out.
    QTest::newRow("chain beyond int32") << QByteArray(R"("ppid_chain":[1,2147483648])") << u"ppid_chain"_qs
                                        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("chain of strings")
        << QByteArray(R"("ppid_chain":["1"])") << u"ppid_chain"_qs << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("schema version bool") << QByteArray(R"("schema_version":true)") << u"schema_version"_qs
                                         << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("message as list") << QByteArray(R"("message":["hi"])") << u"message"_qs
                                     << QJsonValue(QJsonValue::Undefined);
    // Over their size limit, the extras are left out (and named), not the event.
    QTest::newRow("notification text over its limit")
        << QByteArray(R"("message":")" + QByteArray(HookEvent::maxMessageTextLength + 1, 'm') + '"')
        << u"message"_qs << QJsonValue(QJsonValue::Undefined);
    // One rule content of maxMessageTextLength bytes plus the surrounding JSON takes the
    // suggestions past their limit.
    QTest::newRow("suggestions over their limit")
        << QByteArray(
               R"("permission_suggestions":[{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":")" +
               QByteArray(HookEvent::maxMessageTextLength, 'r') + R"("}]}])")
        << u"permission_suggestions"_qs << QJsonValue(QJsonValue::Undefined);
}

void TestHookWire::cosmeticKeysNeverDropTheEvent()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, key);
    QFETCH(QJsonValue, read);
    // A permission request with a tool-use id, so the test can check the required keys and the id
    // survive whatever the extra key does.
    const QByteArray json =
        R"({"session_id":"s","cwd":"/p","event":"PermissionRequest","status":"waiting_for_approval",)"
        R"("tool":"Bash","tool_use_id":"toolu_1",)" +
        extra + "}";
    const auto decoded = HookEvent::decode(json);
    QVERIFY2(decoded.has_value(), qPrintable(decoded ? QString() : decoded.error().text()));
    QCOMPARE(decoded->toolUseId, std::optional<QString>(u"toolu_1"_qs));
    QCOMPARE(decoded->toJson().value(key), read);
    // Only the over-limit rows carry an extra longer than maxMessageTextLength, so droppedKeys
    // must name the key exactly for those rows.
    QCOMPARE(decoded->droppedKeys.contains(key), extra.size() > HookEvent::maxMessageTextLength);
}

void TestHookWire::toolInputKeepsJsonKinds()
{
    // tool_input holds every JSON kind; big is 2^53 + 1, which a double cannot hold exactly.
    const QByteArray json = R"({"session_id":"s","cwd":"/p","event":"PreToolUse","status":"running_tool",
        "tool_input":{"i":3,"d":3.5,"b":true,"n":null,"l":[1,"a"],"m":{"k":0.25},
                      "big":9007199254740993,"neg":-7,"s":"text"}})";
    using Kind = AnyCodable::Kind;
    auto check = [](const AnyCodableMap &input) {
        QCOMPARE(input.value(u"i"_qs).kind(), Kind::integer);
        QCOMPARE(input.value(u"i"_qs).toInteger(), 3);
        QVERIFY(!input.value(u"i"_qs).toDouble());
        QCOMPARE(input.value(u"d"_qs).kind(), Kind::floating);
        QCOMPARE(input.value(u"d"_qs).toDouble(), 3.5);
        QVERIFY(!input.value(u"d"_qs).toInteger());
        QCOMPARE(input.value(u"b"_qs).toBool(), true);
        QVERIFY(!input.value(u"b"_qs).toInteger()); // a boolean is never a number
        QCOMPARE(input.value(u"n"_qs).kind(), Kind::null);
        QCOMPARE(input.value(u"l"_qs).kind(), Kind::list);
        const QJsonArray list = *input.value(u"l"_qs).toList();
        QVERIFY(jsonHoldsInteger(list.at(0)));
        QCOMPARE(list.at(1).toString(), u"a"_qs);
        QCOMPARE(input.value(u"m"_qs).toMap()->value(u"k"_qs).toDouble(), 0.25);
        QVERIFY(!jsonHoldsInteger(input.value(u"m"_qs).toMap()->value(u"k"_qs)));
        // Beyond 2^53: an integer must not pass through a double.
        QCOMPARE(input.value(u"big"_qs).toInteger(), Q_INT64_C(9007199254740993));
        QCOMPARE(input.value(u"neg"_qs).toInteger(), -7);
        QCOMPARE(input.value(u"s"_qs).toString(), u"text"_qs);
    };

    const auto first = HookEvent::decode(json);
    QVERIFY(first);
    check(*first->toolInput);
    // A QCOMPARE failing inside check returns only from the lambda, so the test stops here by hand
    // before the round trip.
    if (QTest::currentTestFailed())
        return;
    // Encoding and decoding again must keep every kind and value, big included.
    const auto again = HookEvent::decode(first->encode());
    QVERIFY(again);
    check(*again->toolInput);

    // Values built in memory keep their kind through the wire as well.
    HookEvent built = *first;
    // Values made in memory go through encode and decode and keep floating versus integer.
    built.toolInput = AnyCodableMap{{u"half"_qs, AnyCodable(0.5)}, {u"one"_qs, AnyCodable(1)}};
    const AnyCodableMap read = *HookEvent::decode(built.encode())->toolInput;
    QCOMPARE(read.value(u"half"_qs).kind(), Kind::floating);
    QCOMPARE(read.value(u"one"_qs).kind(), Kind::integer);
    // A whole double made in memory stays a double (Qt alone would turn it
    // into an integer); on the wire, JSON cannot tell 2.0 from 2.
    QCOMPARE(AnyCodable(2.0).kind(), Kind::floating);
    QCOMPARE(AnyCodable(2.0).toDouble(), 2.0);
    QCOMPARE(AnyCodable::fromJson(AnyCodable(2.0).json())->kind(), Kind::integer);
}

void TestHookWire::encodeWritesOnlyPresentKeys()
{
    HookEvent event;
    event.sessionId = u"abc"_qs;
    event.cwd = u"/w"_qs;
    event.event = u"Stop"_qs;
    event.status = u"waiting_for_input"_qs;
    // QJsonObject keeps its keys sorted, so this is the four required keys and nothing else.
    QCOMPARE(event.toJson().keys(), (QStringList{u"cwd"_qs, u"event"_qs, u"session_id"_qs, u"status"_qs}));

    event.pid = 4242;
    event.ppidChain = QList<qint32>{4242, 1};
    event.tmuxClientTty = u"/dev/pts/9"_qs;
    event.toolInput = AnyCodableMap{};
    const QJsonObject json = parseObject(event.encode());
    QCOMPARE(json.value(u"pid"_qs).toInteger(), 4242);
    QCOMPARE(json.value(u"ppid_chain"_qs).toArray(), (QJsonArray{4242, 1}));
    QCOMPARE(json.value(u"tmux_client_tty"_qs).toString(), u"/dev/pts/9"_qs);
    QVERIFY(json.value(u"tool_input"_qs).isObject());
    // The four required keys plus pid, ppid_chain, tmux_client_tty and tool_input make 8; an empty
    // tool_input is still written as an object.
    QCOMPARE(json.size(), 8);

    // Reading the written object back with fromJson and writing it again gives the same object.
    const auto back = HookEvent::fromJson(json);
    QVERIFY2(back, qPrintable(back ? QString() : back.error().text()));
    QCOMPARE(back->toJson(), json);
}

void TestHookWire::keysMatchExactly()
{
    // Keys map to their snake_case JSON names exactly: camelCase, other letter case and an empty
    // string give no key.
    QCOMPARE(hookEventKeyFromString(u"tool_use_id"_qs), HookEventKey::toolUseId);
    QCOMPARE(jsonKey(HookEventKey::halcyraTerminalId), u"halcyra_terminal_id"_qs);
    QCOMPARE(jsonKey(HookEventKey::tmuxClientTty), u"tmux_client_tty"_qs);
    QVERIFY(!hookEventKeyFromString(u"toolUseId"_qs));
    QVERIFY(!hookEventKeyFromString(u"Session_id"_qs));
    QVERIFY(!hookEventKeyFromString(QString()));
}

// The TMUX value Claude Code's environment carries: "<socket>,<server pid>,<session>".
void TestHookWire::tmuxSocketOfTheForwardedVariable_data()
{
    QTest::addColumn<QJsonValue>("tmux");
    QTest::addColumn<QString>("socket"); // null: none
    // The socket is the text before the first comma, or the whole value when there is none; an
    // empty part before the comma, or an empty value, means no socket.
    QTest::newRow("tmux's own form") << QJsonValue(u"/tmp/tmux-1000/work,4242,3"_qs)
                                     << u"/tmp/tmux-1000/work"_qs;
    QTest::newRow("no commas") << QJsonValue(u"/run/t.sock"_qs) << u"/run/t.sock"_qs;
    QTest::newRow("no socket before the comma") << QJsonValue(u",4242,3"_qs) << QString();
    QTest::newRow("empty") << QJsonValue(u""_qs) << QString();
    QTest::newRow("absent, as from an older script") << QJsonValue(QJsonValue::Undefined) << QString();
}

void TestHookWire::tmuxSocketOfTheForwardedVariable()
{
    QFETCH(QJsonValue, tmux);
    QFETCH(QString, socket);
    QJsonObject json{{u"session_id"_qs, u"s"_qs},
                     {u"cwd"_qs, u"/w"_qs},
                     {u"event"_qs, u"Stop"_qs},
                     {u"status"_qs, u"waiting_for_input"_qs}};
    // Rows marked undefined leave the tmux key out of the object altogether.
    if (!tmux.isUndefined())
        json.insert(u"tmux"_qs, tmux);
    const auto event = HookEvent::fromJson(json);
    QVERIFY(event);
    QCOMPARE(event->tmuxSocket(), socket.isNull() ? std::nullopt : std::optional(socket));
    // The tmux value is kept as received and written back, even when no socket comes from it.
    QCOMPARE(event->toJson(), json); // written back as it came
}

void TestHookWire::responseEncoding_data()
{
    QTest::addColumn<QString>("decision");
    QTest::addColumn<std::optional<QString>>("reason");
    QTest::addColumn<std::optional<PermissionRule>>("rule");
    QTest::addColumn<QByteArray>("expected");

    // Reason and rule are optional: an empty reason is left out, but an empty rule content is
    // still written.
    const std::optional<QString> noReason;
    const std::optional<PermissionRule> noRule;
    QTest::newRow("allow") << u"allow"_qs << noReason << noRule << QByteArray(R"({"decision":"allow"})");
    QTest::newRow("empty reason left out")
        << u"allow"_qs << std::optional<QString>(u""_qs) << noRule << QByteArray(R"({"decision":"allow"})");
    QTest::newRow("deny with reason")
        << u"deny"_qs << std::optional<QString>(u"Denied via keyboard"_qs) << noRule
        << QByteArray(R"({"decision":"deny","reason":"Denied via keyboard"})");
    // A rule becomes one addRules entry under updatedPermissions, with behavior allow and the
    // rule's destination; ruleContent appears only when the rule has one.
    QTest::newRow("rule with content")
        << u"allow"_qs << noReason
        << std::optional<PermissionRule>(PermissionRule{u"Bash"_qs, u"npm test:*"_qs, u"localSettings"_qs})
        << QByteArray(R"({"decision":"allow","updatedPermissions":[{"type":"addRules","rules":[
                {"toolName":"Bash","ruleContent":"npm test:*"}],"behavior":"allow",
                "destination":"localSettings"}]})");
    QTest::newRow("rule without content")
        << u"allow"_qs << noReason
        << std::optional<PermissionRule>(PermissionRule{u"WebSearch"_qs, std::nullopt, u"localSettings"_qs})
        << QByteArray(R"({"decision":"allow","updatedPermissions":[{"type":"addRules","rules":[
                {"toolName":"WebSearch"}],"behavior":"allow","destination":"localSettings"}]})");
    QTest::newRow("rule with empty content kept")
        << u"allow"_qs << noReason
        << std::optional<PermissionRule>(PermissionRule{u"Edit"_qs, u""_qs, u"localSettings"_qs})
        << QByteArray(R"({"decision":"allow","updatedPermissions":[{"type":"addRules","rules":[
                {"toolName":"Edit","ruleContent":""}],"behavior":"allow","destination":"localSettings"}]})");
}

void TestHookWire::responseEncoding()
{
    QFETCH(QString, decision);
    QFETCH(std::optional<QString>, reason);
    QFETCH(std::optional<PermissionRule>, rule);
    QFETCH(QByteArray, expected);

    // jsonData gives optional bytes; they must be compact, with no newline and no space after a
    // colon.
    const std::optional<QByteArray> bytes = HookResponse{decision, reason, rule}.jsonData();
    QVERIFY(bytes);
    QVERIFY(!bytes->contains('\n')); // compact, no trailing newline
    QVERIFY(!bytes->contains(": "));
    // Compared as parsed objects, so key order and the line breaks inside expected do not matter.
    QCOMPARE(parseObject(*bytes), parseObject(expected));
}

QTEST_GUILESS_MAIN(TestHookWire)
#include "tst_hookwire.moc"
