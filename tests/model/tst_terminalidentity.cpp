/*
 * Tests EnrichedFocus, a record of where a session's terminal is. It covers the isSameTab rule
 * that decides whether two records name the same tab, the JSON encoding and its decoding errors,
 * the string forms of TerminalKind and IdSource, and building a record from a HookEvent. The
 * helpers focus() and with() build a fixed baseline record and apply single changes to copies of
 * it, so each table row states only what differs. The hook tests start from hookEvent() and use
 * opt() to choose which identifiers to set.
 */
#include "model/terminalidentity.h"

#include "model/hookevent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::model;

class TestTerminalIdentity : public QObject
{
    Q_OBJECT

private slots:
    void sameTab_data();
    void sameTab();
    void jsonRoundTrip();
    void jsonForm();
    void jsonFailures_data();
    void jsonFailures();
    void kinds();
    void fromHookEventPicksTheMostExactTabId_data();
    void fromHookEventPicksTheMostExactTabId();
    void fromHookEventNeedsPidAndTty_data();
    void fromHookEventNeedsPidAndTty();
};

namespace {

EnrichedFocus focus(TerminalKind kind, const QString &tty)
{
    // Baseline record that both sides of every sameTab row start from, so only kind, tty and the
    // changes applied by with() differ. enrichedAt carries milliseconds so the JSON round trip
    // must keep them.
    EnrichedFocus f;
    f.sessionId = u"s"_qs;
    f.claudePid = 100;
    f.tty = tty;
    f.terminalKind = kind;
    f.tabIdSource = IdSource::l2TtyDirect;
    f.cwd = u"/p"_qs;
    f.enrichedAt = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1700000000123), Qt::UTC);
    return f;
}

// Takes the record by value, applies the change and returns it, so the argument stays untouched
// and calls can be nested to stack changes.
template <typename Change> EnrichedFocus with(EnrichedFocus f, Change change)
{
    change(f);
    return f;
}

// Fixed instant passed as the enrichment time and later expected back in enrichedAt.
const QDateTime now(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// A hook event of session "sess-1" in /work.
HookEvent hookEvent(const QString &name, const QString &status)
{
    HookEvent e;
    e.sessionId = QStringLiteral("sess-1");
    e.cwd = QStringLiteral("/work");
    e.setName(name);
    e.status = status;
    return e;
}

std::optional<QString> opt(const QString &text)
{
    // A null string means absent, while an empty but non-null string stays a present empty value;
    // the hook rows rely on this to tell "not set" from "set to empty".
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

void TestTerminalIdentity::sameTab_data()
{
    QTest::addColumn<EnrichedFocus>("a");
    QTest::addColumn<EnrichedFocus>("b");
    QTest::addColumn<bool>("same");

    using K = TerminalKind;
    const QString tty1 = u"/dev/pts/1"_qs;
    const QString tty2 = u"/dev/pts/2"_qs;
    // Returns a change that sets the ghostty surface id, so each side of a row can get its own id.
    const auto surface = [](const char16_t *id) {
        return [id](EnrichedFocus &f) { f.ghosttySurfaceId = QString::fromUtf16(id); };
    };
    const auto perTab = [](EnrichedFocus &f) { f.halcyraTerminalId = u"uuid-1"_qs; };

    // A differing surface id decides on its own: the matching per-tab id and tty do not rescue it.
    QTest::newRow("different surfaces override all")
        << with(with(focus(K::ghostty, tty1), surface(u"0x1")), perTab)
        << with(with(focus(K::ghostty, tty1), surface(u"0x2")), perTab) << false;
    // A matching surface id likewise wins over differing ttys.
    QTest::newRow("same surface, different ttys") << with(focus(K::ghostty, tty1), surface(u"0x1"))
                                                  << with(focus(K::ghostty, tty2), surface(u"0x1")) << true;
    // With a surface on only one side, the comparison moves on to the tty, which matches here.
    QTest::newRow("surface on one side only falls through to tty")
        << with(focus(K::ghostty, tty1), surface(u"0x1")) << focus(K::ghostty, tty1) << true;
    // An empty surface id counts as none, so the id on the other side does not decide.
    QTest::newRow("empty surface is absent") << with(focus(K::ghostty, tty1), surface(u""))
                                             << with(focus(K::ghostty, tty1), surface(u"0x2")) << true;
    // A shared per-tab id is not enough when the ttys differ.
    QTest::newRow("per-tab id needs the tty")
        << with(focus(K::unknown, tty1), perTab) << with(focus(K::iterm2, tty2), perTab) << false;
    // A matching per-tab id and tty are accepted even across differing known kinds, unlike a tty
    // match alone.
    QTest::newRow("per-tab id and tty, kinds differ")
        << with(focus(K::iterm2, tty1), perTab) << with(focus(K::terminalApp, tty1), perTab) << true;
    // The iTerm session ids differ but the termSessionIds match, so the differing pair does not
    // end the comparison and the differing ttys play no part.
    QTest::newRow("native ids go past a differing pair") << with(focus(K::iterm2, tty1),
                                                                 [](EnrichedFocus &f) {
                                                                     f.itermSessionId = u"w0t0p0:A"_qs;
                                                                     f.termSessionId = u"T"_qs;
                                                                 })
                                                         << with(focus(K::iterm2, tty2),
                                                                 [](EnrichedFocus &f) {
                                                                     f.itermSessionId = u"w0t0p0:B"_qs;
                                                                     f.termSessionId = u"T"_qs;
                                                                 })
                                                         << true;
    // Equal kitty window ids count only when both records have the same kind.
    QTest::newRow("native ids need equal kinds")
        << with(focus(K::kitty, tty1), [](EnrichedFocus &f) { f.kittyWindowId = u"3"_qs; })
        << with(focus(K::wezterm, tty2), [](EnrichedFocus &f) { f.kittyWindowId = u"3"_qs; }) << false;
    // Matching wezterm panes are enough, even when one tty is empty.
    QTest::newRow("wezterm pane") << with(focus(K::wezterm, tty1), [](EnrichedFocus &f) {
        f.weztermPane = u"7"_qs;
    }) << with(focus(K::wezterm, u""_qs), [](EnrichedFocus &f) {
        f.weztermPane = u"7"_qs;
    }) << true;
    // A tty match is accepted when one side's kind is unknown, but not when both kinds are known
    // and differ.
    QTest::newRow("tty with unknown kind") << focus(K::ghostty, tty1) << focus(K::unknown, tty1) << true;
    QTest::newRow("tty with different kinds")
        << focus(K::iterm2, tty1) << focus(K::terminalApp, tty1) << false;
    QTest::newRow("different ttys") << focus(K::kitty, tty1) << focus(K::kitty, tty2) << false;
    // Empty ttys never match each other.
    QTest::newRow("both ttys empty") << focus(K::kitty, u""_qs) << focus(K::kitty, u""_qs) << false;
    // claudePid, cwd, nativeTabId and tmuxClientTty take no part in the comparison.
    QTest::newRow("ignored fields") << focus(K::kitty, tty1)
                                    << with(focus(K::kitty, tty1),
                                            [](EnrichedFocus &f) {
                                                f.claudePid = 9;
                                                f.cwd = u"/elsewhere"_qs;
                                                f.nativeTabId = u"x"_qs;
                                                f.tmuxClientTty = u"/dev/pts/9"_qs;
                                            })
                                    << true;
}

void TestTerminalIdentity::sameTab()
{
    QFETCH(EnrichedFocus, a);
    QFETCH(EnrichedFocus, b);
    QFETCH(bool, same);
    // Both directions are checked, so the rule must be symmetric.
    QCOMPARE(a.isSameTab(b), same);
    QCOMPARE(b.isSameTab(a), same);
}

void TestTerminalIdentity::jsonRoundTrip()
{
    // Most optional fields are set, ppidChain holds -1 and the largest 32-bit value, and
    // tmuxClientTty is present but empty, so the round trip must keep all of them. The bare
    // baseline record covers the case with its optionals absent.
    EnrichedFocus full = focus(TerminalKind::ghostty, u"/dev/pts/4"_qs);
    full.terminalBundleId = u"com.mitchellh.ghostty"_qs;
    full.halcyraTerminalId = u"uuid"_qs;
    full.itermSessionId = u"i"_qs;
    full.termSessionId = u"t"_qs;
    full.weztermPane = u"w"_qs;
    full.ghosttySurfaceId = u"g"_qs;
    full.kittyWindowId = u"k"_qs;
    full.nativeTabId = u"g"_qs;
    full.tabIdSource = IdSource::l0GhosttySurfaceId;
    full.ppidChain = {100, -1, 2147483647};
    full.tmuxClientTty = u""_qs;
    full.ttl = 5.0;

    for (const EnrichedFocus &record : {full, focus(TerminalKind::unknown, u""_qs)}) {
        // The record goes through JSON text, not just a QJsonObject, so the numbers must survive
        // printing and parsing.
        const QByteArray text = QJsonDocument(record.toJson()).toJson();
        const auto back = EnrichedFocus::fromJson(QJsonDocument::fromJson(text).object());
        QVERIFY2(back, qPrintable(back ? QString() : back.error().text()));
        QCOMPARE(*back, record);
        // Equal records must also hash alike.
        QCOMPARE(qHash(*back), qHash(record));
    }
    // Equality notices a one-millisecond change in enrichedAt and tells an empty tmuxClientTty
    // from an absent one.
    QVERIFY(full != with(full, [](EnrichedFocus &f) { f.enrichedAt = f.enrichedAt.addMSecs(1); }));
    QVERIFY(full != with(full, [](EnrichedFocus &f) { f.tmuxClientTty.reset(); }));
}

void TestTerminalIdentity::jsonForm()
{
    EnrichedFocus f = focus(TerminalKind::terminalApp, u"/dev/ttys003"_qs);
    f.enrichedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    const QJsonObject json = f.toJson();
    // Keys come back sorted and absent optionals are left out, so only these nine appear;
    // ppidChain is written even when empty.
    QCOMPARE(json.keys(),
             (QStringList{u"claudePid"_qs, u"cwd"_qs, u"enrichedAt"_qs, u"ppidChain"_qs, u"sessionId"_qs,
                          u"tabIdSource"_qs, u"terminalKind"_qs, u"ttl"_qs, u"tty"_qs}));
    // enrichedAt is stored as seconds since 2001-01-01 00:00 UTC, so one and a half seconds past
    // that instant gives 1.5.
    QCOMPARE(json.value(u"enrichedAt"_qs).toDouble(), 1.5);
    QCOMPARE(json.value(u"terminalKind"_qs).toString(), u"terminalApp"_qs);
    QCOMPARE(json.value(u"tabIdSource"_qs).toString(), u"l2_tty_direct"_qs);
    QCOMPARE(json.value(u"ppidChain"_qs).toArray(), QJsonArray());

    // A date before the reference date is negative, and nulls read as absent.
    QJsonObject older = json;
    // -86400.25 is one day and a quarter second before the reference: 2001-01-01 minus 86400 s is
    // 2000-12-31 00:00, and a further 0.25 s gives 2000-12-30 23:59:59.750.
    older.insert(u"enrichedAt"_qs, -86400.25);
    older.insert(u"nativeTabId"_qs, QJsonValue::Null);
    const auto read = EnrichedFocus::fromJson(older);
    QVERIFY(read);
    QCOMPARE(read->enrichedAt, QDateTime(QDate(2000, 12, 30), QTime(23, 59, 59, 750), Qt::UTC));
    // A JSON null for an optional key reads as absent rather than as an error.
    QVERIFY(!read->nativeTabId);
}

void TestTerminalIdentity::jsonFailures_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("kind");

    using K = DecodeError::Kind;
    // Raw names must match exactly; an unknown or differently cased name is an invalid value.
    QTest::newRow("unknown id source")
        << u"tabIdSource"_qs << QJsonValue(u"l3_guess"_qs) << int(K::invalidValue);
    QTest::newRow("kind in other case")
        << u"terminalKind"_qs << QJsonValue(u"Ghostty"_qs) << int(K::invalidValue);
    // 2147483648 is one past the largest 32-bit signed value, and -2147483649 is one below the
    // smallest, so both are out of range.
    QTest::newRow("pid beyond 32 bits")
        << u"claudePid"_qs << QJsonValue(qint64(2147483648)) << int(K::outOfRange);
    QTest::newRow("chain beyond 32 bits")
        << u"ppidChain"_qs << QJsonValue(QJsonArray{qint64(-2147483649)}) << int(K::outOfRange);
    // Undefined marks the key for removal rather than insertion.
    QTest::newRow("missing date") << u"enrichedAt"_qs << QJsonValue(QJsonValue::Undefined)
                                  << int(K::missingKey);
    QTest::newRow("date as text") << u"enrichedAt"_qs << QJsonValue(u"2024-01-01"_qs) << int(K::wrongType);
    // A number too large to be a date fails as out of range, while text in the date's place is the
    // wrong type.
    QTest::newRow("absurd date") << u"enrichedAt"_qs << QJsonValue(1e300) << int(K::outOfRange);
    QTest::newRow("tty as number") << u"tty"_qs << QJsonValue(3) << int(K::wrongType);
    // An optional key that is present must still hold a string.
    QTest::newRow("optional of wrong type") << u"kittyWindowId"_qs << QJsonValue(3) << int(K::wrongType);
}

void TestTerminalIdentity::jsonFailures()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(int, kind);
    // The test starts from a record that decodes, so the changed key is the only reason to fail,
    // and the error must name that key.
    QJsonObject json = focus(TerminalKind::kitty, u"/dev/pts/1"_qs).toJson();
    if (value.isUndefined())
        json.remove(key);
    else
        json.insert(key, value);
    const auto read = EnrichedFocus::fromJson(json);
    QVERIFY(!read);
    QCOMPARE(int(read.error().kind), kind);
    QCOMPARE(read.error().key, key);
}

void TestTerminalIdentity::kinds()
{
    // Bundle ids map to kinds only by exact, case-sensitive match; an unknown or missing id gives
    // unknown.
    QVERIFY(terminalKindFromBundleId(u"com.mitchellh.ghostty"_qs) == TerminalKind::ghostty);
    QVERIFY(terminalKindFromBundleId(u"com.apple.Terminal"_qs) == TerminalKind::terminalApp);
    QVERIFY(terminalKindFromBundleId(u"org.eugenepankov.tabby"_qs) == TerminalKind::tabby);
    QVERIFY(terminalKindFromBundleId(u"com.apple.terminal"_qs) == TerminalKind::unknown);
    QVERIFY(terminalKindFromBundleId(std::nullopt) == TerminalKind::unknown);
    QCOMPARE(rawValue(TerminalKind::iterm2), u"iterm2"_qs);
    QCOMPARE(rawValue(IdSource::l6BundleOnly), u"l6_bundle_only"_qs);
    QVERIFY(idSourceFromRawValue(u"l1_kitty_window_id"_qs) == IdSource::l1KittyWindowId);
    // Raw id-source names are case-sensitive too; a name with no match yields an empty result.
    QVERIFY(!idSourceFromRawValue(u"L2_tty_direct"_qs));
}

void TestTerminalIdentity::fromHookEventPicksTheMostExactTabId_data()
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
    // A null string, which opt() turns into an absent value; the empty strings in the rows below
    // stay present.
    const QString none;
    // A tty without "/dev/" gains it, and with no terminal-specific id the tty itself becomes the
    // tab id.
    QTest::newRow("tty gains /dev/") << QStringLiteral("pts/3") << none << none << none << none << none
                                     << QStringLiteral("/dev/pts/3") << QStringLiteral("/dev/pts/3")
                                     << int(IdSource::l2TtyDirect);
    // For ghostty the surface id comes first, ahead of the per-tab id.
    QTest::newRow("ghostty surface first")
        << QStringLiteral("/dev/pts/1") << QStringLiteral("com.mitchellh.ghostty") << QStringLiteral("tab-1")
        << QStringLiteral("surf-9") << none << none << QStringLiteral("/dev/pts/1")
        << QStringLiteral("surf-9") << int(IdSource::l0GhosttySurfaceId);
    QTest::newRow("ghostty without surface uses per-tab id")
        << QStringLiteral("/dev/pts/1") << QStringLiteral("com.mitchellh.ghostty") << QStringLiteral("tab-1")
        << none << none << none << QStringLiteral("/dev/pts/1") << QStringLiteral("tab-1")
        << int(IdSource::l0HalcyraUuid);
    // The per-tab id ranks above iTerm's session id.
    QTest::newRow("per-tab id beats iTerm's")
        << QStringLiteral("/dev/ttys001") << QStringLiteral("com.googlecode.iterm2")
        << QStringLiteral("tab-2") << none << QStringLiteral("w0t0p0") << none
        << QStringLiteral("/dev/ttys001") << QStringLiteral("tab-2") << int(IdSource::l0HalcyraUuid);
    QTest::newRow("iTerm session id")
        << QStringLiteral("/dev/ttys001") << QStringLiteral("com.googlecode.iterm2") << none << none
        << QStringLiteral("w0t0p0") << none << QStringLiteral("/dev/ttys001") << QStringLiteral("w0t0p0")
        << int(IdSource::l1ItermSessionId);
    // An empty wezterm pane is treated as none, so the tty is used instead.
    QTest::newRow("empty wezterm pane falls back to the tty")
        << QStringLiteral("/dev/pts/4") << QStringLiteral("com.github.wez.wezterm") << none << none << none
        << QStringLiteral("") << QStringLiteral("/dev/pts/4") << QStringLiteral("/dev/pts/4")
        << int(IdSource::l2TtyDirect);
    // An empty per-tab id is skipped in the same way.
    QTest::newRow("empty per-tab id is skipped")
        << QStringLiteral("/dev/pts/5") << none << QStringLiteral("") << none << none << none
        << QStringLiteral("/dev/pts/5") << QStringLiteral("/dev/pts/5") << int(IdSource::l2TtyDirect);
}
void TestTerminalIdentity::fromHookEventPicksTheMostExactTabId()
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
    // Set without "/dev/" to show that only tty gains the prefix; tmuxClientTty is copied as
    // given.
    e.tmuxClientTty = QStringLiteral("pts/9");

    // This local name hides the focus() helper for the rest of the slot.
    const auto focus = EnrichedFocus::fromHookEvent(e, now);
    QVERIFY(focus.has_value());
    QCOMPARE(focus->tty, expectedTty);
    QCOMPARE(focus->nativeTabId, std::optional<QString>(expectedTabId));
    QCOMPARE(int(focus->tabIdSource), expectedSource);
    QCOMPARE(focus->claudePid, 4242);
    QCOMPARE(focus->halcyraTerminalId, e.halcyraTerminalId); // copied unchanged, empty stays empty
    QCOMPARE(focus->tmuxClientTty, std::optional<QString>(QStringLiteral("pts/9")));
    // Building from an event leaves ppidChain empty, takes enrichedAt from the passed time and
    // sets ttl to 5.0.
    QCOMPARE(focus->ppidChain, QList<qint32>{});
    QCOMPARE(focus->enrichedAt, now);
    QCOMPARE(focus->ttl, 5.0);
}

void TestTerminalIdentity::fromHookEventNeedsPidAndTty_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("tty");
    // -1 marks a row where no pid is set at all.
    QTest::newRow("no pid") << qint64(-1) << QStringLiteral("/dev/pts/1");
    // 2 to the power 40 does not fit in 32 bits, so it fails just like a missing pid.
    QTest::newRow("pid beyond 32 bits") << (qint64(1) << 40) << QStringLiteral("/dev/pts/1");
    // A null tty and an empty one are both refused.
    QTest::newRow("no tty") << qint64(10) << QString();
    QTest::newRow("empty tty") << qint64(10) << QStringLiteral("");
}
void TestTerminalIdentity::fromHookEventNeedsPidAndTty()
{
    QFETCH(qint64, pid);
    QFETCH(QString, tty);
    HookEvent e = hookEvent(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"));
    if (pid >= 0)
        e.pid = pid;
    e.tty = opt(tty);
    // Without both a usable pid and a non-empty tty, no record is built.
    QVERIFY(!EnrichedFocus::fromHookEvent(e, now).has_value());
}

QTEST_GUILESS_MAIN(TestTerminalIdentity)
#include "tst_terminalidentity.moc"
