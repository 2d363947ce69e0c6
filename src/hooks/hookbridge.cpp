/*
 * Drives the hook side of start-up. installHooks starts the socket server if it is not already
 * listening and waits for one startFinished signal. It then runs HookInstaller on a worker thread,
 * passing the server's refusal text if there is one, and queues the resulting errors back to
 * installFinished through m_mainThreadContext. m_installing stays set for that whole span. A
 * startHealthChecks call made meanwhile only records its interval in m_healthChecksWaiting, and
 * installFinished starts the checks once the install ends. Health reports reach observers on the
 * main thread.
 */
#include "hookbridge.h"

#include "hooks/healthmonitor.h"
#include "hooks/hookinstaller.h"
#include "hooks/hookpreferences.h"
#include "hooks/hookslog.h"
#include "hooks/hooksocketserver.h"
#include "hooks/shellrc.h"

namespace halcyra::hooks {

// Each kind maps to a tag with the path in parentheses, e.g. failedToWrite with path ~/.bashrc and
// reason "Permission denied" gives "failedToWrite(~/.bashrc: Permission denied)".
// skippedUnknownShell carries no path.
QString describe(const ShellRcInstallResult &result)
{
    using Kind = ShellRcInstallResult::Kind;
    switch (result.kind) {
    case Kind::installed:
        return QStringLiteral("installed(%1)").arg(result.path);
    case Kind::alreadyPresent:
        return QStringLiteral("alreadyPresent(%1)").arg(result.path);
    case Kind::skippedUserOverride:
        return QStringLiteral("skippedUserOverride(%1)").arg(result.path);
    case Kind::skippedHomeManager:
        return QStringLiteral("skippedHomeManager(%1)").arg(result.path);
    case Kind::failedToWrite:
        return QStringLiteral("failedToWrite(%1: %2)").arg(result.path, result.reason);
    case Kind::skippedUnknownShell:
        return QStringLiteral("skippedUnknownShell");
    case Kind::skippedMissingHome:
        break;
    }
    // Reached by skippedMissingHome and by any value outside the listed kinds, so every path
    // returns text.
    return QStringLiteral("skippedMissingHome");
}

HookBridge::HookBridge(platform::Clock &clock, HookSocketServer &server, std::function<void()> start)
    : m_health(std::make_unique<HealthMonitor>(clock)), m_server(server), m_startServer(std::move(start))
{
    // The monitor asks through this lambda whether our own server listens. It captures `server` by
    // reference, so the server must outlive the monitor.
    m_health->setOwnServer([&server] { return server.isListening(); });
}

HookBridge::~HookBridge()
{
    // Blocks until a running install ends, since the thread's lambda captures `this` and calls
    // back into it.
    if (m_installThread)
        m_installThread->wait();
}

QStringList HookBridge::installHooks()
{
    // A second call while an install runs is ignored; installFinished clears the flag.
    if (m_installing)
        return {};
    m_installing = true;
    // With no starter, or with the server already listening, the install runs at once with no
    // refusal.
    if (!m_startServer || m_server.isListening()) {
        install(std::nullopt);
        return {};
    }
    // Connected before m_startServer runs, so an outcome emitted during or right after the call is
    // not missed. SingleShotConnection drops the link after the first outcome, and the context
    // object makes the slot run on the main thread.
    QObject::connect(
        &m_server, &HookSocketServer::startFinished, &m_mainThreadContext,
        [this](bool listening) {
            // Listening gives the script the socket path. A failed start turns the server's last
            // error into the refusal, so the script gets no path.
            install(listening ? std::nullopt : std::optional<QString>(m_server.lastStartError()));
        },
        Qt::SingleShotConnection);
    m_startServer();
    // Errors are only known later and are logged by installFinished, so none is returned here.
    return {};
}

void HookBridge::install(std::optional<QString> socketRefusal)
{
    // The installer probes python and waits for the settings lock: never on the main thread.
    m_installThread.reset(QThread::create([this, socketRefusal] {
        // Default options: the real home folder, the default python candidates and the bundled
        // script.
        const HookInstallResult result = HookInstaller().installHooks(socketRefusal);
        QStringList errors;
        for (const HookInstallError &error : result.errors)
            errors.append(error.description());
        // Queued to the context object's thread, so installFinished and m_installing are only
        // touched on the main thread.
        QMetaObject::invokeMethod(
            &m_mainThreadContext, [this, errors] { installFinished(errors); }, Qt::QueuedConnection);
    }));
    m_installThread->setObjectName(QStringLiteral("hook-installer"));
    m_installThread->start();
}

void HookBridge::installFinished(const QStringList &errors)
{
    for (const QString &error : errors)
        qCCritical(lcHookInstaller).noquote() << QStringLiteral("[HookInstaller] %1").arg(error);
    // Only the interval of the last startHealthChecks call made during the install is kept, and it
    // is used now.
    m_installing = false;
    if (m_healthChecksWaiting) {
        const std::chrono::seconds interval = *m_healthChecksWaiting;
        m_healthChecksWaiting.reset();
        startHealthChecks(interval);
    }
}

QString HookBridge::installShellSnippet(const QProcessEnvironment &env)
{
    // ShellRcManager takes a plain key/value map, so every variable of env is copied into it.
    ShellRcManager::Environment map;
    for (const QString &key : env.keys())
        map.insert(key, env.value(key));
    return describe(ShellRcManager::install(map));
}

void HookBridge::writeSoundPreference(NotificationSound sound)
{
    // Failures are logged by the preferences themselves; start-up goes on.
    (void)HookPrefs::writeSoundPreference(sound);
}

void HookBridge::startHealthChecks(std::chrono::seconds interval)
{
    if (m_installing) {
        // A check now would report the hooks that are being installed as missing.
        m_healthChecksWaiting = interval;
        return;
    }
    // One check runs first, and the periodic checks begin only when its report arrives.
    m_health->check([this, interval](const HealthReport &) { m_health->startPeriodicChecks(interval); });
}

void HookBridge::observeHealthReports(std::function<void(const QVariant &)> onReport)
{
    // The monitor reports from its own thread; the context queues it to ours.
    QObject::connect(m_health.get(), &HealthMonitor::reportChanged, &m_mainThreadContext,
                     [onReport = std::move(onReport)](const HealthReport &report) {
                         onReport(QVariant::fromValue(report));
                     });
}

void HookBridge::checkHealth()
{
    // No callback is given; the report reaches observers through reportChanged.
    m_health->check();
}

} // namespace halcyra::hooks
