/*
 * Tests how the updater delegate holds an update offered for install on quit until the sessions
 * allow it, keeps release notes under a length cap, reports aborts and mirrors the silent driver's
 * user-initiated checks. DelegateFixture builds on the shared rig, whose sessions, gate, events,
 * clock and defaults the tests set and read around the delegate. offer() routes every offer
 * through willInstallUpdateOnQuit with a callback that appends to installed, so a test can see
 * which version's callback ran and how often. Work the delegate posts as a task only becomes
 * visible after settle(), so assertions about events and checking state come after it.
 */
#include "updatefakes.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using Kind = model::SessionPhase::Kind;
using updates::UpdateError;
using updates::UpdateItem;

namespace {
// Builds an offer whose display version equals its version, with release notes only when given.
UpdateItem item(const QString &version, std::optional<QString> notes = std::nullopt)
{
    UpdateItem i;
    i.version = version;
    i.displayVersion = version;
    i.releaseNotes = std::move(notes);
    return i;
}

// Runs posted events only, which is enough to deliver the tasks the delegate queues; timers are
// not advanced.
void settle()
{
    QCoreApplication::sendPostedEvents();
}

struct DelegateFixture : testing::UpdateDelegateRig
{
    // Declared after the rig base, so the delegate it binds to already exists.
    updates::SilentUserDriver driver{delegate};
    // Versions in the order their install callbacks ran; a second entry would mean a callback ran
    // twice.
    QStringList installed;

    // Offers `version` for install; its callback records the version.
    bool offer(const QString &version)
    {
        // The result says whether the delegate held the install instead of running it at once.
        const bool held =
            delegate.willInstallUpdateOnQuit(item(version), [this, version] { installed << version; });
        settle();
        return held;
    }
};
} // namespace

class TestUpdaterDelegate : public QObject
{
    Q_OBJECT

private slots:
    void heldInstallRunsOnceTheGateOpens();
    void olderOfferIsIgnoredAndTheHeldOneRuns();
    void sameVersionReplacesTheHeldCallback();
    void releaseNotesAreKeptForTheToast_data();
    void releaseNotesAreKeptForTheToast();
    void aborts_data();
    void aborts();
    void driverMirrorsAUserCheck();
};

// While a session waits for approval the offer is held, the gate starts and one install_blocked
// event names the reason and version; once every session is idle the callback runs once, the gate
// stops and the item stays pending for the relaunch.
void TestUpdaterDelegate::heldInstallRunsOnceTheGateOpens()
{
    DelegateFixture f;
    f.sessions.set({Kind::idle, Kind::waitingForApproval});
    QVERIFY(f.offer(QStringLiteral("1.4.2")));
    QVERIFY(f.installed.isEmpty());
    QVERIFY(f.delegate.hasPendingItem());
    QVERIFY(f.gate.isStarted());
    QCOMPARE(f.events.size(), 1);
    QCOMPARE(f.events[0].first, QStringLiteral("update.install_blocked"));
    QCOMPARE(f.events[0].second.value(QStringLiteral("reason")).toString(),
             QStringLiteral("pending_approval"));
    QCOMPARE(f.events[0].second.value(QStringLiteral("version")).toString(), QStringLiteral("1.4.2"));

    f.sessions.set({Kind::idle, Kind::idle}); // the gate calls back: now idle
    QCOMPARE(f.installed, QStringList{QStringLiteral("1.4.2")});
    QCOMPARE(f.eventNames().last(), QStringLiteral("update.install_invoked"));
    QVERIFY(!f.gate.isStarted());
    QVERIFY(f.delegate.hasPendingItem()); // kept until the relaunch

    // Snapshot the event count so a later click and phase change can be shown to neither install
    // again nor report anything.
    const int sent = f.events.size();
    f.delegate.tryInstallPendingUpdate(); // a second click: nothing held
    f.sessions.set({Kind::processing});
    QCOMPARE(f.installed.size(), 1);
    QCOMPARE(f.events.size(), sent);
}

// Versions are ordered by number, not by text: as strings "1.9.5" sorts above "1.10.0", yet the
// held 1.10.0 is kept and its callback is the one that runs.
void TestUpdaterDelegate::olderOfferIsIgnoredAndTheHeldOneRuns()
{
    DelegateFixture f;
    f.sessions.set({Kind::processing});
    f.offer(QStringLiteral("1.10.0"));
    // The expected message must be registered before the offer that logs it.
    QTest::ignoreMessage(QtInfoMsg, "Ignoring older offered version 1.9.5 (held: 1.10.0)");
    f.offer(QStringLiteral("1.9.5"));
    QCOMPARE(f.delegate.pendingDisplayVersion(), QStringLiteral("1.10.0"));
    f.clock.advance(std::chrono::seconds(2));
    f.sessions.set({});
    QCOMPARE(f.installed, QStringList{QStringLiteral("1.10.0")});
}

// Re-offering the held version swaps in the new callback and restarts a gate stopped by hand; the
// first callback never runs.
void TestUpdaterDelegate::sameVersionReplacesTheHeldCallback()
{
    DelegateFixture f;
    f.sessions.set({Kind::processing});
    int firstRuns = 0;
    f.delegate.willInstallUpdateOnQuit(item(QStringLiteral("2.0.0")), [&firstRuns] { ++firstRuns; });
    settle();
    f.gate.stop();
    f.offer(QStringLiteral("2.0.0"));
    QVERIFY(f.gate.isStarted()); // started again
    f.sessions.set({});
    QCOMPARE(firstRuns, 0);
    QCOMPARE(f.installed, QStringList{QStringLiteral("2.0.0")});
}

// Rows cover notes kept as given, absent notes, notes exactly at the cap, notes far over it and a
// cut that would fall inside a two-unit character.
void TestUpdaterDelegate::releaseNotesAreKeptForTheToast_data()
{
    QTest::addColumn<std::optional<QString>>("notes");
    QTest::addColumn<std::optional<QString>>("stored");
    const QString faster = QStringLiteral("Faster start\nFixes");
    QTest::newRow("notes") << std::optional<QString>(faster) << std::optional<QString>(faster);
    QTest::newRow("no notes") << std::optional<QString>() << std::optional<QString>();
    const qsizetype cap = updates::UpdaterDelegate::kMaxStoredNotesLength;
    // "Line one\n" is 9 UTF-16 units, so atCap has exactly cap units.
    const QString atCap = QStringLiteral("Line one\n") + QString(cap - 9, u'n');
    QTest::newRow("notes at the cap") << std::optional<QString>(atCap) << std::optional<QString>(atCap);
    QTest::newRow("megabytes of notes")
        << std::optional<QString>(atCap + QString(4 * 1024 * 1024, u'x')) << std::optional<QString>(atCap);
    // A character of two UTF-16 units across the cap is left out whole.
    const QString pair = QStringLiteral("\U0001F680");
    // Here the character would take units cap-1 and cap, one past the limit, so the stored text
    // stops at cap-1 units.
    QTest::newRow("cap inside a character")
        << std::optional<QString>(atCap.left(cap - 1) + pair + QStringLiteral("tail"))
        << std::optional<QString>(atCap.left(cap - 1));
}

void TestUpdaterDelegate::releaseNotesAreKeptForTheToast()
{
    QFETCH(std::optional<QString>, notes);
    QFETCH(std::optional<QString>, stored);
    DelegateFixture f;
    // A stale value under the same key shows that an offer without notes removes it instead of
    // leaving it.
    const QString key = QStringLiteral("pendingUpdateNotes:1.4.2");
    f.defaults.setValue(key, QStringLiteral("notes of an earlier offer"));
    f.delegate.didFindValidUpdate(item(QStringLiteral("1.4.2"), notes));
    // Notes are written at once, while the update.downloaded event only arrives after settle().
    QCOMPARE(f.defaults.contains(key), stored.has_value());
    if (stored)
        QCOMPARE(f.defaults.value(key).toString(), *stored);
    QVERIFY(f.events.isEmpty()); // the event follows in a task
    settle();
    QCOMPARE(f.eventNames(), QStringList{QStringLiteral("update.downloaded")});
    QCOMPARE(f.events[0].second.value(QStringLiteral("version")).toString(), QStringLiteral("1.4.2"));
}

// An empty reportedVersion marks a row where the abort is ignored entirely: no event and no stored
// error.
void TestUpdaterDelegate::aborts_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("reportedVersion"); // empty: ignored entirely

    // Code 1001 counts as no update only in the updater's own domain; in another domain it is a
    // failure.
    QTest::newRow("no update: ignored") << UpdateError::kDomain << 1001 << true << QString();
    QTest::newRow("1001 of another domain")
        << QStringLiteral("NSURLErrorDomain") << 1001 << false << QStringLiteral("unknown");
    // With nothing held the failure reports the version as "unknown"; with an offer held it
    // reports that version.
    QTest::newRow("verification, nothing held")
        << UpdateError::kDomain << int(UpdateError::Verification) << false << QStringLiteral("unknown");
    QTest::newRow("install failure, held")
        << UpdateError::kDomain << int(UpdateError::Install) << true << QStringLiteral("3.0.0");
}

void TestUpdaterDelegate::aborts()
{
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(bool, held);
    QFETCH(QString, reportedVersion);
    DelegateFixture f;
    // A session awaiting approval keeps the offer held, and clearing events drops its
    // install_blocked event.
    f.sessions.set({Kind::waitingForApproval});
    if (held)
        f.offer(QStringLiteral("3.0.0"));
    f.events.clear();
    const UpdateError error{domain, code, QStringLiteral("Something went wrong.")};
    f.delegate.didAbortWithError(error);
    settle();
    if (reportedVersion.isEmpty()) {
        QVERIFY(f.events.isEmpty());
        QVERIFY(!f.delegate.hasLastError());
        return;
    }
    QCOMPARE(f.delegate.lastError(), std::optional<QString>(QStringLiteral("Something went wrong.")));
    QCOMPARE(f.eventNames(), QStringList{QStringLiteral("update.failed")});
    QCOMPARE(f.events[0].second.value(QStringLiteral("version")).toString(), reportedVersion);
    QCOMPARE(f.events[0].second.value(QStringLiteral("error")).toString(), error.fullDescription());
}

// Check state lands in a task; a no-update answer ends the check but keeps an earlier error, an
// offer and relaunch are answered with Install and end the check, and an updater error ends it and
// replaces the stored error text.
void TestUpdaterDelegate::driverMirrorsAUserCheck()
{
    DelegateFixture f;
    f.delegate.setLastError(QStringLiteral("earlier failure"));
    f.driver.showUserInitiatedCheck();
    QVERIFY(!f.delegate.isChecking()); // lands in a task, after the answer
    settle();
    QVERIFY(f.delegate.isChecking());
    f.driver.showUpdateNotFound({UpdateError::kDomain, UpdateError::NoUpdate, QStringLiteral("none")});
    settle();
    QVERIFY(!f.delegate.isChecking());
    QCOMPARE(f.delegate.lastErrorText(), QStringLiteral("earlier failure"));

    f.driver.showUserInitiatedCheck();
    QCOMPARE(f.driver.showUpdateFound(item(QStringLiteral("1.0.1"))),
             updates::UpdateUserDriver::Choice::Install);
    QCOMPARE(f.driver.showReadyToInstallAndRelaunch(), updates::UpdateUserDriver::Choice::Install);
    QVERIFY(f.driver.permissionToCheckAutomatically());
    settle();
    QVERIFY(!f.delegate.isChecking());

    f.driver.showUserInitiatedCheck();
    f.driver.showUpdaterError({UpdateError::kDomain, UpdateError::Feed, QStringLiteral("The feed is down.")});
    settle();
    QVERIFY(!f.delegate.isChecking());
    QCOMPARE(f.delegate.lastErrorText(), QStringLiteral("The feed is down."));
}

QTEST_GUILESS_MAIN(TestUpdaterDelegate)
#include "tst_updaterdelegate.moc"
