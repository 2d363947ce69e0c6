#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace halcyra::platform {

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
    // Asks again; enabledChanged() follows when the answer differs.
    virtual void refresh() = 0;
    // Switches accessibility on where the desktop allows it, else opens the
    // desktop's accessibility settings.
    virtual void requestEnable() = 0;

Q_SIGNALS:
    void enabledChanged();
};

// Starts the current desktop's accessibility settings (GNOME, KDE, Xfce,
// MATE, Cinnamon; chosen from XDG_CURRENT_DESKTOP among fixed programs).
// False when no such program is known or installed.
bool openDesktopAccessibilitySettings();

// `org.a11y.Status` of the accessibility bus launcher (`org.a11y.Bus` at
// `/org/a11y/bus`) on the session bus: reads and sets its `IsEnabled`. A bus
// without the launcher reads as off, and enabling there opens the settings.
class AtspiAccessibilityStatus final : public AccessibilityStatus
{
    Q_OBJECT
public:
    explicit AtspiAccessibilityStatus(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      std::function<bool()> openSettings = openDesktopAccessibilitySettings,
                                      QObject *parent = nullptr);

    bool isEnabled() const override { return m_enabled; }
    void refresh() override;
    void requestEnable() override;

private:
    void refresh(std::function<void()> then);
    void setEnabled(bool enabled);

    QDBusConnection m_bus;
    std::function<bool()> m_openSettings;
    bool m_enabled = false;
};

} // namespace halcyra::platform
