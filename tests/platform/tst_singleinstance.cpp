#include "platform/singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Two real processes: the probe program (singleinstance_probe) is started
// twice on the same folder.
class TstSingleInstance : public QObject
{
    Q_OBJECT

    const QString probe = QStringLiteral(HALCYRA_BINARY_ROOT "/tests/platform/singleinstance_probe");

private slots:
    void secondCopyTellsTheFirstAndQuits()
    {
        QTemporaryDir dir;
        QProcess first;
        first.start(probe, {dir.path()});
        QVERIFY(first.waitForStarted());
        QVERIFY(first.waitForReadyRead(halcyra::testing::scaledWaitMs(5000)));
        const QByteArray hello = first.readAllStandardOutput();
        QVERIFY2(hello.contains("primary"), hello.constData());

        QProcess second;
        second.start(probe, {dir.path(), QStringLiteral("halcyra-test://callback?code=1"),
                             QStringLiteral("two\nlines")});
        QVERIFY(second.waitForFinished(halcyra::testing::scaledWaitMs(10000)));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardOutput().contains("secondary"));

        // The first is told, with the URL; an argument that would break the
        // message into lines is not passed on.
        QByteArray told;
        QTRY_VERIFY((told += first.readAllStandardOutput()).contains("told:"));
        QVERIFY(told.contains("told: halcyra-test://callback?code=1\n"));
        QVERIFY(!told.contains("lines"));

        first.terminate();
        QVERIFY(first.waitForFinished(halcyra::testing::scaledWaitMs(5000)));

        // With the first gone its lock is free again, stale socket or not.
        QProcess third;
        third.start(probe, {dir.path()});
        QVERIFY(third.waitForReadyRead(halcyra::testing::scaledWaitMs(5000)));
        QVERIFY(third.readAllStandardOutput().contains("primary"));
        third.terminate();
        QVERIFY(third.waitForFinished(halcyra::testing::scaledWaitMs(5000)));
    }

    void folderIsPrivate()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("run/app"));
        halcyra::platform::SingleInstance instance(folder);
        QVERIFY(instance.tryBecomePrimary());
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
        halcyra::platform::SingleInstance again(folder);
        QVERIFY(!again.tryBecomePrimary());
        QVERIFY(again.anotherCopyRuns());
    }

    // The running copy leaves nothing behind as it goes: lock, socket and its
    // folder go (a folder holding something else stays); the next copy
    // becomes the running one, also one that lost to it before.
    void theRunningCopyTakesItsLockAwayAsItGoes()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("app"));
        halcyra::platform::SingleInstance later(folder);
        {
            halcyra::platform::SingleInstance running(folder);
            QVERIFY(running.tryBecomePrimary());
            QVERIFY(QFileInfo::exists(running.socketPath()));
            QVERIFY(!later.tryBecomePrimary());
            // A copy that lost removes nothing.
            halcyra::platform::SingleInstance lost(folder);
            QVERIFY(!lost.tryBecomePrimary());
        }
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(later.tryBecomePrimary());
        halcyra::platform::SingleInstance third(folder);
        QVERIFY(!third.tryBecomePrimary());
        QVERIFY(third.anotherCopyRuns());

        const QString kept = dir.filePath(QStringLiteral("kept"));
        {
            halcyra::platform::SingleInstance running(kept);
            QVERIFY(running.tryBecomePrimary());
            QFile other(kept + QStringLiteral("/other"));
            QVERIFY(other.open(QIODevice::WriteOnly));
        }
        QCOMPARE(QDir(kept).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("other")});
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
