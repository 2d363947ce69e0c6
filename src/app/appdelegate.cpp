/*
 * AppDelegate runs the start-up steps in a fixed order, and each step appends its name to m_steps
 * and logs it. Early steps fill m_launch (notch, screen count, whether the app has launched
 * before), and later steps read those values. Services are reached through parts(), and some work
 * is queued on the clock with zero delay so it runs after start returns. The panel opens either
 * plainly or with a walkthrough that holds activation until completeWalkthrough releases it.
 * closePanel tears down the walkthrough, the screen observer and the window manager in that order.
 */
#include "appdelegate.h"

#include "platform/logging.h"
#include "platform/pointermonitor.h"
#include "platform/screens.h"
#include "platform/wakemonitor.h"
#include "transcripts/claudecodeversion.h"
#include "updates/completedupdate.h"

#include <QProcessEnvironment>

HALCYRA_DEFINE_LOG(lcAppDelegate, "AppDelegate")

namespace halcyra::app {

namespace {

// A URL without its query and fragment: callback URLs may carry one-time codes.
QString redactedUrl(const QUrl &url)
{
    // User info is stripped as well as the query and fragment, so a logged URL keeps only its
    // scheme, host and path.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}
} // namespace

// m_env is declared before m_toggles, so the environment has been moved in by the time analytics()
// and consent() read it for the toggles.
AppDelegate::AppDelegate(AppDelegateEnvironment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_toggles(analytics(), consent())
{
}

AppDelegate::~AppDelegate()
{
    // The windows go before what they refer to (the activation holds, the analytics).
    closePanel();
}

void AppDelegate::closePanel()
{
    // The walkthrough refers to the panel's view model and the approvals; its
    // overlay is kept above the panel.
    m_walkthrough.reset();
    // The observer goes before the window manager because its callback calls setupNotchWindow on
    // the manager; resetting null pointers again does nothing.
    m_screenObserver.reset();
    m_windowManager.reset();
}

void AppDelegate::record(const QString &step)
{
    // Steps keep their call order, so steps() reproduces the exact sequence start ran.
    m_steps << step;
    qCInfo(lcAppDelegate).noquote() << "Start-up:" << step;
}

ui::panel::NotchViewModel *AppDelegate::notchViewModel() const
{
    // Null while no window manager exists or it has no controller yet, for example before
    // setupNotchWindow or after closePanel.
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
    // When this fails, nothing else runs: no analytics, hooks or window.
    if (!ensureSingleInstance())
        return false;
    configureAnalytics();
    configureCrashReporter();
    setAnalyticsContext();
    readClaudeCodeVersion();
    // Runs after setAnalyticsContext because it sends m_launch.hasNotch and screenCount, and it
    // must come before createWalkthrough, which reads m_launch.launchedBefore.
    trackLaunch();
    installHooks();
    installShellSnippet();
    writeSoundPreference();
    startHotkeys();
    startTitleCapture();
    queueAuthConfiguration();
    startPlanUsage();
    queueHealthChecks();
    // Called once, before either panel path builds the first window.
    if (m_env.beforeFirstWindow)
        m_env.beforeFirstWindow();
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
    if (!m_env.ensureSingleInstance()) {
        record(QStringLiteral("single instance: another copy runs, quitting"));
        return false;
    }
    record(QStringLiteral("single instance"));
    return true;
}

void AppDelegate::configureAnalytics()
{
    analytics().configure(m_env.analyticsAppId);
    record(QStringLiteral("analytics configured"));
}

void AppDelegate::configureCrashReporter()
{
    crashReporter().startIfOptedIn(m_env.crashReportingAddress);
    record(QStringLiteral("crash reporter configured"));
}

void AppDelegate::setAnalyticsContext()
{
    const QList<platform::ScreenInfo> screens = m_env.screens.screens();
    const auto mainIndex = m_env.screens.mainIndex();
    // With no main screen the optional is empty and the answer is "false"; with two screens and a
    // housing on the main one, hasNotch is "true" and screenCount is "2".
    const bool hasNotch = mainIndex && platform::hasHousing(screens.at(*mainIndex));
    m_launch.hasNotch = hasNotch ? QStringLiteral("true") : QStringLiteral("false");
    m_launch.screenCount = QString::number(screens.size());
    analytics().setContextProperty(QStringLiteral("has_notch"), m_launch.hasNotch);
    analytics().setContextProperty(QStringLiteral("screen_count"), m_launch.screenCount);
    analytics().setContextProperty(QStringLiteral("is_tmux"), QStringLiteral("false"));
    record(QStringLiteral("analytics context"));
}

void AppDelegate::readClaudeCodeVersion()
{
    // The property is only set when a version is detected; the step is recorded either way.
    if (const auto version = transcripts::detectClaudeCodeVersion(m_env.homeDir))
        analytics().setContextProperty(QStringLiteral("claude_code_version"), *version);
    record(QStringLiteral("Claude Code version"));
}

void AppDelegate::trackLaunch()
{
    platform::AppSettings &settings = m_env.settings;
    settings.removeLegacyAnalyticsId();
    // An empty version is reported as "unknown".
    const QString appVersion = m_env.appVersion.isEmpty() ? QStringLiteral("unknown") : m_env.appVersion;
    // Read before the flag is written, so the first launch sees false, stores true and reports
    // is_first_launch "true"; later launches report "false".
    m_launch.launchedBefore = settings.hasLaunchedBefore();
    settings.setHasLaunchedBefore(true);
    analytics().track(QStringLiteral("app.launched"),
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
    // Each installer error is logged as critical, but start-up continues regardless.
    for (const QString &error : parts().hooks.installHooks())
        qCCritical(lcAppDelegate).noquote() << QStringLiteral("[HookInstaller] %1").arg(error);
    record(QStringLiteral("hooks installed"));
}

void AppDelegate::installShellSnippet()
{
    const QString result = parts().hooks.installShellSnippet(QProcessEnvironment::systemEnvironment());
    qCInfo(lcAppDelegate).noquote() << QStringLiteral("[ShellRcManager] install result: %1").arg(result);
    record(QStringLiteral("shell snippet installed"));
}

void AppDelegate::writeSoundPreference()
{
    parts().hooks.writeSoundPreference(storedNotificationSound(m_env.settings));
    record(QStringLiteral("sound preference written"));
}

void AppDelegate::startHotkeys()
{
    parts().services.startHotkeys();
    record(QStringLiteral("hotkey monitor started"));
}

void AppDelegate::startTitleCapture()
{
    parts().services.startTitleCapture();
    record(QStringLiteral("title capturer started"));
}

void AppDelegate::queueAuthConfiguration()
{
    // Runs as a task after start-up returns.
    m_env.clock.schedule(std::chrono::milliseconds(0), this, [this] { parts().account.configure(); });
    record(QStringLiteral("auth configure task"));
}

void AppDelegate::startPlanUsage()
{
    parts().services.startPlanUsage();
    record(QStringLiteral("plan usage started"));
}

void AppDelegate::queueHealthChecks()
{
    // A report that arrives while there is no panel view model is dropped, not kept for later.
    parts().hooks.observeHealthReports([this](const QVariant &report) {
        if (ui::panel::NotchViewModel *vm = notchViewModel())
            vm->setHealthReport(report);
    });
    // Runs as a task after start-up returns.
    m_env.clock.schedule(std::chrono::milliseconds(0), this,
                         [this] { parts().hooks.startHealthChecks(kHealthCheckInterval); });
    record(QStringLiteral("health check task"));
}

std::unique_ptr<Walkthrough> AppDelegate::createWalkthrough()
{
    platform::AppSettings &settings = m_env.settings;
    // Uses the m_launch snapshot because trackLaunch has already stored hasLaunchedBefore as true.
    const bool completed = settings.hasCompletedOnboarding();
    // A returning user who never finished onboarding is marked complete and gets no walkthrough;
    // only a first launch with onboarding incomplete creates one.
    if (m_launch.launchedBefore && !completed)
        settings.setHasCompletedOnboarding(true);
    if (m_launch.launchedBefore || completed)
        return nullptr;
    return parts().walkthrough.create(m_toggles);
}

void AppDelegate::openPanel()
{
    // The plain path resets activation; the walkthrough path acquires kOnboardingHold instead,
    // which completeWalkthrough releases.
    activation().reset();
    record(QStringLiteral("activation reset"));
    parts().account.refresh();
    record(QStringLiteral("auth refreshed"));
    setupNotchWindow();
    record(QStringLiteral("notch window"));
    followAuthCard();
}

void AppDelegate::openPanelWithWalkthrough(std::unique_ptr<Walkthrough> walkthrough)
{
    activation().acquire(kOnboardingHold);
    record(QStringLiteral("activation hold onboarding"));
    setupNotchWindow();
    record(QStringLiteral("notch window"));
    // Onboarding counts from the moment the walkthrough is chosen: the launch
    // prompt the panel schedules stays away even when the walkthrough's own
    // start (its overlay waits for the panel's first frame) comes late.
    if (ui::panel::NotchViewModel *vm = notchViewModel())
        vm->setOnboardingActive(true);
    followAuthCard();
    m_walkthrough = std::move(walkthrough);
    // If the panel has no view model, the walkthrough is kept but never started.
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
    parts().account.followCard();
    record(QStringLiteral("auth flow view model"));
}

void AppDelegate::checkForUpdates()
{
    // Production builds return here, skipping both the launch check and its recorded step.
    if (isProductionBuild(m_env.build))
        return;
    parts().updates.checkOnLaunch();
    record(QStringLiteral("update check"));
}

void AppDelegate::observeWake()
{
    // The connection is kept so willTerminate can disconnect it.
    m_wakeConnection =
        connect(&m_env.wake, &platform::WakeMonitor::woke, this, &AppDelegate::handleSystemDidWake);
    record(QStringLiteral("wake observed"));
}

void AppDelegate::queuePostUpdateCheck()
{
    m_env.clock.schedule(std::chrono::milliseconds(0), this, [this] { checkForCompletedUpdate(); });
    record(QStringLiteral("post-update check queued"));
}

void AppDelegate::setupNotchWindow()
{
    // The selector is built once and reused on every later rebuild.
    if (!m_screenSelector)
        m_screenSelector = std::make_unique<ScreenSelector>(m_env.screens, m_env.settings);
    NotchWindowEnvironment windowEnv;
    windowEnv.notch.clock = &m_env.clock;
    windowEnv.notch.settings = &m_env.settings;
    windowEnv.notch.pointer = &m_env.pointer;
    windowEnv.notch.motion = &m_env.motion;
    windowEnv.notch.track = [this](const QString &name, const QMap<QString, QString> &params) {
        analytics().track(name, params);
    };
    // The pointer is gated only while a walkthrough exists and reports that it gates.
    windowEnv.notch.onboardingGated = [this] { return m_walkthrough && m_walkthrough->gatesPointer(); };
    windowEnv.notch.onboardingRefused = [this] {
        if (m_walkthrough)
            m_walkthrough->nudge();
    };
    windowEnv.notch.startHealthCheck = [this] { parts().hooks.checkHealth(); };
    windowEnv.activation = &activation();
    windowEnv.activationTarget = &m_env.presence.target;
    windowEnv.rootItem = m_env.rootItem;
    windowEnv.rootProperties = m_env.rootProperties;
    // Each call replaces any earlier window manager, destroying the old one.
    m_windowManager = std::make_unique<WindowManager>(*m_screenSelector, windowEnv);
    // A rebuilt controller brings a new view model, so an active walkthrough is pointed at it.
    connect(m_windowManager.get(), &WindowManager::windowControllerChanged, this, [this] {
        if (m_walkthrough && m_walkthrough->isActive())
            m_walkthrough->followPanel(notchViewModel());
    });
    m_windowManager->setupNotchWindow();
    // A screen change rebuilds the panel through the existing manager, which the callback checks
    // is still present.
    m_screenObserver = std::make_unique<ScreenObserver>(m_env.screens, [this] {
        if (m_windowManager)
            m_windowManager->setupNotchWindow();
    });
}

void AppDelegate::completeWalkthrough()
{
    qCInfo(lcAppDelegate) << "Walkthrough complete";
    // Order: persist completion, refresh the account, then release the onboarding hold taken in
    // openPanelWithWalkthrough.
    m_env.settings.setHasCompletedOnboarding(true);
    parts().account.refresh();
    activation().release(kOnboardingHold);
    // Released later: the walkthrough may still be unwinding the call that got here.
    if (m_walkthrough)
        QMetaObject::invokeMethod(
            this, [this] { m_walkthrough.reset(); }, Qt::QueuedConnection);
}

void AppDelegate::handleSystemDidWake()
{
    qCInfo(lcAppDelegate) << "System woke";
    // With kWakeUpdateHold at 30 seconds, a wake holds updates until now plus 30 seconds.
    parts().updates.holdUntil(m_env.clock.now().addSecs(kWakeUpdateHold.count()));
}

void AppDelegate::checkForCompletedUpdate()
{
    // Shown on the panel; without one the check waits for the next launch.
    updates::checkForCompletedUpdate(
        m_env.settings, m_env.appVersion, [this](const updates::CompletedUpdate &update) {
            ui::panel::NotchViewModel *vm = notchViewModel();
            // Returning false reports that the update was not shown.
            if (!vm)
                return false;
            parts().updates.presentToast(vm, update.version, update.notes);
            analytics().track(QStringLiteral("update.install_completed"),
                              {{QStringLiteral("version"), update.version},
                               {QStringLiteral("from_version"), update.fromVersion}});
            return true;
        });
}

bool AppDelegate::shouldTerminate(const std::function<bool()> &confirmLeave) const
{
    // With no walkthrough running, a quit always proceeds; otherwise it needs a non-empty
    // confirmLeave that returns true, so an empty function refuses the quit.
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
    // quit moves into the callback and runs only if the user chooses to leave; declining discards
    // it.
    m_walkthrough->askToQuit([quit = std::move(quit)](bool leave) {
        if (leave)
            quit();
    });
}

void AppDelegate::willTerminate()
{
    // Only the screen observer and the wake connection are stopped here; the windows are left for
    // closePanel.
    m_screenObserver.reset();
    if (m_wakeConnection)
        disconnect(m_wakeConnection);
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        qCInfo(lcAppDelegate).noquote() << "Received URL:" << redactedUrl(url);
        // Each URL gets its own zero-delay task, queued in order, and the account receives the
        // full URL, not the redacted one.
        m_env.clock.schedule(std::chrono::milliseconds(0), this,
                             [this, url] { parts().account.handleCallbackUrl(url); });
    }
}

} // namespace halcyra::app
