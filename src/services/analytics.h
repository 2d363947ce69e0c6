#pragma once

#include "services/analyticstracker.h"

#include "platform/appsettings.h"

#include <QMap>
#include <QString>

#include <memory>

namespace halcyra::services {

// Where usage events go once the user opted in.
class AnalyticsBackend
{
public:
    virtual ~AnalyticsBackend() = default;
    virtual void initialize(const QString &appId) = 0;
    virtual void signal(const QString &event, const AnalyticsProperties &parameters) = 0;
    // The user refused: drop whatever waits to be sent and send nothing more
    // until the next initialize().
    virtual void stop() {}
};

// The usage-analytics service: events leave the process only when the user
// opted in ("telemetryOptIn") and the client was set up under that opt-in.
class AnalyticsService final : public AnalyticsTracker
{
public:
    // Without a backend every event is dropped (logged at debug level).
    explicit AnalyticsService(platform::AppSettings &settings,
                              std::unique_ptr<AnalyticsBackend> backend = {});
    ~AnalyticsService() override;

    platform::AppSettings &settings() { return m_settings; }
    bool isConfigured() const { return m_configured; }
    bool isOptedIn() const;
    const AnalyticsProperties &contextProperties() const { return m_context; }

    // Replaces the backend when one is given; initializes it under the opt-in.
    void configure(const QString &appId, std::unique_ptr<AnalyticsBackend> backend = {});
    // After the opt-in flag was written: on initializes the client, off stops it
    // (nothing queued leaves) and turns sending off.
    void configureAfterOptIn(const QString &appId);

    // The one send rule: opted in and configured; context properties under the event's own.
    void track(const QString &event, const AnalyticsProperties &properties = {}) override;
    void setContextProperty(const QString &key, const QString &value) override;
    void removeContextProperty(const QString &key) override;

private:
    platform::AppSettings &m_settings;
    std::unique_ptr<AnalyticsBackend> m_backend;
    bool m_configured = false;
    AnalyticsProperties m_context;
};

} // namespace halcyra::services
