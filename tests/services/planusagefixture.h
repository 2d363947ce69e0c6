#pragma once

#include "countingnetwork.h"
#include "manualclock.h"
#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"
#include "services/planusageapi.h"
#include "services/planusageservice.h"
#include "usageserver.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace halcyra::testing {

using services::PlanUsageState;
using Kind = services::PlanUsageState::Kind;

inline const QString kToken = QStringLiteral("sk-ant-oat01-TOKEN-never-logged");

class CountingProbe final : public services::CliPresenceProbing
{
public:
    explicit CountingProbe(bool installed) : installed(installed) {}
    bool isInstalled() override
    {
        ++calls;
        return installed;
    }
    std::atomic_bool installed;
    std::atomic_int calls = 0;
};

// The real file store, held up until the test lets it go (a secret store
// whose prompt stays open).
class HeldStore final : public services::CredentialStore
{
public:
    explicit HeldStore(const services::CredentialStore &inner) : m_inner(inner) {}
    services::CredentialsLoadResult load() const override
    {
        gate.acquire();
        return m_inner.load();
    }
    bool itemExists() const override { return m_inner.itemExists(); }
    mutable QSemaphore gate;

private:
    const services::CredentialStore &m_inner;
};

// A service over real files in a temporary home, a manual clock and a
// loopback stand-in for the usage endpoint.
struct PlanUsageFixture
{
    QTemporaryDir home;
    QSettings defaults{home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{home.filePath(QStringLiteral("defaults.ini"))};
    ManualClock clock;
    UsageServer server;
    CountingNetwork network;
    services::NetworkPlanUsageApi api{network, clock, server.base()};
    services::ClaudeCodeCredentialsFile file{home.path()};
    HeldStore held{file};
    CountingProbe probe{true};
    std::unique_ptr<services::PlanUsageService> service;

    explicit PlanUsageFixture(bool holdReads = false)
    {
        QDir().mkpath(home.filePath(QStringLiteral(".claude")));
        writeCredentials(R"({"claudeAiOauth":{"accessToken":")" + kToken.toUtf8() +
                         R"(","subscriptionType":"pro"}})");
        if (!holdReads)
            held.gate.release(1000);
        service = std::make_unique<services::PlanUsageService>(
            services::PlanUsageService::Dependencies{clock, appSettings, held, probe, api});
    }
    ~PlanUsageFixture()
    {
        held.gate.release(1000); // a read still held must end before the service waits for it
        service.reset();
    }
    void writeCredentials(const QByteArray &data)
    {
        QFile file(home.filePath(QStringLiteral(".claude/.credentials.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    Kind kind() const { return service->state().kind; }
    // Connect, Continue; waits for the read and the first fetch.
    bool connect()
    {
        service->requestConnect();
        service->continueConnect();
        return QTest::qWaitFor([this] { return kind() != Kind::Prompting; }, 5000);
    }
};

} // namespace halcyra::testing
