#pragma once

#include "platform/appsettings.h"
#include "services/analytics.h"
#include "services/consent.h"
#include "services/crashreporter.h"

class QNetworkAccessManager;

namespace halcyra::platform {
class Clock;
}

namespace halcyra::app {

// The usage analytics, the crash reporter and the user's consent to both,
// built before everything that reports to them and destroyed after it.
class Telemetry
{
public:
    struct Environment
    {
        platform::Clock &clock;
        platform::AppSettings &settings;
        QNetworkAccessManager &network;
        QString analyticsEndpoint;
        QString analyticsAppId;
        QString crashReportingAddress;
        // Where crash reports wait for the next start (a private folder).
        QString crashReportsDir;
        QString appVersion;
    };

    explicit Telemetry(const Environment &env);

    services::AnalyticsService &analytics() { return m_analytics; }
    services::CrashReporter &crashReporter() { return m_crashReporter; }
    services::ConsentState &consent() { return m_consent; }

private:
    services::AnalyticsService m_analytics;
    services::CrashReporter m_crashReporter;
    services::ConsentState m_consent;
};

} // namespace halcyra::app
