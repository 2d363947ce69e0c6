#pragma once

#include "countingnetwork.h"
#include "identityprovider.h"
#include "manualclock.h"
#include "services/analytics.h"
#include "services/authbackend.h"
#include "services/authflow.h"
#include "services/authservice.h"
#include "services/tokenstore.h"

#include <QSettings>
#include <QTemporaryDir>

namespace halcyra::testing {

// Keeps the secret in memory, as a Secret Service would; `persistent` false
// stands for a desktop without one. With `deferLoad` a read answers only at
// finishLoad() (a keyring waiting for its unlock prompt), with what was kept
// when it was asked.
class MemoryTokenStore final : public services::TokenStore
{
public:
    std::optional<QByteArray> secret;
    bool persistent = true;
    bool deferLoad = false;
    bool isPersistent() const override { return persistent; }
    void load(QObject *, std::function<void(std::optional<QByteArray>)> done) override
    {
        if (deferLoad)
            m_pendingLoad = [done = std::move(done), kept = secret] { done(kept); };
        else
            done(secret);
    }
    void finishLoad()
    {
        if (auto pending = std::exchange(m_pendingLoad, nullptr))
            pending();
    }
    void save(const QByteArray &s, QObject *, std::function<void(bool)> done) override
    {
        secret = s;
        done(true);
    }
    void clear() override { secret.reset(); }

private:
    std::function<void()> m_pendingLoad;
};

// The account service and its browser flow against a loopback identity
// provider, with a browser that follows the sign-in page's redirect. Without
// `configured` the backend has no issuer (sign-in is off in this build).
struct SignInRig
{
    IdentityProvider idp;
    FakeBrowser browser;
    MemoryTokenStore store;
    ManualClock clock;
    CountingNetwork network;
    QTemporaryDir dir;
    QSettings defaults{dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(QStringLiteral("d.ini"))};
    services::AnalyticsService analytics{appSettings};
    QStringList frontClass{QStringLiteral("kitty")}; // WM_CLASS of the window in front
    services::OAuthBackend backend;
    services::AuthService service{backend, analytics};
    services::AuthFlowController flow{service, clock, [this] { return frontClass; }};

    explicit SignInRig(bool configured = true)
        : backend(network, store, configured ? idp.issuer() : QString(), QStringLiteral("halcyra-desktop"),
                  [this](const QUrl &url) { return browser.open(url); })
    {
        bool ready = false;
        service.configure([&ready] { ready = true; });
        Q_ASSERT(ready);
    }
    services::AuthPhase::Kind phase() const { return service.phase().kind; }
};

} // namespace halcyra::testing
