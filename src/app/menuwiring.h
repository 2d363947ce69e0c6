#pragma once

#include "menu/menuports.h"

#include "platform/appsettings.h"

#include <functional>
#include <memory>

namespace halcyra::menu {
class MenuViewModel;
class XdgAutostart;
class InstallerHookSwitch;
} // namespace halcyra::menu

namespace halcyra::platform {
class AccessibilityStatus;
class SoundPlayer;
class Clock;
} // namespace halcyra::platform

namespace halcyra::services {
class ConsentState;
}

namespace halcyra::ui::panel {
class NotchViewModel;
class PanelNavigator;
} // namespace halcyra::ui::panel

namespace halcyra::app {

class AppDelegate;
class ScreenSelector;
class SettingsToggles;
class SoundSelector;
class WindowManager;

// The menu's panel, moved through the panel's navigation (it follows the
// panel of the moment, also after a screen change rebuilt it).
class MenuPanelPort final : public menu::MenuPanel
{
public:
    // `quit` runs for the menu's Quit (asks first while the walkthrough runs).
    MenuPanelPort(ui::panel::PanelNavigator &navigation, std::function<void()> quit)
        : m_navigation(navigation), m_quit(std::move(quit))
    {
    }
    qreal menuContentHeight() const override;
    void setMenuContentHeight(qreal height) override;
    void toggleMenu() override;
    void showSignIn() override;
    void quit() override;

private:
    ui::panel::PanelNavigator &m_navigation;
    std::function<void()> m_quit;
};

// The screen preference over the selector; a rebuild goes through the window manager.
class MenuScreenChoices final : public menu::ScreenChoices
{
public:
    MenuScreenChoices(ScreenSelector &selector, platform::ScreenProvider &screens,
                      std::function<WindowManager *()> windows)
        : m_selector(selector), m_screens(screens), m_windows(std::move(windows))
    {
    }
    QList<platform::ScreenInfo> availableScreens() const override;
    std::optional<qsizetype> mainIndex() const override;
    std::optional<platform::ScreenInfo> selectedScreen() const override;
    bool isAutomatic() const override;
    bool isSelected(const platform::ScreenInfo &screen) const override;
    void selectAutomatic() override;
    void selectScreen(const platform::ScreenInfo &screen) override;
    void refreshScreens() override;
    void rebuildPanel() override;
    bool isPickerExpanded() const override;
    void setPickerExpanded(bool expanded) override;

private:
    ScreenSelector &m_selector;
    platform::ScreenProvider &m_screens;
    std::function<WindowManager *()> m_windows;
};

// The stored sound, the usage event of a stored switch and the analytics opt-in.
class MenuSettingsPort final : public menu::MenuSettings
{
public:
    MenuSettingsPort(platform::AppSettings &settings, SettingsToggles &toggles,
                     services::ConsentState &consent, SoundSelector &sound)
        : m_settings(settings), m_toggles(toggles), m_consent(consent), m_sound(sound)
    {
    }
    void settingSwitched(const QString &analyticsKey, bool on) override;
    bool telemetryEnabled() const override;
    void setTelemetryOptIn(bool enabled) override;
    QString storedSound() const override;
    void storeSound(const QString &rawValue) override;
    bool isSoundPickerExpanded() const override;
    void setSoundPickerExpanded(bool expanded) override;

private:
    platform::AppSettings &m_settings;
    SettingsToggles &m_toggles;
    services::ConsentState &m_consent;
    SoundSelector &m_sound;
};

// The settings menu for the run and what it is built on. Built once the
// delegate has its screen selector (start-up makes it with the first panel).
class AppMenu
{
public:
    struct Environment
    {
        AppDelegate &delegate;
        // The panel's one navigation.
        ui::panel::PanelNavigator &navigation;
        platform::AppSettings &settings;
        platform::ScreenProvider &screens;
        platform::Clock &clock;
        platform::SoundPlayer &sounds;
        QString appId;
        // Why the hook socket is not listening, if it is not.
        std::function<std::optional<QString>()> socketRefusal;
        // The hooks were switched off (called on the switch's worker thread).
        std::function<void()> hooksRemoved;
    };
    explicit AppMenu(Environment env);
    ~AppMenu();

    // Builds the menu (once; later calls return it). Null before the delegate
    // has a screen selector.
    menu::MenuViewModel *build();
    // What the menu is given once it is built (the account, the plan usage).
    void setOnBuilt(std::function<void(menu::MenuViewModel &)> onBuilt) { m_onBuilt = std::move(onBuilt); }

private:
    Environment m_env;
    std::function<void(menu::MenuViewModel &)> m_onBuilt;
    std::unique_ptr<platform::AccessibilityStatus> m_accessibility;
    std::unique_ptr<menu::XdgAutostart> m_autostart;
    std::unique_ptr<menu::InstallerHookSwitch> m_hooks;
    std::unique_ptr<MenuPanelPort> m_panel;
    std::unique_ptr<MenuScreenChoices> m_screenChoices;
    std::unique_ptr<MenuSettingsPort> m_settings;
    std::unique_ptr<menu::MenuViewModel> m_viewModel;
};

} // namespace halcyra::app
