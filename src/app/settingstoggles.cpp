/*
 * Sends the menu's switch changes as settings.changed usage events and routes the analytics opt-in
 * through the consent state.
 */
#include "settingstoggles.h"

#include "services/analytics.h"
#include "services/consent.h"

namespace halcyra::app {

namespace {
const QString kSettingsChanged = QStringLiteral("settings.changed");
const QString kSettingKey = QStringLiteral("setting_key");
} // namespace

hooks::NotificationSound storedNotificationSound(const platform::AppSettings &settings)
{
    // A missing or invalid stored value falls back to the default sound.
    return hooks::notificationSoundOrDefault(settings.notificationSound());
}

SettingsToggles::SettingsToggles(services::AnalyticsService &analytics, services::ConsentState &consent,
                                 QObject *parent)
    : QObject(parent), m_analytics(analytics), m_consent(consent)
{
}

void SettingsToggles::trackSettingChanged(const QString &settingKey, bool on)
{
    // The value goes out as the strings "on" or "off", not as a boolean.
    m_analytics.track(kSettingsChanged,
                      {{kSettingKey, settingKey},
                       {QStringLiteral("new_value"), on ? QStringLiteral("on") : QStringLiteral("off")}});
}

void SettingsToggles::setTelemetryOptIn(bool enabled)
{
    // Consent changes first, so the track call below is weighed against the new opt-in.
    m_consent.setOptIn(enabled);
    // Only a switch-on gets through the send rule.
    m_analytics.track(kSettingsChanged, {{kSettingKey, QStringLiteral("telemetry_enabled")}});
}

} // namespace halcyra::app
