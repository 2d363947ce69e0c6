#pragma once

#include "hooks/notificationsound.h"

#include <QObject>
#include <QSettings>
#include <QtQml/qqmlregistration.h>

namespace halcyra::services {
class AnalyticsService;
class ConsentState;
} // namespace halcyra::services

namespace halcyra::app {

inline const QString kNotificationSoundKey = QStringLiteral("notificationSound");

// The stored notification sound, Pop when nothing valid is stored.
hooks::NotificationSound storedNotificationSound(QSettings &defaults);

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

// The two menu switches that do more than store a flag.
class SettingsToggles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application")
public:
    SettingsToggles(QSettings &defaults, services::AnalyticsService &analytics,
                    services::ConsentState &consent, QObject *parent = nullptr);

    Q_INVOKABLE void setHoverAutoCloseEnabled(bool enabled);
    Q_INVOKABLE void setTelemetryOptIn(bool enabled);

private:
    QSettings &m_defaults;
    services::AnalyticsService &m_analytics;
    services::ConsentState &m_consent;
};

} // namespace halcyra::app
