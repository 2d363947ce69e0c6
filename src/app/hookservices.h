#pragma once

#include "app/startupservices.h"
#include "platform/clock.h"
#include "services/accountservices.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace halcyra::hooks {
class HealthMonitor;
class HookSocketServer;
struct HealthReport;
struct ShellRcInstallResult;
} // namespace halcyra::hooks

namespace halcyra::updates {
class UpdateService;
}

namespace halcyra::app {

// Text of a shell-snippet result for the start-up log.
QString describe(const hooks::ShellRcInstallResult &result);

// Start-up services backed by the hook bridge: installer, shell snippet, the
// hook script's sound preference and the integration health monitor. What
// other subsystems provide stays pending here.
//
// Installing the hooks first starts the hook socket (so it listens before the
// panel loads), then installs on a worker thread once the socket's outcome is
// known: a path the server refused is never given to the hook script. Errors
// are logged as "[HookInstaller] ..." when the installation ends; the first
// health check waits for it.
class HookStartupServices final : public PendingStartupServices
{
public:
    explicit HookStartupServices(platform::Clock &clock);
    ~HookStartupServices() override;

    bool installHooks(QStringList &errors) override;
    bool installShellSnippet(const QProcessEnvironment &env, QString &result) override;
    bool writeSoundPreference(hooks::NotificationSound sound) override;
    bool startHealthChecks(std::chrono::seconds interval) override;
    bool checkHealth() override;
    bool observeHealthReports(std::function<void(const QVariant &)> onReport) override;
    bool startHotkeyMonitor() override;
    bool startTitleCapturer() override;
    bool startPlanUsage() override;

    // What starts the approvals' hotkeys and the terminal title capture;
    // without them those steps wait.
    void setHotkeyStarter(std::function<void()> start) { m_startHotkeys = std::move(start); }
    void setTitleCaptureStarter(std::function<void()> start) { m_startTitleCapture = std::move(start); }
    bool checkForUpdates() override;
    bool holdUpdatesUntil(const QDateTime &until) override;
    bool presentUpdateToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                            const QString &notes) override;
    // The update service behind the three update steps; without it they wait.
    void setUpdates(updates::UpdateService *updates) { m_updates = updates; }
    // What starts the plan-usage service; without it that step waits.
    void setPlanUsageStarter(std::function<void()> start) { m_startPlanUsage = std::move(start); }
    // What builds the first-launch walkthrough; without it a first launch takes the usual path.
    void setWalkthroughFactory(std::function<std::unique_ptr<Walkthrough>()> create)
    {
        m_createWalkthrough = std::move(create);
    }
    std::unique_ptr<Walkthrough> createWalkthrough() override
    {
        return m_createWalkthrough ? m_createWalkthrough() : nullptr;
    }
    // The hook server whose start outcome the installation waits for, and what starts it.
    void setHookServer(hooks::HookSocketServer *server, std::function<void()> start)
    {
        m_server = server;
        m_startServer = std::move(start);
    }

    hooks::HealthMonitor &healthMonitor() { return *m_health; }

    // The account: sign-in configuration, the signed-in user, sign-in addresses.
    void setAccount(services::AccountServices *account) { m_account = account; }
    bool configureAuth() override { return m_account && (m_account->configure(), true); }
    bool refreshAuth() override { return m_account && (m_account->refresh(), true); }
    bool setAuthFlowViewModel(ui::panel::NotchViewModel *) override
    {
        return m_account && (m_account->followCard(), true);
    }
    bool handleAuthCallback(const QUrl &url) override
    {
        return m_account && (m_account->handleCallbackUrl(url), true);
    }

private:
    void install(std::optional<QString> socketRefusal);
    void installFinished(const QStringList &errors);

    std::unique_ptr<hooks::HealthMonitor> m_health;
    QObject m_mainThreadContext;
    hooks::HookSocketServer *m_server = nullptr;
    std::function<void()> m_startServer;
    std::unique_ptr<QThread> m_installThread;
    bool m_installing = false;
    std::optional<std::chrono::seconds> m_healthChecksWaiting;
    std::function<void()> m_startHotkeys;
    std::function<void()> m_startTitleCapture;
    std::function<void()> m_startPlanUsage;
    services::AccountServices *m_account = nullptr;
    updates::UpdateService *m_updates = nullptr;
    std::function<std::unique_ptr<Walkthrough>()> m_createWalkthrough;
};

} // namespace halcyra::app
