#include "manualclock.h"
#include "platform/motionpreference.h"
#include "platform/processrunner.h"
#include "platform/soundplayer.h"
#include "platform/urlopener.h"
#include "platform/wakemonitor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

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

    // Programs started by name are looked for only in PATH's absolute
    // folders, as tmux and the terminals' tools are: a relative folder would
    // let the working folder choose the program.
    void programsComeOnlyFromAbsolutePathFolders_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("absolute");
        for (const char *program : {"paplay", "xdg-open"}) {
            QTest::addRow("%s in a relative folder", program) << QString::fromLatin1(program) << false;
            QTest::addRow("%s in an absolute folder", program) << QString::fromLatin1(program) << true;
        }
    }
    void programsComeOnlyFromAbsolutePathFolders()
    {
        QFETCH(QString, program);
        QFETCH(bool, absolute);
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("bin")));
        const QString marker = work.filePath(QStringLiteral("ran"));
        QFile fake(work.filePath(QStringLiteral("bin/")) + program);
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\n/usr/bin/touch '" + QFile::encodeName(marker) + "'\n");
        fake.close();
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString before = QDir::currentPath();
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([&] {
            QDir::setCurrent(before);
            qputenv("PATH", path);
        });
        QVERIFY(QDir::setCurrent(work.path()));
        qputenv("PATH",
                absolute ? QFile::encodeName(work.filePath(QStringLiteral("bin"))) : QByteArray("bin"));

        QCOMPARE(platform::findProgram(program).isEmpty(), !absolute);
        platform::PaplaySoundPlayer player; // lives while its child runs
        if (program == u"xdg-open") {
            if (!absolute)
                QTest::ignoreMessage(QtWarningMsg, "xdg-open not found");
            QCOMPARE(platform::launchXdgOpen(QUrl(QStringLiteral("https://example.org/"))), absolute);
        } else {
            if (!absolute)
                QTest::ignoreMessage(QtWarningMsg, "paplay not found; notification sounds are off");
            player.play(QStringLiteral("Glass"));
        }
        if (absolute)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        else
            QVERIFY(!QFile::exists(marker));
    }

    void reduceMotionFromGsettingsLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1 nothing, 0 off, 1 on
        QTest::newRow("get: animations on") << u"true\n"_qs << 0;
        QTest::newRow("get: animations off") << u"false"_qs << 1;
        QTest::newRow("monitor: off") << u"enable-animations: false"_qs << 1;
        QTest::newRow("monitor: on") << u"enable-animations: true"_qs << 0;
        QTest::newRow("another key") << u"gtk-theme: 'Adwaita'"_qs << -1;
        QTest::newRow("the screen reader's key") << u"screen-reader-enabled: true"_qs << -1;
        QTest::newRow("empty") << QString() << -1;
    }

    void reduceMotionFromGsettingsLines()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        const auto reduce = platform::MotionPreference::reduceMotionFromLine(line);
        QCOMPARE(reduce.has_value() ? int(*reduce) : -1, expected);
    }

    // The real gsettings over a private settings file: the preference reads
    // each desktop setting at start and follows it while the app runs.
    void desktopSettingsAreFollowed_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("inverted"); // the preference is on while the setting is false
        QTest::addColumn<int>("property");  // 0 reduce motion, 1 screen reader
        QTest::newRow("animations: reduce motion")
            << u"org.gnome.desktop.interface"_qs << u"enable-animations"_qs << true << 0;
        QTest::newRow("the screen reader's switch")
            << u"org.gnome.desktop.a11y.applications"_qs << u"screen-reader-enabled"_qs << false << 1;
    }

    void desktopSettingsAreFollowed()
    {
        QFETCH(QString, schema);
        QFETCH(QString, key);
        QFETCH(bool, inverted);
        QFETCH(int, property);
        const QString gsettings = QStringLiteral("/usr/bin/gsettings");
        if (!QFile::exists(gsettings) ||
            !QFile::exists(QStringLiteral("/usr/share/glib-2.0/schemas/%1.gschema.xml").arg(schema)))
            QSKIP_ABSENT("gsettings or the GNOME schema is not installed");
        QTemporaryDir config;
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const auto cleanup = qScopeGuard([] { qunsetenv("GSETTINGS_BACKEND"); });
        // Sets the preference `on` through the desktop's setting.
        const auto set = [&](bool on) {
            return QProcess::execute(
                       gsettings, {QStringLiteral("set"), schema, key,
                                   on != inverted ? QStringLiteral("true") : QStringLiteral("false")}) == 0;
        };
        QVERIFY(set(true));
        platform::MotionPreference preference;
        const auto isOn = [&] {
            return property == 0 ? preference.reduceMotion() : preference.screenReader();
        };
        preference.followDesktop(gsettings);
        QTRY_VERIFY(isOn());
        // The monitor starts watching a moment after it starts: the change
        // is made again (from the other value, so it is a change) until it is seen.
        const auto seenAfterSetting = [&](bool on) {
            return QTest::qWaitFor(
                [&] { return set(!on) && set(on) && QTest::qWaitFor([&] { return isOn() == on; }, 300); },
                10000);
        };
        QVERIFY(seenAfterSetting(false));
        QVERIFY(seenAfterSetting(true));
    }

    // The children the app starts (the desktop settings' monitors, a renderer
    // question's child, a tool the process runner runs, waited for on a worker
    // thread or on the event loop) end with it however it ends: the probe that
    // started them is killed with SIGKILL, and they go too.
    void childrenEndWithTheApp()
    {
        QTemporaryDir dir;
        // Stand-ins that note their pids and stay, as the real monitor and a
        // hanging driver do.
        const auto script = [&](const QString &name, const QByteArray &body) {
            const QString path = dir.filePath(name);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return QString();
            file.write("#!/bin/sh\n" + body + "\n");
            file.close();
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
            return path;
        };
        const QString pids = dir.filePath(u"pids"_qs);
        const QString gsettings =
            script(u"gsettings"_qs, "if [ \"$1\" = monitor ]; then echo $$ >> '" + QFile::encodeName(pids) +
                                        "'; exec sleep 600; fi\necho true");
        const QString renderer =
            script(u"renderer"_qs, "echo $$ >> '" + QFile::encodeName(pids) + "'; exec sleep 600");
        const QString tool =
            script(u"tool"_qs, "echo $$ >> '" + QFile::encodeName(pids) + "'; exec sleep 600");
        QProcess probe;
        probe.start(QStringLiteral(HALCYRA_BINARY_ROOT "/tests/platform/children_probe"),
                    {gsettings, renderer, tool});
        QVERIFY(probe.waitForStarted());
        const auto started = [&] {
            QFile file(pids);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n')
                                                  : QList<QByteArray>();
        };
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), 5, 30000);
        const QList<QByteArray> children = started();
        const auto running = [](const QByteArray &pid) {
            // Gone, or a zombie no one reaps yet.
            QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(pid)));
            return status.open(QIODevice::ReadOnly) && !status.readAll().contains("State:\tZ");
        };
        const auto cleanup = qScopeGuard([&] { // none left behind, whatever the outcome
            for (const QByteArray &pid : children) {
                if (running(pid))
                    ::kill(pid.toInt(), SIGKILL);
            }
        });
        for (const QByteArray &pid : children)
            QVERIFY2(running(pid), pid.constData());
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished());
        for (const QByteArray &pid : children)
            QTRY_VERIFY2_WITH_TIMEOUT(!running(pid), pid.constData(), 30000);
    }

    // Without gsettings the preference stays off and nothing fails.
    void motionPreferenceWithoutGsettings()
    {
        platform::MotionPreference motion;
        motion.followDesktop(QStringLiteral("/nonexistent/gsettings"));
        QTest::qWait(50);
        QVERIFY(!motion.reduceMotion());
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
