/*
 * Sends usage events only while the stored opt-in is on and the backend was configured under it.
 * Shared context properties are merged into each event before the backend gets it. Crash reporting
 * only tracks the opt-in and logs when it changes.
 */
#include "analytics.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcAnalytics, "Analytics")

namespace halcyra::app {

namespace {
const QString kOptInKey = QStringLiteral("telemetryOptIn");

class DroppingBackend final : public AnalyticsBackend
{
public:
    void initialize(const QString &) override {}
    void signal(const QString &event, const AnalyticsProperties &) override
    {
        qCDebug(lcAnalytics) << "No analytics client; dropped" << event;
    }
};
} // namespace

AnalyticsService::AnalyticsService(QSettings &defaults, std::unique_ptr<AnalyticsBackend> backend)
    : m_defaults(defaults), m_backend(backend ? std::move(backend) : std::make_unique<DroppingBackend>())
{
}

AnalyticsService::~AnalyticsService() = default;

bool AnalyticsService::optedIn() const
{
    return m_defaults.value(kOptInKey, false).toBool();
}

void AnalyticsService::configure(const QString &appId, std::unique_ptr<AnalyticsBackend> backend)
{
    // A null backend keeps the current one, but the opt-in is still checked again.
    if (backend)
        m_backend = std::move(backend);
    configureAfterOptIn(appId);
}

void AnalyticsService::configureAfterOptIn(const QString &appId)
{
    const bool on = optedIn();
    if (on)
        m_backend->initialize(appId);
    // Configuring while opted out clears m_configured, so send stops even after an earlier
    // configuration.
    m_configured = on;
}

void AnalyticsService::send(const QString &event, const AnalyticsProperties &parameters)
{
    if (!optedIn() || !m_configured)
        return;
    AnalyticsProperties merged = m_context;
    // Event parameters overwrite context properties with the same key. For example, context {os:
    // linux} plus {os: x} sends os=x.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_backend->signal(event, merged);
}

void CrashReporter::configure(QSettings &defaults, const QString &address)
{
    const bool on = defaults.value(kOptInKey, false).toBool();
    // Only a change of state logs; repeated calls under the same opt-in do nothing.
    if (on && !m_configured) {
        m_configured = true;
        qCInfo(lcAnalytics) << "Crash reporting on"
                            << (address.isEmpty() ? "(no client on this platform)" : "");
    } else if (!on && m_configured) {
        m_configured = false;
        qCInfo(lcAnalytics) << "Crash reporting off";
    }
}

} // namespace halcyra::app
