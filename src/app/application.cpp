#include "application.h"
#include "scenegraphchoice.h"

#include "menu/qml/accountbinding.h"
#include "menu/qml/menuviewmodel.h"
#include "platform/accessibilityreader.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keymonitor.h"
#include "platform/logging.h"
#include "platform/pointermonitor.h"
#include "platform/processrunner.h"
#include "platform/windowsystem.h"
#include "ui/panel/notchviewmodel.h"
#include "updates/qml/updaterowmodel.h"
#include "updates/qml/updatetoastcontroller.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSysInfo>

HALCYRA_DEFINE_LOG(lcApplication, "Main")

using namespace Qt::StringLiterals;

namespace halcyra::app {

namespace {

std::unique_ptr<platform::PointerMonitor> createPointerMonitor()
{
    std::unique_ptr<platform::PointerMonitor> pointer = platform::X11PointerMonitor::create();
    if (!pointer)
        pointer = std::make_unique<platform::NullPointerMonitor>();
    return pointer;
}

QStringList toStrings(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url.toString(QUrl::FullyEncoded));
    return out;
}

} // namespace

void SessionServicesStartup::startHotkeys()
{
    m_gate.defer([this] { m_root.startHotkeys(platform::createSystemKeyMonitor()); });
}

void SessionServicesStartup::startTitleCapture()
{
    m_gate.defer([this] { m_runtime.startTitleCapture(); });
}

void SessionServicesStartup::startPlanUsage()
{
    m_gate.defer([this] { m_planUsage.start(); });
}

Application::Application(Options options)
    : m_options(std::move(options)),
      m_instance(platform::SingleInstance::defaultDirectory(m_options.build.appId)),
      m_pointer(createPointerMonitor()), m_wake(platform::systemClock()),
      m_windows(platform::createWindowSystem()), m_accessibility(platform::createAccessibilityReader()),
      m_telemetry({platform::systemClock(), m_settings, m_network, m_options.endpoints.analyticsEndpoint,
                   m_options.endpoints.analyticsAppId, m_options.endpoints.crashDsn,
                   platform::appStateDirectory() + QStringLiteral("/crash-reports"), m_options.appVersion}),
      m_runtime(platform::systemClock(), *m_windows, *m_accessibility, SessionRuntime::Paths{}),
      // The hook socket listens before the panel's QML loads (the installation
      // step starts it), so no event of a session that starts with us is lost.
      m_hookBridge(platform::systemClock(), m_runtime.server(),
                   [this] { m_runtime.monitor().startMonitoring(); }),
      m_hookStartup(m_hookBridge, m_afterFirstFrame), m_claudeCredentials(QDir::homePath()),
      m_claudeCli(QDir::homePath()), m_usageApi(m_network, platform::systemClock()),
      m_planUsage({platform::systemClock(), m_settings, m_claudeCredentials, m_claudeCli, m_usageApi}),
      m_planUsageFooter(&m_planUsage, QStringLiteral("~/.claude/.credentials.json")),
      m_claudeAccount(&m_planUsage), m_planUsageFollower(m_planUsage),
      m_account({m_network, platform::systemClock(), m_telemetry.analytics(), m_options.endpoints,
                 [this]() -> QStringList {
                     const auto front = m_windows->activeWindow();
                     return front ? QStringList{front->appClass, front->appInstance} : QStringList();
                 }}),
      m_accountStartup(m_account),
      m_updates({platform::systemClock(), m_network, m_settings, m_runtime, m_onboarding,
                 isProductionBuild(m_options.build), m_options.appVersion}),
      m_presence(platform::systemClock()),
      m_root({platform::systemClock(), m_runtime, m_presence, m_settings}),
      m_optInCard(&m_telemetry.consent()),
      m_signInCard(&m_account.service(), &m_account.flow(), &m_account.cardPresence()),
      m_services(m_root, m_runtime, m_planUsage, m_afterFirstFrame),
      m_walkthrough({platform::systemClock(), m_settings, m_runtime.store(), m_root, m_onboarding, m_presence,
                     m_account, *m_windows, m_motion, &m_afterFirstFrame}),
      m_delegate(
          {platform::systemClock(),
           m_settings,
           m_screens,
           *m_pointer,
           m_wake,
           m_motion,
           m_telemetry,
           m_presence,
           {m_hookStartup, m_accountStartup, m_updates, m_services, m_walkthrough},
           [this] { return becomePrimary(); },
           // Once the hook socket listens; never waits for the OpenGL driver,
           // whose question (where no answer is kept) is asked after the first frame.
           [this] {
               chooseSceneGraphForThisProcess(
                   [this](std::function<void()> task) { m_afterFirstFrame.defer(std::move(task)); });
           },
           QDir::homePath(),
           m_options.appVersion,
           QSysInfo::prettyProductName(),
           m_options.build,
           m_options.endpoints.analyticsAppId,
           m_options.endpoints.crashDsn,
           QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/App/qml/NotchRoot.qml")),
           [this] {
               QVariantMap properties = m_root.rootProperties();
               properties.insert(QStringLiteral("planUsageFooter"), QVariant::fromValue(&m_planUsageFooter));
               properties.insert(QStringLiteral("updateToast"), QVariant::fromValue(&m_updates.toast()));
               return properties;
           }}),
      m_menu({m_delegate, m_root.navigation(), m_settings, m_screens, platform::systemClock(), m_menuSounds,
              m_options.build.appId,
              [this]() -> std::optional<QString> {
                  return m_runtime.server().isListening()
                             ? std::nullopt
                             : std::optional<QString>(m_runtime.server().lastStartError());
              },
              [this] { m_runtime.server().releaseHeldRequests(); }})
{
    // The panel gives the keyboard back to the window it took it from.
    m_presence.target.setWindowSystem(m_windows.get());
    // Which other window had the keyboard last: the window manager may give
    // it to the panel on a click before the panel asks for it.
    QObject::connect(m_pointer.get(), &platform::PointerMonitor::activeWindowChanged, m_pointer.get(),
                     [this](quint64 window) { m_presence.target.noteActiveWindow(window); });
    QObject::connect(m_pointer.get(), &platform::PointerMonitor::leftPressed, m_pointer.get(),
                     [this] { m_presence.target.notePress(); });
    // Usage events of the session store and the focus detector; the detector
    // reports from its worker thread, so its events hop to the main thread.
    m_runtime.analytics().setTarget(&m_telemetry.analytics());
    m_runtime.terminal().detector().setAnalytics(
        [this](const QString &event, const QHash<QString, QString> &properties) {
            QMetaObject::invokeMethod(
                &m_runtime,
                [this, event, params = services::textProperties(properties)] {
                    m_telemetry.analytics().track(event, params);
                },
                Qt::QueuedConnection);
        });
    m_menu.setOnBuilt([this](menu::MenuViewModel &menu) {
        menu.setClaudeAccount(&m_claudeAccount);
        menu.setUpdateRow(&m_updates.row());
        menu::followAccount(menu, m_account.service(), m_account.flow());
        m_root.views().add(ui::panel::NotchContentKind::Menu,
                           QUrl(u"qrc:/qt/qml/Halcyra/Menu/NotchMenu.qml"_s), &menu);
    });
    m_updates.followSignIn(m_account.service());
    // The analytics question and the sign-in card as the panel's contents;
    // both go back to the session list when they are done. Skip on the
    // sign-in card also ends a running walkthrough. While a sign-in is under
    // way, failed or just done, its card stands in for any content but the menu.
    m_root.views().setMotion(&m_motion);
    m_root.followSignIn(m_account.service());
    using ui::panel::NotchContentKind;
    m_root.views().add(NotchContentKind::TelemetryOptIn,
                       QUrl(u"qrc:/qt/qml/Halcyra/Services/TelemetryOptInCard.qml"_s), &m_optInCard);
    m_root.views().add(NotchContentKind::Auth, QUrl(u"qrc:/qt/qml/Halcyra/Services/SignInCard.qml"_s),
                       &m_signInCard);
    QObject::connect(&m_optInCard, &services::TelemetryOptInModel::sessionListRequested, &m_root,
                     [this] { m_root.navigation().showContent(NotchContentKind::Instances); });
    QObject::connect(&m_signInCard, &services::SignInCardModel::skipRequested, &m_root, [this] {
        if (m_onboarding.isActive())
            m_onboarding.requestFinish();
        m_root.navigation().showContent(NotchContentKind::Instances);
    });
    const auto coverWithSignIn = [this] {
        m_root.views().setCover(NotchContentKind::Auth,
                                m_signInCard.face() != services::SignInCardModel::Face::Idle,
                                {NotchContentKind::Menu});
    };
    QObject::connect(&m_signInCard, &services::SignInCardModel::changed, &m_root, coverWithSignIn);
    coverWithSignIn();
}

Application::~Application() = default;

bool Application::becomePrimary()
{
    if (m_instance.tryBecomePrimary())
        return true;
    if (!m_instance.anotherCopyRuns()) {
        qCWarning(lcApplication) << "Single-instance check unavailable:" << m_instance.errorString();
        return true;
    }
    if (!m_instance.notifyPrimary(toStrings(m_options.urls)))
        qCWarning(lcApplication) << "Could not reach the running copy:" << m_instance.errorString();
    return false;
}

bool Application::start()
{
    // The desktop's animation setting is read by two helper processes, whose
    // launches would hold the first frame; its answer came after that frame anyway.
    m_afterFirstFrame.defer([this] { m_motion.followDesktop(); });
    // What the last launch kept (its sessions' log, their transcripts) is
    // read after the first frame, as the shell snippet is written; the hook
    // socket still listens from the start, its events queued for the store.
    m_runtime.lifecycle().setRestoreStart(
        [this](std::function<void()> begin) { m_afterFirstFrame.defer(std::move(begin)); });
    if (!m_delegate.start()) {
        qCInfo(lcApplication) << "Another copy of Halcyra runs; it was asked to come forward";
        return false;
    }
    // What start-up left for later runs once the panel's first frame is drawn.
    if (auto *panel = qobject_cast<QQuickWindow *>(m_delegate.panelWindow()))
        m_afterFirstFrame.follow(panel);
    else
        m_afterFirstFrame.release();
    // The desktop's pointer: its own connection to the display, whose set-up
    // would hold the panel's first frame (the display answers one at a time).
    m_afterFirstFrame.defer([this] { m_pointer->start(); });
    // Start-up has made the screen selector the menu lists: the menu is built
    // and registers its view.
    m_menu.build();
    // The root view and the plan usage follow the panel, also when a screen
    // change rebuilds it.
    followPanel();
    if (WindowManager *windowManager = m_delegate.windowManager())
        QObject::connect(windowManager, &WindowManager::windowControllerChanged, &m_root,
                         [this] { followPanel(); });
    QObject::connect(&m_instance, &platform::SingleInstance::activationRequested, &m_delegate,
                     [this](const QStringList &handedOver) { openHandedOver(handedOver); });
    if (!m_options.urls.isEmpty())
        m_delegate.openUrls(m_options.urls);
    qCInfo(lcApplication) << "Halcyra started";
    return true;
}

void Application::followPanel()
{
    ui::panel::NotchViewModel *vm = m_delegate.notchViewModel();
    m_root.attach(vm);
    m_updates.followPanel(vm);
    // Plan usage refreshes only while the panel is open.
    QObject::disconnect(m_planUsageFollow);
    if (!vm)
        return;
    m_planUsageFollower.panelChanged(vm->status() != ui::panel::NotchStatus::Closed);
    m_planUsageFollow =
        QObject::connect(vm, &ui::panel::NotchViewModel::statusChanged, &m_planUsage, [this, vm] {
            m_planUsageFollower.statusChanged(vm->status() != ui::panel::NotchStatus::Closed);
        });
}

void Application::openHandedOver(const QStringList &urls)
{
    QList<QUrl> received;
    for (const QString &url : urls)
        received.append(QUrl(url));
    if (!received.isEmpty())
        m_delegate.openUrls(received);
    else if (ui::panel::NotchViewModel *vm = m_delegate.notchViewModel())
        vm->notchOpen(ui::panel::NotchOpenReason::Click);
}

void Application::quit()
{
    m_delegate.willTerminate();
    // Nothing reports usage while the graph is taken down.
    m_runtime.analytics().setTarget(nullptr);
    if (m_updates.installOnQuit())
        qCInfo(lcApplication) << "The held update is installed for the next launch";
    // The windows go before the view models they show (the menu's among them),
    // so no view reads a model that is already gone.
    m_delegate.closePanel();
    qCInfo(lcApplication) << "Halcyra stopped";
}

} // namespace halcyra::app
