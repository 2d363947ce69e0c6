#pragma once

#include "hooks/hookinstallerror.h"
#include "platform/screens.h"

#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace halcyra::menu {

// The panel that shows the menu.
class MenuPanel
{
public:
    virtual ~MenuPanel() = default;
    virtual qreal menuContentHeight() const = 0;
    virtual void setMenuContentHeight(qreal height) = 0;
    // From the menu to the session list (and back).
    virtual void toggleMenu() = 0;
    // Shows the sign-in card and opens the panel for it.
    virtual void showSignIn() = 0;
    virtual void quit() = 0;
};

// The screen preference the panel follows.
class ScreenChoices
{
public:
    virtual ~ScreenChoices() = default;
    virtual QList<platform::ScreenInfo> availableScreens() const = 0;
    // Index in availableScreens() of the main screen, if any.
    virtual std::optional<qsizetype> mainIndex() const = 0;
    virtual std::optional<platform::ScreenInfo> selectedScreen() const = 0;
    virtual bool isAutomatic() const = 0;
    virtual bool isSelected(const platform::ScreenInfo &screen) const = 0;
    virtual void selectAutomatic() = 0;
    virtual void selectScreen(const platform::ScreenInfo &screen) = 0;
    // Reads the screens again and resolves the selection among them.
    virtual void refreshScreens() = 0;
    // Builds the panel again on the screen the selection resolves to.
    virtual void rebuildPanel() = 0;
    // Unfolded or folded: kept for the run, across rebuilds of the panel.
    virtual bool isPickerExpanded() const = 0;
    virtual void setPickerExpanded(bool expanded) = 0;
};

// The stored settings the menu shows and the switches that change them.
class MenuSettings
{
public:
    virtual ~MenuSettings() = default;
    // One of the stored switches was changed from the menu (the usage event).
    virtual void settingSwitched(const QString &analyticsKey, bool on) = 0;
    virtual bool telemetryEnabled() const = 0;
    virtual void setTelemetryOptIn(bool enabled) = 0;
    // The raw value stored under "notificationSound", empty when none is.
    virtual QString storedSound() const = 0;
    virtual void storeSound(const QString &rawValue) = 0;
    virtual bool isSoundPickerExpanded() const = 0;
    virtual void setSoundPickerExpanded(bool expanded) = 0;
};

// Claude Code's hooks. Installing and removing may take seconds (they run
// helper processes and wait for settings.json's lock), so the switch hands out
// jobs: asked for on the main thread, run on a worker, one at a time.
class HookSwitch
{
public:
    virtual ~HookSwitch() = default;
    virtual bool areHooksInstalled() const = 0;
    virtual std::function<hooks::HookInstallResult()> installJob() = 0;
    virtual std::function<std::expected<void, hooks::HookInstallError>()> uninstallJob() = 0;
};

// Starting the application when the user logs in.
class LoginItem
{
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    virtual std::expected<void, QString> enable() = 0;
    virtual std::expected<void, QString> disable() = 0;
};

} // namespace halcyra::menu
