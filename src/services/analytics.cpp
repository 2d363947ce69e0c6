/*
 * Gates usage events on the opt-in setting and on having been configured, then hands them to a
 * backend with the context properties merged in. track() sends nothing until configure() or
 * configureAfterOptIn() has run while the user is opted in. Without a backend, events go to a
 * local one that only logs and drops them.
 */
#include "services/analytics.h"

#include "services/serviceslog.h"

namespace halcyra::services {

namespace {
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

AnalyticsService::AnalyticsService(platform::AppSettings &settings, std::unique_ptr<AnalyticsBackend> backend)
    : m_settings(settings), m_backend(backend ? std::move(backend) : std::make_unique<DroppingBackend>())
{
}

AnalyticsService::~AnalyticsService() = default;

bool AnalyticsService::isOptedIn() const
{
    return m_settings.telemetryOptIn();
}

void AnalyticsService::configure(const QString &appId, std::unique_ptr<AnalyticsBackend> backend)
{
    if (backend)
        m_backend = std::move(backend);
    configureAfterOptIn(appId);
}

void AnalyticsService::configureAfterOptIn(const QString &appId)
{
    // stop() runs only when sending had been configured, so turning off while never configured
    // leaves the backend untouched; m_configured then simply follows the opt-in.
    const bool on = isOptedIn();
    if (on)
        m_backend->initialize(appId);
    else if (m_configured)
        m_backend->stop();
    m_configured = on;
}

void AnalyticsService::track(const QString &event, const AnalyticsProperties &properties)
{
    if (!isOptedIn() || !m_configured)
        return;
    // Event properties are inserted after the context ones, so on a shared key the event's own
    // value wins.
    AnalyticsProperties merged = m_context;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_backend->signal(event, merged);
}

void AnalyticsService::setContextProperty(const QString &key, const QString &value)
{
    m_context.insert(key, value);
}

void AnalyticsService::removeContextProperty(const QString &key)
{
    m_context.remove(key);
}

} // namespace halcyra::services
