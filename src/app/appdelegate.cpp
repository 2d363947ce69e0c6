#include "appdelegate.h"

#include "platform/logging.h"
#include "platform/pointermonitor.h"
#include "platform/screens.h"
#include "platform/wakemonitor.h"
#include "services/analyticsclient.h"

#include <QProcessEnvironment>

HALCYRA_DEFINE_LOG(lcAppDelegate, "AppDelegate")

namespace halcyra::app {

namespace {

const char *const kSubsystemHooks = "the hook bridge";
const char *const kSubsystemAccount = "the account, usage and update services";
const char *const kSubsystemApprovals = "the approvals hotkey monitor";
const char *const kSubsystemTerminal = "terminal integration";
const char *const kSubsystemOnboarding = "the onboarding walkthrough";

// A URL without its query and fragment: callback URLs may carry one-time codes.
QString redactedUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}
} // namespace

AppDelegate::AppDelegate(AppDelegateEnvironment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)),
      m_analytics(*m_env.settings, std::make_unique<services::AnalyticsClient>(m_network, *m_env.clock,
                                                                               m_env.analyticsEndpoint)),
      m_crashReporter(*m_env.settings, m_network, {m_env.crashReportsDir, m_env.appVersion}),
      m_consent(m_analytics, m_crashReporter, m_env.analyticsAppId, m_env.crashReportingAddress,
                !m_env.analyticsEndpoint.isEmpty() && !m_env.analyticsAppId.isEmpty()),
      m_activation(*m_env.clock, m_activationTarget), m_activity(*m_env.clock),
      m_toggles(m_analytics, m_consent)
{
}

AppDelegate::~AppDelegate()
{
    // The windows go before the members they refer to (activation, analytics).
    closePanel();
}

void AppDelegate::closePanel()
{
    // The walkthrough refers to the panel's view model and the approvals; its
    // overlay is kept above the panel.
    m_walkthrough.reset();
    m_screenObserver.reset();
    m_windowManager.reset();
}

void AppDelegate::record(const QString &step, bool ran, const char *subsystem)
{
    if (ran) {
        m_steps << step;
        qCInfo(lcAppDelegate).noquote() << "Start-up:" << step;
        return;
    }
    const QString waiting = step + QStringLiteral(" (waits for ") + QLatin1String(subsystem) + u')';
    m_steps << waiting;
    qCInfo(lcAppDelegate).noquote() << "Start-up:" << waiting;
}

// A step that is one starter: run when the part is there, waiting otherwise.
void AppDelegate::runStarter(const std::function<void()> &start, const QString &step, const char *subsystem)
{
    if (start)
        start();
    record(step, bool(start), subsystem);
}

ui::panel::NotchViewModel *AppDelegate::notchViewModel() const
{
    if (!m_windowManager || !m_windowManager->windowController())
        return nullptr;
    return m_windowManager->windowController()->viewModel();
}

QWindow *AppDelegate::panelWindow() const
{
    if (!m_windowManager || !m_windowManager->windowController())
        return nullptr;
    return m_windowManager->windowController()->panel();
}

bool AppDelegate::start()
{
    if (!ensureSingleInstance())
        return false;
    configureAnalytics();
    configureCrashReporter();
    setAnalyticsContext();
    readClaudeCodeVersion();
    trackLaunch();
    installHooks();
    installShellSnippet();
    writeSoundPreference();
    startHotkeys();
    startTitleCapture();
    queueAuthConfiguration();
    startPlanUsage();
    queueHealthChecks();
    if (std::unique_ptr<Walkthrough> walkthrough = createWalkthrough())
        openPanelWithWalkthrough(std::move(walkthrough));
    else
        openPanel();
    checkForUpdates();
    observeWake();
    queuePostUpdateCheck();
    return true;
}

bool AppDelegate::ensureSingleInstance()
{
    if (m_env.ensureSingleInstance && !m_env.ensureSingleInstance()) {
        record(QStringLiteral("single instance: another copy runs, quitting"));
        return false;
    }
    record(QStringLiteral("single instance"));
    return true;
}

void AppDelegate::configureAnalytics()
{
    m_analytics.configure(m_env.analyticsAppId);
    record(QStringLiteral("analytics configured"));
}

void AppDelegate::configureCrashReporter()
{
    m_crashReporter.startIfOptedIn(m_env.crashReportingAddress);
    record(QStringLiteral("crash reporter configured"));
}

void AppDelegate::setAnalyticsContext()
{
    const QList<platform::ScreenInfo> screens = m_env.screens->screens();
    const auto mainIndex = m_env.screens->mainIndex();
    const bool hasNotch = mainIndex && platform::hasHousing(screens.at(*mainIndex));
    m_launch.hasNotch = hasNotch ? QStringLiteral("true") : QStringLiteral("false");
    m_launch.screenCount = QString::number(screens.size());
    m_analytics.setContextProperty(QStringLiteral("has_notch"), m_launch.hasNotch);
    m_analytics.setContextProperty(QStringLiteral("screen_count"), m_launch.screenCount);
    m_analytics.setContextProperty(QStringLiteral("is_tmux"), QStringLiteral("false"));
    record(QStringLiteral("analytics context"));
}

void AppDelegate::readClaudeCodeVersion()
{
    if (const auto version = detectClaudeCodeVersion(m_env.homeDir))
        m_analytics.setContextProperty(QStringLiteral("claude_code_version"), *version);
    record(QStringLiteral("Claude Code version"));
}

void AppDelegate::trackLaunch()
{
    platform::AppSettings &settings = *m_env.settings;
    settings.removeLegacyAnalyticsId();
    const QString appVersion = m_env.appVersion.isEmpty() ? QStringLiteral("unknown") : m_env.appVersion;
    m_launch.launchedBefore = settings.hasLaunchedBefore();
    settings.setHasLaunchedBefore(true);
    m_analytics.track(QStringLiteral("app.launched"),
                      {{QStringLiteral("app_version"), appVersion},
                       {QStringLiteral("macos_version"), m_env.osVersion},
                       {QStringLiteral("has_notch"), m_launch.hasNotch},
                       {QStringLiteral("screen_count"), m_launch.screenCount},
                       {QStringLiteral("is_first_launch"),
                        m_launch.launchedBefore ? QStringLiteral("false") : QStringLiteral("true")}});
    record(QStringLiteral("app.launched"));
}

void AppDelegate::installHooks()
{
    HookBridgeStartup *hooks = parts().hooks;
    if (hooks) {
        for (const QString &error : hooks->installHooks())
            qCCritical(lcAppDelegate).noquote() << QStringLiteral("[HookInstaller] %1").arg(error);
    }
    record(QStringLiteral("hooks installed"), hooks != nullptr, kSubsystemHooks);
}

void AppDelegate::installShellSnippet()
{
    HookBridgeStartup *hooks = parts().hooks;
    if (hooks) {
        const QString result = hooks->installShellSnippet(QProcessEnvironment::systemEnvironment());
        qCInfo(lcAppDelegate).noquote() << QStringLiteral("[ShellRcManager] install result: %1").arg(result);
    }
    record(QStringLiteral("shell snippet installed"), hooks != nullptr, kSubsystemHooks);
}

void AppDelegate::writeSoundPreference()
{
    HookBridgeStartup *hooks = parts().hooks;
    if (hooks)
        hooks->writeSoundPreference(storedNotificationSound(*m_env.settings));
    record(QStringLiteral("sound preference written"), hooks != nullptr, kSubsystemHooks);
}

void AppDelegate::startHotkeys()
{
    runStarter(parts().startHotkeys, QStringLiteral("hotkey monitor started"), kSubsystemApprovals);
}

void AppDelegate::startTitleCapture()
{
    runStarter(parts().startTitleCapture, QStringLiteral("title capturer started"), kSubsystemTerminal);
}

void AppDelegate::queueAuthConfiguration()
{
    // Runs as a task after start-up returns.
    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] {
        if (AccountStartup *account = parts().account)
            account->configure();
        else
            qCDebug(lcAppDelegate) << "No account service yet";
    });
    record(QStringLiteral("auth configure task"));
}

void AppDelegate::startPlanUsage()
{
    runStarter(parts().startPlanUsage, QStringLiteral("plan usage started"), kSubsystemAccount);
}

void AppDelegate::queueHealthChecks()
{
    if (HookBridgeStartup *hooks = parts().hooks)
        hooks->observeHealthReports([this](const QVariant &report) {
            if (ui::panel::NotchViewModel *vm = notchViewModel())
                vm->setHealthReport(report);
        });
    // Runs as a task after start-up returns.
    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] {
        if (HookBridgeStartup *hooks = parts().hooks)
            hooks->startHealthChecks(kHealthCheckInterval);
        else
            qCDebug(lcAppDelegate) << "No health monitor yet";
    });
    record(QStringLiteral("health check task"));
}

std::unique_ptr<Walkthrough> AppDelegate::createWalkthrough()
{
    platform::AppSettings &settings = *m_env.settings;
    const bool completed = settings.hasCompletedOnboarding();
    if (m_launch.launchedBefore && !completed)
        settings.setHasCompletedOnboarding(true);
    if (m_launch.launchedBefore || completed)
        return nullptr;
    const auto &create = parts().createWalkthrough;
    std::unique_ptr<Walkthrough> walkthrough = create ? create() : nullptr;
    if (!walkthrough)
        record(QStringLiteral("walkthrough"), false, kSubsystemOnboarding);
    return walkthrough;
}

void AppDelegate::openPanel()
{
    m_activation.reset();
    record(QStringLiteral("activation reset"));
    AccountStartup *account = parts().account;
    if (account)
        account->refresh();
    record(QStringLiteral("auth refreshed"), account != nullptr, kSubsystemAccount);
    setupNotchWindow();
    record(QStringLiteral("notch window"));
    followAuthCard();
}

void AppDelegate::openPanelWithWalkthrough(std::unique_ptr<Walkthrough> walkthrough)
{
    m_activation.acquire(kOnboardingHold);
    record(QStringLiteral("activation hold onboarding"));
    setupNotchWindow();
    record(QStringLiteral("notch window"));
    followAuthCard();
    m_walkthrough = std::move(walkthrough);
    if (ui::panel::NotchViewModel *vm = notchViewModel())
        m_walkthrough->start(vm, [self = QPointer(this)] {
            if (self)
                self->completeWalkthrough();
        });
    record(QStringLiteral("walkthrough started"));
}

void AppDelegate::followAuthCard()
{
    if (!notchViewModel())
        return;
    AccountStartup *account = parts().account;
    if (account)
        account->followCard();
    record(QStringLiteral("auth flow view model"), account != nullptr, kSubsystemAccount);
}

void AppDelegate::checkForUpdates()
{
    if (isProductionBuild(m_env.build))
        return;
    UpdatesStartup *updates = parts().updates;
    if (updates)
        updates->checkOnLaunch();
    record(QStringLiteral("update check"), updates != nullptr, kSubsystemAccount);
}

void AppDelegate::observeWake()
{
    if (m_env.wake)
        m_wakeConnection =
            connect(m_env.wake, &platform::WakeMonitor::woke, this, &AppDelegate::handleSystemDidWake);
    record(QStringLiteral("wake observed"));
}

void AppDelegate::queuePostUpdateCheck()
{
    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] { checkForCompletedUpdate(); });
    record(QStringLiteral("post-update check queued"));
}

void AppDelegate::setupNotchWindow()
{
    if (!m_screenSelector)
        m_screenSelector = std::make_unique<ScreenSelector>(*m_env.screens, *m_env.settings);
    NotchWindowEnvironment windowEnv;
    windowEnv.notch.clock = m_env.clock;
    windowEnv.notch.settings = m_env.settings;
    windowEnv.notch.pointer = m_env.pointer;
    windowEnv.notch.motion = m_env.motion;
    windowEnv.notch.track = [this](const QString &name, const QMap<QString, QString> &params) {
        m_analytics.track(name, params);
    };
    windowEnv.notch.onboardingGated = [this] { return m_walkthrough && m_walkthrough->gatesPointer(); };
    windowEnv.notch.onboardingRefused = [this] {
        if (m_walkthrough)
            m_walkthrough->nudge();
    };
    windowEnv.notch.startHealthCheck = [this] {
        if (HookBridgeStartup *hooks = parts().hooks)
            hooks->checkHealth();
    };
    windowEnv.activation = &m_activation;
    windowEnv.activationTarget = &m_activationTarget;
    windowEnv.rootItem = m_env.rootItem;
    windowEnv.rootProperties = m_env.rootProperties;
    m_windowManager = std::make_unique<WindowManager>(*m_screenSelector, windowEnv);
    connect(m_windowManager.get(), &WindowManager::windowControllerChanged, this, [this] {
        if (m_walkthrough && m_walkthrough->isActive())
            m_walkthrough->followPanel(notchViewModel());
    });
    m_windowManager->setupNotchWindow();
    m_screenObserver = std::make_unique<ScreenObserver>(*m_env.screens, [this] {
        if (m_windowManager)
            m_windowManager->setupNotchWindow();
    });
}

void AppDelegate::completeWalkthrough()
{
    qCInfo(lcAppDelegate) << "Walkthrough complete";
    m_env.settings->setHasCompletedOnboarding(true);
    if (AccountStartup *account = parts().account)
        account->refresh();
    m_activation.release(kOnboardingHold);
    // Released later: the walkthrough may still be unwinding the call that got here.
    if (m_walkthrough)
        QMetaObject::invokeMethod(
            this, [this] { m_walkthrough.reset(); }, Qt::QueuedConnection);
}

void AppDelegate::handleSystemDidWake()
{
    qCInfo(lcAppDelegate) << "System woke";
    if (UpdatesStartup *updates = parts().updates)
        updates->holdUntil(m_env.clock->now().addSecs(kWakeUpdateHold.count()));
    else
        qCDebug(lcAppDelegate) << "No update service to hold after wake";
}

void AppDelegate::checkForCompletedUpdate()
{
    platform::AppSettings &settings = *m_env.settings;
    const QString current = m_env.appVersion;
    if (current.isEmpty())
        return;
    if (!settings.hasLastSeenVersion()) {
        settings.setLastSeenVersion(current);
        return;
    }
    const QString last = settings.lastSeenVersion();
    if (last == current)
        return;
    ui::panel::NotchViewModel *vm = notchViewModel();
    if (!vm)
        return;
    const QString notes = settings.pendingUpdateNotes(current);
    if (UpdatesStartup *updates = parts().updates)
        updates->presentToast(vm, current, notes);
    m_analytics.track(QStringLiteral("update.install_completed"),
                      {{QStringLiteral("version"), current}, {QStringLiteral("from_version"), last}});
    settings.setLastSeenVersion(current);
    settings.clearPendingUpdateNotes();
}

bool AppDelegate::shouldTerminate(const std::function<bool()> &confirmLeave) const
{
    if (!m_walkthrough || !m_walkthrough->isActive())
        return true;
    return confirmLeave && confirmLeave();
}

void AppDelegate::requestQuit(std::function<void()> quit)
{
    if (!m_walkthrough || !m_walkthrough->isActive()) {
        quit();
        return;
    }
    m_walkthrough->askToQuit([quit = std::move(quit)](bool leave) {
        if (leave)
            quit();
    });
}

void AppDelegate::willTerminate()
{
    m_screenObserver.reset();
    if (m_wakeConnection)
        disconnect(m_wakeConnection);
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        qCInfo(lcAppDelegate).noquote() << "Received URL:" << redactedUrl(url);
        m_env.clock->schedule(std::chrono::milliseconds(0), this, [this, url] {
            if (AccountStartup *account = parts().account)
                account->handleCallbackUrl(url);
            else
                qCInfo(lcAppDelegate) << "No sign-in flow yet; URL ignored";
        });
    }
}

} // namespace halcyra::app
