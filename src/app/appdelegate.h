#pragma once

#include "app/activitycoordinator.h"
#include "app/launchchecks.h"
#include "app/notchwindow.h"
#include "app/screenselector.h"
#include "app/settingstoggles.h"
#include "app/startupparts.h"
#include "platform/activationpolicymanager.h"
#include "services/analytics.h"
#include "services/consent.h"
#include "services/crashreporter.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace halcyra::platform {
class AppSettings;
class MotionPreference;
class PointerMonitor;
class ScreenProvider;
class WakeMonitor;
} // namespace halcyra::platform

namespace halcyra::app {

struct AppDelegateEnvironment
{
    platform::Clock *clock = nullptr;
    platform::AppSettings *settings = nullptr;
    platform::ScreenProvider *screens = nullptr;
    platform::PointerMonitor *pointer = nullptr;
    platform::WakeMonitor *wake = nullptr;
    // The desktop's reduce-motion preference, one for the whole panel; may be null.
    platform::MotionPreference *motion = nullptr;
    // The services start-up runs, one part each; null: every part waits.
    StartupParts *startup = nullptr;
    // True when this copy may run; false when another copy was told to come forward.
    std::function<bool()> ensureSingleInstance;
    QString homeDir;
    QString appVersion;
    QString osVersion;
    BuildInfo build;
    QString analyticsEndpoint;
    QString analyticsAppId;
    QString crashReportingAddress;
    // Where crash reports wait for the next start (a private folder).
    QString crashReportsDir;
    QUrl rootItem;
    std::function<QVariantMap()> rootProperties;
};

// Brings the application up in a fixed order and owns what it built: the
// panel and its window manager, screen selection, activation holds, analytics.
class AppDelegate final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kHealthCheckInterval{300};
    static constexpr std::chrono::seconds kWakeUpdateHold{30};
    static inline const QString kOnboardingHold = QStringLiteral("onboarding");

    explicit AppDelegate(AppDelegateEnvironment env, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence; false when another copy runs and this one must quit.
    bool start();
    // Every start-up step in the order it ran; steps that wait for a subsystem
    // not yet in the build carry "(waits for ...)".
    QStringList steps() const { return m_steps; }

    void handleSystemDidWake();
    void checkForCompletedUpdate();
    // Whether a quit may go ahead; asks `confirmLeave` only while the walkthrough runs.
    bool shouldTerminate(const std::function<bool()> &confirmLeave) const;
    // A quit the user asked for (the menu's Quit): runs `quit` at once, or
    // once the user confirms it while the walkthrough runs.
    void requestQuit(std::function<void()> quit);
    void willTerminate();
    // Takes down what is on screen, before what it shows goes: the
    // walkthrough with its overlay window, the screen observer, the panel
    // window with its QML and its view model. Quitting calls it first (the
    // destructor too); calling it again does nothing.
    void closePanel();
    void openUrls(const QList<QUrl> &urls);

    WindowManager *windowManager() const { return m_windowManager.get(); }
    ui::panel::NotchViewModel *notchViewModel() const;
    // The panel's window of the moment; null before start-up opens it and after it closes.
    QWindow *panelWindow() const;
    platform::ActivationPolicyManager &activation() { return m_activation; }
    services::AnalyticsService &analytics() { return m_analytics; }
    services::CrashReporter &crashReporter() { return m_crashReporter; }
    services::ConsentState &consent() { return m_consent; }
    ScreenSelector *screenSelector() const { return m_screenSelector.get(); }
    NotchActivityCoordinator &activityCoordinator() { return m_activity; }
    SettingsToggles &settingsToggles() { return m_toggles; }
    SoundSelector &soundSelector() { return m_soundSelector; }
    Walkthrough *walkthrough() const { return m_walkthrough.get(); }

private:
    // What the launch found, for the steps after the one that found it.
    struct Launch
    {
        QString hasNotch;
        QString screenCount;
        bool launchedBefore = false;
    };

    // The start-up steps, in the order `start` runs them.
    bool ensureSingleInstance();
    void configureAnalytics();
    void configureCrashReporter();
    void setAnalyticsContext();
    void readClaudeCodeVersion();
    void trackLaunch();
    void installHooks();
    void installShellSnippet();
    void writeSoundPreference();
    void startHotkeys();
    void startTitleCapture();
    void queueAuthConfiguration();
    void startPlanUsage();
    void queueHealthChecks();
    std::unique_ptr<Walkthrough> createWalkthrough();
    void openPanel();
    void openPanelWithWalkthrough(std::unique_ptr<Walkthrough> walkthrough);
    void checkForUpdates();
    void observeWake();
    void queuePostUpdateCheck();

    StartupParts &parts() { return m_env.startup ? *m_env.startup : m_noParts; }
    void record(const QString &step, bool ran = true, const char *subsystem = nullptr);
    void runStarter(const std::function<void()> &start, const QString &step, const char *subsystem);
    void followAuthCard();
    void setupNotchWindow();
    void completeWalkthrough();

    AppDelegateEnvironment m_env;
    StartupParts m_noParts;
    QStringList m_steps;
    Launch m_launch;
    QNetworkAccessManager m_network;
    services::AnalyticsService m_analytics;
    services::CrashReporter m_crashReporter;
    services::ConsentState m_consent;
    PanelActivationTarget m_activationTarget;
    platform::ActivationPolicyManager m_activation;
    NotchActivityCoordinator m_activity;
    SoundSelector m_soundSelector;
    SettingsToggles m_toggles;
    std::unique_ptr<ScreenSelector> m_screenSelector;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<ScreenObserver> m_screenObserver;
    std::unique_ptr<Walkthrough> m_walkthrough;
    QMetaObject::Connection m_wakeConnection;
};

} // namespace halcyra::app
