/*
 * Records the telemetry answer in the analytics settings and makes analytics and crash reporting
 * follow it. setOptIn() saves the flag, then reconfigures both services and emits changed().
 * markPromptShown() saves only the prompt flag. Both getters read the settings on every call, so
 * nothing is cached here.
 */
#include "services/consent.h"

#include "services/analytics.h"
#include "services/crashreporter.h"
#include "services/serviceslog.h"

namespace halcyra::services {

ConsentState::ConsentState(AnalyticsService &analytics, CrashReporter &crashReporter, QString analyticsAppId,
                           QString crashDsn, bool analyticsAvailable, QObject *parent)
    : QObject(parent), m_analytics(analytics), m_crash(crashReporter), m_appId(std::move(analyticsAppId)),
      m_dsn(std::move(crashDsn)), m_analyticsAvailable(analyticsAvailable)
{
}

bool ConsentState::optedIn() const
{
    return m_analytics.settings().telemetryOptIn();
}

bool ConsentState::promptShown() const
{
    return m_analytics.settings().telemetryPromptShown();
}

void ConsentState::setOptIn(bool on)
{
    m_analytics.settings().setTelemetryOptIn(on);
    // The flag is synced to storage before the reconfigure calls, which run on the stored answer.
    m_analytics.settings().sync();
    m_analytics.configureAfterOptIn(m_appId);
    // CrashReporter::configure() starts reporting on a yes, and on a no it closes and deletes any
    // pending reports.
    m_crash.configure(m_dsn);
    qCInfo(lcAnalytics) << "Usage data and crash reports" << (on ? "allowed" : "refused");
    emit changed();
}

void ConsentState::markPromptShown()
{
    m_analytics.settings().setTelemetryPromptShown(true);
    m_analytics.settings().sync();
    emit changed();
}

} // namespace halcyra::services
