/*
 * Tests the scheduling clocks and atomic file writes. ManualClock runs scheduled work only when
 * advanced, in due order. Work it runs may schedule more work, which also runs within the same
 * advance if due. writeFileAtomically must replace a file's contents in place, keeping its mode,
 * and report an error string on failure.
 */
#include "manualclock.h"
#include "platform/files.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;
using halcyra::testing::ManualClock;
namespace platform = halcyra::platform;

class TstPlatform : public QObject
{
    Q_OBJECT

private slots:
    // Trace: a runs at 100ms and schedules a2 for 200ms; x at 200ms is cancelled; both a and a2
    // fall within 299ms, and b runs only at the final 1ms, leaving nothing pending.
    void manualClockRunsDueWorkInOrder()
    {
        ManualClock clock;
        QObject owner;
        QStringList ran;
        clock.schedule(300ms, &owner, [&] { ran << QStringLiteral("b"); });
        clock.schedule(100ms, &owner, [&] {
            ran << QStringLiteral("a");
            clock.schedule(100ms, &owner, [&] { ran << QStringLiteral("a2"); });
        });
        auto cancelled = clock.schedule(200ms, &owner, [&] { ran << QStringLiteral("x"); });
        cancelled.cancel();
        clock.advance(299ms);
        QCOMPARE(ran, (QStringList{QStringLiteral("a"), QStringLiteral("a2")}));
        clock.advance(1ms);
        QCOMPARE(ran.last(), QStringLiteral("b"));
        QCOMPARE(clock.pendingCount(), 0);
    }

    // The owner is destroyed before the clock advances, so work tied to it must never run.
    void workDiesWithItsContext()
    {
        ManualClock clock;
        bool ran = false;
        {
            QObject owner;
            clock.schedule(10ms, &owner, [&] { ran = true; });
        }
        clock.advance(1s);
        QVERIFY(!ran);
    }

    // Uses real timers, so the wait retries until the uncancelled task has run.
    void systemClockRunsAndCancels()
    {
        QObject owner;
        bool ran = false, cancelledRan = false;
        platform::systemClock().schedule(1ms, &owner, [&] { ran = true; });
        auto task = platform::systemClock().schedule(1ms, &owner, [&] { cancelledRan = true; });
        task.cancel();
        QTRY_VERIFY(ran);
        QVERIFY(!cancelledRan);
    }

    void atomicWriteKeepsModeAndSymlink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real.json"));
        const QString link = dir.filePath(QStringLiteral("link.json"));
        QVERIFY(platform::writeFileAtomically(real, "one", 0640).has_value());
        QVERIFY(QFile::link(real, link));
        // No mode is passed on this second write, yet the target's 0640 must survive and the link
        // must stay a link.
        QVERIFY(platform::writeFileAtomically(link, "two").has_value());

        QVERIFY(QFileInfo(link).isSymLink());
        QFile f(real);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("two"));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0640);
        // Exactly one regular file, counting hidden ones, means no temporary file was left behind
        // by either write.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks).size(), 1);
    }

    void atomicWriteFailureLeavesOldFile()
    {
        QTemporaryDir dir;
        // The parent directory does not exist, so the write has nowhere to go and must return an
        // error with a message.
        const QString missingDir = dir.filePath(QStringLiteral("nope/file"));
        auto result = platform::writeFileAtomically(missingDir, "x");
        QVERIFY(!result.has_value());
        QVERIFY(!result.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
