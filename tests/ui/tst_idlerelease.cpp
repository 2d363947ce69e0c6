/*
 * Checks that IdleRelease calls its callback once each time the session count falls to zero and
 * the panel then stays closed for a whole delay, with time driven by a manual clock. Each data row
 * is a script of steps that the test method reads in order: "=N" checks the callback tally partway
 * through. At the end, the object's own count must match the tally and no timer may still be
 * pending.
 */
#include "manualclock.h"
#include "ui/notch/idlerelease.h"

#include <QTest>

using halcyra::testing::ManualClock;
using halcyra::ui::notch::IdleRelease;
using namespace std::chrono_literals;

class TstIdleRelease : public QObject
{
    Q_OBJECT

private slots:
    // Steps, in turn: "sN" N sessions, "open" / "close" the panel, "wait"
    // the whole delay, "half" part of it, "=N" the releases so far.
    void releasesOnceEverySessionHasGone_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("sessions end, panel closed") << QStringLiteral("s3 s1 =0 s0 half =0 half =1");
        QTest::newRow("the idle app before any session") << QStringLiteral("wait =0 open close wait =0");
        QTest::newRow("panel open as they end: once it closes")
            << QStringLiteral("s2 open s0 wait wait =0 close half =0 half =1");
        // Trace: emptying starts the delay; after half of it, s1 calls it off, so two whole waits
        // release nothing; emptying again releases after one wait.
        QTest::newRow("a session before the delay calls it off")
            << QStringLiteral("s1 s0 half s1 wait wait =0 s0 wait =1");
        QTest::newRow("opening before the delay calls it off")
            << QStringLiteral("s1 s0 half open half close half =0 half =1");
        QTest::newRow("once per emptying")
            << QStringLiteral("s1 s0 wait =1 open close wait wait =1 s2 s0 wait =2");
        QTest::newRow("sessions that stay") << QStringLiteral("s4 close wait wait =0");
    }
    void releasesOnceEverySessionHasGone()
    {
        QFETCH(QString, steps);
        ManualClock clock;
        int released = 0;
        // The callback only counts, so "=N" steps can compare against it.
        IdleRelease release(clock, [&released] { ++released; });
        for (const QString &step : steps.split(u' ')) {
            // step.mid(1) drops the prefix, so "s3" sets three sessions and "=2" expects two
            // releases.
            if (step.startsWith(u's'))
                release.setSessionCount(step.mid(1).toInt());
            else if (step == u"open" || step == u"close")
                release.setPanelClosed(step == u"close");
            else if (step == u"wait")
                clock.advance(IdleRelease::Delay);
            else if (step == u"half")
                clock.advance(IdleRelease::Delay / 2);
            else if (step.startsWith(u'='))
                QVERIFY2(released == step.mid(1).toInt(),
                         qPrintable(QStringLiteral("%1 releases where %2 was due").arg(released).arg(step)));
        }
        QCOMPARE(release.releaseCount(), released);
        QCOMPARE(clock.pendingCount(), 0); // no release left waiting
    }
};

QTEST_GUILESS_MAIN(TstIdleRelease)
#include "tst_idlerelease.moc"
