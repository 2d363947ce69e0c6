#pragma once

#include "hooks/notificationsound.h"
#include "platform/appsettings.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halcyra::services {
class AnalyticsService;
class ConsentState;
} // namespace halcyra::services

namespace halcyra::app {

// The stored notification sound, Pop when nothing valid is stored.
hooks::NotificationSound storedNotificationSound(const platform::AppSettings &settings);

// State of the menu's sound picker.
class SoundSelector : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application")
    Q_PROPERTY(
        bool isPickerExpanded READ isPickerExpanded WRITE setPickerExpanded NOTIFY pickerExpandedChanged)
public:
    using QObject::QObject;
    bool isPickerExpanded() const { return m_expanded; }
    void setPickerExpanded(bool expanded)
    {
        m_expanded = expanded;
        Q_EMIT pickerExpandedChanged();
    }

Q_SIGNALS:
    void pickerExpandedChanged();

private:
    bool m_expanded = false;
};

// What the menu's switches do beyond storing a setting: the usage event, and
// the analytics opt-in through the consent.
class SettingsToggles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application")
public:
    SettingsToggles(services::AnalyticsService &analytics, services::ConsentState &consent,
                    QObject *parent = nullptr);

    // A stored switch was changed (sent only under the opt-in).
    Q_INVOKABLE void trackSettingChanged(const QString &settingKey, bool on);
    Q_INVOKABLE void setTelemetryOptIn(bool enabled);

private:
    services::AnalyticsService &m_analytics;
    services::ConsentState &m_consent;
};

} // namespace halcyra::app
