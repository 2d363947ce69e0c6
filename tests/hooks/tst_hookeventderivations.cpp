#include "hooks/hookeventderivations.h"

#include <QTest>

using halcyra::model::HookEvent;
using halcyra::model::IdSource;
using halcyra::model::SessionPhase;

namespace {

const QDateTime now(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

HookEvent hookEvent(const QString &name, const QString &status)
{
    HookEvent e;
    e.sessionId = QStringLiteral("sess-1");
    e.cwd = QStringLiteral("/work");
    e.event = name;
    e.status = status;
    return e;
}

std::optional<QString> opt(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TstHookEventDerivations : public QObject
{
    Q_OBJECT

private slots:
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
        e.tmuxClientTty = QStringLiteral("pts/9");

        const auto focus = halcyra::hooks::enrichedFocus(e, now);
        QVERIFY(focus.has_value());
        QCOMPARE(focus->tty, expectedTty);
        QCOMPARE(focus->nativeTabId, std::optional<QString>(expectedTabId));
        QCOMPARE(int(focus->tabIdSource), expectedSource);
        QCOMPARE(focus->claudePid, 4242);
        QCOMPARE(focus->halcyraTerminalId, e.halcyraTerminalId); // copied unchanged, empty stays empty
        QCOMPARE(focus->tmuxClientTty, std::optional<QString>(QStringLiteral("pts/9")));
        QCOMPARE(focus->ppidChain, QList<qint32>{});
        QCOMPARE(focus->enrichedAt, now);
        QCOMPARE(focus->ttl, 5.0);
    }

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
        if (pid >= 0)
            e.pid = pid;
        e.tty = opt(tty);
        QVERIFY(!halcyra::hooks::enrichedFocus(e, now).has_value());
    }

    void sessionPhaseDecidesInterruptWatching_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("kind");
        using K = SessionPhase::Kind;
        QTest::newRow("PreCompact wins over approval")
            << QStringLiteral("PreCompact") << QStringLiteral("waiting_for_approval") << int(K::compacting);
        QTest::newRow("approval on any event")
            << QStringLiteral("Notification") << QStringLiteral("waiting_for_approval")
            << int(K::waitingForApproval);
        QTest::newRow("waiting for input")
            << QStringLiteral("Stop") << QStringLiteral("waiting_for_input") << int(K::waitingForInput);
        QTest::newRow("running tool")
            << QStringLiteral("PreToolUse") << QStringLiteral("running_tool") << int(K::processing);
        QTest::newRow("starting") << QStringLiteral("SessionStart") << QStringLiteral("starting")
                                  << int(K::processing);
        QTest::newRow("compacting status")
            << QStringLiteral("Stop") << QStringLiteral("compacting") << int(K::compacting);
        QTest::newRow("ended is idle here")
            << QStringLiteral("SessionEnd") << QStringLiteral("ended") << int(K::idle);
        QTest::newRow("unknown status") << QStringLiteral("Stop") << QStringLiteral("") << int(K::idle);
    }
    void sessionPhaseDecidesInterruptWatching()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(int, kind);
        const SessionPhase phase = halcyra::hooks::sessionPhase(hookEvent(name, status), now);
        QCOMPARE(int(phase.kind()), kind);
        if (phase.kind() == SessionPhase::Kind::waitingForApproval) {
            QCOMPARE(phase.permissionContext()->toolName, QStringLiteral("unknown"));
            QCOMPARE(phase.permissionContext()->toolUseId, QString());
            QCOMPARE(phase.permissionContext()->receivedAt, now);
        }
    }
};

QTEST_GUILESS_MAIN(TstHookEventDerivations)
#include "tst_hookeventderivations.moc"
