/*
 * Implements the hook-backed start-up steps. Each step runs its work now and returns true, except
 * the three starters, which return false until a setter has given them something to call. describe
 * turns shell-snippet outcomes into log text, and the health monitor made in the constructor
 * serves the check, periodic-check and report steps.
 */
#include "hookservices.h"

#include "hooks/healthmonitor.h"
#include "hooks/hookinstaller.h"
#include "hooks/hookpreferences.h"
#include "hooks/shellrc.h"

namespace halcyra::app {

// Every kind has a case; skippedMissingHome breaks out to the final return, which also covers a
// value outside the enum. A write that failed on /home/u/.zshrc with reason "denied" gives
// "failedToWrite(/home/u/.zshrc: denied)".
QString describe(const hooks::ShellRcInstallResult &result)
{
    using Kind = hooks::ShellRcInstallResult::Kind;
    switch (result.kind) {
    case Kind::installed: return QStringLiteral("installed(%1)").arg(result.path);
    case Kind::alreadyPresent: return QStringLiteral("alreadyPresent(%1)").arg(result.path);
    case Kind::skippedUserOverride: return QStringLiteral("skippedUserOverride(%1)").arg(result.path);
    case Kind::skippedHomeManager: return QStringLiteral("skippedHomeManager(%1)").arg(result.path);
    case Kind::failedToWrite: return QStringLiteral("failedToWrite(%1: %2)").arg(result.path, result.reason);
    case Kind::skippedUnknownShell: return QStringLiteral("skippedUnknownShell");
    case Kind::skippedMissingHome: break;
    }
    return QStringLiteral("skippedMissingHome");
}

HookStartupServices::HookStartupServices(platform::Clock &clock)
    : m_health(std::make_unique<hooks::HealthMonitor>(clock))
{
}

HookStartupServices::~HookStartupServices() = default;

bool HookStartupServices::installHooks(QStringList &errors)
{
    // Errors are appended to the caller's list rather than replacing it, and the step counts as
    // done even when some were reported.
    const hooks::HookInstallResult result = hooks::HookInstaller().installHooks();
    for (const hooks::HookInstallError &error : result.errors)
        errors.append(error.description());
    return true;
}

bool HookStartupServices::installShellSnippet(const QProcessEnvironment &env, QString &result)
{
    // The process environment is copied key by key into the manager's own map type.
    hooks::ShellRcManager::Environment map;
    for (const QString &key : env.keys())
        map.insert(key, env.value(key));
    result = describe(hooks::ShellRcManager::install(map));
    return true;
}

bool HookStartupServices::writeSoundPreference(hooks::NotificationSound sound)
{
    // Failures are logged by the preferences themselves; start-up goes on.
    (void)hooks::HookPrefs::writeSoundPreference(sound);
    return true;
}

bool HookStartupServices::startHealthChecks(std::chrono::seconds interval)
{
    // Periodic checks are started from the first check's completion, not right away.
    m_health->check([this, interval](const hooks::HealthReport &) { m_health->startPeriodicChecks(interval); });
    return true;
}

bool HookStartupServices::observeHealthReports(std::function<void(const QVariant &)> onReport)
{
    // The monitor reports from its own thread; the context queues it to ours.
    QObject::connect(m_health.get(), &hooks::HealthMonitor::reportChanged, &m_mainThreadContext,
                     [onReport = std::move(onReport)](const hooks::HealthReport &report) {
                         onReport(QVariant::fromValue(report));
                     });
    return true;
}

bool HookStartupServices::startHotkeyMonitor()
{
    // False means no starter has been set yet, which leaves this step waiting; the two starters
    // below work the same way.
    if (!m_startHotkeys)
        return false;
    m_startHotkeys();
    return true;
}

bool HookStartupServices::startTitleCapturer()
{
    if (!m_startTitleCapture)
        return false;
    m_startTitleCapture();
    return true;
}

bool HookStartupServices::startPlanUsage()
{
    if (!m_startPlanUsage)
        return false;
    m_startPlanUsage();
    return true;
}

bool HookStartupServices::checkHealth()
{
    // A single check with no completion, outside the periodic schedule.
    m_health->check();
    return true;
}

} // namespace halcyra::app
