#pragma once

#include "app/startupparts.h"
#include "platform/appsettings.h"
#include "platform/clock.h"
#include "ui/panel/panelnavigator.h"
#include "walkthrough/demosessions.h"
#include "walkthrough/onboardingstate.h"
#include "walkthrough/ports.h"

#include <functional>
#include <memory>

class QWindow;

namespace halcyra::approvals {
class KeyRouter;
class Walkthrough;
} // namespace halcyra::approvals
namespace halcyra::platform {
class KeyMonitor;
class MotionPreference;
class WindowSystem;
} // namespace halcyra::platform
namespace halcyra::sessions {
class SessionStoreThread;
}
namespace halcyra::walkthrough {
class Coordinator;
class OverlayController;
class OverlayWindow;
} // namespace halcyra::walkthrough

namespace halcyra::services {
class AccountServices;
}

namespace halcyra::app {

class AfterFirstFrame;
class NotchRootAssembly;
struct PanelPresence;
class SettingsToggles;

// The first-launch walkthrough as start-up runs it: the coordinator over the
// notch view model, its demo sessions in the session store, the sign-in flow and
// the consent setter; the overlay window on the panel's screen; the keys
// through the one key router (the walkthrough's policy first) and Return from
// other applications through the desktop key monitor; the approvals' policy
// checks for as long as it runs.
class FirstLaunchWalkthrough final : public Walkthrough
{
public:
    struct Environment
    {
        platform::Clock &clock;
        platform::AppSettings &settings;
        SettingsToggles &toggles;
        sessions::SessionStoreThread &store;
        approvals::KeyRouter &router;
        walkthrough::OnboardingState &state;
        // The desktop key monitor of the hotkeys; may be null.
        std::function<platform::KeyMonitor *()> desktopKeys;
        // The panel window of the moment (kept in front of the overlay).
        std::function<QWindow *()> panelWindow;
        // Hands the approvals the walkthrough's policy (null: none runs).
        std::function<void(approvals::Walkthrough *)> attachApprovals;
        // The sign-in flow; without them a sign-in only opens the notch on its card.
        std::function<void(ui::panel::NotchViewModel *)> handOverSignIn;
        std::function<void(walkthrough::Provider)> startSignIn;
        platform::WindowSystem *windows = nullptr;
        // The panel's reduce-motion preference; may be null (read as off).
        platform::MotionPreference *motion = nullptr;
        // Whether the build has the sign-in service (none: it has when a flow is given).
        std::function<bool()> signInAvailable;
        // Holds the start until the panel's first frame is on screen; may be null (at once).
        AfterFirstFrame *afterFirstFrame = nullptr;
    };

    explicit FirstLaunchWalkthrough(Environment env);
    ~FirstLaunchWalkthrough() override;

    bool isActive() const override;
    bool gatesPointer() const override;
    void nudge() override;
    void askToQuit(std::function<void(bool)> answer) override;
    void start(ui::panel::NotchViewModel *viewModel, std::function<void()> onComplete) override;
    void followPanel(ui::panel::NotchViewModel *viewModel) override;

    walkthrough::Coordinator &coordinator() { return *m_coordinator; }

private:
    class Ports;

    // The overlay window and its keys, once the panel's first frame is on screen.
    void showOverlay();

    Environment m_env;
    // The panel the walkthrough started on.
    ui::panel::PanelNavigator m_notch;
    std::unique_ptr<Ports> m_ports;
    walkthrough::StoreDemoSessions m_demos;
    std::unique_ptr<walkthrough::Coordinator> m_coordinator;
    std::unique_ptr<walkthrough::OverlayWindow> m_window;
    std::unique_ptr<walkthrough::OverlayController> m_overlay;
    QObject m_context;
};

// Start-up's walkthrough part: the first-launch walkthrough over the panel's
// content, the sign-in of the account services and the panel of the moment.
class FirstLaunchWalkthroughStartup final : public WalkthroughStartup
{
public:
    struct Environment
    {
        platform::Clock &clock;
        platform::AppSettings &settings;
        sessions::SessionStoreThread &store;
        NotchRootAssembly &root;
        walkthrough::OnboardingState &state;
        PanelPresence &presence;
        services::AccountServices &account;
        platform::WindowSystem &windows;
        platform::MotionPreference &motion;
        // Holds the walkthrough's start until the panel's first frame; may be null.
        AfterFirstFrame *afterFirstFrame = nullptr;
    };

    explicit FirstLaunchWalkthroughStartup(Environment env) : m_env(env) {}
    std::unique_ptr<Walkthrough> create(SettingsToggles &toggles) override;

private:
    Environment m_env;
};

} // namespace halcyra::app
