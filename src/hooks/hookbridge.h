#pragma once

#include "hooks/notificationsound.h"
#include "platform/clock.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace halcyra::hooks {

class HealthMonitor;
class HookSocketServer;
struct HealthReport;
struct ShellRcInstallResult;

// The hook bridge's part in start-up: the hook script and Claude Code's
// settings entries, the shell snippet, the script's sound preference and the
// integration health checks.
class HookBridgeStartup
{
public:
    virtual ~HookBridgeStartup() = default;
    // The errors known at once, each described (a later outcome logs its own).
    virtual QStringList installHooks() = 0;
    // The outcome's description.
    virtual QString installShellSnippet(const QProcessEnvironment &env) = 0;
    virtual void writeSoundPreference(NotificationSound sound) = 0;
    // One health check, then one every `interval`.
    virtual void startHealthChecks(std::chrono::seconds interval) = 0;
    // A single health check (the notch does one on open); the report arrives later.
    virtual void checkHealth() = 0;
    // Every health report, delivered on the main thread (a HealthReport in the variant).
    virtual void observeHealthReports(std::function<void(const QVariant &)> onReport) = 0;
};

// Text of a shell-snippet result for the start-up log.
QString describe(const ShellRcInstallResult &result);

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
    HookBridge(platform::Clock &clock, HookSocketServer &server, std::function<void()> start);
    ~HookBridge() override;

    QStringList installHooks() override;
    QString installShellSnippet(const QProcessEnvironment &env) override;
    void writeSoundPreference(NotificationSound sound) override;
    void startHealthChecks(std::chrono::seconds interval) override;
    void checkHealth() override;
    void observeHealthReports(std::function<void(const QVariant &)> onReport) override;

    HealthMonitor &healthMonitor() { return *m_health; }

private:
    void install(std::optional<QString> socketRefusal);
    void installFinished(const QStringList &errors);

    std::unique_ptr<HealthMonitor> m_health;
    QObject m_mainThreadContext;
    HookSocketServer &m_server;
    std::function<void()> m_startServer;
    std::unique_ptr<QThread> m_installThread;
    bool m_installing = false;
    std::optional<std::chrono::seconds> m_healthChecksWaiting;
};

} // namespace halcyra::hooks
