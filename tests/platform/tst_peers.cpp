/*
 * Tests two pieces of desktop plumbing against real system services. The first looks up, from the
 * kernel's socket tables, which user owns the far end of a loopback TCP connection. The second
 * hands an address to a desktop portal over a private D-Bus session bus, or to a fallback launcher
 * when no portal owns the service name. Each test builds its own listener, child process or bus
 * daemon, and tears it down before returning, so rows do not share state.
 */
#include "platform/connectionpeers.h"
#include "platform/urlopener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace halcyra;

// A desktop portal's OpenURI on a private bus: records what it is asked to open.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    // Every uri the portal received, in call order; the opener test compares this against the
    // fully encoded address.
    QStringList opened;

public slots:
    // The first and last parameters are left unnamed because the fake ignores them; it answers
    // with a fixed request object path so the call succeeds.
    QDBusObjectPath OpenURI(const QString &, const QString &uri, const QVariantMap &)
    {
        opened.append(uri);
        return QDBusObjectPath(u"/org/freedesktop/portal/desktop/request/1_1/t"_s);
    }
};

class TestPeers : public QObject
{
    Q_OBJECT

private slots:
    // The owner of the far end of a loopback connection, from the system's
    // socket tables: this user for a connection of this process; another
    // user's process (nobody, when the test may switch to it) for theirs; and
    // nothing for a connection that is not there.
    void peerOwner_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("this user, IPv4") << u"self"_s;
        QTest::newRow("this user, IPv6") << u"self6"_s;
        QTest::newRow("another user (nobody)") << u"nobody"_s;
        QTest::newRow("no such connection") << u"none"_s;
    }
    // Each row accepts one connection on a fresh listener on port 0 (any free port), then asks the
    // system peer table about the accepted socket's four-tuple.
    void peerOwner()
    {
        QFETCH(QString, who);
        // setpriv can only change to another user's ids when run as root, so this row is skipped
        // otherwise.
        if (who == u"nobody" && ::getuid() != 0)
            QSKIP_ABSENT("switching to another user needs root");
        if (who == u"nobody" && !QFile::exists(u"/usr/bin/python3"_s))
            QSKIP_ABSENT("/usr/bin/python3 missing");
        const bool six = who == u"self6";
        QTcpServer server;
        QVERIFY(server.listen(six ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0));
        QTcpSocket client;
        QProcess other;
        if (who == u"nobody") {
            other.start(
                u"setpriv"_s,
                {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, u"/usr/bin/python3"_s,
                 u"-c"_s,
                 u"import socket,sys,time; s=socket.create_connection(('127.0.0.1', int(sys.argv[1]))); "
                 u"time.sleep(20)"_s,
                 QString::number(server.serverPort())});
        } else {
            client.connectToHost(server.serverAddress(), server.serverPort());
        }
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        const platform::ConnectionPeers &peers = platform::systemConnectionPeers();
        // Flipping the lowest bit gives a port one away from the real peer's, for example 40001
        // becomes 40000, so the lookup is for a four-tuple that should have no entry.
        const quint16 peerPort = who == u"none" ? quint16(accepted->peerPort() ^ 1) : accepted->peerPort();
        const std::optional<uint> uid =
            peers.peerUid(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(), peerPort);
        if (who == u"none") {
            QCOMPARE(uid, std::nullopt);
        } else if (who == u"nobody") {
            QCOMPARE(uid, std::optional<uint>(::getpwnam("nobody")->pw_uid));
            other.kill();
            other.waitForFinished();
        } else {
            QCOMPARE(uid, std::optional<uint>(::getuid()));
        }
    }

    // The address reaches the portal over D-Bus, not a command line; without a
    // portal the launcher is used instead.
    void opener_data()
    {
        QTest::addColumn<QString>("portal");
        QTest::addColumn<bool>("launched");
        QTest::newRow("portal answers") << u"present"_s << false;
        QTest::newRow("no portal on the bus") << u"absent"_s << true;
    }
    void opener()
    {
        QFETCH(QString, portal);
        QFETCH(bool, launched);
        QTemporaryDir dir;
        QProcess daemon;
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s,
                                        u"--address=unix:dir="_s + dir.path()});
        // --print-address=1 makes the daemon write its bus address on standard output, and the
        // first line read is that address.
        QVERIFY(daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QDBusConnection portalSide = QDBusConnection::connectToBus(address, u"portal"_s);
        QDBusConnection appSide = QDBusConnection::connectToBus(address, u"app"_s);
        QVERIFY(portalSide.isConnected() && appSide.isConnected());
        FakePortal fake;
        // Only the present row registers the object and claims the well-known portal name; in the
        // absent row nothing on the bus answers for it.
        if (portal == u"present") {
            QVERIFY(portalSide.registerObject(u"/org/freedesktop/portal/desktop"_s, &fake,
                                              QDBusConnection::ExportAllSlots));
            QVERIFY(portalSide.registerService(u"org.freedesktop.portal.Desktop"_s));
        }
        QList<QUrl> fallback;
        // The fallback records what it is handed and reports success, so open() should return true
        // on either path.
        platform::DesktopUrlOpener opener(appSide, [&fallback](const QUrl &url) {
            fallback.append(url);
            return true;
        });
        const QUrl url(u"https://id.example.com/oauth/authorize?state=s3cret&code_challenge=abc"_s);
        QVERIFY(opener.open(url));
        if (launched) {
            QCOMPARE(fallback, QList<QUrl>{url});
        } else {
            // The portal call may arrive asynchronously, hence the retrying compare; the uri must
            // match the address in its fully encoded form.
            QTRY_COMPARE(fake.opened, QStringList{url.toString(QUrl::FullyEncoded)});
            // The short wait gives a late fallback call time to show up before the test checks
            // that none was made.
            QTest::qWait(100);
            QVERIFY(fallback.isEmpty());
        }
        QDBusConnection::disconnectFromBus(u"portal"_s);
        QDBusConnection::disconnectFromBus(u"app"_s);
        daemon.kill();
        daemon.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"
