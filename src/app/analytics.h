#pragma once

#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>

namespace halcyra::app {

using AnalyticsProperties = QMap<QString, QString>;

// Where usage events go once the user opted in.
class AnalyticsBackend
{
public:
    virtual ~AnalyticsBackend() = default;
    virtual void initialize(const QString &appId) = 0;
    virtual void signal(const QString &event, const AnalyticsProperties &parameters) = 0;
};

// The usage-analytics service: events leave the process only when the user
// opted in ("telemetryOptIn") and the client was set up under that opt-in.
// The real client arrives with the account and usage services; until then the
// backend is one that drops every event.
class AnalyticsService
{
public:
    explicit AnalyticsService(QSettings &defaults, std::unique_ptr<AnalyticsBackend> backend = {});
    ~AnalyticsService();

    QSettings &defaults() { return m_defaults; }
    bool isConfigured() const { return m_configured; }
    AnalyticsProperties &contextProperties() { return m_context; }
    const AnalyticsProperties &contextProperties() const { return m_context; }

    // Replaces the backend when one is given; initializes it under the opt-in.
    void configure(const QString &appId, std::unique_ptr<AnalyticsBackend> backend = {});
    void configureAfterOptIn(const QString &appId);
    // The one send rule: opt-in and configured, context properties under the event's own.
    void send(const QString &event, const AnalyticsProperties &parameters = {});

private:
    bool optedIn() const;

    QSettings &m_defaults;
    std::unique_ptr<AnalyticsBackend> m_backend;
    bool m_configured = false;
    AnalyticsProperties m_context;
};

// Crash reporting follows the opt-in. No crash-reporting client is shipped on
// Linux, so this only tracks the state the settings switch expects.
class CrashReporter
{
public:
    void configure(QSettings &defaults, const QString &address);
    bool isConfigured() const { return m_configured; }

private:
    bool m_configured = false;
};

} // namespace halcyra::app
