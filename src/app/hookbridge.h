#pragma once

#include "app/startupparts.h"
#include "platform/clock.h"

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

namespace halcyra::app {

// Text of a shell-snippet result for the start-up log.
QString describe(const hooks::ShellRcInstallResult &result);

// The hook bridge's start-up part: installer, shell snippet, the hook
// script's sound preference and the integration health monitor.
//
// Installing the hooks first starts the hook socket (so it listens before the
// panel loads), then installs on a worker thread once the socket's outcome is
// known: a path the server refused is never given to the hook script. Errors
// are logged as "[HookInstaller] ..." when the installation ends; the first
// health check waits for it.
class HookBridge final : public HookBridgeStartup
{
public:
    // `server` is this app's hook server, `start` what starts it: the
    // installation waits for its outcome, and the health checks tell this
    // app's socket from another copy's.
    HookBridge(platform::Clock &clock, hooks::HookSocketServer &server, std::function<void()> start);
    ~HookBridge() override;

    QStringList installHooks() override;
    QString installShellSnippet(const QProcessEnvironment &env) override;
    void writeSoundPreference(hooks::NotificationSound sound) override;
    void startHealthChecks(std::chrono::seconds interval) override;
    void checkHealth() override;
    void observeHealthReports(std::function<void(const QVariant &)> onReport) override;

    hooks::HealthMonitor &healthMonitor() { return *m_health; }

private:
    void install(std::optional<QString> socketRefusal);
    void installFinished(const QStringList &errors);

    std::unique_ptr<hooks::HealthMonitor> m_health;
    QObject m_mainThreadContext;
    hooks::HookSocketServer &m_server;
    std::function<void()> m_startServer;
    std::unique_ptr<QThread> m_installThread;
    bool m_installing = false;
    std::optional<std::chrono::seconds> m_healthChecksWaiting;
};

} // namespace halcyra::app
