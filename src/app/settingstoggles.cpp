#include "settingstoggles.h"

#include "services/analytics.h"
#include "services/consent.h"

namespace halcyra::app {

namespace {
const QString kSettingsChanged = QStringLiteral("settings.changed");
const QString kSettingKey = QStringLiteral("setting_key");
} // namespace

hooks::NotificationSound storedNotificationSound(QSettings &defaults)
{
    return hooks::notificationSoundOrDefault(defaults.value(kNotificationSoundKey).toString());
}

SettingsToggles::SettingsToggles(QSettings &defaults, services::AnalyticsService &analytics,
                                 services::ConsentState &consent, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_analytics(analytics), m_consent(consent)
{
}

void SettingsToggles::setHoverAutoCloseEnabled(bool enabled)
{
    m_defaults.setValue(QStringLiteral("hoverAutoCloseEnabled"), enabled);
    m_analytics.track(kSettingsChanged, {{kSettingKey, QStringLiteral("hover_auto_close_enabled")},
                                         {QStringLiteral("new_value"),
                                          enabled ? QStringLiteral("on") : QStringLiteral("off")}});
}

void SettingsToggles::setTelemetryOptIn(bool enabled)
{
    m_consent.setOptIn(enabled);
    // Only a switch-on gets through the send rule.
    m_analytics.track(kSettingsChanged, {{kSettingKey, QStringLiteral("telemetry_enabled")}});
}

} // namespace halcyra::app
