#pragma once

#include "app/startupparts.h"
#include "updates/idleinputs.h"
#include "updates/idlesources.h"
#include "updates/updateservice.h"

#include <memory>

class QNetworkAccessManager;

namespace halcyra::platform {
class Clock;
}
namespace halcyra::services {
class AuthService;
}
namespace halcyra::updates {
class UpdateRowModel;
class UpdateToastController;
} // namespace halcyra::updates
namespace halcyra::walkthrough {
class OnboardingState;
}

namespace halcyra::app {

class SessionRuntime;

// The updates for the run, and start-up's updates part: the update service
// (found, downloaded and installed without a window, only while the user is
// idle: its gate follows the sessions, the hook traffic, the walkthrough and a
// sign-in under way), the menu's update row and the post-update toast.
class UpdateServiceStartup final : public UpdatesStartup
{
public:
    struct Environment
    {
        platform::Clock &clock;
        QNetworkAccessManager &network;
        platform::AppSettings &settings;
        // The sessions, the hook traffic and the analytics relay the service reports to.
        SessionRuntime &runtime;
        walkthrough::OnboardingState &onboarding;
        bool production = false;
        QString appVersion;
    };

    // Builds and starts the service; built before the delegate starts.
    explicit UpdateServiceStartup(Environment env);
    ~UpdateServiceStartup() override;

    // A sign-in under way holds updates back.
    void followSignIn(services::AuthService &auth);
    // The toast shows on the panel of the moment (null: none).
    void followPanel(QObject *viewModel);
    // Installs a held update for the next launch; whether there was one.
    bool installOnQuit() { return m_service.installOnQuit(); }

    updates::UpdateRowModel &row() { return *m_row; }
    updates::UpdateToastController &toast() { return *m_toast; }

    void checkOnLaunch() override;
    void holdUntil(const QDateTime &until) override;
    void presentToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                      const QString &notes) override;

private:
    updates::MonitorPhaseSource m_sessions;
    updates::TrackerHookSource m_hooks;
    updates::UpdateService m_service;
    updates::FunctionBusyState m_walkthroughRuns;
    std::unique_ptr<updates::FunctionBusyState> m_signingIn;
    std::unique_ptr<updates::UpdateRowModel> m_row;
    std::unique_ptr<updates::UpdateToastController> m_toast;
};

} // namespace halcyra::app
