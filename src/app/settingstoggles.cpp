#include "settingstoggles.h"

#include "app/analytics.h"

namespace halcyra::app {

namespace {
const QString kSettingsChanged = QStringLiteral("settings.changed");
const QString kSettingKey = QStringLiteral("setting_key");
} // namespace

hooks::NotificationSound storedNotificationSound(QSettings &defaults)
{
    return hooks::notificationSoundOrDefault(defaults.value(kNotificationSoundKey).toString());
}

SettingsToggles::SettingsToggles(QSettings &defaults, AnalyticsService &analytics,
                                 CrashReporter &crashReporter, QString analyticsAppId,
                                 QString crashReportingAddress, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_analytics(analytics), m_crashReporter(crashReporter),
      m_appId(std::move(analyticsAppId)), m_crashAddress(std::move(crashReportingAddress))
{
}

void SettingsToggles::setHoverAutoCloseEnabled(bool enabled)
{
    m_defaults.setValue(QStringLiteral("hoverAutoCloseEnabled"), enabled);
    m_analytics.send(kSettingsChanged,
                     {{kSettingKey, QStringLiteral("hover_auto_close_enabled")},
                      {QStringLiteral("new_value"), enabled ? QStringLiteral("on") : QStringLiteral("off")}});
}

void SettingsToggles::setTelemetryOptIn(bool enabled)
{
    m_analytics.defaults().setValue(QStringLiteral("telemetryOptIn"), enabled);
    m_analytics.configureAfterOptIn(m_appId);
    m_crashReporter.configure(m_analytics.defaults(), m_crashAddress);
    // Only a switch-on gets through the send rule.
    m_analytics.send(kSettingsChanged, {{kSettingKey, QStringLiteral("telemetry_enabled")}});
}

} // namespace halcyra::app
