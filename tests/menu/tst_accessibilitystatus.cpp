// The accessibility row's state on a private D-Bus session bus: the real
// AT-SPI bus launcher switches on when asked, which it keeps in the desktop's
// settings (here GLib's keyfile backend in a temporary home), and Off puts
// that setting back as it was; a launcher that refuses, or no launcher at
// all, reads as off and enabling opens the desktop's settings.
#include "leftovers.h"
#include "platform/accessibilitystatus.h"
#include "platform/appsettings.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using halcyra::platform::AppSettings;
using halcyra::platform::AtspiAccessibilityStatus;

namespace {
const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

// A bus without activatable services, so only what the test starts answers.
const QByteArray kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
} // namespace

// A launcher whose accessibility stays off: its IsEnabled cannot be set.
class RefusingStatus : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
public:
    explicit RefusingStatus(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool isEnabled() const { return false; }
};

class TstAccessibilityStatus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_launcher;
    QString m_address;
    int m_buses = 0;

    QDBusConnection connect(const QString &name)
    {
        return QDBusConnection::connectToBus(m_address, name + QString::number(++m_buses));
    }

    // GLib's keyfile backend in the temporary home: what the launcher stores
    // and what `gsettings reset` (run by the code under test, which inherits
    // this environment) takes back.
    QString keyfile() const { return m_dir.path() + QStringLiteral("/config/glib-2.0/settings/keyfile"); }
    QByteArray storedSetting() const
    {
        QFile f(keyfile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("toolkit-accessibility="))
                return line.mid(int(qstrlen("toolkit-accessibility=")));
        }
        return {};
    }

    // Starts the real launcher on the private bus with the keyfile backend;
    // skips where it or gsettings is not installed.
    bool startLauncher()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_launcher.setProcessEnvironment(env);
        halcyra::testing::endWithTest(m_launcher);
        m_launcher.start(kLauncher, {});
        if (!m_launcher.waitForStarted())
            return false;
        QDBusConnection probe = connect(QStringLiteral("probe"));
        return QTest::qWaitFor(
            [&] { return probe.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
            30000);
    }
    static bool busSaysEnabled(QDBusConnection &bus)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
        const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }
    void stopLauncher()
    {
        m_launcher.terminate();
        m_launcher.waitForFinished(10000);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP_ABSENT("needs dbus-daemon");
        halcyra::testing::reapLeftoversOnExit();
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kBusConfig);
        f.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(m_bus.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&m_launcher, &m_bus}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }

    void withoutALauncherItIsOffAndEnablingOpensTheSettings()
    {
        int opened = 0;
        AppSettings settings(m_dir.path() + QStringLiteral("/none.ini"));
        AtspiAccessibilityStatus status(settings, connect(QStringLiteral("client")),
                                        [&] { return ++opened, true; });
        status.refresh();
        status.requestEnable();
        QTRY_COMPARE(opened, 1);
        QVERIFY(!status.isEnabled());
        QVERIFY(!status.switchedOnHere());
        QVERIFY(!settings.accessibilitySwitchedOnHere());
    }

    void aLauncherThatRefusesLeavesItOffAndOpensTheSettings()
    {
        QDBusConnection service = connect(QStringLiteral("service"));
        QObject bus;
        new RefusingStatus(&bus);
        QVERIFY(
            service.registerObject(QStringLiteral("/org/a11y/bus"), &bus, QDBusConnection::ExportAdaptors));
        QVERIFY(service.registerService(QStringLiteral("org.a11y.Bus")));

        int opened = 0;
        AppSettings settings(m_dir.path() + QStringLiteral("/refusing.ini"));
        AtspiAccessibilityStatus status(settings, connect(QStringLiteral("client")),
                                        [&] { return ++opened, true; });
        status.requestEnable();
        QTRY_COMPARE(opened, 1);
        QVERIFY(!status.isEnabled());
        QVERIFY(!settings.accessibilitySwitchedOnHere());

        service.unregisterService(QStringLiteral("org.a11y.Bus"));
        service.unregisterObject(QStringLiteral("/org/a11y/bus"));
    }

    // Enable switches the whole desktop on and is remembered across a
    // restart; Off switches it off and leaves the desktop's stored setting
    // as it was before Enable: not set at all.
    void enableIsUndoneByOff()
    {
        if (!QFileInfo(kLauncher).isExecutable())
            QSKIP_ABSENT("needs the AT-SPI bus launcher (at-spi2-core)");
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP_ABSENT("needs gsettings (libglib2.0-bin)");
        QFile::remove(keyfile());
        QVERIFY(startLauncher());
        const QString ini = m_dir.path() + QStringLiteral("/enable.ini");
        QDBusConnection client = connect(QStringLiteral("client"));

        int opened = 0;
        {
            AppSettings settings(ini);
            AtspiAccessibilityStatus status(settings, client, [&] { return ++opened, true; });
            QVERIFY(!busSaysEnabled(client));
            status.requestDisable(); // nothing of ours to undo yet
            status.requestEnable();
            QTRY_VERIFY(status.switchedOnHere());
            QVERIFY(status.isEnabled());
            QCOMPARE(opened, 0);
            // What the launcher wrote for every program and later logins.
            QCOMPARE(storedSetting(), QByteArray("true"));
        }

        // The next start remembers that the app switched it on.
        AppSettings settings(ini);
        AtspiAccessibilityStatus again(settings, client, nullptr);
        again.refresh();
        QTRY_VERIFY(again.isEnabled());
        QVERIFY(again.switchedOnHere());
        again.requestDisable();
        QTRY_VERIFY(!again.isEnabled() && !again.switchedOnHere());
        QTRY_COMPARE(storedSetting(), QByteArray());
        QVERIFY(!settings.accessibilitySwitchedOnHere());

        QVERIFY(!busSaysEnabled(client));
        stopLauncher();
    }

    // Accessibility the desktop has on by its own setting is not the app's to
    // switch off: Off does nothing and the setting stays.
    void theDesktopsOwnSettingIsLeftAlone()
    {
        if (!QFileInfo(kLauncher).isExecutable())
            QSKIP_ABSENT("needs the AT-SPI bus launcher (at-spi2-core)");
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP_ABSENT("needs gsettings (libglib2.0-bin)");
        QVERIFY(QDir().mkpath(QFileInfo(keyfile()).absolutePath()));
        QFile f(keyfile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[org/gnome/desktop/interface]\ntoolkit-accessibility=true\n");
        f.close();
        QVERIFY(startLauncher());

        AppSettings settings(m_dir.path() + QStringLiteral("/desktop.ini"));
        int reset = 0;
        AtspiAccessibilityStatus status(
            settings, connect(QStringLiteral("client")), nullptr,
            [&](QObject *, std::function<void(bool)> done) { ++reset, done(true); });
        status.refresh();
        QTRY_VERIFY(status.isEnabled());
        QVERIFY(!status.switchedOnHere());
        status.requestEnable();
        status.requestDisable();
        QDBusConnection probe = connect(QStringLiteral("probe"));
        QVERIFY(busSaysEnabled(probe));
        QCOMPARE(reset, 0);
        QVERIFY(!settings.accessibilitySwitchedOnHere());
        QCOMPARE(storedSetting(), QByteArray("true"));
        stopLauncher();
        QFile::remove(keyfile());
    }
};

QTEST_GUILESS_MAIN(TstAccessibilityStatus)
#include "tst_accessibilitystatus.moc"
