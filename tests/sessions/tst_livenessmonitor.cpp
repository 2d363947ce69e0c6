/*
 * Exercises the monitor that ends sessions whose process has stopped or now runs a different
 * program, and ages out sessions that have no process id. Each test starts fake processes,
 * registers sessions in a LiveStore with discover, and moves time only through its ManualClock, so
 * the periodic check runs only when the clock is advanced by Interval. One test feeds each store
 * publication back into followSessions, so that processes are watched and an exit ends its session
 * without the clock moving. The pidless age limit is checked through endedSessions directly. One
 * test sets an environment variable around start to keep the monitor off.
 */
#include "fakeclaude.h"
#include "livestore.h"
#include "manualclock.h"
#include "sessions/processlivenessmonitor.h"
#include "storefixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using halcyra::model::SessionEvent;
using halcyra::model::events::HookReceived;
using halcyra::sessions::ProcessLivenessMonitor;
using halcyra::testing::FakeProcesses;
using halcyra::testing::LiveStore;
using halcyra::testing::ManualClock;

class TstLivenessMonitor : public QObject
{
    Q_OBJECT

private:
    // Working directory shared by every fake process and session in this object; it lives as long
    // as the test object.
    QTemporaryDir m_cwd;

private slots:
    // Runs once before any test slot.
    void initTestCase() { halcyra::testing::temporaryHome(); }

    void endsSessionsWhoseProcessIsGoneOrReused()
    {
        FakeProcesses processes;
        // Five processes: exits is stopped after the first check is armed, alive only after the
        // first check, npm and shell are never stopped, and gone is stopped before any session
        // uses it.
        const qint64 exits = processes.start(QStringLiteral("claude"), m_cwd.path());
        const qint64 alive = processes.start(QStringLiteral("claude"), m_cwd.path());
        // A process name that is not exactly "claude" still counts as the session's own process:
        // the npm session survives every check below.
        const qint64 npm = processes.start(QStringLiteral("claude-code-cli"), m_cwd.path());
        // A shell under the id of a session is treated as reused: the reused session ends at the
        // first check even though the process is alive.
        const qint64 shell = processes.start(QStringLiteral("zsh"), m_cwd.path());
        const qint64 gone = processes.start(QStringLiteral("claude"), m_cwd.path());
        QVERIFY(exits && alive && npm && shell && gone);
        // Stopped before discovery, so gone serves only as a dead pid for the standalone session.
        processes.stop(gone);

        LiveStore live;
        live.discover(QStringLiteral("exits"), exits);
        live.discover(QStringLiteral("alive"), alive);
        live.discover(QStringLiteral("npm"), npm);
        live.discover(QStringLiteral("reused"), shell);
        // A session with no pid is kept by the checks here because its activity is fresh; only the
        // PidlessLifetime rule could end it.
        live.discover(QStringLiteral("no-pid"), std::nullopt);
        // A standalone session is left alone even with a process id that is
        // gone and no activity for far longer than a session without one lives.
        auto standalone = halcyra::model::SessionState::create(
            QStringLiteral("standalone"), m_cwd.path(),
            live.clock.now().addSecs(-10 * std::chrono::seconds(halcyra::sessions::PidlessLifetime).count()));
        standalone.pid = gone;
        live.store.invoke(
            [standalone](halcyra::sessions::SessionStore &s) { s.putStandaloneSession(standalone); });
        const QStringList all{QStringLiteral("alive"),  QStringLiteral("exits"),
                              QStringLiteral("no-pid"), QStringLiteral("npm"),
                              QStringLiteral("reused"), QStringLiteral("standalone")};
        // Expected ids are in alphabetical order, matching what ids() returns in this test.
        QCOMPARE(live.ids(), all);

        live.monitor.start();
        // Calling start a second time while it runs is accepted and leaves the monitor running.
        live.monitor.start();
        QVERIFY(live.monitor.isRunning());
        processes.stop(exits);
        // One millisecond short of the first interval: exits has already stopped, yet nothing ends
        // because no check has run.
        live.clock.advance(ProcessLivenessMonitor::Interval - 1ms);
        QCOMPARE(live.ids(), all); // no check before the first interval

        // Reaching Interval runs the first check: exits (stopped) and reused (a shell) go, while
        // alive, no-pid, npm and standalone stay.
        live.clock.advance(1ms);
        const QStringList kept{QStringLiteral("alive"), QStringLiteral("no-pid"), QStringLiteral("npm"),
                               QStringLiteral("standalone")};
        QCOMPARE(live.ids(), kept);

        // Checks repeat.
        processes.stop(alive);
        // A second full interval runs another check, which ends alive now that its process
        // stopped.
        live.clock.advance(ProcessLivenessMonitor::Interval);
        QCOMPARE(live.ids(), (QStringList{QStringLiteral("no-pid"), QStringLiteral("npm"),
                                          QStringLiteral("standalone")}));
    }

    // A Claude Code that is killed ends its session at once, not at the next
    // 30 s check: its process is watched (the clock never moves here). The
    // end is told, so that what the session still holds is closed; the other
    // session, alive, stays; and a session of a process already gone when it
    // is first seen ends at once too.
    void killedProcessEndsItsSessionAtOnce()
    {
        FakeProcesses processes;
        const qint64 killed = processes.start(QStringLiteral("claude"), m_cwd.path());
        const qint64 alive = processes.start(QStringLiteral("claude"), m_cwd.path());
        const qint64 gone = processes.start(QStringLiteral("claude"), m_cwd.path());
        QVERIFY(killed && alive && gone);
        LiveStore live;
        live.monitor.start();
        // Each sessionsEnded emission is recorded; its first argument is the list of ended ids.
        QSignalSpy ended(&live.monitor, &ProcessLivenessMonitor::sessionsEnded);
        QObject receiver;
        // Every publication is handed to followSessions, which is what makes the monitor watch the
        // processes of newly seen sessions; the returned handle is held for the whole test.
        const auto mailbox =
            live.store.subscribe(&receiver, [&](const halcyra::sessions::SessionPublication &p) {
                live.monitor.followSessions(p);
            });
        live.discover(QStringLiteral("killed"), killed);
        live.discover(QStringLiteral("alive"), alive);
        // Publications arrive through the event loop, so the count is polled until both discovered
        // sessions are watched.
        QTRY_COMPARE(live.monitor.watchedProcesses(), 2);

        processes.stop(killed);
        // The timeout is real time because the end comes from the process exit, not from the
        // manual clock.
        QTRY_COMPARE_WITH_TIMEOUT(live.ids(), QStringList{QStringLiteral("alive")}, 5000);
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toStringList(), QStringList{QStringLiteral("killed")});
        // The ended session's process is no longer watched, leaving only alive's.
        QCOMPARE(live.monitor.watchedProcesses(), 1);

        processes.stop(gone);
        // The process is already stopped when its session is first discovered; the session still
        // ends without any check running.
        live.discover(QStringLiteral("gone"), gone);
        QTRY_COMPARE_WITH_TIMEOUT(live.ids(), QStringList{QStringLiteral("alive")}, 5000);
        // The only scheduled callback is the periodic check, which never ran, so both ends came
        // from watching processes.
        QCOMPARE(live.clock.pendingCount(), 1); // only the 30 s check, never run
    }

    void sessionThatLostItsPidIsStillChecked()
    {
        FakeProcesses processes;
        const qint64 pid = processes.start(QStringLiteral("claude"), m_cwd.path());
        QVERIFY(pid);
        LiveStore live;
        live.discover(QStringLiteral("s1"), pid);
        live.monitor.start();
        // With the process alive, one check keeps the session.
        live.clock.advance(ProcessLivenessMonitor::Interval);
        QCOMPARE(live.ids(), QStringList{QStringLiteral("s1")});

        // A hook event without a pid leaves the session without one.
        live.store.post(SessionEvent(HookReceived{
            halcyra::testing::hook(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))}));
        // The process stops after the hook cleared the session's pid; the next check still ends
        // it, well before PidlessLifetime could, so the earlier pid is still used.
        processes.stop(pid);
        live.clock.advance(ProcessLivenessMonitor::Interval);
        QVERIFY(live.ids().isEmpty());
    }

    // Nothing tells when a session without a process id ends: it goes once it
    // was quiet for PidlessLifetime.
    void sessionWithoutProcessAgesOut_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("quietMinutes");
        QTest::addColumn<bool>("ended");
        // The lifetime's count is taken as minutes here, since quietMinutes is turned into seconds
        // by multiplying by 60.
        const int limit = int(halcyra::sessions::PidlessLifetime.count());
        // Boundary: exactly the limit in quiet minutes ends the session, one minute less keeps it.
        QTest::newRow("quiet long enough") << QStringLiteral("s1") << limit << true;
        QTest::newRow("recently active") << QStringLiteral("s1") << limit - 1 << false;
    }
    void sessionWithoutProcessAgesOut()
    {
        QFETCH(QString, id);
        QFETCH(int, quietMinutes);
        QFETCH(bool, ended);
        // A fixed time keeps the result independent of the real clock.
        const QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        const auto session =
            halcyra::model::SessionState::create(id, m_cwd.path(), now.addSecs(-60 * quietMinutes));
        // endedSessions returns the ids to end, given the sessions, an empty second argument and
        // the current time.
        QCOMPARE(halcyra::sessions::endedSessions({session}, {}, now),
                 ended ? QStringList{id} : QStringList{});
    }

    void switchedOffByItsVariable()
    {
        FakeProcesses processes;
        const qint64 pid = processes.start(QStringLiteral("claude"), m_cwd.path());
        QVERIFY(pid);
        // The process is dead before discovery, so any running check would end s1.
        processes.stop(pid);
        LiveStore live;
        live.discover(QStringLiteral("s1"), pid);
        // The variable is set only around start, so start is where it is read; the monitor stays
        // off after it is unset.
        qputenv("HALCYRA_DISABLE_LIVENESS_MONITOR", "");
        live.monitor.start();
        qunsetenv("HALCYRA_DISABLE_LIVENESS_MONITOR");
        QVERIFY(!live.monitor.isRunning());
        // Three intervals pass with no check, and s1 remains.
        live.clock.advance(ProcessLivenessMonitor::Interval * 3);
        QCOMPARE(live.ids(), QStringList{QStringLiteral("s1")});
    }
};

// Creates a non-GUI application object, whose event loop the QTRY waits rely on.
QTEST_GUILESS_MAIN(TstLivenessMonitor)
#include "tst_livenessmonitor.moc"
