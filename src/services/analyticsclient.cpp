/*
 * Queues signals as JSON objects and sends them in batches, with one POST in flight at a time and
 * a retry schedule for failed batches. signal() enqueues, then either flushes at once or arms the
 * flush timer; flush() moves up to batchSize signals into post(); each post's answer retries,
 * drops or goes on with what is left in the queue. stop() advances a generation counter so that
 * answers to earlier posts are ignored, and clears the app id, which keeps isActive() false until
 * the next initialize().
 */
#include "services/analyticsclient.h"

#include "services/endpoints.h"
#include "services/planusageapi.h"
#include "services/serviceslog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace halcyra::services {

AnalyticsClient::AnalyticsClient(QNetworkAccessManager &network, platform::Clock &clock,
                                 const QString &endpoint, Options options, QObject *parent)
    : QObject(parent), m_network(network), m_clock(clock), m_options(std::move(options))
{
    keepNetworkDebugOff();
    QString why;
    // An endpoint that fails the check leaves m_endpoint invalid, and isActive() then stays false
    // for the client's whole life.
    m_endpoint = checkedServiceUrl(endpoint, &why);
    if (!m_endpoint.isValid())
        qCInfo(lcAnalytics) << "Usage analytics off: the ingest endpoint is" << why;
}

AnalyticsClient::~AnalyticsClient()
{
    stop();
}

void AnalyticsClient::initialize(const QString &appId)
{
    m_appId = appId.trimmed();
    if (m_endpoint.isValid() && m_appId.isEmpty())
        qCInfo(lcAnalytics) << "Usage analytics off: no application id in this build";
    else if (isActive())
        qCInfo(lcAnalytics) << "Usage analytics on";
}

void AnalyticsClient::signal(const QString &event, const AnalyticsProperties &parameters)
{
    if (!isActive())
        return;
    QJsonObject params;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        params.insert(it.key(), it.value());
    m_queue.append(QJsonObject{{QStringLiteral("name"), event}, {QStringLiteral("parameters"), params}});
    // Overflow trims from the front: with maxQueued 500, the 501st waiting signal pushes out the
    // oldest one.
    while (m_queue.size() > m_options.maxQueued)
        m_queue.removeFirst();
    if (m_queue.size() >= m_options.batchSize)
        flush();
    else
        scheduleFlush();
}

void AnalyticsClient::stop()
{
    ++m_generation;
    m_appId.clear();
    m_queue = {};
    m_flushTask.cancel();
    m_retryTask.cancel();
    if (m_inFlight) {
        QNetworkReply *reply = m_inFlight;
        // The generation was already advanced above, so the finished answer that abort() brings
        // returns without retrying or flushing.
        m_inFlight = nullptr;
        reply->abort();
    }
}

void AnalyticsClient::scheduleFlush()
{
    // Only one of a timer, a post or a retry is pending at a time; a post's answer schedules
    // whatever still waits.
    if (m_flushTask.isActive() || m_inFlight || m_retryTask.isActive())
        return;
    m_flushTask = m_clock.schedule(m_options.flushDelay, this, [this] { flush(); });
}

void AnalyticsClient::flush()
{
    m_flushTask.cancel();
    if (m_inFlight || m_retryTask.isActive() || m_queue.isEmpty() || !isActive())
        return;
    QJsonArray batch;
    while (!m_queue.isEmpty() && batch.size() < m_options.batchSize) {
        batch.append(m_queue.first());
        m_queue.removeFirst();
    }
    post(std::move(batch), 0);
}

void AnalyticsClient::post(QJsonArray batch, int attempt)
{
    QNetworkRequest request = platform::serviceRequest(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("app_id"), m_appId}, {QStringLiteral("signals"), batch}};
    QNetworkReply *reply =
        platform::limitReplySize(m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)),
                                 platform::kSmallReplyLimit);
    m_inFlight = reply;
    // Captured by value: if stop() runs before the answer arrives, the handler only schedules the
    // reply's deletion.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, batch, attempt, generation] {
        reply->deleteLater();
        if (generation != m_generation)
            return; // stopped meanwhile: nothing of this batch is retried
        m_inFlight = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        // Status 0 means no HTTP answer arrived, and any other 4xx is dropped at once. With the
        // two default delays, a batch gets at most three posts: attempt 2 is not below 2, so a
        // third failure drops it.
        const bool transient = !ok && (status == 0 || status == 429 || status >= 500);
        if (ok) {
            emit batchSent(int(batch.size()));
        } else if (transient && attempt < m_options.retryDelays.size()) {
            qCInfo(lcAnalytics) << "Usage analytics post failed (status" << status << "); retrying";
            m_retryTask = m_clock.schedule(m_options.retryDelays.at(attempt), this, [this, batch, attempt] {
                // Cleared before posting again so that the retry no longer counts as pending when
                // the new answer wants to flush.
                m_retryTask = {};
                post(batch, attempt + 1);
            });
            // While a retry waits, the rest of the queue also waits; it is sent after the retried
            // batch's answer.
            return;
        } else {
            qCWarning(lcAnalytics) << "Usage analytics post failed (status" << status << "); dropped"
                                   << batch.size() << "events";
        }
        // After a success or a drop, the remainder goes at once if a full batch waits, and after
        // flushDelay otherwise.
        if (m_queue.size() >= m_options.batchSize)
            flush();
        else if (!m_queue.isEmpty())
            scheduleFlush();
    });
}

} // namespace halcyra::services
