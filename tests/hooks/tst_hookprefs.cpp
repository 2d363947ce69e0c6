/*
 * Checks the hook side's helpers for placing and guarding the socket, plus the sound preference
 * and activity tracking. The socket-path tests feed chooseDefaultSocketPath made-up cache and
 * runtime folders and hold every result to the byte cap maxSocketPathBytes. The folder tests build
 * each occupant inside a QTemporaryDir and read the resulting mode back through modeOf. Tests that
 * go through socketPath() set HALCYRA_SOCKET_PATH with ScopedEnv, so each scope puts the process
 * environment back as it found it. The last two tests check the raw names of notification sounds
 * and the activity tracker's signal.
 */
#include "hooktestsupport.h"

#include "hooks/hookactivitytracker.h"
#include "hooks/hookpreferences.h"
#include "hooks/notificationsound.h"
#include "hooks/socketpath.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra::hooks;

namespace {

// Returns the permission bits of the path itself, including the setuid, setgid and sticky bits
// (masked with 07777).
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    // lstat is used so that a symlink reports its own mode, not its target's. A path that cannot
    // be stat'ed gives 0, which no mode compared in these tests equals.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TstHookPrefs : public QObject
{
    Q_OBJECT

private slots:
    // Each row builds a cache path of a given byte length so the cache candidate, which is the
    // cache folder plus the suffix, lands exactly on either side of the cap. The first row is
    // accepted at 107 bytes; at 108 bytes the choice moves to the runtime folder, or to /tmp when
    // there is none. An empty runtime column means no runtime folder.
    void defaultSocketPathFitsTheAddress_data()
    {
        QTest::addColumn<int>("cacheLength"); // bytes of the cache folder path
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("expected"); // "cache", "runtime" or "tmp"
        // The bytes the cache choice appends. Subtracting them from 107 or 108 makes each row's
        // full candidate path exactly that long.
        const int suffix = int(QByteArray("/com.halcyra/halcyra.sock").size());
        QTest::newRow("exactly 107 bytes")
            << 107 - suffix << QStringLiteral("/run/user/1000") << QStringLiteral("cache");
        QTest::newRow("108 bytes: runtime folder")
            << 108 - suffix << QStringLiteral("/run/user/1000") << QStringLiteral("runtime");
        QTest::newRow("108 bytes, no runtime folder") << 108 - suffix << QString() << QStringLiteral("tmp");
        QTest::newRow("no cache folder") << 0 << QString() << QStringLiteral("tmp");
    }
    void defaultSocketPathFitsTheAddress()
    {
        QFETCH(int, cacheLength);
        QFETCH(QString, runtime);
        QFETCH(QString, expected);
        // Non-ASCII counts by its UTF-8 length: "é" is two bytes.
        QString cache;
        // Builds a cache path of exactly cacheLength UTF-8 bytes. "/home/" is 6 bytes and "é" is
        // 2, so 8 bytes of prefix are followed by cacheLength - 8 copies of 'c'. A length of 0
        // leaves the cache empty, which is the no-cache-folder row.
        if (cacheLength > 0)
            cache = QStringLiteral("/home/\u00e9") + QString(cacheLength - 8, QLatin1Char('c'));
        QCOMPARE(cache.toUtf8().size(), qsizetype(cacheLength));
        // The third member is the uid, which shows up in the /tmp fallback's folder name checked
        // below.
        const QString path = chooseDefaultSocketPath({cache, runtime, 1000});
        if (expected == QLatin1String("cache"))
            QCOMPARE(path, cache + QStringLiteral("/com.halcyra/halcyra.sock"));
        else if (expected == QLatin1String("runtime"))
            QCOMPARE(path, runtime + QStringLiteral("/halcyra.sock"));
        else
            QCOMPARE(path, QStringLiteral("/tmp/halcyra-1000/halcyra.sock"));
        // The cap holds whichever of the three places was chosen.
        QVERIFY(path.toUtf8().size() <= maxSocketPathBytes);
    }

    // An override is used as given even when it is longer than the cap: 155 bytes come back
    // unchanged. An empty override counts as no override, and the default path is used.
    void overrideIsReturnedUnchanged()
    {
        const QString longPath = QStringLiteral("/tmp/") + QString(150, QLatin1Char('x'));
        {
            hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", longPath);
            QCOMPARE(socketPath(), longPath);
        }
        hooktest::ScopedEnv empty("HALCYRA_SOCKET_PATH", QStringLiteral(""));
        QVERIFY(!socketPath().isEmpty());
        QVERIFY(socketPath().endsWith(QStringLiteral("/halcyra.sock")));
    }

    void privateFolderIsCheckedBeforeUse_data()
    {
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<bool>("usable");
        QTest::newRow("missing: created 0700") << QStringLiteral("missing") << true;
        QTest::newRow("open to others") << QStringLiteral("dir 0755") << false;
        QTest::newRow("a symlink to our folder") << QStringLiteral("symlink") << false;
        QTest::newRow("a file") << QStringLiteral("file") << false;
    }
    // Only a missing folder is usable, and it is then created with mode 0700. An existing folder
    // open to others, a symlink (even to a 0700 folder) or a regular file is refused, not
    // repaired.
    void privateFolderIsCheckedBeforeUse()
    {
        QFETCH(QString, occupant);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("halcyra-1000"));
        if (occupant == QLatin1String("dir 0755")) {
            QVERIFY(QDir().mkdir(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        } else if (occupant == QLatin1String("symlink")) {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("elsewhere"))));
            ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("elsewhere"))).constData(), 0700);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), folder));
        } else if (occupant == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A usable folder must end with exactly mode 0700, with no extra bits, as modeOf reads
        // them.
        QCOMPARE(ensureOwnPrivateDirectory(folder).has_value(), usable);
        if (usable)
            QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // A null folder means a fresh temporary folder given the row's mode and owner. An owner of 0
    // leaves it owned by the test's own user. The /tmp row uses the real /tmp as it is, so its
    // mode column of -1 is never applied.
    void socketFolderMustBeOurOwnAndPrivate_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<uint>("owner"); // 0: ourselves
        QTest::addColumn<bool>("usable");
        QTest::newRow("ours, 0700") << QString() << 0700 << 0u << true;
        QTest::newRow("ours, readable by others") << QString() << 0755 << 0u << false;
        QTest::newRow("ours, open to all") << QString() << 0777 << 0u << false;
        QTest::newRow("another user's, 0700") << QString() << 0700 << 65534u << false;
        // Others can put a socket of theirs into a shared sticky folder first.
        QTest::newRow("/tmp") << QStringLiteral("/tmp") << -1 << 0u << false;
    }
    void socketFolderMustBeOurOwnAndPrivate()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(uint, owner);
        QFETCH(bool, usable);
        if (::geteuid() == 0 && folder == QLatin1String("/tmp"))
            usable = false; // root owns /tmp, but it is open to all
        QTemporaryDir dir;
        if (folder.isEmpty()) {
            folder = dir.path();
            ::chmod(QFile::encodeName(folder).constData(), mode_t(mode));
            // Giving the folder to another uid takes root. Without root that row is skipped, not
            // failed.
            if (owner != 0) {
                if (::geteuid() != 0)
                    QSKIP_ABSENT("giving a folder to another user needs root");
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), owner, owner), 0);
            }
        }
        QCOMPARE(checkSocketFolder(folder).has_value(), usable);
    }

    // The preference file goes next to the socket path from the override, and the folders missing
    // on the way are created, the last one as 0700. The file holds the raw sound name with no
    // newline, and a second write replaces it instead of appending.
    void soundPreferenceLandsBesideTheSocket()
    {
        QTemporaryDir dir;
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", dir.filePath(QStringLiteral("new/folder/h.sock")));
        // writeSoundPreference reports success as a value, so has_value() is the success check
        // here and below.
        QVERIFY(HookPrefs::writeSoundPreference(NotificationSound::none).has_value());
        QCOMPARE(hooktest::readBytes(dir.filePath(QStringLiteral("new/folder/sound.txt"))),
                 QByteArray("None"));
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("new/folder"))), mode_t(0700));
        QVERIFY(HookPrefs::writeSoundPreference(NotificationSound::submarine).has_value());
        QCOMPARE(hooktest::readBytes(dir.filePath(QStringLiteral("new/folder/sound.txt"))),
                 QByteArray("Submarine"));
    }

    void soundPreferenceFailsWithoutAPrivateFolder_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a file where the folder goes") << QStringLiteral("file");
        QTest::newRow("a folder open to everyone") << QStringLiteral("open");
    }
    // When the socket's folder is a regular file, or a folder anyone may write to, the write is
    // refused. The failure is logged and no sound.txt is left behind.
    void soundPreferenceFailsWithoutAPrivateFolder()
    {
        QFETCH(QString, obstacle);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("sock"));
        if (obstacle == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkdir(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0777);
        }
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", folder + QStringLiteral("/h.sock"));
        hooktest::LogCapture log;
        // The failure comes back as a missing value, not as an exception.
        QVERIFY(!HookPrefs::writeSoundPreference(NotificationSound::pop).has_value());
        QVERIFY(log.contains(QStringLiteral("Failed to write sound pref:")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/sound.txt")));
    }

    // The raw names are listed in the same order as allNotificationSounds(), so the same index
    // pairs each sound with its name both ways.
    void notificationSoundsRoundTripTheirRawValues()
    {
        const QStringList raw{QStringLiteral("None"),   QStringLiteral("Pop"),       QStringLiteral("Ping"),
                              QStringLiteral("Tink"),   QStringLiteral("Glass"),     QStringLiteral("Blow"),
                              QStringLiteral("Bottle"), QStringLiteral("Frog"),      QStringLiteral("Funk"),
                              QStringLiteral("Hero"),   QStringLiteral("Morse"),     QStringLiteral("Purr"),
                              QStringLiteral("Sosumi"), QStringLiteral("Submarine"), QStringLiteral("Basso")};
        const QList<NotificationSound> all = allNotificationSounds();
        QCOMPARE(all.size(), raw.size());
        for (qsizetype i = 0; i < all.size(); ++i) {
            QCOMPARE(rawValue(all.at(i)), raw.at(i));
            QCOMPARE(notificationSoundFromRawValue(raw.at(i)), std::optional(all.at(i)));
        }
        // Lookup by raw name is case-sensitive, so "pop" does not match "Pop".
        QCOMPARE(notificationSoundFromRawValue(QStringLiteral("pop")), std::nullopt);
        // An unknown name falls back to pop instead of failing.
        QCOMPARE(notificationSoundOrDefault(QStringLiteral("Chime")), NotificationSound::pop);
    }

    // The tracker starts at distantPast and keeps only the latest time given. It emits
    // activityRecorded once for each call, carrying that call's time.
    void activityTrackerKeepsTheLatestAndAnnouncesEach()
    {
        HookActivityTracker tracker;
        QCOMPARE(tracker.lastActivity(), HookActivityTracker::distantPast());
        QSignalSpy spy(&tracker, &HookActivityTracker::activityRecorded);
        const QDateTime first(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        tracker.recordActivity(first);
        // The two calls are only 5 ms apart, yet each still produces its own signal.
        tracker.recordActivity(first.addMSecs(5));
        QCOMPARE(tracker.lastActivity(), first.addMSecs(5));
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toDateTime(), first);
        QCOMPARE(spy.at(1).at(0).toDateTime(), first.addMSecs(5));
    }
};

QTEST_GUILESS_MAIN(TstHookPrefs)
#include "tst_hookprefs.moc"
