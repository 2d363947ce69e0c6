/*
 * Builds the analytics, then the crash reporter, then the consent over both, in declaration order;
 * consent hears that analytics is configured only when both the endpoint and the app id are
 * non-empty.
 */
#include "telemetry.h"

#include "services/analyticsclient.h"

namespace halcyra::app {

Telemetry::Telemetry(const Environment &env)
    : m_analytics(env.settings,
                  std::make_unique<services::AnalyticsClient>(env.network, env.clock, env.analyticsEndpoint)),
      m_crashReporter(env.settings, env.network, {env.crashReportsDir, env.appVersion}),
      m_consent(m_analytics, m_crashReporter, env.analyticsAppId, env.crashReportingAddress,
                !env.analyticsEndpoint.isEmpty() && !env.analyticsAppId.isEmpty())
{
}

} // namespace halcyra::app
