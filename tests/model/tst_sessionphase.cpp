/*
 * Checks SessionPhase from three sides: which phase changes canTransition allows, how equality,
 * names and descriptions behave, and how PermissionContext renders tool input as text. The guard
 * and formatting tests are data-driven, so each table row becomes a named QTest row that the
 * matching slot fetches and checks on its own. Every phase is stamped with the same instant t0, so
 * time plays no part in the guard results.
 */
#include "model/sessionphase.h"
#include "sessionbuilders.h"

#include <QTest>

using namespace halcyra::model;
using Kind = SessionPhase::Kind;
using halcyra::testing::phaseOfKind;

class TestSessionPhase : public QObject
{
    Q_OBJECT

private slots:
    void guard_data();
    void guard();
    void equalityAndDescription();
    void formattedToolInput_data();
    void formattedToolInput();
};

namespace {

// Fixed UTC instant shared by every phase built here, so comparisons that involve reception time
// stay deterministic.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

} // namespace

void TestSessionPhase::guard_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("allowed");

    // Rows: current phase; columns: requested phase, in case order
    // (waitingForApproval, idle, processing, waitingForInput, compacting, ended).
    const bool table[6][6] = {
        {true, true, true, true, false, true},      // waitingForApproval
        {true, true, true, true, true, true},       // idle
        {true, true, true, true, true, true},       // processing
        {false, true, true, true, true, true},      // waitingForInput
        {false, true, true, true, true, true},      // compacting
        {false, false, false, false, false, false}, // ended
    };
    // Each index is cast straight to Kind, so the table's column order must match the enum's
    // order. The label built from both names, such as "idle -> ended", points to a wrong cell.
    // Approval may not move to compacting, waitingForInput and compacting may not move to
    // approval, and ended allows nothing, not even ended itself.
    for (int from = 0; from < 6; ++from) {
        for (int to = 0; to < 6; ++to) {
            const QString name = SessionPhase::name(Kind(from)) + u" -> " + SessionPhase::name(Kind(to));
            QTest::newRow(qPrintable(name)) << from << to << table[from][to];
        }
    }
}

void TestSessionPhase::guard()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, allowed);
    // Both phases are built at t0, so only the two kinds decide the answer.
    QCOMPARE(phaseOfKind(Kind(from), t0).canTransition(phaseOfKind(Kind(to), t0)), allowed);
}

void TestSessionPhase::equalityAndDescription()
{
    const AnyCodableMap inputA{{u"command"_qs, AnyCodable(u"ls"_qs)}};
    const AnyCodableMap inputB{{u"command"_qs, AnyCodable(u"rm -rf /"_qs)}};
    // The context always carries the same tool-use id, so these checks vary only the tool name,
    // time and input.
    const auto approval = [&](const QString &tool, const QDateTime &at, const AnyCodableMap &input) {
        return SessionPhase::waitingForApproval(PermissionContext{u"toolu_1"_qs, tool, input, at});
    };

    // The input takes no part; the reception time does.
    QCOMPARE(approval(u"Bash"_qs, t0, inputA), approval(u"Bash"_qs, t0, inputB));
    // One millisecond later is already enough to make the phases differ.
    QVERIFY(approval(u"Bash"_qs, t0, inputA) != approval(u"Bash"_qs, t0.addMSecs(1), inputA));
    QVERIFY(approval(u"Bash"_qs, t0, inputA) != approval(u"Edit"_qs, t0, inputA));
    QVERIFY(SessionPhase::idle() != SessionPhase::processing());
    // A default-constructed phase equals idle.
    QCOMPARE(SessionPhase(), SessionPhase::idle());

    // Waiting for another tool while already waiting is allowed.
    QVERIFY(approval(u"Bash"_qs, t0, inputA).canTransition(approval(u"Edit"_qs, t0, inputA)));

    // Only the approval phase adds its tool name in parentheses; name() stays the bare kind name.
    QCOMPARE(approval(u"Bash"_qs, t0, inputA).description(), u"waitingForApproval(Bash)"_qs);
    QCOMPARE(approval(u"Bash"_qs, t0, inputA).name(), u"waitingForApproval"_qs);
    QCOMPARE(SessionPhase::waitingForInput().description(), u"waitingForInput"_qs);
    QCOMPARE(SessionPhase::ended().description(), u"ended"_qs);
    QVERIFY(SessionPhase::kindFromName(u"compacting"_qs) == Kind::compacting);
    // Name lookup is case-sensitive: "Idle" yields an empty result instead of idle.
    QVERIFY(!SessionPhase::kindFromName(u"Idle"_qs));
    QCOMPARE(approval(u"Bash"_qs, t0, inputA).permissionContext()->toolName, u"Bash"_qs);
    // Idle carries no permission context.
    QVERIFY(!SessionPhase::idle().permissionContext());
}

void TestSessionPhase::formattedToolInput_data()
{
    QTest::addColumn<std::optional<AnyCodableMap>>("input");
    QTest::addColumn<std::optional<QString>>("expected");

    const QString hundred(100, u'a');
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    using Map = AnyCodableMap;
    // No input gives no text at all, while an empty map gives an empty string, so callers can tell
    // the two apart.
    QTest::newRow("absent") << std::optional<Map>() << std::optional<QString>();
    QTest::newRow("empty") << std::optional<Map>(Map{}) << std::optional<QString>(u""_qs);
    // Entries come out sorted by key, one "key: value" per line; doubles keep ".0" when whole and
    // use a two-digit exponent for small values, as in -1.5e-07.
    QTest::newRow("scalars in key order")
        << std::optional<Map>(Map{{u"b"_qs, AnyCodable(true)},
                                  {u"a"_qs, AnyCodable(42)},
                                  {u"c"_qs, AnyCodable(2.0)},
                                  {u"d"_qs, AnyCodable(0.1)},
                                  {u"e"_qs, AnyCodable(false)},
                                  {u"f"_qs, AnyCodable(-1.5e-7)}})
        << std::optional<QString>(u"a: 42\nb: true\nc: 2.0\nd: 0.1\ne: false\nf: -1.5e-07"_qs);
    // Arrays, objects and null are not expanded; each shows as an ellipsis.
    QTest::newRow("containers and null") << std::optional<Map>(Map{{u"l"_qs, AnyCodable(QJsonArray{1})},
                                                                   {u"m"_qs, AnyCodable(QJsonObject{})},
                                                                   {u"n"_qs, AnyCodable()}})
                                         << std::optional<QString>(u"l: …\nm: …\nn: …"_qs);
    // The limit is 100 characters: exactly 100 stays whole, while 101 is cut to the first 100
    // followed by an ellipsis.
    QTest::newRow("100 characters whole") << std::optional<Map>(Map{{u"s"_qs, AnyCodable(hundred)}})
                                          << std::optional<QString>(u"s: "_qs + hundred);
    QTest::newRow("101 characters cut") << std::optional<Map>(Map{{u"s"_qs, AnyCodable(hundred + u'b')}})
                                        << std::optional<QString>(u"s: "_qs + hundred + u"…"_qs);
    // Text made of the emoji string rather than single letters also stays whole at a hundred
    // copies.
    QTest::newRow("100 emoji whole") << std::optional<Map>(Map{{u"s"_qs, AnyCodable(emoji.repeated(100))}})
                                     << std::optional<QString>(u"s: "_qs + emoji.repeated(100));
}

void TestSessionPhase::formattedToolInput()
{
    QFETCH(std::optional<AnyCodableMap>, input);
    QFETCH(std::optional<QString>, expected);
    // Only the input varies between rows; the id, tool name and time are fixed.
    QCOMPARE(PermissionContext({u"id"_qs, u"Bash"_qs, input, t0}).formattedToolInput(), expected);
}

QTEST_GUILESS_MAIN(TestSessionPhase)
#include "tst_sessionphase.moc"
