#include "manualclock.h"
#include "platform/soundplayer.h"
#include "platform/wakemonitor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
namespace platform = halcyra::platform;

namespace {
// A clock whose wall time can jump ahead while the monotonic time stands still,
// as it does across a suspend.
class SleepyClock final : public platform::Clock
{
public:
    QDateTime now() const override { return inner.now().addMSecs(wallJumpMs); }
    qint64 monotonicMs() const override { return inner.monotonicMs(); }
    platform::ScheduledTask schedule(std::chrono::milliseconds delay, QObject *context,
                                     std::function<void()> work) override
    {
        return inner.schedule(delay, context, std::move(work));
    }
    halcyra::testing::ManualClock inner;
    qint64 wallJumpMs = 0;
};
} // namespace

class TstDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path())); }

    void soundFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("playable");
        QTest::newRow("Pop") << "Pop" << true;
        QTest::newRow("Submarine") << "Submarine" << true;
        QTest::newRow("silence") << "None" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other case") << "pop" << false;
        QTest::newRow("path") << "../../etc/passwd" << false;
    }

    void soundFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, playable);
        platform::PaplaySoundPlayer player;
        const QString file = player.soundFile(name);
        QCOMPARE(!file.isEmpty(), playable);
        if (playable) {
            QVERIFY(file.startsWith(m_home.path()));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.read(4), QByteArray("RIFF"));
        }
    }

    void playingWithoutAPlayerIsHarmless()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_home.path()));
        platform::PaplaySoundPlayer player;
        player.play(QStringLiteral("Glass"));
        qputenv("PATH", path);
    }

    void wallClockJumpMeansWake()
    {
        SleepyClock clock;
        platform::SystemWakeMonitor monitor(clock);
        monitor.startPolling();
        QSignalSpy woke(&monitor, &platform::WakeMonitor::woke);
        clock.inner.advance(platform::SystemWakeMonitor::kPollInterval);
        QCOMPARE(woke.size(), 0);
        clock.wallJumpMs = 3600'000; // an hour asleep
        clock.inner.advance(platform::SystemWakeMonitor::kPollInterval);
        QCOMPARE(woke.size(), 1);
        clock.inner.advance(platform::SystemWakeMonitor::kPollInterval);
        QCOMPARE(woke.size(), 1);
        // A small adjustment of the wall clock is no wake.
        clock.wallJumpMs += 2000;
        clock.inner.advance(platform::SystemWakeMonitor::kPollInterval);
        QCOMPARE(woke.size(), 1);
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TstDesktop)
#include "tst_desktop.moc"
