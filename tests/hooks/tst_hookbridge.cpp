#include "hooktestsupport.h"
#include "manualclock.h"

#include "hooks/healthmonitor.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hookbridge.h"
#include "hooks/hookinstaller.h"
#include "hooks/hooksocketserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using halcyra::hooks::HealthReport;
using halcyra::hooks::HealthStatus;
using halcyra::hooks::HookBridge;
using halcyra::hooks::HookInstaller;
using halcyra::hooks::HookSocketServer;

namespace {

// A private HOME and socket path, the app's hook server and the bridge over
// it; `start` counts the server starts the bridge asks for.
struct Rig
{
    explicit Rig(const QString &socket = {})
        : env("HALCYRA_SOCKET_PATH", socket.isEmpty() ? home.root() + QStringLiteral("/run/h.sock") : socket)
    {
        // The socket's folder as the app's runtime folder is: the user's alone.
        QDir().mkpath(home.root() + QStringLiteral("/run"));
        QFile::setPermissions(home.root() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    hooktest::TempHome home;
    hooktest::ScopedEnv env;
    halcyra::testing::ManualClock clock;
    halcyra::hooks::HookActivityTracker tracker;
    HookSocketServer server{clock, tracker};
    int starts = 0;
    HookBridge bridge{clock, server, [this] {
                          ++starts;
                          server.start([](const halcyra::model::HookEvent &) {});
                      }};
};

} // namespace

class TstHookBridge : public QObject
{
    Q_OBJECT

private slots:
    // The hooks are installed once the socket's outcome is known, pointing
    // the script at the socket the server listens on; a second call neither
    // starts the server again nor installs twice.
    void installsOnceTheSocketListens()
    {
        Rig rig;
        const HookInstaller installer;
        QSignalSpy listening(&rig.server, &HookSocketServer::startFinished);
        QVERIFY(rig.bridge.installHooks().isEmpty());
        QCOMPARE(rig.starts, 1);
        QVERIFY(rig.bridge.installHooks().isEmpty());
        QCOMPARE(rig.starts, 1);
        QTRY_COMPARE(listening.size(), 1);
        QVERIFY(rig.server.isListening());
        QTRY_VERIFY(installer.areHooksInstalled());
        QVERIFY(hooktest::readBytes(installer.installedScriptPath())
                    .contains(QFile::encodeName(qEnvironmentVariable("HALCYRA_SOCKET_PATH"))));
    }

    // A socket path the server refused never reaches the hook script.
    void aRefusedSocketIsNotInstalled()
    {
        hooktest::TempHome shared;
        const QString folder = shared.root() + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
        Rig rig(folder + QStringLiteral("/h.sock"));
        const HookInstaller installer;
        rig.bridge.installHooks();
        QTRY_VERIFY(installer.areHooksInstalled());
        QVERIFY(!rig.server.isListening());
        QVERIFY(hooktest::readBytes(installer.installedScriptPath()).contains("SOCKET_PATH = \"\"\n"));
    }

    // Health checks asked for while the installation runs wait for it: the
    // first report never calls the hooks being installed missing.
    void healthChecksFollowTheInstallation()
    {
        Rig rig;
        QList<HealthReport> reports;
        rig.bridge.observeHealthReports(
            [&reports](const QVariant &report) { reports << report.value<HealthReport>(); });
        rig.bridge.installHooks();
        rig.bridge.startHealthChecks(300s);
        QTRY_VERIFY(!reports.isEmpty());
        QCOMPARE(reports.first().hookInstallation.kind, HealthStatus::Kind::healthy);
        QCOMPARE(reports.first().socketServer.kind, HealthStatus::Kind::healthy);
    }
};

QTEST_GUILESS_MAIN(TstHookBridge)
#include "tst_hookbridge.moc"
