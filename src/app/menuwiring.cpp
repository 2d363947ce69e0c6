/*
 * Adapts the app's objects to the settings menu's ports and builds the menu's view model once.
 * MenuPanelPort reaches the panel through the navigation's current view model. MenuScreenChoices
 * forwards to the screen selector and maps the provider's main screen to a row of the selector's
 * list. MenuSettingsPort forwards the stored sound, the analytics opt-in and the sound picker
 * state. AppMenu::build makes these adapters with the accessibility, autostart and hook switch
 * objects, then hands them by reference to MenuViewModel; it keeps all of them as members so those
 * references stay valid.
 */
#include "app/menuwiring.h"

#include "app/appdelegate.h"
#include "app/notchwindow.h"
#include "app/screenselector.h"
#include "app/settingstoggles.h"
#include "hooks/hookpreferences.h"
#include "menu/installerhookswitch.h"
#include "menu/qml/menuviewmodel.h"
#include "menu/xdgautostart.h"
#include "platform/accessibilitystatus.h"
#include "services/consent.h"
#include "ui/panel/notchviewmodel.h"
#include "ui/panel/panelnavigator.h"
#include "updates/installlayout.h"

#include <QCoreApplication>

namespace halcyra::app {

qreal MenuPanelPort::menuContentHeight() const
{
    // With no view model (no panel attached), the height reads 0 and the setters below do nothing.
    const ui::panel::NotchViewModel *vm = m_navigation.viewModel();
    return vm ? vm->menuContentHeight() : 0;
}

void MenuPanelPort::setMenuContentHeight(qreal height)
{
    if (ui::panel::NotchViewModel *vm = m_navigation.viewModel())
        vm->setMenuContentHeight(height);
}

void MenuPanelPort::toggleMenu()
{
    if (ui::panel::NotchViewModel *vm = m_navigation.viewModel())
        vm->toggleMenu();
}

void MenuPanelPort::showSignIn()
{
    m_navigation.showContent(ui::panel::NotchContentKind::Auth);
    // The content is chosen before the open, so the panel opens already on the sign-in view.
    m_navigation.open(ui::panel::NotchOpenReason::Notification);
}

void MenuPanelPort::quit()
{
    m_quit();
}

QList<platform::ScreenInfo> MenuScreenChoices::availableScreens() const
{
    return m_selector.availableScreens();
}

std::optional<qsizetype> MenuScreenChoices::mainIndex() const
{
    // The provider's main index counts in the provider's list, while the menu shows the selector's
    // list, so the row is found by connector. For example, main 1 in the provider's [A, B] with
    // the selector showing [B, A] gives 0.
    const auto main = m_screens.mainIndex();
    const QList<platform::ScreenInfo> current = m_screens.screens();
    // No main screen, or an index past the current list, gives no row. So does a main screen whose
    // connector the selector does not show.
    if (!main || *main >= current.size())
        return std::nullopt;
    const QList<platform::ScreenInfo> shown = m_selector.availableScreens();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].connector == current[*main].connector)
            return i;
    }
    return std::nullopt;
}

std::optional<platform::ScreenInfo> MenuScreenChoices::selectedScreen() const
{
    return m_selector.selectedScreen();
}

bool MenuScreenChoices::isAutomatic() const
{
    return m_selector.selectionMode() == ScreenSelectionMode::Automatic;
}

bool MenuScreenChoices::isSelected(const platform::ScreenInfo &screen) const
{
    return m_selector.isSelected(screen);
}

void MenuScreenChoices::selectAutomatic()
{
    m_selector.selectAutomatic();
}

void MenuScreenChoices::selectScreen(const platform::ScreenInfo &screen)
{
    m_selector.selectScreen(screen);
}

void MenuScreenChoices::refreshScreens()
{
    m_selector.refreshScreens();
}

void MenuScreenChoices::rebuildPanel()
{
    // The window manager is fetched through the callback at each call; while it returns null, no
    // rebuild happens.
    if (WindowManager *windows = m_windows())
        windows->setupNotchWindow();
}

bool MenuScreenChoices::isPickerExpanded() const
{
    return m_selector.isPickerExpanded();
}

void MenuScreenChoices::setPickerExpanded(bool expanded)
{
    m_selector.setPickerExpanded(expanded);
}

void MenuSettingsPort::settingSwitched(const QString &analyticsKey, bool on)
{
    m_toggles.trackSettingChanged(analyticsKey, on);
}

bool MenuSettingsPort::telemetryEnabled() const
{
    return m_consent.optedIn();
}

void MenuSettingsPort::setTelemetryOptIn(bool enabled)
{
    m_toggles.setTelemetryOptIn(enabled);
}

QString MenuSettingsPort::storedSound() const
{
    return m_settings.notificationSound();
}

void MenuSettingsPort::storeSound(const QString &rawValue)
{
    m_settings.setNotificationSound(rawValue);
}

bool MenuSettingsPort::isSoundPickerExpanded() const
{
    return m_sound.isPickerExpanded();
}

void MenuSettingsPort::setSoundPickerExpanded(bool expanded)
{
    m_sound.setPickerExpanded(expanded);
}

AppMenu::AppMenu(Environment env) : m_env(std::move(env)) {}

AppMenu::~AppMenu() = default;

menu::MenuViewModel *AppMenu::build()
{
    // Later calls return the same view model and build nothing again.
    if (m_viewModel)
        return m_viewModel.get();
    ScreenSelector *selector = m_env.delegate.screenSelector();
    // Without a selector nothing is built or stored, so a later call can still build.
    if (!selector)
        return nullptr;
    AppDelegate &delegate = m_env.delegate;
    m_accessibility = std::make_unique<platform::AtspiAccessibilityStatus>(m_env.settings);
    // An autostart entry names an installed program, never a build folder's.
    const QString executable = QCoreApplication::applicationFilePath();
    // Run from a build tree, the autostart gets an empty launch path instead of the executable's
    // launch path.
    m_autostart = std::make_unique<menu::XdgAutostart>(m_env.appId,
                                                       updates::InstallLayout::runsFromBuildTree(executable)
                                                           ? QString()
                                                           : updates::InstallLayout::launchPath(executable));
    m_hooks = std::make_unique<menu::InstallerHookSwitch>(hooks::HookInstaller(), m_env.socketRefusal,
                                                          m_env.hooksRemoved);
    // The Quit action goes to the delegate's requestQuit, with QCoreApplication::quit as what it
    // finally runs.
    m_panel = std::make_unique<MenuPanelPort>(
        m_env.navigation, [&delegate] { delegate.requestQuit([] { QCoreApplication::quit(); }); });
    m_screenChoices = std::make_unique<MenuScreenChoices>(*selector, m_env.screens,
                                                          [&delegate] { return delegate.windowManager(); });
    m_settings = std::make_unique<MenuSettingsPort>(m_env.settings, delegate.settingsToggles(),
                                                    delegate.consent(), delegate.soundSelector());
    // MenuServices takes references to the adapters made above, so they are built first.
    // m_viewModel is the last member, so it is destroyed before them.
    m_viewModel = std::make_unique<menu::MenuViewModel>(menu::MenuServices{
        *m_panel, *m_screenChoices, *m_settings, m_env.settings, *m_hooks, *m_autostart, *m_accessibility,
        m_env.sounds, m_env.clock, hooks::HookPrefs::writeSoundPreference});
    // The callback runs only on the first successful build; one set later is not called by build.
    if (m_onBuilt)
        m_onBuilt(*m_viewModel);
    return m_viewModel.get();
}

} // namespace halcyra::app
