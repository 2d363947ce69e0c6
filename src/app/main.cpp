#include "app/appdelegate.h"
#include "app/hookbridge.h"
#include "app/menuwiring.h"
#include "app/notchrootassembly.h"
#include "app/sessionruntime.h"
#include "app/startupparts.h"
#include "app/unixsignals.h"
#include "app/updateservicestartup.h"
#include "app/walkthroughstart.h"
#include "menu/qml/accountbinding.h"
#include "menu/qml/menuviewmodel.h"
#include "platform/accessibilityreader.h"
#include "platform/appsettings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keymonitor.h"
#include "platform/logging.h"
#include "platform/motionpreference.h"
#include "platform/pointermonitor.h"
#include "platform/screens.h"
#include "platform/singleinstance.h"
#include "platform/soundplayer.h"
#include "platform/wakemonitor.h"
#include "platform/windowsystem.h"
#include "services/accountservices.h"
#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"
#include "services/endpoints.h"
#include "services/planusageapi.h"
#include "services/planusageservice.h"
#include "services/qml/accountcards.h"
#include "services/qml/planusageviewmodels.h"
#include "updates/qml/updaterowmodel.h"
#include "updates/qml/updatetoastcontroller.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtQml/qqmlextensionplugin.h>

using namespace Qt::StringLiterals;

Q_IMPORT_QML_PLUGIN(Halcyra_AppPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_MenuPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_WalkthroughPlugin)

HALCYRA_DEFINE_LOG(lcMain, "Main")

using namespace halcyra;

namespace {
// URLs handed over on the command line (the x-scheme-handler desktop entry passes them).
QList<QUrl> urlArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments.mid(1)) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

QStringList toStrings(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url.toString(QUrl::FullyEncoded));
    return out;
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Halcyra"));
    QGuiApplication::setOrganizationName(QStringLiteral("Halcyra"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HALCYRA_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    app::UnixSignalWatcher unixSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&unixSignals, &app::UnixSignalWatcher::signalReceived, &app, [](int signal) {
        qCInfo(lcMain) << "Quitting on signal" << signal;
        QGuiApplication::quit();
    });

    const app::BuildInfo build = app::currentBuildInfo();
    const QList<QUrl> urls = urlArguments(QGuiApplication::arguments());
    platform::SingleInstance instance(platform::SingleInstance::defaultDirectory(build.appId));

    platform::AppSettings settings;
    platform::QtScreenProvider screens;
    std::unique_ptr<platform::PointerMonitor> pointer = platform::X11PointerMonitor::create();
    if (!pointer)
        pointer = std::make_unique<platform::NullPointerMonitor>();
    platform::SystemWakeMonitor wake(platform::systemClock());
    // Reduce motion: one preference for the panel, the cards and the
    // walkthrough, following the desktop's setting while the app runs.
    platform::MotionPreference motion;
    // Start-up's parts, one per service, wired below as each service is built.
    app::StartupParts startup;
    app::HookBridge hookBridge(platform::systemClock());
    startup.hooks = &hookBridge;

    // The Claude plan usage: Claude Code's credentials file, the usage endpoint.
    QNetworkAccessManager network;
    services::ClaudeCodeCredentialsFile claudeCredentials(QDir::homePath());
    services::CliPresenceProbe claudeCli(platform::processRunner(), QDir::homePath());
    services::NetworkPlanUsageApi usageApi(network, platform::systemClock());
    services::PlanUsageService planUsage(
        {platform::systemClock(), settings, claudeCredentials, claudeCli, usageApi});
    startup.startPlanUsage = [&planUsage] { planUsage.start(); };
    services::PlanUsageFooterModel planUsageFooter(&planUsage, QStringLiteral("~/.claude/.credentials.json"));
    services::ClaudeAccountModel claudeAccount(&planUsage);

    app::AppDelegateEnvironment env;
    env.clock = &platform::systemClock();
    env.settings = &settings;
    env.screens = &screens;
    env.pointer = pointer.get();
    env.wake = &wake;
    env.motion = &motion;
    env.startup = &startup;
    env.ensureSingleInstance = [&] {
        if (instance.tryBecomePrimary())
            return true;
        if (!instance.anotherCopyRuns()) {
            qCWarning(lcMain) << "Single-instance check unavailable:" << instance.errorString();
            return true;
        }
        if (!instance.notifyPrimary(toStrings(urls)))
            qCWarning(lcMain) << "Could not reach the running copy:" << instance.errorString();
        return false;
    };
    env.homeDir = QDir::homePath();
    env.appVersion = QGuiApplication::applicationVersion();
    env.osVersion = QSysInfo::prettyProductName();
    env.build = build;
    const services::BuildEndpoints endpoints = services::BuildEndpoints::fromBuild();
    env.analyticsEndpoint = endpoints.analyticsEndpoint;
    env.analyticsAppId = endpoints.analyticsAppId;
    env.crashReportingAddress = endpoints.crashDsn;
    env.crashReportsDir = platform::appStateDirectory() + QStringLiteral("/crash-reports");
    env.rootItem = QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/App/qml/NotchRoot.qml"));

    // The session model and the panel's content outlive the delegate's panel:
    // built before it, destroyed after it.
    std::unique_ptr<platform::WindowSystem> windows = platform::createWindowSystem();
    std::unique_ptr<platform::AccessibilityReader> accessibility = platform::createAccessibilityReader();
    app::SessionRuntime runtime(platform::systemClock(), *windows, *accessibility,
                                app::SessionRuntime::Paths{});
    // The first-launch walkthrough: whether it runs is start-up's decision.
    walkthrough::OnboardingState onboarding;
    // Updates: found, downloaded and installed without a window, and only
    // while the user is idle; started before the delegate.
    app::UpdateServiceStartup appUpdates({platform::systemClock(), network, settings, runtime, onboarding,
                                          app::isProductionBuild(build),
                                          QGuiApplication::applicationVersion()});
    startup.updates = &appUpdates;

    std::unique_ptr<app::NotchRootAssembly> root;
    std::unique_ptr<app::AppMenu> settingsMenu;
    std::unique_ptr<services::TelemetryOptInModel> optInCard;
    std::unique_ptr<services::SignInCardModel> signInCard;
    env.rootProperties = [&root, &planUsageFooter, &appUpdates] {
        QVariantMap properties = root ? root->rootProperties() : QVariantMap();
        properties.insert(QStringLiteral("planUsageFooter"), QVariant::fromValue(&planUsageFooter));
        properties.insert(QStringLiteral("updateToast"), QVariant::fromValue(&appUpdates.toast()));
        return properties;
    };
    startup.startHotkeys = [&root] {
        if (root)
            root->startHotkeys(platform::createSystemKeyMonitor());
    };
    startup.startTitleCapture = [&runtime] { runtime.startTitleCapture(); };
    // The hook socket listens before the panel's QML loads (the installation
    // step starts it), so no event of a session that starts with us is lost.
    hookBridge.setHookServer(&runtime.server(), [&runtime] { runtime.monitor().startMonitoring(); });

    app::AppDelegate delegate(env);
    // Usage events of the session store and the focus detector; the detector
    // reports from its worker thread, so its events hop to the main thread.
    runtime.analytics().setTarget(&delegate.analytics());
    const auto unwireAnalytics = qScopeGuard([&runtime] { runtime.analytics().setTarget(nullptr); });
    // The account: sign-in in the browser, the tokens in the Secret Service.
    services::AccountServices account(
        {network, platform::systemClock(), delegate.analytics(), endpoints, [&windows]() -> QStringList {
             const auto front = windows->activeWindow();
             return front ? QStringList{front->appClass, front->appInstance} : QStringList();
         }});
    app::AccountServicesStartup accountStartup(account);
    startup.account = &accountStartup;
    // The settings menu, built once start-up has made the first panel; it
    // outlives every panel.
    platform::PaplaySoundPlayer menuSounds;
    settingsMenu = std::make_unique<app::AppMenu>(app::AppMenu::Environment{
        delegate, settings, screens, platform::systemClock(), menuSounds, build.appId,
        [&runtime]() -> std::optional<QString> {
            return runtime.server().isListening() ? std::nullopt
                                                  : std::optional<QString>(runtime.server().lastStartError());
        }});
    settingsMenu->setOnBuilt([&root, &account, &claudeAccount, &appUpdates](menu::MenuViewModel &menu) {
        menu.setClaudeAccount(&claudeAccount);
        menu.setUpdateRow(&appUpdates.row());
        menu::followAccount(menu, account.service(), account.flow());
        root->views().add(ui::panel::NotchContentKind::Menu,
                          QUrl(u"qrc:/qt/qml/Halcyra/Menu/NotchMenu.qml"_s), &menu);
    });
    const auto unwireAccount = qScopeGuard([&startup] { startup.account = nullptr; });
    // The panel's analytics question and sign-in card.
    optInCard = std::make_unique<services::TelemetryOptInModel>(&delegate.consent());
    signInCard = std::make_unique<services::SignInCardModel>(&account.service(), &account.flow(),
                                                             &account.cardPresence());
    appUpdates.followSignIn(account.service());
    runtime.terminal().detector().setAnalytics(
        [target = QPointer<app::AppDelegate>(&delegate)](const QString &event,
                                                         const QHash<QString, QString> &properties) {
            QMetaObject::invokeMethod(
                qApp,
                [target, event, params = services::textProperties(properties)] {
                    if (target)
                        target->analytics().track(event, params);
                },
                Qt::QueuedConnection);
        });
    startup.createWalkthrough = [&]() -> std::unique_ptr<app::Walkthrough> {
        return std::make_unique<app::FirstLaunchWalkthrough>(app::FirstLaunchWalkthrough::Environment{
            platform::systemClock(), settings, delegate.settingsToggles(), runtime.store(), root->keyRouter(),
            onboarding, [&root] { return root->desktopKeys(); },
            [&delegate] { return delegate.panelWindow(); },
            [&root](approvals::Walkthrough *walkthrough) { root->setWalkthrough(walkthrough); },
            // The hand-over: the flow's attempt waits for the sign-in card to be on screen.
            [&account](ui::panel::NotchViewModel *) { account.followCard(); },
            [&account](walkthrough::Provider provider) { account.flow().startAuth(provider); }, windows.get(),
            &motion, [&account] { return account.service().isConfigured(); }});
    };
    root = std::make_unique<app::NotchRootAssembly>(app::NotchRootAssembly::Environment{
        platform::systemClock(), runtime, delegate.activation(), delegate.activityCoordinator(),
        [&delegate] { return delegate.notchViewModel(); }, [&delegate] { return delegate.panelWindow(); }});
    // The analytics question and the sign-in card as the panel's contents;
    // both go back to the session list when they are done. Skip on the
    // sign-in card also ends a running walkthrough. While a sign-in is under
    // way, failed or just done, its card stands in for any content but the menu.
    root->views().setMotion(&motion);
    root->followSignIn(account.service());
    using ui::panel::NotchContentKind;
    root->views().add(NotchContentKind::TelemetryOptIn,
                      QUrl(u"qrc:/qt/qml/Halcyra/Services/TelemetryOptInCard.qml"_s), optInCard.get());
    root->views().add(NotchContentKind::Auth, QUrl(u"qrc:/qt/qml/Halcyra/Services/SignInCard.qml"_s),
                      signInCard.get());
    QObject::connect(optInCard.get(), &services::TelemetryOptInModel::sessionListRequested, root.get(),
                     [&root] { root->navigation().showContent(NotchContentKind::Instances); });
    QObject::connect(signInCard.get(), &services::SignInCardModel::skipRequested, root.get(),
                     [&root, &onboarding] {
                         if (onboarding.isActive())
                             onboarding.requestFinish();
                         root->navigation().showContent(NotchContentKind::Instances);
                     });
    const auto coverWithSignIn = [&root, card = signInCard.get()] {
        root->views().setCover(NotchContentKind::Auth, card->face() != services::SignInCardModel::Face::Idle,
                               {NotchContentKind::Menu});
    };
    QObject::connect(signInCard.get(), &services::SignInCardModel::changed, root.get(), coverWithSignIn);
    coverWithSignIn();
    // Quitting, and the early return when another copy runs, take things down
    // in dependency order: first the windows (the walkthrough's overlay, the
    // panel, whose QML holds the view models), then the cards, the menu and
    // the root assembly (they refer to the account, the menu's sounds and the
    // delegate's activation holds); the services they show and the delegate's
    // own members follow as the locals above unwind.
    const auto tearDown = qScopeGuard([&] {
        delegate.closePanel();
        appUpdates.followPanel(nullptr);
        signInCard.reset();
        optInCard.reset();
        settingsMenu.reset();
        root.reset();
    });
    motion.followDesktop();
    if (!delegate.start()) {
        qCInfo(lcMain) << "Another copy of Halcyra runs; it was asked to come forward";
        return 0;
    }
    // Start-up has made the screen selector the menu lists: the menu is built
    // and registers its view.
    settingsMenu->build();
    // The root view follows the panel, also when a screen change rebuilds it.
    root->attach(delegate.notchViewModel());
    // Plan usage refreshes only while the panel is open; it follows the panel
    // of the moment, also after a screen change rebuilds it.
    auto planUsageFollow = std::make_shared<QMetaObject::Connection>();
    const auto followPanel = [&planUsage, planUsageFollow, &appUpdates](ui::panel::NotchViewModel *vm) {
        appUpdates.followPanel(vm);
        QObject::disconnect(*planUsageFollow);
        if (!vm)
            return;
        auto wasOpen = std::make_shared<bool>(vm->status() != ui::panel::NotchStatus::Closed);
        *planUsageFollow = QObject::connect(
            vm, &ui::panel::NotchViewModel::statusChanged, &planUsage, [vm, wasOpen, &planUsage] {
                const bool open = vm->status() != ui::panel::NotchStatus::Closed;
                if (open == *wasOpen)
                    return; // opened to popping and back is one opening
                *wasOpen = open;
                if (open)
                    planUsage.notchDidOpen();
                else
                    planUsage.notchDidClose();
            });
    };
    followPanel(delegate.notchViewModel());
    if (app::WindowManager *windowManager = delegate.windowManager())
        QObject::connect(windowManager, &app::WindowManager::windowControllerChanged, root.get(),
                         [&root, &delegate, followPanel] {
                             root->attach(delegate.notchViewModel());
                             followPanel(delegate.notchViewModel());
                         });
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, &delegate,
                     [&delegate](const QStringList &handedOver) {
                         QList<QUrl> received;
                         for (const QString &url : handedOver)
                             received.append(QUrl(url));
                         if (!received.isEmpty()) {
                             delegate.openUrls(received);
                         } else if (ui::panel::NotchViewModel *vm = delegate.notchViewModel()) {
                             vm->notchOpen(ui::panel::NotchOpenReason::Click);
                         }
                     });
    if (!urls.isEmpty())
        delegate.openUrls(urls);

    qCInfo(lcMain) << "Halcyra started";
    const int code = QGuiApplication::exec();
    delegate.willTerminate();
    runtime.analytics().setTarget(nullptr);
    if (appUpdates.installOnQuit())
        qCInfo(lcMain) << "The held update is installed for the next launch";
    qCInfo(lcMain) << "Halcyra stopped";
    return code;
}
