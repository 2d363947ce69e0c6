// The accessibility row's state on a private D-Bus session bus: the real
// AT-SPI bus launcher switches on when asked; a launcher that refuses, or no
// launcher at all, reads as off and enabling opens the desktop's settings.
#include "platform/accessibilitystatus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP_ABSENT("needs dbus-daemon");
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
        AtspiAccessibilityStatus status(connect(QStringLiteral("client")), [&] { return ++opened, true; });
        status.refresh();
        QTest::qWait(200);
        QVERIFY(!status.isEnabled());
        status.requestEnable();
        QTRY_COMPARE(opened, 1);
        QVERIFY(!status.isEnabled());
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
        AtspiAccessibilityStatus status(connect(QStringLiteral("client")), [&] { return ++opened, true; });
        status.requestEnable();
        QTRY_COMPARE(opened, 1);
        QVERIFY(!status.isEnabled());

        service.unregisterService(QStringLiteral("org.a11y.Bus"));
        service.unregisterObject(QStringLiteral("/org/a11y/bus"));
    }

    void theLauncherSwitchesOnWhenAsked()
    {
        if (!QFileInfo(kLauncher).isExecutable())
            QSKIP_ABSENT("needs the AT-SPI bus launcher (at-spi2-core)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_launcher.setProcessEnvironment(env);
        m_launcher.start(kLauncher, {});
        QVERIFY(m_launcher.waitForStarted());
        QDBusConnection client = connect(QStringLiteral("client"));
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")),
                                 10000);

        int opened = 0;
        AtspiAccessibilityStatus status(client, [&] { return ++opened, true; });
        int changes = 0;
        QObject::connect(&status, &AtspiAccessibilityStatus::enabledChanged, [&] { ++changes; });
        status.refresh();
        QTest::qWait(200);
        QVERIFY(!status.isEnabled());
        status.requestEnable();
        QTRY_VERIFY(status.isEnabled());
        QCOMPARE(changes, 1);
        QCOMPARE(opened, 0);

        // Read again by a fresh reader: the launcher keeps it on.
        AtspiAccessibilityStatus again(client, nullptr);
        again.refresh();
        QTRY_VERIFY(again.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TstAccessibilityStatus)
#include "tst_accessibilitystatus.moc"
