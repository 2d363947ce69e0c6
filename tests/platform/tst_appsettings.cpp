#include "platform/appsettings.h"

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace platform = halcyra::platform;

namespace {

// The file's text once what is pending was written.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMetaProperty propertyNamed(const QByteArray &name)
{
    const QMetaObject &meta = platform::AppSettings::staticMetaObject;
    return meta.property(meta.indexOfProperty(name.constData()));
}

} // namespace

// The settings file earlier versions wrote keeps its meaning: each key reads
// back through its property, and a change through the property writes the
// same key in the same format (byte for byte) and signals.
class TstAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("property");
        // What earlier versions passed to QSettings::setValue, and the line it left in the file.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QVariant>("value");

        const auto row = [](const char *name, const char *key, const char *property, const QVariant &stored,
                            const char *line, const QVariant &value) {
            QTest::newRow(name) << QString::fromLatin1(key) << QByteArray(property) << stored
                                << QByteArray(line) << value;
        };
        row("hover auto-close", "hoverAutoCloseEnabled", "hoverAutoCloseEnabled", true,
            "hoverAutoCloseEnabled=true", true);
        row("hover auto-close off", "hoverAutoCloseEnabled", "hoverAutoCloseEnabled", false,
            "hoverAutoCloseEnabled=false", false);
        row("notification sound", "notificationSound", "notificationSound", QStringLiteral("Glass"),
            "notificationSound=Glass", QStringLiteral("Glass"));
        row("analytics opt-in", "telemetryOptIn", "telemetryOptIn", true, "telemetryOptIn=true", true);
        row("analytics refused", "telemetryOptIn", "telemetryOptIn", false, "telemetryOptIn=false", false);
        row("analytics question answered", "telemetryFirstLaunchPromptShown", "telemetryPromptShown", true,
            "telemetryFirstLaunchPromptShown=true", true);
        row("launched before", "hasLaunchedBefore", "hasLaunchedBefore", true, "hasLaunchedBefore=true",
            true);
        row("onboarding completed", "hasCompletedOnboarding", "hasCompletedOnboarding", true,
            "hasCompletedOnboarding=true", true);
        row("first card tip seen", "hasSeenFirstCardTip", "hasSeenFirstCardTip", true,
            "hasSeenFirstCardTip=true", true);
        row("last seen version", "lastSeenInstalledVersion", "lastSeenVersion", QStringLiteral("1.4.2"),
            "lastSeenInstalledVersion=1.4.2", QStringLiteral("1.4.2"));
        row("plan usage connected", "com.morvane.Halcyra.planUsage.hasConnected", "planUsageConnected", true,
            "com.morvane.Halcyra.planUsage.hasConnected=true", true);
        row("screen mode", "screenSelectionMode", "screenSelectionMode", QStringLiteral("specificScreen"),
            "screenSelectionMode=specificScreen", QStringLiteral("specificScreen"));
        const QByteArray screen = "{\"displayID\":2,\"localizedName\":\"DELL U2720Q\"}";
        row("chosen screen", "selectedScreenIdentifier", "selectedScreenIdentifier", screen,
            "selectedScreenIdentifier=\"@ByteArray({\\\"displayID\\\":2,\\\"localizedName\\\":\\\"DELL "
            "U2720Q\\\"})\"",
            screen);
    }

    void keys()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, line);
        QFETCH(QVariant, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QMetaProperty meta = propertyNamed(property);
        QVERIFY2(meta.isValid() && meta.hasNotifySignal(), property.constData());

        // An earlier version's file reads back through the property.
        const QString earlier = dir.filePath(QStringLiteral("earlier.ini"));
        {
            QSettings raw(earlier, QSettings::IniFormat);
            raw.setValue(key, stored);
        }
        QVERIFY2(fileText(earlier).contains(line), fileText(earlier).constData());
        {
            platform::AppSettings settings(earlier);
            QCOMPARE(meta.read(&settings), value);
        }

        // A change through the property writes what the earlier version wrote and signals once.
        const QString now = dir.filePath(QStringLiteral("now.ini"));
        {
            platform::AppSettings settings(now);
            const QVariant before = meta.read(&settings);
            QSignalSpy changed(&settings, meta.notifySignal());
            QVERIFY(meta.write(&settings, value));
            QCOMPARE(meta.read(&settings), value);
            const int expected = before == value ? 0 : 1;
            QCOMPARE(changed.count(), expected);
            // The same value again changes nothing.
            QVERIFY(meta.write(&settings, value));
            QCOMPARE(changed.count(), expected);
        }
        QCOMPARE(fileText(now), fileText(earlier));
    }

    // Reads go to the file each time: what another writer of the same file
    // stored in this process is read, never a stale copy.
    void readsWhatAnotherWriterStored()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        platform::AppSettings settings(path);
        QVERIFY(!settings.telemetryOptIn());
        QSettings other(path, QSettings::IniFormat);
        other.setValue(QStringLiteral("telemetryOptIn"), true);
        QVERIFY(settings.telemetryOptIn());
        settings.setTelemetryOptIn(false);
        QCOMPARE(other.value(QStringLiteral("telemetryOptIn")).toBool(), false);
    }

    void lastSeenVersionKnowsNeverRecorded()
    {
        QTemporaryDir dir;
        platform::AppSettings settings(dir.filePath(QStringLiteral("s.ini")));
        QVERIFY(!settings.hasLastSeenVersion());
        settings.setLastSeenVersion(QStringLiteral("2.0.0"));
        QVERIFY(settings.hasLastSeenVersion());
        QCOMPARE(settings.lastSeenVersion(), QStringLiteral("2.0.0"));
    }

    // Notes are kept per version under "pendingUpdateNotes:<version>"; clearing
    // removes every version's notes and nothing else.
    void pendingUpdateNotesPerVersion()
    {
        QTemporaryDir dir;
        const QString earlier = dir.filePath(QStringLiteral("earlier.ini"));
        const QString notes = QStringLiteral("Faster start\n- the panel opens on hover");
        {
            QSettings raw(earlier, QSettings::IniFormat);
            raw.setValue(QStringLiteral("pendingUpdateNotes:1.5.0"), notes);
        }
        platform::AppSettings read(earlier);
        QCOMPARE(read.pendingUpdateNotes(QStringLiteral("1.5.0")), notes);
        QCOMPARE(read.pendingUpdateNotes(QStringLiteral("1.6.0")), QString());

        const QString now = dir.filePath(QStringLiteral("now.ini"));
        {
            platform::AppSettings settings(now);
            QSignalSpy changed(&settings, &platform::AppSettings::pendingUpdateNotesChanged);
            settings.setPendingUpdateNotes(QStringLiteral("1.5.0"), notes);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.first().first().toString(), QStringLiteral("1.5.0"));
        }
        QCOMPARE(fileText(now), fileText(earlier));

        platform::AppSettings settings(now);
        settings.setPendingUpdateNotes(QStringLiteral("1.6.0"), QStringLiteral("Newer"));
        settings.setHoverAutoCloseEnabled(true);
        QSignalSpy changed(&settings, &platform::AppSettings::pendingUpdateNotesChanged);
        settings.clearPendingUpdateNotes();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(settings.pendingUpdateNotes(QStringLiteral("1.5.0")), QString());
        QCOMPARE(settings.pendingUpdateNotes(QStringLiteral("1.6.0")), QString());
        QVERIFY(settings.hoverAutoCloseEnabled());
    }

    void emptyScreenIdentifierRemovesTheKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        platform::AppSettings settings(path);
        settings.setSelectedScreenIdentifier("{\"localizedName\":\"eDP-1\"}");
        QSignalSpy changed(&settings, &platform::AppSettings::selectedScreenIdentifierChanged);
        settings.setSelectedScreenIdentifier({});
        QCOMPARE(changed.count(), 1);
        settings.sync();
        QVERIFY(!QSettings(path, QSettings::IniFormat).contains(QStringLiteral("selectedScreenIdentifier")));
    }
};

QTEST_GUILESS_MAIN(TstAppSettings)
#include "tst_appsettings.moc"
