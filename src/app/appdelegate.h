#pragma once

#include "app/launchchecks.h"
#include "app/notchwindow.h"
#include "app/panelpresence.h"
#include "app/screenselector.h"
#include "app/settingstoggles.h"
#include "app/startupparts.h"
#include "app/telemetry.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace halcyra::platform {
class MotionPreference;
class PointerMonitor;
class ScreenProvider;
class WakeMonitor;
} // namespace halcyra::platform

namespace halcyra::app {

struct AppDelegateEnvironment
{
    platform::Clock &clock;
    platform::AppSettings &settings;
    platform::ScreenProvider &screens;
    platform::PointerMonitor &pointer;
    platform::WakeMonitor &wake;
    // The desktop's reduce-motion preference, one for the whole panel.
    platform::MotionPreference &motion;
    Telemetry &telemetry;
    PanelPresence &presence;
    // The services start-up runs, one part each.
    StartupParts parts;
    // True when this copy may run; false when another copy was told to come forward.
    std::function<bool()> ensureSingleInstance;
    // Runs right before the first window is made (the scene graph is chosen
    // then, once for every window).
    std::function<void()> beforeFirstWindow;
    QString homeDir;
    QString appVersion;
    QString osVersion;
    BuildInfo build;
    QString analyticsAppId;
    QString crashReportingAddress;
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
    // Every start-up step in the order it ran.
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
    platform::ActivationPolicyManager &activation() { return m_env.presence.activation; }
    services::AnalyticsService &analytics() { return m_env.telemetry.analytics(); }
    services::CrashReporter &crashReporter() { return m_env.telemetry.crashReporter(); }
    services::ConsentState &consent() { return m_env.telemetry.consent(); }
    ScreenSelector *screenSelector() const { return m_screenSelector.get(); }
    NotchActivityCoordinator &activityCoordinator() { return m_env.presence.activity; }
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

    StartupParts &parts() { return m_env.parts; }
    void record(const QString &step);
    void followAuthCard();
    void setupNotchWindow();
    void completeWalkthrough();

    AppDelegateEnvironment m_env;
    QStringList m_steps;
    Launch m_launch;
    SoundSelector m_soundSelector;
    SettingsToggles m_toggles;
    std::unique_ptr<ScreenSelector> m_screenSelector;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<ScreenObserver> m_screenObserver;
    std::unique_ptr<Walkthrough> m_walkthrough;
    QMetaObject::Connection m_wakeConnection;
};

} // namespace halcyra::app
