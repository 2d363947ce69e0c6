#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace halcyra::platform {

class AppSettings;

// Whether the desktop's accessibility bus (AT-SPI) is switched on: the panel
// reads terminal text through it. The state is cached and asked again on
// refresh(); every answer arrives asynchronously.
class AccessibilityStatus : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The last answer; false until the first one.
    virtual bool isEnabled() const = 0;
    // Whether it is on because this app's requestEnable() switched it on (kept
    // across restarts), so requestDisable() has something to undo.
    virtual bool switchedOnHere() const = 0;
    // Asks again; enabledChanged() follows when the answer differs.
    virtual void refresh() = 0;
    // Switches accessibility on where the desktop allows it, else opens the
    // desktop's accessibility settings. Switching it on is a desktop-wide,
    // lasting change: every program, also at later logins.
    virtual void requestEnable() = 0;
    // Undoes what requestEnable() switched on: accessibility off, and the
    // desktop's stored setting back to its default. Nothing when this app did
    // not switch it on.
    virtual void requestDisable() = 0;

Q_SIGNALS:
    void enabledChanged();
};

// Starts the current desktop's accessibility settings (GNOME, KDE, Xfce,
// MATE, Cinnamon; chosen from XDG_CURRENT_DESKTOP among fixed programs).
// False when no such program is known or installed.
bool openDesktopAccessibilitySettings();

// Puts GNOME's `org.gnome.desktop.interface toolkit-accessibility` back to
// its default (`gsettings reset`), where the AT-SPI bus launcher stores its
// `IsEnabled`. Calls `done` with whether it did.
void resetDesktopAccessibilitySetting(QObject *context, std::function<void(bool)> done);

// `org.a11y.Status` of the accessibility bus launcher (`org.a11y.Bus` at
// `/org/a11y/bus`) on the session bus: reads and sets its `IsEnabled`. A bus
// without the launcher reads as off, and enabling there opens the settings.
// The launcher keeps a set `IsEnabled` in the desktop's settings
// (`toolkit-accessibility`), so an enable done here is remembered in
// `settings` and undone by requestDisable(): `IsEnabled` off, then the stored
// setting reset.
class AtspiAccessibilityStatus final : public AccessibilityStatus
{
    Q_OBJECT
public:
    using ResetStoredSetting = std::function<void(QObject *, std::function<void(bool)>)>;

    explicit AtspiAccessibilityStatus(
        AppSettings &settings, QDBusConnection bus = QDBusConnection::sessionBus(),
        std::function<bool()> openSettings = openDesktopAccessibilitySettings,
        ResetStoredSetting resetStoredSetting = resetDesktopAccessibilitySetting, QObject *parent = nullptr);

    bool isEnabled() const override { return m_enabled; }
    bool switchedOnHere() const override;
    void refresh() override;
    void requestEnable() override;
    void requestDisable() override;

private:
    void refresh(std::function<void()> then);
    void setEnabled(bool enabled);
    void setSwitchedOnHere(bool here);
    void setIsEnabled(bool on, std::function<void(bool)> then);

    AppSettings &m_settings;
    QDBusConnection m_bus;
    std::function<bool()> m_openSettings;
    ResetStoredSetting m_resetStoredSetting;
    bool m_enabled = false;
};

} // namespace halcyra::platform
