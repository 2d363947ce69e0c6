/*
 * Runs the first-launch walkthrough through a coordinator that drives the notch view model, and
 * reaches the rest of the application through Ports: the sign-in hand-over and start, the
 * telemetry consent and a log announcer. start() binds the coordinator to a panel, follows the
 * notch status, hands the approvals the coordinator's policy and starts it. It then shows the
 * overlay window and its key watching, deferred past the panel's first frame when that helper
 * exists. The destructor undoes the approvals hand-off and the panel's stacking before it drops
 * the overlay.
 */
#include "walkthroughstart.h"

#include "app/afterfirstframe.h"
#include "app/notchrootassembly.h"
#include "app/panelpresence.h"
#include "app/settingstoggles.h"
#include "approvals/keyrouter.h"
#include "platform/logging.h"
#include "platform/motionpreference.h"
#include "platform/windowhints.h"
#include "platform/windowsystem.h"
#include "services/accountservices.h"
#include "ui/panel/notchviewmodel.h"
#include "walkthrough/announcer.h"
#include "walkthrough/coordinator.h"
#include "walkthrough/overlaycontroller.h"
#include "walkthrough/qml/overlaywindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

HALCYRA_DEFINE_LOG(lcWalkthroughStart, "WalkthroughStart")

namespace halcyra::app {

// The walkthrough's view of the rest of the application.
class FirstLaunchWalkthrough::Ports final : public walkthrough::SignInFlow, public walkthrough::Consent
{
public:
    // Holds references to the walkthrough's own environment and navigator, which are declared
    // before m_ports and so outlive it.
    Ports(Environment &env, const ui::panel::PanelNavigator &notch) : m_env(env), m_notch(notch) {}

    // SignInFlow
    void handOverToNotch() override
    {
        if (m_env.handOverSignIn)
            m_env.handOverSignIn(m_notch.viewModel());
    }
    bool isAvailable() const override
    {
        // With no availability check given, sign-in counts as available exactly when a start
        // function was given.
        return m_env.signInAvailable ? m_env.signInAvailable() : bool(m_env.startSignIn);
    }
    void startSignIn(walkthrough::Provider provider) override
    {
        if (m_env.startSignIn)
            m_env.startSignIn(provider);
        else
            qCInfo(lcWalkthroughStart)
                << "No sign-in flow in this build; the notch shows the sign-in content";
    }

    // Consent
    void setTelemetryOptIn(bool enabled) override { m_env.toggles.setTelemetryOptIn(enabled); }
    void markFirstLaunchPromptShown() override { m_env.settings.setTelemetryPromptShown(true); }

    // Public so the coordinator can take it by reference next to the two interfaces this class
    // implements.
    walkthrough::LogAnnouncer announcer;

private:
    Environment &m_env;
    const ui::panel::PanelNavigator &m_notch;
};

FirstLaunchWalkthrough::FirstLaunchWalkthrough(Environment env)
    : m_env(std::move(env)), m_ports(std::make_unique<Ports>(m_env, m_notch)),
      m_demos(m_env.clock, m_env.store)
{
    // The coordinator gets this Ports twice, once as the sign-in flow and once as the consent.
    m_coordinator = std::make_unique<walkthrough::Coordinator>(walkthrough::Coordinator::Ports{
        m_env.clock, m_notch, m_demos, *m_ports, *m_ports, m_ports->announcer, &m_env.state});
}

FirstLaunchWalkthrough::~FirstLaunchWalkthrough()
{
    // The approvals stop using the coordinator's policy before the coordinator is destroyed.
    if (m_env.attachApprovals)
        m_env.attachApprovals(nullptr);
    // The panel no longer stays above a window that goes.
    if (QWindow *panel = m_window && m_env.panelWindow ? m_env.panelWindow() : nullptr)
        platform::stackAbove(panel, nullptr);
    // The controller, which was given the window pointer, is released before the window.
    m_overlay.reset();
    m_window.reset();
}

bool FirstLaunchWalkthrough::isActive() const
{
    return m_coordinator->isActive();
}

bool FirstLaunchWalkthrough::gatesPointer() const
{
    // Gates only while the walkthrough is active and the current step's input policy says so.
    return m_coordinator->isActive() && m_coordinator->inputPolicy().gated;
}

void FirstLaunchWalkthrough::nudge()
{
    m_coordinator->nudge();
}

void FirstLaunchWalkthrough::askToQuit(std::function<void(bool)> answer)
{
    // Raises the overlay so the question is seen; without an overlay the coordinator is still
    // asked.
    if (m_window)
        m_window->bringForward();
    m_coordinator->askToLeave(std::move(answer));
}

void FirstLaunchWalkthrough::followPanel(ui::panel::NotchViewModel *viewModel)
{
    // A null or unchanged view model changes nothing; otherwise the navigator switches and the
    // coordinator is told.
    if (!viewModel || viewModel == m_notch.viewModel())
        return;
    m_notch.setViewModel(viewModel);
    m_coordinator->panelChanged();
    qCInfo(lcWalkthroughStart) << "Walkthrough follows the new panel";
}

void FirstLaunchWalkthrough::start(ui::panel::NotchViewModel *viewModel, std::function<void()> onComplete)
{
    m_notch.setViewModel(viewModel);
    m_coordinator->setFinalizeOnboarding(std::move(onComplete));
    // The walkthrough runs from here on: the notch, the cards, the launch
    // prompt and the updates hold back at once.
    QObject::connect(&m_notch, &ui::panel::Navigation::statusChanged, &m_context,
                     [this] { m_coordinator->handleNotchStatusChange(m_notch.status()); });
    // The destructor detaches this again.
    if (m_env.attachApprovals)
        m_env.attachApprovals(&m_coordinator->approvalsPort());
    m_coordinator->start();
    // The overlay is a window and a view of its own: it comes just after the
    // panel's first frame rather than before it.
    if (m_env.afterFirstFrame)
        m_env.afterFirstFrame->defer([this, alive = QPointer<QObject>(&m_context)] {
            if (alive)
                showOverlay();
        });
    else
        showOverlay();
}

void FirstLaunchWalkthrough::showOverlay()
{
    // A walkthrough that ended before its overlay came (the sign-in card's
    // Skip) has completed without one.
    if (!m_coordinator->isActive())
        return;
    // The overlay covers the panel's screen (the primary one without a panel).
    QWindow *panel = m_env.panelWindow ? m_env.panelWindow() : nullptr;
    // The primary screen is used when there is no panel or it has no screen yet. With no screen at
    // all no window is made, and the controller still runs with a null window.
    QScreen *screen = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        m_window = std::make_unique<walkthrough::OverlayWindow>(screen);
        // Copies the window-system pointer, which may be null, and activates by native id.
        m_window->setActivator([windows = m_env.windows](QWindow *w) {
            if (windows)
                windows->activateWindow(w->winId());
        });
        // Each call stacks the current panel, if any, above the overlay.
        m_window->setKeepAbove([this] {
            if (QWindow *p = m_env.panelWindow ? m_env.panelWindow() : nullptr)
                platform::stackAbove(p, m_window.get());
        });
        // Set before the source so the QML has the coordinator and the motion setting when it is
        // created; a null preference reads as off.
        m_window->setInitialProperties(
            {{QStringLiteral("coordinator"), QVariant::fromValue(m_coordinator.get())},
             {QStringLiteral("reduceMotion"), m_env.motion && m_env.motion->reduceMotion()}});
        m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Walkthrough/OverlayView.qml")));
        // Later preference changes are pushed to the root, and the root is the connection's
        // context, so the connection ends with the item.
        if (QObject *root = m_window->rootObject(); root && m_env.motion)
            QObject::connect(
                m_env.motion, &platform::MotionPreference::reduceMotionChanged, root,
                [root, motion = m_env.motion] { root->setProperty("reduceMotion", motion->reduceMotion()); });
    }
    m_overlay = std::make_unique<walkthrough::OverlayController>(*m_coordinator, m_window.get(), m_env.clock);
    // A user closing the window tells the controller that its surface closed.
    if (m_window)
        QObject::connect(m_window.get(), &walkthrough::OverlayWindow::closedByUser, m_overlay.get(),
                         &walkthrough::OverlayController::surfaceClosed);
    // Keys arrive through the shared router and, when one exists, the desktop monitor; the last
    // argument reports whether any application window has focus.
    m_overlay->watchKeys(m_env.router, m_env.desktopKeys ? m_env.desktopKeys() : nullptr,
                         [] { return QGuiApplication::focusWindow() != nullptr; });
    // Activation is forwarded as a focus flag; the controller is the receiver, so the connection
    // ends with it.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, m_overlay.get(),
                     [overlay = m_overlay.get()](Qt::ApplicationState state) {
                         overlay->applicationFocusChanged(state == Qt::ApplicationActive);
                     });
    m_overlay->show();
    qCInfo(lcWalkthroughStart) << "Walkthrough started"
                               << (m_window ? "with its overlay" : "without a screen");
}

std::unique_ptr<Walkthrough> FirstLaunchWalkthroughStartup::create(SettingsToggles &toggles)
{
    // The lambdas below capture these start-up objects by reference, so those objects must outlive
    // the walkthrough; sign-in availability follows whether the account service is configured.
    NotchRootAssembly &root = m_env.root;
    services::AccountServices &account = m_env.account;
    PanelPresence &presence = m_env.presence;
    return std::make_unique<FirstLaunchWalkthrough>(FirstLaunchWalkthrough::Environment{
        m_env.clock, m_env.settings, toggles, m_env.store, root.keyRouter(), m_env.state,
        [&root] { return root.desktopKeys(); }, [&presence] { return presence.target.panel(); },
        [&root](approvals::Walkthrough *walkthrough) { root.setWalkthrough(walkthrough); },
        // The hand-over: the flow's attempt waits for the sign-in card to be on screen.
        [&account](ui::panel::NotchViewModel *) { account.followCard(); },
        [&account](walkthrough::Provider provider) { account.flow().startAuth(provider); }, &m_env.windows,
        &m_env.motion, [&account] { return account.service().isConfigured(); }, m_env.afterFirstFrame});
}

} // namespace halcyra::app
