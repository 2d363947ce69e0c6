/*
 * Exercises IdleGate with a manual clock and fake sources for session phases, hook activity, a
 * walkthrough and sign-in. evaluate() answers whether nothing blocks, blockingReason() names what
 * does, and the callback given to start() is counted each time the gate delivers a source change
 * or the release after the hook window. The tests pin the ranking of the reasons, the 60 s hook
 * window with its release one second later, and a one-second throttle that passes the first change
 * at once and only the latest of a burst at the interval's end. They also check that nothing calls
 * back after stop().
 */
#include "manualclock.h"
#include "updatefakes.h"
#include "updates/idlegate.h"

#include <QTest>

using namespace halcyra;
using namespace std::chrono_literals;
using Kind = model::SessionPhase::Kind;
using updates::IdleGate;

// Lets QList<Kind> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Kind>)

namespace {
// Members initialise in declaration order, so the clock and the three sources exist before the
// gate that is built from them; the walkthrough and sign-in fakes reach the gate only through its
// setters.
struct GateFixture
{
    testing::ManualClock clock;
    testing::FakeSessionPhases sessions;
    testing::FakeHookActivity hooks;
    testing::FakeBusy walkthrough;
    testing::FakeBusy signIn;
    IdleGate gate{clock, sessions, hooks};
    int changes = 0;

    void start()
    {
        gate.start([this] { ++changes; });
    }
};
} // namespace

class TestIdleGate : public QObject
{
    Q_OBJECT

private slots:
    void blockingReasons_data();
    void blockingReasons();
    void hookWindowAndReleaseTimer();
    void burstsAreThrottledLatestWins();
    void hookBurstRearmsTheReleaseFromTheLastDelivery();
    void wakeHoldsForThirtySecondsWithoutCallingBack();
    void noCallbackAfterStop();
    void firstEvaluationSeesTheSessionsOfNow();
    void walkthroughAndSignInCallBackOnlyWhenPresent();
};

void TestIdleGate::blockingReasons_data()
{
    QTest::addColumn<QList<Kind>>("phases");
    QTest::addColumn<int>("hookSecondsAgo"); // -1: no hook event yet
    QTest::addColumn<int>("walkthrough");    // -1: none, 0: done, 1: running
    QTest::addColumn<bool>("signingIn");
    // Seconds from now handed to setEarliestNextCheck, as after the computer wakes.
    QTest::addColumn<int>("wakeHoldSeconds"); // 0: no wake
    QTest::addColumn<QString>("reason");

    const QList<Kind> none;
    QTest::newRow("nothing going on") << none << -1 << -1 << false << 0 << QString();
    // Every other blocker is present in this row, so the wake hold ranks first.
    QTest::newRow("wake hold beats everything")
        << QList<Kind>{Kind::waitingForApproval} << 1 << 1 << true << 30 << IdleGate::kWakeDebounce;
    QTest::newRow("wake hold with no sessions") << none << -1 << -1 << false << 1 << IdleGate::kWakeDebounce;
    // With one session processing and one awaiting approval, the approval reason wins over the
    // tool reason.
    QTest::newRow("approval wait after a running tool")
        << QList<Kind>{Kind::processing, Kind::waitingForApproval} << -1 << -1 << false << 0
        << IdleGate::kPendingApproval;
    QTest::newRow("approval beats hook, walkthrough and sign-in")
        << QList<Kind>{Kind::waitingForApproval} << 1 << 1 << true << 0 << IdleGate::kPendingApproval;
    QTest::newRow("processing") << QList<Kind>{Kind::idle, Kind::processing} << -1 << -1 << false << 0
                                << IdleGate::kToolExecuting;
    QTest::newRow("compacting") << QList<Kind>{Kind::compacting} << 1 << -1 << false << 0
                                << IdleGate::kToolExecuting;
    QTest::newRow("input, idle and ended never block")
        << QList<Kind>{Kind::waitingForInput, Kind::idle, Kind::ended} << -1 << -1 << false << 0 << QString();
    // This row and the next bracket the hook window: 59 s ago blocks, 60 s ago does not. Here a
    // running walkthrough and a sign-in are also present, so hook activity outranks both.
    QTest::newRow("hook 59 s ago") << none << 59 << 1 << true << 0 << IdleGate::kHookActivity;
    QTest::newRow("hook 60 s ago") << none << 60 << -1 << false << 0 << QString();
    // The hook is already out of its window, and a running walkthrough outranks the sign-in under
    // way.
    QTest::newRow("walkthrough running") << none << 60 << 1 << true << 0 << IdleGate::kOnboarding;
    QTest::newRow("walkthrough done") << none << -1 << 0 << false << 0 << QString();
    QTest::newRow("sign-in under way") << none << -1 << 0 << true << 0 << IdleGate::kAuth;
}

void TestIdleGate::blockingReasons()
{
    QFETCH(QList<Kind>, phases);
    QFETCH(int, hookSecondsAgo);
    QFETCH(int, walkthrough);
    QFETCH(bool, signingIn);
    QFETCH(int, wakeHoldSeconds);
    QFETCH(QString, reason);

    GateFixture f;
    f.sessions.set(phases);
    // Backdates the hook event so the gate sees one that many seconds old.
    if (hookSecondsAgo >= 0)
        f.hooks.record(f.clock.now().addSecs(-hookSecondsAgo));
    // With -1 the gate is never given a walkthrough object at all.
    if (walkthrough >= 0) {
        f.walkthrough.set(walkthrough == 1);
        f.gate.setWalkthrough(&f.walkthrough);
    }
    f.signIn.set(signingIn);
    f.gate.setSignIn(&f.signIn);
    if (wakeHoldSeconds > 0)
        f.gate.setEarliestNextCheck(f.clock.now().addSecs(wakeHoldSeconds));
    f.start();

    QCOMPARE(f.gate.evaluate(), reason.isEmpty());
    QCOMPARE(f.gate.blockingReason(), reason);
    // Sources set before start() are not delivered and evaluating never calls back, so the count
    // stays zero.
    QCOMPARE(f.changes, 0); // evaluating never calls back
}

void TestIdleGate::hookWindowAndReleaseTimer()
{
    GateFixture f;
    f.start();
    f.hooks.record(f.clock.now());
    // A hook event is delivered at once and blocks for the next 60 s.
    QCOMPARE(f.changes, 1);
    QVERIFY(!f.gate.evaluate());
    QCOMPARE(f.gate.blockingReason(), IdleGate::kHookActivity);

    f.clock.advance(59s);
    QVERIFY(!f.gate.evaluate());
    f.clock.advance(1999ms); // 60.999 s: the window closed, the release not yet due
    QCOMPARE(f.changes, 1);
    // At 61 s the release fires: one second after the window closes, the gate calls back once so
    // its user can evaluate again.
    f.clock.advance(1ms);
    QCOMPARE(f.changes, 2);
    QVERIFY(f.gate.evaluate());
    f.clock.advance(120s);
    QCOMPARE(f.changes, 2); // once, not repeating
}

void TestIdleGate::burstsAreThrottledLatestWins()
{
    GateFixture f;
    f.start();
    f.sessions.set({Kind::processing});
    QCOMPARE(f.changes, 1); // the first passes at once
    QCOMPARE(f.gate.sessionPhases(), QList<Kind>{Kind::processing});

    // The throttle interval is one second: the two changes within the next 500 ms are held, and
    // only the latest arrives at 1 s.
    f.clock.advance(200ms);
    f.sessions.set({Kind::waitingForApproval});
    f.clock.advance(300ms);
    f.sessions.set({Kind::waitingForInput});
    QCOMPARE(f.changes, 1);
    QCOMPARE(f.gate.sessionPhases(), QList<Kind>{Kind::processing});

    f.clock.advance(500ms); // the interval ends: only the latest list arrives
    QCOMPARE(f.changes, 2);
    QCOMPARE(f.gate.sessionPhases(), QList<Kind>{Kind::waitingForInput});
    QVERIFY(f.gate.evaluate());

    f.clock.advance(1s); // a quiet interval delivers nothing
    QCOMPARE(f.changes, 2);
    f.clock.advance(5s);
    f.sessions.set({Kind::ended});
    QCOMPARE(f.changes, 3); // after a quiet interval the next passes at once again
}

void TestIdleGate::hookBurstRearmsTheReleaseFromTheLastDelivery()
{
    GateFixture f;
    f.start();
    // Events at 0, 0.1 and so on up to 2.4 s; the throttle delivers at 0, 1 and 2 s and holds the
    // rest.
    for (int i = 0; i < 25; ++i) { // 2.5 s of events every 100 ms
        f.hooks.record(f.clock.now());
        f.clock.advance(100ms);
    }
    QCOMPARE(f.changes, 3); // at 0, 1 and 2 s
    f.clock.advance(500ms); // 3 s: the held last event of the burst
    QCOMPARE(f.changes, 4);
    // The held event delivered at 3 s rearms the release, so it comes 61 s later, at 64 s.
    const int burstDeliveries = f.changes;

    f.clock.advance(60s); // 63 s: the release counts from the last delivery (3 s), due at 64 s
    QCOMPARE(f.changes, burstDeliveries);
    f.clock.advance(1s);
    QCOMPARE(f.changes, burstDeliveries + 1);
    QVERIFY(f.gate.evaluate());
}

void TestIdleGate::wakeHoldsForThirtySecondsWithoutCallingBack()
{
    GateFixture f;
    f.start();
    // A wake hold ending 30 s from now.
    f.gate.setEarliestNextCheck(f.clock.now().addSecs(30));
    f.clock.advance(29s);
    QVERIFY(!f.gate.evaluate());
    QCOMPARE(f.gate.blockingReason(), IdleGate::kWakeDebounce);
    f.clock.advance(1s);
    // The end of the hold is not delivered; a caller notices it only by evaluating again.
    QCOMPARE(f.changes, 0);
    QVERIFY(f.gate.evaluate());
}

void TestIdleGate::noCallbackAfterStop()
{
    GateFixture f;
    f.gate.stop(); // before any start
    f.start();
    f.hooks.record(f.clock.now());      // delivered, arms the release
    f.sessions.set({Kind::processing}); // delivered at once
    f.sessions.set({Kind::idle});       // held for the end of the interval
    QCOMPARE(f.changes, 2);
    f.gate.stop();
    // A second stop in a row is accepted too.
    f.gate.stop();
    QVERIFY(!f.gate.isStarted());
    f.sessions.set({Kind::compacting});
    f.hooks.record(f.clock.now());
    f.clock.advance(120s);
    QCOMPARE(f.changes, 2);
    QCOMPARE(f.gate.sessionPhases(), QList<Kind>{Kind::processing}); // kept while stopped
    // No timer is left on the manual clock: stop cancelled both the armed hook release and the
    // session list held for the interval's end.
    QCOMPARE(f.clock.pendingCount(), 0);
}

void TestIdleGate::firstEvaluationSeesTheSessionsOfNow()
{
    GateFixture f;
    f.start();
    f.gate.stop();
    // While stopped a session starts waiting for approval; nobody tells the gate.
    f.sessions.set({Kind::idle, Kind::waitingForApproval}, false);
    f.start();
    QVERIFY(!f.gate.evaluate());
    QCOMPARE(f.gate.blockingReason(), IdleGate::kPendingApproval);
}

void TestIdleGate::walkthroughAndSignInCallBackOnlyWhenPresent()
{
    GateFixture f;
    f.gate.setSignIn(&f.signIn);
    f.start();
    f.walkthrough.set(true); // not handed to the gate: no walkthrough runs
    QCOMPARE(f.changes, 0);
    QVERIFY(f.gate.evaluate());
    // Sign-in was handed in before start, so its change calls back and blocks.
    f.signIn.set(true);
    QCOMPARE(f.changes, 1);
    QCOMPARE(f.gate.evaluate(), false);
    QCOMPARE(f.gate.blockingReason(), IdleGate::kAuth);

    f.gate.setWalkthrough(&f.walkthrough);
    // Once handed in and started again, walkthrough changes go through the same throttle: the
    // first calls back at once, the second at the end of the interval.
    f.start();
    f.walkthrough.set(false);
    f.walkthrough.set(true);
    QCOMPARE(f.changes, 2);
    f.clock.advance(1s);
    QCOMPARE(f.changes, 3);
    f.signIn.set(false);
    // With sign-in finished, the running walkthrough is the only blocker left.
    QVERIFY(!f.gate.evaluate());
    QCOMPARE(f.gate.blockingReason(), IdleGate::kOnboarding);
}

QTEST_GUILESS_MAIN(TestIdleGate)
#include "tst_idlegate.moc"
