#pragma once

#include "app/afterfirstframe.h"
#include "app/appdelegate.h"
#include "app/launchchecks.h"
#include "app/menuwiring.h"
#include "app/notchrootassembly.h"
#include "app/panelpresence.h"
#include "app/sessionruntime.h"
#include "app/startupparts.h"
#include "app/telemetry.h"
#include "app/updateservicestartup.h"
#include "app/walkthroughstart.h"
#include "hooks/hookbridge.h"
#include "platform/appsettings.h"
#include "platform/motionpreference.h"
#include "platform/screens.h"
#include "platform/singleinstance.h"
#include "platform/soundplayer.h"
#include "platform/wakemonitor.h"
#include "services/accountservices.h"
#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"
#include "services/endpoints.h"
#include "services/planusageapi.h"
#include "services/planusagepanelfollower.h"
#include "services/planusageservice.h"
#include "services/qml/accountcards.h"
#include "services/qml/planusageviewmodels.h"
#include "walkthrough/onboardingstate.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace halcyra::platform {
class AccessibilityReader;
class PointerMonitor;
class WindowSystem;
} // namespace halcyra::platform

namespace halcyra::app {

// Start-up's session services part: the approvals' hotkeys on the panel's
// content, the terminal title capture, the plan usage; each starts after the
// panel's first frame.
class SessionServicesStartup final : public ServicesStartup
{
public:
    SessionServicesStartup(NotchRootAssembly &root, SessionRuntime &runtime,
                           services::PlanUsageService &planUsage, AfterFirstFrame &gate)
        : m_root(root), m_runtime(runtime), m_planUsage(planUsage), m_gate(gate)
    {
    }
    void startHotkeys() override;
    void startTitleCapture() override;
    void startPlanUsage() override;

private:
    NotchRootAssembly &m_root;
    SessionRuntime &m_runtime;
    services::PlanUsageService &m_planUsage;
    AfterFirstFrame &m_gate;
};

// The application's object graph for one run. Members are declared in
// dependency order: each is built on the ones above it and destroyed before
// them, so start-up and quit follow from the declarations. The delegate,
// which owns the panel's windows, goes before the content they show; the
// menu before the delegate it refers to.
class Application final
{
public:
    struct Options
    {
        BuildInfo build;
        services::BuildEndpoints endpoints;
        QString appVersion;
        // Addresses handed over on the command line.
        QList<QUrl> urls;
    };

    explicit Application(Options options);
    ~Application();

    // Runs start-up; false when another copy runs (it was asked to come forward).
    bool start();
    // After the event loop: the last steps before the graph is taken down.
    void quit();

private:
    bool becomePrimary();
    void openHandedOver(const QStringList &urls);
    // The panel of the moment, also after a screen change rebuilds it.
    void followPanel();

    Options m_options;
    platform::SingleInstance m_instance;
    platform::AppSettings m_settings;
    QNetworkAccessManager m_network;
    platform::QtScreenProvider m_screens;
    std::unique_ptr<platform::PointerMonitor> m_pointer;
    platform::SystemWakeMonitor m_wake;
    // Reduce motion: one preference for the panel, the cards and the
    // walkthrough, following the desktop's setting while the app runs.
    platform::MotionPreference m_motion;
    std::unique_ptr<platform::WindowSystem> m_windows;
    std::unique_ptr<platform::AccessibilityReader> m_accessibility;
    platform::PaplaySoundPlayer m_menuSounds;
    Telemetry m_telemetry;
    // What start-up leaves until the panel's first frame is on screen.
    AfterFirstFrame m_afterFirstFrame;
    // The session model and everything that feeds it.
    SessionRuntime m_runtime;
    hooks::HookBridge m_hookBridge;
    DeferredHookBridgeStartup m_hookStartup;
    // The Claude plan usage: Claude Code's credentials file, the usage endpoint.
    services::ClaudeCodeCredentialsFile m_claudeCredentials;
    services::CliPresenceProbe m_claudeCli;
    services::NetworkPlanUsageApi m_usageApi;
    services::PlanUsageService m_planUsage;
    services::PlanUsageFooterModel m_planUsageFooter;
    services::ClaudeAccountModel m_claudeAccount;
    services::PlanUsagePanelFollower m_planUsageFollower;
    // The account: sign-in in the browser, the tokens in the Secret Service.
    services::AccountServices m_account;
    AccountServicesStartup m_accountStartup;
    // The first-launch walkthrough: whether it runs is start-up's decision.
    walkthrough::OnboardingState m_onboarding;
    // Updates: found, downloaded and installed without a window, and only
    // while the user is idle.
    UpdateServiceStartup m_updates;
    PanelPresence m_presence;
    NotchRootAssembly m_root;
    // The panel's analytics question and sign-in card.
    services::TelemetryOptInModel m_optInCard;
    services::SignInCardModel m_signInCard;
    SessionServicesStartup m_services;
    FirstLaunchWalkthroughStartup m_walkthrough;
    AppDelegate m_delegate;
    // The settings menu, built once start-up has made the first panel.
    AppMenu m_menu;
    QMetaObject::Connection m_planUsageFollow;
};

} // namespace halcyra::app
