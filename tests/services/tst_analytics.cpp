/*
 * Tests the analytics pipeline end to end. Events are tracked through AnalyticsService, batched by
 * AnalyticsClient on a manual clock, and posted to a LoopbackService standing in for the ingest
 * endpoint. Fixture points the client at the server's /ingest address, or at none, and hands it to
 * the service. optIn() writes the opt-in setting and asks the service to configure itself again
 * with an app id. Timed sends and retries are started by advancing the manual clock, while the
 * server's handler scripts statuses or holds answers. CountingNetwork lets tests wait until every
 * post made has been answered.
 */
#include "loopbackservice.h"
#include "manualclock.h"
#include "services/analytics.h"
#include "services/analyticsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::services;
using testing::LoopbackService;
using testing::ManualClock;

namespace {
// The app id expected back as "app_id" in every posted body.
const QString kAppId = QStringLiteral("6f1c2a9e-0b7d-4c1e-9a55-3d2e1f0a7b64");

QJsonArray signalsOf(const LoopbackService::Request &request)
{
    // A body that is not a JSON object, or has no "signals" array, gives an empty array.
    return QJsonDocument::fromJson(request.body).object().value(u"signals"_qs).toArray();
}

// A network access manager that counts the requests made through it.
class CountingNetwork final : public QNetworkAccessManager
{
public:
    int made = 0;

protected:
    // Every request made through the manager passes through createRequest, so `made` counts posts
    // as they start, including ones still in flight.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        ++made;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

struct Fixture
{
    QTemporaryDir dir;
    QSettings defaults{dir.filePath(u"defaults.ini"_qs), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(u"defaults.ini"_qs)};
    ManualClock clock;
    CountingNetwork network;
    LoopbackService server;
    AnalyticsClient *client = nullptr;
    std::unique_ptr<AnalyticsService> service;

    // With `withEndpoint` false the client gets an empty endpoint, which endpointMustBeSecure
    // shows leaves it without one.
    explicit Fixture(bool withEndpoint = true, AnalyticsClient::Options options = {})
    {
        // A raw pointer to the client is kept before ownership moves to the service; it stays
        // usable only while `service` lives.
        auto owned = std::make_unique<AnalyticsClient>(
            network, clock, withEndpoint ? server.url(u"/ingest"_qs) : QString(), options);
        client = owned.get();
        service = std::make_unique<AnalyticsService>(appSettings);
        service->configure(QString(), std::move(owned));
    }
    void optIn(bool on, const QString &appId = kAppId)
    {
        // The opt-in is written to the same ini file `appSettings` was opened on.
        defaults.setValue(u"telemetryOptIn"_qs, on);
        service->configureAfterOptIn(appId);
    }
};
} // namespace

class TstAnalytics : public QObject
{
    Q_OBJECT

private slots:
    // Whether anything reaches the ingest endpoint: the opt-in flag, this
    // build's endpoint and key, and a refusal after events were queued.
    void optInDecidesWhatLeaves_data()
    {
        QTest::addColumn<bool>("optedIn");
        QTest::addColumn<bool>("endpoint");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("refuseAfterTracking");
        QTest::addColumn<int>("requests");
        QTest::newRow("opted in, configured") << true << true << kAppId << false << 1;
        QTest::newRow("opted in, no endpoint") << true << false << kAppId << false << 0;
        QTest::newRow("opted in, no app id") << true << true << QString() << false << 0;
        QTest::newRow("opted out") << false << true << kAppId << false << 0;
        // Opting out after two events are queued must drop them, so nothing is posted.
        QTest::newRow("refused with events queued") << true << true << kAppId << true << 0;
    }
    void optInDecidesWhatLeaves()
    {
        QFETCH(bool, optedIn);
        QFETCH(bool, endpoint);
        QFETCH(QString, appId);
        QFETCH(bool, refuseAfterTracking);
        QFETCH(int, requests);

        Fixture f(endpoint);
        f.optIn(optedIn, appId);
        // The context says has_notch "false" while the event below says "true", so that the check
        // further down can see which wins.
        f.service->setContextProperty(u"screen_count"_qs, u"2"_qs);
        f.service->setContextProperty(u"has_notch"_qs, u"false"_qs);
        f.service->track(u"app.launched"_qs, {{u"app_version"_qs, u"1.0"_qs}, {u"has_notch"_qs, u"true"_qs}});
        f.service->track(u"notch.opened"_qs, {{u"open_reason"_qs, u"click"_qs}});
        if (refuseAfterTracking)
            f.optIn(false);
        // Two seconds on the manual clock is what lets the queued events go in the rows that send.
        f.clock.advance(2s);
        QSignalSpy sent(f.client, &AnalyticsClient::batchSent);
        if (requests == 0) {
            // When nothing is sent there is no signal to wait for, so the test pauses 200 ms and
            // then checks that the log is empty.
            QTest::qWait(200);
            QCOMPARE(f.server.requests().size(), 0);
            return;
        }
        QTRY_COMPARE(sent.size(), 1);
        QCOMPARE(f.server.requests().size(), requests);
        const LoopbackService::Request &request = f.server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value(u"app_id"_qs).toString(), kAppId);
        const QJsonArray signalList = signalsOf(request);
        // Both tracked events arrive in one batch, in the order they were tracked.
        QCOMPARE(signalList.size(), 2);
        const QJsonObject launched = signalList[0].toObject();
        QCOMPARE(launched.value(u"name"_qs).toString(), u"app.launched"_qs);
        const QJsonObject params = launched.value(u"parameters"_qs).toObject();
        QCOMPARE(params.value(u"has_notch"_qs).toString(), u"true"_qs); // the event's value wins
        QCOMPARE(params.value(u"screen_count"_qs).toString(), u"2"_qs);
        QCOMPARE(f.service->contextProperties().value(u"has_notch"_qs), u"false"_qs); // context untouched
        QVERIFY(!launched.contains(u"value"_qs));
        QVERIFY(!launched.contains(u"user_id"_qs));
    }

    // A failed post is retried on the back-off, then dropped; a refusal while a
    // retry waits sends nothing more.
    void retriesAreBounded_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("refuseWhileWaiting");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("delivered");
        QTest::newRow("accepted at once") << QList<int>{200} << false << 1 << 1;
        QTest::newRow("two outages, then accepted") << QList<int>{503, 429, 200} << false << 3 << 1;
        // The fourth status is never asked for: three tries, all answered 503, then the batch is
        // dropped, giving 3 requests and 0 delivered.
        QTest::newRow("down throughout: dropped after three tries")
            << QList<int>{503, 503, 503, 200} << false << 3 << 0;
        QTest::newRow("refused request: not retried") << QList<int>{400, 200} << false << 1 << 0;
        QTest::newRow("opt-out while a retry waits") << QList<int>{503, 200} << true << 1 << 0;
    }
    void retriesAreBounded()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, refuseWhileWaiting);
        QFETCH(int, requests);
        QFETCH(int, delivered);

        Fixture f;
        QList<int> script = statuses;
        // Each post takes the next scripted status; once the script is empty, every post gets 200.
        f.server.handler = [&script](const LoopbackService::Request &) {
            return LoopbackService::Answer{script.isEmpty() ? 200 : script.takeFirst()};
        };
        QSignalSpy sent(f.client, &AnalyticsClient::batchSent);
        // Each post answered and its answer taken (a retry scheduled on the
        // clock, or none) before the clock moves on.
        QSignalSpy answered(&f.network, &QNetworkAccessManager::finished);
        f.optIn(true);
        f.service->track(u"settings.changed"_qs, {{u"setting_key"_qs, u"telemetry_enabled"_qs}});
        f.clock.advance(2s);
        QTRY_COMPARE(f.server.requests().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        if (refuseWhileWaiting)
            f.optIn(false);
        // Each step moves the clock by the next back-off and then waits until every post made has
        // finished. For example, {503, 429, 200} posts at the start (503), after 5 s (429) and
        // after 30 s (200); the 60 s step makes no post, giving 3 requests and one batch sent.
        for (const auto delay : {5s, 30s, 60s}) {
            f.clock.advance(delay);
            QTRY_COMPARE_WITH_TIMEOUT(answered.size(), f.network.made, 20000);
        }
        QCOMPARE(f.server.requests().size(), requests);
        QCOMPARE(sent.size(), delivered);
    }

    // A full batch goes without waiting; the queue keeps only the newest.
    void batchesAndQueueCap()
    {
        AnalyticsClient::Options options;
        options.batchSize = 3;
        options.maxQueued = 4;
        Fixture f(true, options);
        f.server.handler = [](const LoopbackService::Request &) {
            // Holding the first post keeps its batch unanswered while the queue fills up behind
            // it.
            return LoopbackService::Answer{.hold = true};
        };
        f.optIn(true);
        // Three events reach batchSize, so they are posted at once, before the clock moves.
        for (int i = 0; i < 3; ++i)
            f.service->track(u"e%1"_qs.arg(i));
        QTRY_COMPARE(f.server.requests().size(), 1); // no clock advance needed
        // Seven more events, e3 to e9, meet a cap of four, so only the newest (e6 to e9) stay
        // queued.
        for (int i = 3; i < 10; ++i)
            f.service->track(u"e%1"_qs.arg(i));
        QCOMPARE(f.client->queued(), 4);
        // The handler is swapped before release, so the next post is answered at once. release()
        // writes the held answer as it was stored.
        f.server.handler = [](const LoopbackService::Request &) { return LoopbackService::Answer{}; };
        f.server.release();
        QTRY_COMPARE(f.server.requests().size(), 2);
        // The second post starts with e6, which shows that e3 to e5 were dropped.
        QCOMPARE(signalsOf(f.server.requests()[1]).first().toObject().value(u"name"_qs).toString(), u"e6"_qs);
    }

    // Senders built before the service (the session store) reach it through
    // the relay: their context properties are handed over.
    void relayHandsOverContext()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        AnalyticsService service(appSettings);
        AnalyticsRelay relay;
        relay.setContextProperty(u"session_count"_qs, u"3"_qs);
        // Tracked while the relay has no target; this test checks only the context.
        relay.track(u"app.session_detected"_qs); // nowhere to go yet
        relay.setTarget(&service);
        // Setting the target hands the relay's context properties over to the service.
        QCOMPARE(service.contextProperties().value(u"session_count"_qs), u"3"_qs);
        relay.removeContextProperty(u"session_count"_qs);
        // Removing a property through the relay after the hand-over also removes it from the
        // service.
        QVERIFY(!service.contextProperties().contains(u"session_count"_qs));
    }

    void endpointMustBeSecure_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("used");
        QTest::newRow("https") << u"https://ingest.example.com/v1"_qs << true;
        QTest::newRow("http on loopback") << u"http://127.0.0.1:9/ingest"_qs << true;
        QTest::newRow("http elsewhere") << u"http://ingest.example.com/v1"_qs << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("garbage") << u"::not a url"_qs << false;
    }
    void endpointMustBeSecure()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, used);
        ManualClock clock;
        QNetworkAccessManager network;
        AnalyticsClient client(network, clock, endpoint);
        QCOMPARE(client.hasEndpoint(), used);
    }
};

// No windows are needed, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TstAnalytics)
#include "tst_analytics.moc"
