#include "identityprovider.h"
#include "manualclock.h"
#include "services/accountservices.h"
#include "services/analytics.h"
#include "services/tokenstore.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using namespace halcyra::services;
using testing::FakeBrowser;
using testing::IdentityProvider;
using testing::ManualClock;

// The sign-in kept by the desktop's real Secret Service (GNOME Keyring on a
// private D-Bus session bus): it outlives the run, sign-out removes it, and
// without a Secret Service sign-in still works for the run and says it will
// not be remembered.
class TstSecretStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    IdentityProvider m_idp;
    FakeBrowser m_browser;
    ManualClock m_clock;
    QNetworkAccessManager m_network;
    QSettings m_defaults{m_home.filePath(u"d.ini"_qs), QSettings::IniFormat};
    halcyra::platform::AppSettings m_appSettings{m_home.filePath(u"d.ini"_qs)};
    AnalyticsService m_analytics{m_appSettings};

    std::unique_ptr<AccountServices> run()
    {
        BuildEndpoints endpoints;
        endpoints.authIssuer = m_idp.issuer();
        endpoints.authClientId = u"halcyra-desktop"_qs;
        auto account = std::make_unique<AccountServices>(AccountServices::Environment{
            m_network, m_clock, m_analytics, endpoints, [] { return QStringList(); },
            [this](const QUrl &url) { return m_browser.open(url); }});
        account->configure();
        account->refresh();
        return account;
    }
    // What the Secret Service keeps for the sign-in, read as the next run reads it.
    [[nodiscard]] static bool readKept(std::optional<QByteArray> *secret)
    {
        SecretServiceTokenStore store;
        bool read = false;
        store.load(&store, [&](std::optional<QByteArray> kept) {
            *secret = std::move(kept);
            read = true;
        });
        return QTest::qWaitFor([&] { return read; }, 10000);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_qs).isEmpty() ||
            QStandardPaths::findExecutable(u"dbus-daemon"_qs).isEmpty())
            QSKIP_ABSENT("gnome-keyring-daemon or dbus-daemon is not installed");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_qs)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.filePath(u"run"_qs)));
        QDir().mkpath(m_home.filePath(u"run"_qs));
        QFile::setPermissions(m_home.filePath(u"run"_qs),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_bus.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address=1"_qs});
        QVERIFY(m_bus.waitForReadyRead(halcyra::testing::scaledWaitMs(5000)));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // Started unlocked with a password, it makes the login keyring; it
        // leaves when the bus does.
        m_keyring.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_keyring.start(u"gnome-keyring-daemon"_qs,
                        {u"--daemonize"_qs, u"--unlock"_qs, u"--components=secrets"_qs});
        QVERIFY(m_keyring.waitForStarted());
        m_keyring.write("test-password");
        m_keyring.closeWriteChannel();
        QVERIFY(m_keyring.waitForFinished(halcyra::testing::scaledWaitMs(10000)));
        // Ready once the unlocked login keyring is on the bus.
        const auto collections = [] {
            QProcess ask;
            ask.start(u"dbus-send"_qs,
                      {u"--session"_qs, u"--print-reply"_qs, u"--dest=org.freedesktop.secrets"_qs,
                       u"/org/freedesktop/secrets"_qs, u"org.freedesktop.DBus.Properties.Get"_qs,
                       u"string:org.freedesktop.Secret.Service"_qs, u"string:Collections"_qs});
            ask.waitForFinished(halcyra::testing::scaledWaitMs(5000));
            return ask.readAllStandardOutput();
        };
        QTRY_VERIFY_WITH_TIMEOUT(collections().contains("collection/login"), 10000);
    }
    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // A run ends only once its store's thread has finished the save or the removal.
    void keptAcrossRuns()
    {
        std::optional<QByteArray> kept;
        {
            auto first = run();
            first->flow().startAuth(AuthProvider::GitHub);
            QTRY_COMPARE(first->service().phase().kind, AuthPhase::Kind::Succeeded);
            QVERIFY(first->service().remembersSignIn());
        }
        QVERIFY(readKept(&kept));
        QVERIFY(kept && kept->contains("rt-secret-1"));
        {
            auto second = run();
            QTRY_VERIFY_WITH_TIMEOUT(second->service().currentUser().has_value(), 10000);
            QCOMPARE(second->service().currentUser()->email, u"ada@example.com"_qs);
            second->flow().signOut();
            QCOMPARE(second->service().currentUser(), std::nullopt);
        }
        QVERIFY(readKept(&kept));
        QCOMPARE(kept, std::nullopt);
        // Once the third run has read the (empty) store, its start is over.
        auto third = run();
        QTRY_VERIFY_WITH_TIMEOUT(third->service().isConfigured(), 10000);
        QCOMPARE(third->service().currentUser(), std::nullopt);
        QCOMPARE(m_idp.service.requestsTo(u"/oauth/token"_qs).size(),
                 1); // the kept access token was still good
    }

    void withoutSecretService()
    {
        m_keyring.kill();
        m_keyring.waitForFinished();
        m_bus.kill();
        m_bus.waitForFinished();
        m_idp.code = "code-secret-2";
        auto account = run();
        account->flow().startAuth(AuthProvider::Google);
        QTRY_COMPARE(account->service().phase().kind, AuthPhase::Kind::Succeeded);
        QVERIFY(account->service().currentUser().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(!account->service().remembersSignIn(), 10000);
        // Nothing was written anywhere in the home folder instead.
        QDirIterator files(m_home.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("rt-secret-1"), qPrintable(file.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(TstSecretStore)
#include "tst_secretstore.moc"
