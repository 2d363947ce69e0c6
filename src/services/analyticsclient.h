#pragma once

#include "platform/clock.h"
#include "services/analytics.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace halcyra::services {

// Posts usage signals as JSON to the ingest endpoint over HTTPS, in batches:
//   {"app_id": "...", "signals": [{"name": "...", "parameters": {...}}]}
// A batch goes when `batchSize` signals wait or `flushDelay` after the first;
// a failed post (network error, 429, 5xx) is retried after each of
// `retryDelays`, then dropped. At most `maxQueued` signals wait; the oldest go
// first. Without an endpoint or an app id the client is off and drops every
// signal. Main thread.
class AnalyticsClient final : public QObject, public AnalyticsBackend
{
    Q_OBJECT
public:
    struct Options
    {
        int batchSize = 20;
        std::chrono::milliseconds flushDelay{2000};
        int maxQueued = 500;
        QList<std::chrono::milliseconds> retryDelays{std::chrono::seconds(5), std::chrono::seconds(30)};
    };

    AnalyticsClient(QNetworkAccessManager &network, platform::Clock &clock, const QString &endpoint,
                    Options options, QObject *parent = nullptr);
    AnalyticsClient(QNetworkAccessManager &network, platform::Clock &clock, const QString &endpoint,
                    QObject *parent = nullptr)
        : AnalyticsClient(network, clock, endpoint, Options{}, parent)
    {
    }
    ~AnalyticsClient() override;

    bool hasEndpoint() const { return m_endpoint.isValid(); }
    bool isActive() const { return m_endpoint.isValid() && !m_appId.isEmpty(); }
    int queued() const { return int(m_queue.size()); }

    void initialize(const QString &appId) override;
    void signal(const QString &event, const AnalyticsProperties &parameters) override;
    void stop() override;

signals:
    // A batch was accepted by the endpoint (tests and the log).
    void batchSent(int count);

private:
    void scheduleFlush();
    void flush();
    void post(QJsonArray batch, int attempt);

    QNetworkAccessManager &m_network;
    platform::Clock &m_clock;
    Options m_options;
    QUrl m_endpoint;
    QString m_appId;
    QJsonArray m_queue;
    platform::ScheduledTask m_flushTask;
    platform::ScheduledTask m_retryTask;
    QPointer<QNetworkReply> m_inFlight;
    quint64 m_generation = 0; // advanced by stop(): answers of older posts change nothing
};

} // namespace halcyra::services
