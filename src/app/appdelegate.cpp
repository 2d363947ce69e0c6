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
const QString kHasLaunchedBefore = QStringLiteral("hasLaunchedBefore");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kLastSeenVersion = QStringLiteral("lastSeenInstalledVersion");
const QString kPendingNotesPrefix = QStringLiteral("pendingUpdateNotes:");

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
      m_analytics(*m_env.defaults, std::make_unique<services::AnalyticsClient>(m_network, *m_env.clock,
                                                                               m_env.analyticsEndpoint)),
      m_crashReporter(*m_env.defaults, m_network, {m_env.crashReportsDir, m_env.appVersion}),
      m_consent(m_analytics, m_crashReporter, m_env.analyticsAppId, m_env.crashReportingAddress,
                !m_env.analyticsEndpoint.isEmpty() && !m_env.analyticsAppId.isEmpty()),
      m_activation(*m_env.clock, m_activationTarget), m_activity(*m_env.clock),
      m_toggles(*m_env.defaults, m_analytics, m_consent)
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

ui::panel::NotchViewModel *AppDelegate::notchViewModel() const
{
    if (!m_windowManager || !m_windowManager->windowController())
        return nullptr;
    return m_windowManager->windowController()->viewModel();
}

bool AppDelegate::start()
{
    StartupServices &services = *m_env.services;
    QSettings &defaults = *m_env.defaults;

    if (m_env.ensureSingleInstance && !m_env.ensureSingleInstance()) {
        record(QStringLiteral("single instance: another copy runs, quitting"));
        return false;
    }
    record(QStringLiteral("single instance"));

    m_analytics.configure(m_env.analyticsAppId);
    record(QStringLiteral("analytics configured"));
    m_crashReporter.startIfOptedIn(m_env.crashReportingAddress);
    record(QStringLiteral("crash reporter configured"));

    const QList<platform::ScreenInfo> screens = m_env.screens->screens();
    const auto mainIndex = m_env.screens->mainIndex();
    const bool hasNotch = mainIndex && platform::hasHousing(screens.at(*mainIndex));
    const QString hasNotchText = hasNotch ? QStringLiteral("true") : QStringLiteral("false");
    const QString screenCount = QString::number(screens.size());
    m_analytics.setContextProperty(QStringLiteral("has_notch"), hasNotchText);
    m_analytics.setContextProperty(QStringLiteral("screen_count"), screenCount);
    m_analytics.setContextProperty(QStringLiteral("is_tmux"), QStringLiteral("false"));
    record(QStringLiteral("analytics context"));

    if (const auto version = detectClaudeCodeVersion(m_env.homeDir))
        m_analytics.setContextProperty(QStringLiteral("claude_code_version"), *version);
    record(QStringLiteral("Claude Code version"));

    defaults.remove(QStringLiteral("mixpanel_distinct_id"));
    const QString appVersion = m_env.appVersion.isEmpty() ? QStringLiteral("unknown") : m_env.appVersion;
    const bool wasLaunchedBefore = defaults.value(kHasLaunchedBefore, false).toBool();
    defaults.setValue(kHasLaunchedBefore, true);
    m_analytics.track(QStringLiteral("app.launched"),
                      {{QStringLiteral("app_version"), appVersion},
                       {QStringLiteral("macos_version"), m_env.osVersion},
                       {QStringLiteral("has_notch"), hasNotchText},
                       {QStringLiteral("screen_count"), screenCount},
                       {QStringLiteral("is_first_launch"),
                        wasLaunchedBefore ? QStringLiteral("false") : QStringLiteral("true")}});
    record(QStringLiteral("app.launched"));

    QStringList hookErrors;
    const bool hooksRan = services.installHooks(hookErrors);
    for (const QString &error : hookErrors)
        qCCritical(lcAppDelegate).noquote() << QStringLiteral("[HookInstaller] %1").arg(error);
    record(QStringLiteral("hooks installed"), hooksRan, kSubsystemHooks);

    QString shellResult;
    const bool shellRan = services.installShellSnippet(QProcessEnvironment::systemEnvironment(), shellResult);
    if (shellRan)
        qCInfo(lcAppDelegate).noquote()
            << QStringLiteral("[ShellRcManager] install result: %1").arg(shellResult);
    record(QStringLiteral("shell snippet installed"), shellRan, kSubsystemHooks);

    record(QStringLiteral("sound preference written"),
           services.writeSoundPreference(storedNotificationSound(defaults)), kSubsystemHooks);
    record(QStringLiteral("hotkey monitor started"), services.startHotkeyMonitor(), kSubsystemApprovals);
    record(QStringLiteral("title capturer started"), services.startTitleCapturer(), kSubsystemTerminal);

    // These two run as tasks after start-up returns.
    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] {
        if (!m_env.services->configureAuth())
            qCDebug(lcAppDelegate) << "No account service yet";
    });
    record(QStringLiteral("auth configure task"), true);
    record(QStringLiteral("plan usage started"), services.startPlanUsage(), kSubsystemAccount);
    services.observeHealthReports([this](const QVariant &report) {
        if (ui::panel::NotchViewModel *vm = notchViewModel())
            vm->setHealthReport(report);
    });
    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] {
        if (!m_env.services->startHealthChecks(kHealthCheckInterval))
            qCDebug(lcAppDelegate) << "No health monitor yet";
    });
    record(QStringLiteral("health check task"), true);

    const bool completed = defaults.value(kHasCompletedOnboarding, false).toBool();
    if (wasLaunchedBefore && !completed)
        defaults.setValue(kHasCompletedOnboarding, true);
    std::unique_ptr<Walkthrough> walkthrough;
    if (!wasLaunchedBefore && !completed) {
        walkthrough = services.createWalkthrough();
        if (!walkthrough)
            record(QStringLiteral("walkthrough"), false, kSubsystemOnboarding);
    }
    if (!walkthrough) {
        m_activation.reset();
        record(QStringLiteral("activation reset"));
        record(QStringLiteral("auth refreshed"), services.refreshAuth(), kSubsystemAccount);
        setupNotchWindow();
        record(QStringLiteral("notch window"));
        if (ui::panel::NotchViewModel *vm = notchViewModel())
            record(QStringLiteral("auth flow view model"), services.setAuthFlowViewModel(vm),
                   kSubsystemAccount);
    } else {
        m_activation.acquire(kOnboardingHold);
        record(QStringLiteral("activation hold onboarding"));
        setupNotchWindow();
        record(QStringLiteral("notch window"));
        if (ui::panel::NotchViewModel *vm = notchViewModel())
            record(QStringLiteral("auth flow view model"), services.setAuthFlowViewModel(vm),
                   kSubsystemAccount);
        m_walkthrough = std::move(walkthrough);
        if (ui::panel::NotchViewModel *vm = notchViewModel())
            m_walkthrough->start(vm, [self = QPointer(this)] {
                if (self)
                    self->completeWalkthrough();
            });
        record(QStringLiteral("walkthrough started"));
    }

    if (!isProductionBuild(m_env.build))
        record(QStringLiteral("update check"), services.checkForUpdates(), kSubsystemAccount);

    if (m_env.wake)
        m_wakeConnection =
            connect(m_env.wake, &platform::WakeMonitor::woke, this, &AppDelegate::handleSystemDidWake);
    record(QStringLiteral("wake observed"));

    m_env.clock->schedule(std::chrono::milliseconds(0), this, [this] { checkForCompletedUpdate(); });
    record(QStringLiteral("post-update check queued"));
    return true;
}

void AppDelegate::setupNotchWindow()
{
    if (!m_screenSelector)
        m_screenSelector = std::make_unique<ScreenSelector>(*m_env.screens, *m_env.defaults);
    NotchWindowEnvironment windowEnv;
    windowEnv.notch.clock = m_env.clock;
    windowEnv.notch.defaults = m_env.defaults;
    windowEnv.notch.pointer = m_env.pointer;
    windowEnv.notch.track = [this](const QString &name, const QMap<QString, QString> &params) {
        m_analytics.track(name, params);
    };
    windowEnv.notch.onboardingGated = [this] { return m_walkthrough && m_walkthrough->gatesPointer(); };
    windowEnv.notch.onboardingRefused = [this] {
        if (m_walkthrough)
            m_walkthrough->nudge();
    };
    windowEnv.notch.startHealthCheck = [this] { m_env.services->checkHealth(); };
    windowEnv.activation = &m_activation;
    windowEnv.activationTarget = &m_activationTarget;
    windowEnv.rootItem = m_env.rootItem;
    windowEnv.rootProperties = m_env.rootProperties;
    m_windowManager = std::make_unique<WindowManager>(*m_screenSelector, windowEnv);
    m_windowManager->setupNotchWindow();
    m_screenObserver = std::make_unique<ScreenObserver>(*m_env.screens, [this] {
        if (m_windowManager)
            m_windowManager->setupNotchWindow();
    });
}

void AppDelegate::completeWalkthrough()
{
    qCInfo(lcAppDelegate) << "Walkthrough complete";
    m_env.defaults->setValue(kHasCompletedOnboarding, true);
    m_env.services->refreshAuth();
    m_activation.release(kOnboardingHold);
    // Released later: the walkthrough may still be unwinding the call that got here.
    if (m_walkthrough)
        QMetaObject::invokeMethod(
            this, [this] { m_walkthrough.reset(); }, Qt::QueuedConnection);
}

void AppDelegate::handleSystemDidWake()
{
    qCInfo(lcAppDelegate) << "System woke";
    if (!m_env.services->holdUpdatesUntil(m_env.clock->now().addSecs(kWakeUpdateHold.count())))
        qCDebug(lcAppDelegate) << "No update service to hold after wake";
}

void AppDelegate::checkForCompletedUpdate()
{
    QSettings &defaults = *m_env.defaults;
    const QString current = m_env.appVersion;
    if (current.isEmpty())
        return;
    if (!defaults.contains(kLastSeenVersion)) {
        defaults.setValue(kLastSeenVersion, current);
        return;
    }
    const QString last = defaults.value(kLastSeenVersion).toString();
    if (last == current)
        return;
    ui::panel::NotchViewModel *vm = notchViewModel();
    if (!vm)
        return;
    const QString notesKey = kPendingNotesPrefix + current;
    const QString notes = defaults.value(notesKey).toString();
    m_env.services->presentUpdateToast(vm, current, notes);
    m_analytics.track(QStringLiteral("update.install_completed"),
                      {{QStringLiteral("version"), current}, {QStringLiteral("from_version"), last}});
    defaults.setValue(kLastSeenVersion, current);
    defaults.remove(notesKey);
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(kPendingNotesPrefix))
            defaults.remove(key);
    }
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
            if (!m_env.services->handleAuthCallback(url))
                qCInfo(lcAppDelegate) << "No sign-in flow yet; URL ignored";
        });
    }
}

} // namespace halcyra::app
