/*
 * Wires the update service to its idle sources and starts it during construction, then builds the
 * menu row and the toast over the running service. Busy states feed the service's gate. The
 * walkthrough's state is set up in the constructor, and the sign-in state only once followSignIn
 * is called. The other methods forward to the service.
 */
#include "updateservicestartup.h"

#include "app/sessionruntime.h"
#include "services/authservice.h"
#include "ui/panel/notchviewmodel.h"
#include "updates/qml/updaterowmodel.h"
#include "updates/qml/updatetoastcontroller.h"
#include "walkthrough/onboardingstate.h"

#include <QPointer>

namespace halcyra::app {

UpdateServiceStartup::UpdateServiceStartup(Environment env)
    : m_sessions(env.runtime.monitor()), m_hooks(env.runtime.hookActivity()),
      // Its usage events go through the session runtime's relay, which reaches
      // the analytics once the delegate is built and not while quitting.
      m_service({env.clock, env.network, env.settings, m_sessions, m_hooks,
                 [&analytics = env.runtime.analytics()](const QString &event, const QVariantMap &properties) {
                     analytics.track(event, services::textProperties(properties));
                 },
                 env.production},
                updates::UpdateService::settingsForThisCopy(env.appVersion)),
      m_walkthroughRuns([&onboarding = env.onboarding] { return onboarding.isActive(); })
{
    // Any onboarding change, whatever its value, makes the busy state read isActive again, so the
    // gate sees the walkthrough begin or end.
    env.onboarding.observe([this](bool) { m_walkthroughRuns.notifyChanged(); });
    // Given to the gate before start(), so the walkthrough counts from the service's first run.
    m_service.gate().setWalkthrough(&m_walkthroughRuns);
    m_service.start();
    // The row's check action calls back into the service; the off reason is read once, after
    // start.
    m_row = std::make_unique<updates::UpdateRowModel>(
        &m_service.delegate(), [this] { m_service.checkForUpdates(); }, env.appVersion,
        m_service.offReason());
    // No view model yet; followPanel supplies one later.
    m_toast = std::make_unique<updates::UpdateToastController>(m_service.toasts(), nullptr);
}

UpdateServiceStartup::~UpdateServiceStartup() = default;

void UpdateServiceStartup::followSignIn(services::AuthService &auth)
{
    // The QPointer makes the predicate read false once the auth service is gone; only the
    // InProgress phase counts as busy.
    m_signingIn = std::make_unique<updates::FunctionBusyState>([auth = QPointer(&auth)] {
        return auth && auth->phase().kind == services::AuthPhase::Kind::InProgress;
    });
    // The busy state is the receiver, so a later followSignIn that replaces it also drops this
    // connection.
    QObject::connect(&auth, &services::AuthService::phaseChanged, m_signingIn.get(),
                     &updates::FunctionBusyState::notifyChanged);
    m_service.gate().setSignIn(m_signingIn.get());
}

void UpdateServiceStartup::followPanel(QObject *viewModel)
{
    m_toast->setViewModel(viewModel);
}

void UpdateServiceStartup::checkOnLaunch()
{
    m_service.checkOnLaunch();
}

void UpdateServiceStartup::holdUntil(const QDateTime &until)
{
    m_service.holdUntil(until);
}

void UpdateServiceStartup::presentToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                                        const QString &notes)
{
    m_service.presentToast(viewModel, version, notes);
}

} // namespace halcyra::app
