/*
 * Drives PlanUsageService through a fixture that bundles a manual clock, a home directory holding
 * the credentials file, a CLI presence probe, a local usage server and the network manager. Each
 * test checks the state the service reports after each user action, clock step and server answer.
 * Time passes only when a test moves the fixture clock; settle then waits until every started
 * request is answered or held, so request counts are exact at each check. The tests follow the
 * service's order of calls: requestConnect opens the preview, continueConnect goes on to read and
 * fetch, notchDidOpen and notchDidClose start and stop polling, and disconnect returns to idle.
 */
#include "manualclock.h"
#include "planusagefixture.h"
#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"
#include "services/planusageapi.h"
#include "services/planusagepanelfollower.h"
#include "services/planusageservice.h"
#include "services/planusageview.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace halcyra;
using namespace halcyra::services;
using namespace std::chrono_literals;
using Kind = PlanUsageState::Kind;
using testing::kToken;

// Registers PlanUsageState with QMetaType so it can be a column type in the QTest data tables and
// be read back with QFETCH.
Q_DECLARE_METATYPE(halcyra::services::PlanUsageState)

namespace {

// Every message seen while tokenNeverReachesTheLog has captureLog installed, one entry per
// message; init clears it so each test function starts empty.
QStringList g_log;
// Message handler that ignores the message type and prefixes each line with its logging category,
// so the log test can tell lines starting with qt.network from the app's own.
void captureLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // A null category becomes an empty prefix, so the line still starts with the separating space.
    g_log.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

} // namespace

// Test functions run in declaration order, with init before each. Each builds its own Fixture, so
// no service, clock or server state crosses tests; only the environment variable and g_log are
// shared, and init resets both.
class TestPlanUsageService : public QObject
{
    Q_OBJECT

    using Fixture = testing::PlanUsageFixture;

    // Waits until every fetch started has its answer, or is held by the
    // stand-in server. A fetch starts at once when asked for, so afterwards the
    // server has seen every request there is to see.
    [[nodiscard]] static bool settle(Fixture &f)
    {
        // When the network manager's unfinished count equals the number the server holds
        // unanswered, every other request has its answer. The wait gives up after 10 seconds of
        // real time and returns false, which callers wrap in QVERIFY.
        return QTest::qWaitFor([&] { return f.network.unfinished() == f.server.held(); }, 10000);
    }
    // Polling and refetch happen on the clock: this moves it and waits for the
    // fetches that started on the way.
    [[nodiscard]] static bool advanceAndSettle(Fixture &f, std::chrono::milliseconds by)
    {
        // Moving the clock first lets any timer due within the step start its fetch before settle
        // counts requests.
        f.clock.advance(by);
        return settle(f);
    }

private slots:
    void init()
    {
        // switchVariableLeavesEverythingUntouched sets this variable for the whole process;
        // unsetting it here keeps it from switching the service off in later tests.
        qunsetenv(PlanUsageService::kDisableVariable.constData());
        g_log.clear();
    }

    // Each row gives whether the credentials file exists, whether the probe reports the CLI, the
    // state expected after start, and how many times the probe runs. A present file alone is
    // enough, so that row expects no probe call.
    void startResolvesIdleOrCliMissing_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("cli");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("probeCalls");
        QTest::newRow("credentials present") << true << false << int(Kind::Idle) << 0;
        QTest::newRow("only the CLI") << false << true << int(Kind::Idle) << 1;
        QTest::newRow("neither") << false << false << int(Kind::CliMissing) << 1;
    }
    void startResolvesIdleOrCliMissing()
    {
        QFETCH(bool, file);
        QFETCH(bool, cli);
        QFETCH(int, kind);
        QFETCH(int, probeCalls);
        Fixture f;
        // The fixture's home starts with a credentials file; removing it leaves the probe to
        // decide between Idle and CliMissing.
        if (!file)
            QFile::remove(f.home.filePath(QStringLiteral(".claude/.credentials.json")));
        f.probe.installed = cli;
        f.service->start();
        // The probe call and the new state may arrive after start returns, hence the retrying
        // compares. The zero request count shows that start itself fetched nothing.
        QTRY_COMPARE(f.probe.calls.load(), probeCalls);
        QTRY_COMPARE(int(f.kind()), kind);
        QCOMPARE(f.server.requests().size(), 0);

        // Cancel from the preview comes back by the same test; elsewhere it does nothing.
        f.service->endPreview();
        // endPreview outside the preview: a 20 ms wait gives any queued change time to show, and
        // the kind must stay the same.
        QTest::qWait(20);
        QCOMPARE(int(f.kind()), kind);
        // requestConnect switches to Previewing at once. Ending the preview then goes back to
        // whatever start had resolved, Idle or CliMissing.
        f.service->requestConnect();
        QCOMPARE(f.kind(), Kind::Previewing);
        f.service->endPreview();
        QTRY_COMPARE(int(f.kind()), kind);
    }

    // A run after one that connected reads the credentials again by itself;
    // only a token already expired is not sent.
    void launchAfterAConnectReconnects_data()
    {
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("requests");
        // The connected flag in the defaults is what makes start fetch by itself; without it, a
        // valid file still leaves the service idle with no request.
        QTest::newRow("connected before") << true << u"valid"_qs << int(Kind::Ok) << 1;
        QTest::newRow("connected before, file gone")
            << true << u"gone"_qs << int(Kind::ReconnectRequired) << 0;
        QTest::newRow("connected before, token expired")
            << true << u"expired"_qs << int(Kind::ReconnectRequired) << 0;
        QTest::newRow("never connected") << false << u"valid"_qs << int(Kind::Idle) << 0;
    }
    void launchAfterAConnectReconnects()
    {
        QFETCH(bool, connectedBefore);
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(int, requests);
        Fixture f;
        // Stored before start so that the launch sees an earlier connect.
        f.defaults.setValue(halcyra::platform::AppSettings::kPlanUsageConnectedKey, connectedBefore);
        if (file == u"gone")
            QFile::remove(f.home.filePath(u".claude/.credentials.json"_qs));
        // expiresAt is one second before the fixture clock's now, in milliseconds since the epoch,
        // so the token is expired from the start and no request is sent.
        if (file == u"expired")
            f.writeCredentials(R"({"claudeAiOauth":{"accessToken":"old","expiresAt":)" +
                               QByteArray::number(f.clock.now().toMSecsSinceEpoch() - 1000) + "}}");
        f.service->start();
        QTRY_COMPARE(int(f.kind()), kind);
        // Settle before counting, so a fetch started on the way to Ok has reached the server.
        QVERIFY(settle(f));
        QCOMPARE(f.server.requests().size(), requests);
    }

    // A kept token past its expiry is not sent: Claude Code renews it in its
    // file, which is read again before the next fetch.
    void expiredTokenIsReadAgain_data()
    {
        QTest::addColumn<bool>("renewed");
        QTest::newRow("renewed in the file") << true;
        QTest::newRow("not renewed") << false;
    }
    void expiredTokenIsReadAgain()
    {
        QFETCH(bool, renewed);
        Fixture f;
        const qint64 now = f.clock.now().toMSecsSinceEpoch();
        // The first token expires 30 s after now, so by the first poll at 60 s it is past its
        // expiry.
        f.writeCredentials(R"({"claudeAiOauth":{"accessToken":"first","expiresAt":)" +
                           QByteArray::number(now + 30000) + "}}");
        QVERIFY(f.connect());
        QCOMPARE(f.kind(), Kind::Ok);
        if (renewed)
            f.writeCredentials(R"({"claudeAiOauth":{"accessToken":"second","expiresAt":)" +
                               QByteArray::number(now + 3600000) + "}}");
        // Opening the panel starts polling; the usage is fresh, so nothing is fetched before the
        // poll.
        f.service->notchDidOpen();
        f.clock.advance(60s); // the first token has expired by the poll
        // With a renewed file, the poll sends the second token. Without one, nothing is sent and
        // the poll counts as a failure, which sets the first back-off step of 10 s.
        if (renewed)
            QTRY_COMPARE(f.server.requests().size(), 2);
        else
            QTRY_COMPARE(f.service->backoffSeconds(), quint64(10));
        QVERIFY(settle(f));
        // Either way, the kind stays Ok and keeps the figures from the first fetch.
        QCOMPARE(f.kind(), Kind::Ok);
        // The authorization headers in request order show that the first token went out once and
        // the expired token was never sent again.
        QStringList sent;
        for (const auto &request : f.server.requests())
            sent.append(QString::fromLatin1(request.authorization));
        QCOMPARE(sent, renewed ? QStringList({u"Bearer first"_qs, u"Bearer second"_qs})
                               : QStringList({u"Bearer first"_qs}));
    }

    void switchVariableLeavesEverythingUntouched()
    {
        // The variable is defined, with no value, before the fixture is built; start then leaves
        // everything as it was, with no probe call and no state change after a 30 ms wait.
        qputenv(PlanUsageService::kDisableVariable.constData(), QByteArray());
        Fixture f;
        f.service->start();
        QTest::qWait(30);
        QCOMPARE(f.kind(), Kind::Idle);
        QCOMPARE(f.probe.calls.load(), 0);
        QVERIFY(f.connect()); // a later Connect, Continue still works
        QCOMPARE(f.kind(), Kind::Ok);
    }

    // One Connect makes exactly one GET with the bearer token, the oauth beta header and a JSON
    // content type. The default answer shows as five-hour usage of 10 percent with no reset label,
    // stamped with the clock's now. The test also expects the plan name Pro and the connected flag
    // saved as true.
    void connectFetchesWithTheThreeHeaders()
    {
        Fixture f;
        QVERIFY(f.connect());
        QCOMPARE(f.kind(), Kind::Ok);
        QCOMPARE(f.server.requests().size(), 1);
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.authorization, "Bearer " + kToken.toUtf8());
        QCOMPARE(request.beta, QByteArray("oauth-2025-04-20"));
        QCOMPARE(request.contentType, QByteArray("application/json"));
        QCOMPARE(f.service->state().usage.fiveHour, (PlanBar{10, QString()}));
        QCOMPARE(f.service->state().usage.fetchedAt, f.clock.now());
        QCOMPARE(f.service->cachedCredentials()->planName(), QStringLiteral("Pro"));
        QCOMPARE(f.defaults.value(halcyra::platform::AppSettings::kPlanUsageConnectedKey).toBool(), true);
        // Connect again while showing usage does nothing.
        f.service->requestConnect();
        QCOMPARE(f.kind(), Kind::Ok);
    }

    void credentialOutcomesBecomeStates_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<PlanUsageState>("state");
        // A missing file asks for a reconnect, JSON that will not parse or lacks claudeAiOauth is
        // an invalid blob, and a FIFO in place of the file ends as Denied.
        QTest::newRow("file gone") << "missing" << PlanUsageState::of(Kind::ReconnectRequired);
        QTest::newRow("bad JSON") << "bad" << PlanUsageState::failed(PlanUsageError::InvalidCredentialBlob);
        QTest::newRow("no claudeAiOauth")
            << "no-oauth" << PlanUsageState::failed(PlanUsageError::InvalidCredentialBlob);
        QTest::newRow("a FIFO") << "fifo" << PlanUsageState::of(Kind::Denied);
    }
    void credentialOutcomesBecomeStates()
    {
        QFETCH(QString, setup);
        QFETCH(PlanUsageState, state);
        Fixture f;
        const QString path = f.home.filePath(QStringLiteral(".claude/.credentials.json"));
        // Removed in every row, so mkfifo can create its node at the same path and the other rows
        // write fresh content.
        QFile::remove(path);
        if (setup == u"bad")
            f.writeCredentials("{\"claudeAiOauth\":");
        else if (setup == u"no-oauth")
            f.writeCredentials(R"({"accessToken":"x"})");
        else if (setup == u"fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QVERIFY(f.connect());
        QCOMPARE(f.service->state(), state);
        // None of these outcomes reaches the network or caches credentials.
        QCOMPARE(f.server.requests().size(), 0);
        QVERIFY(!f.service->cachedCredentials());
        // Retry offers the preview again.
        f.service->requestConnect();
        QCOMPARE(f.kind(), Kind::Previewing);
    }

    // A first fetch that fails: the state the footer shows, with its own line
    // for each kind of failure, and the back-off.
    void firstFetchFailuresWithoutCache_data()
    {
        QTest::addColumn<int>("status"); // 0: never answered; -1: a body without end
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<PlanUsageState>("state");
        QTest::addColumn<int>("backoff");
        QTest::addColumn<QString>("text");
        using E = PlanUsageError;
        using P = UsageProblem;
        // 401 asks for a reconnect and starts no back-off. 403, 429, 500 and a time-out are
        // network errors with a 10 s back-off, each with its own footer text and, where there is
        // one, the status code. A 204, a reply that is not JSON or a malformed bucket is an
        // invalid response with no back-off.
        QTest::newRow("401") << 401 << QByteArray("{}") << PlanUsageState::of(Kind::ReconnectRequired) << 0
                             << QString();
        QTest::newRow("403") << 403 << QByteArray("{}")
                             << PlanUsageState::failed(E::NetworkError, P::Refused, 403) << 10
                             << u"Usage request refused (403)"_qs;
        QTest::newRow("429") << 429 << QByteArray("{}")
                             << PlanUsageState::failed(E::NetworkError, P::RateLimited, 429) << 10
                             << u"Too many usage requests (429)"_qs;
        QTest::newRow("500") << 500 << QByteArray("{}")
                             << PlanUsageState::failed(E::NetworkError, P::ServerError, 500) << 10
                             << u"Usage service error (500)"_qs;
        QTest::newRow("time-out") << 0 << QByteArray() << PlanUsageState::failed(E::NetworkError, P::TimedOut)
                                  << 10 << u"Usage request timed out"_qs;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << PlanUsageState::failed(E::InvalidResponse, P::BadReply, 200) << 0
                                  << u"Unexpected usage reply"_qs;
        QTest::newRow("204") << 204 << QByteArray()
                             << PlanUsageState::failed(E::InvalidResponse, P::BadReply, 204) << 0
                             << u"Unexpected usage reply"_qs;
        QTest::newRow("malformed bucket") << 200 << QByteArray(R"({"five_hour":{"utilization":"x"}})")
                                          << PlanUsageState::failed(E::InvalidResponse, P::BadReply, 200) << 0
                                          << u"Unexpected usage reply"_qs;
        // The body opens a string it never closes and is flagged endless in the answer; the test
        // expects the TooLarge problem, no status in the state, and the critical line about 1 MB.
        QTest::newRow("endless body")
            << -1 << QByteArray("{\"five_hour\":{\"utilization\":1,\"x\":\"")
            << PlanUsageState::failed(E::InvalidResponse, P::TooLarge) << 0 << u"Usage reply too large"_qs;
    }
    void firstFetchFailuresWithoutCache()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(PlanUsageState, state);
        QFETCH(int, backoff);
        QFETCH(QString, text);
        Fixture f;
        if (status == -1)
            QTest::ignoreMessage(QtCriticalMsg, "GET /oauth/usage failed: the answer is larger than 1 MB");
        // Answer fields here: status, with 200 for the endless row; body; held when the status is
        // 0; endless when it is -1.
        f.server.enqueue({status == -1 ? 200 : status, body, status == 0, status == -1});
        f.service->requestConnect();
        f.service->continueConnect();
        // A held request gets no answer; only moving the clock by the API time-out ends it.
        if (status == 0) {
            QTRY_COMPARE(f.server.held(), 1);
            f.clock.advance(NetworkPlanUsageApi::kTimeout);
        }
        QTRY_COMPARE(f.service->state(), state);
        if (status == 0)
            f.server.release({}); // the client has hung up: nothing more is held
        if (!text.isEmpty())
            QCOMPARE(errorText(f.service->state()), text);
        QCOMPARE(int(f.service->backoffSeconds()), backoff);
        QVERIFY(!f.service->cachedCredentials());
        // Nothing polls: opening the panel in a state other than ok fetches nothing.
        f.service->notchDidOpen();
        QVERIFY(!f.service->isPolling());
        // Thirty minutes with the panel open add nothing, so the one request is the connect fetch
        // itself.
        QVERIFY(advanceAndSettle(f, 30min));
        QCOMPARE(f.server.requests().size(), 1);
    }

    // After a success every failure keeps the old figures; the waits between
    // polls grow with the back-off, and only a success resets it.
    void pollingBacksOffAndKeepsLastGood_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("backoffs");
        // The back-off steps through 10, 30, 120 and 600 and stays at 600 for a further failure.
        // In the second row, an invalid answer after a 401 leaves the back-off at 10, and the next
        // 401 moves it on to 30.
        QTest::newRow("network failures")
            << QList<int>{500, 500, 500, 500, 503, 200} << QList<int>{10, 30, 120, 600, 600, 0};
        QTest::newRow("401 steps, invalid answer does not")
            << QList<int>{401, -1, 401, 200} << QList<int>{10, 10, 30, 0};
    }
    void pollingBacksOffAndKeepsLastGood()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, backoffs);
        Fixture f;
        QVERIFY(f.connect());
        const PlanUsage first = f.service->state().usage;
        for (int status : statuses)
            f.server.enqueue(
                status < 0 ? testing::UsageServer::Answer{200, "not json"}
                           : testing::UsageServer::Answer{status, R"({"five_hour":{"utilization":55}})"});
        f.service->notchDidOpen();
        QVERIFY(f.service->isPolling());
        qsizetype requests = 1;
        quint64 backoff = 0;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            // Expected wait before the next poll: the 60 s interval plus the back-off capped at
            // 540 s. For a back-off of 30 s, the wait is 90 s; for 600 s, it is 60 + 540 = 600 s.
            const auto wait = 60s + std::min(std::chrono::seconds(backoff), 540s);
            // One second short of the wait must bring no request, and the last second exactly one.
            QVERIFY(advanceAndSettle(f, wait - 1s));
            QCOMPARE(f.server.requests().size(), requests); // not a second early
            QVERIFY(advanceAndSettle(f, 1s));
            QCOMPARE(f.server.requests().size(), ++requests);
            QTRY_COMPARE(int(f.service->backoffSeconds()), backoffs.at(i));
            backoff = f.service->backoffSeconds();
            // Failures never leave Ok; the usage, fetchedAt included, stays the value from the
            // first fetch.
            QCOMPARE(f.kind(), Kind::Ok);
            if (statuses.at(i) != 200)
                QCOMPARE(f.service->state().usage, first); // old figures, old fetchedAt
        }
        QCOMPARE(f.service->state().usage.fiveHour->percent, 55);
    }

    void pollsOnlyWhileOpenAndRefetchesStaleUsage()
    {
        Fixture f;
        QVERIFY(f.connect());
        QVERIFY(advanceAndSettle(f, 10min)); // closed: nothing
        QCOMPARE(f.server.requests().size(), 1);

        f.service->notchDidOpen(); // usage 10 min old: fetch at once
        QTRY_COMPARE(f.server.requests().size(), 2);
        QTRY_COMPARE(f.service->state().usage.fetchedAt, f.clock.now());
        // Closing stops polling. After 30 s the usage is fresh enough that reopening only restarts
        // the poll, whose first tick comes 60 s after the reopen.
        f.service->notchDidClose();
        QVERIFY(advanceAndSettle(f, 30s));
        f.service->notchDidOpen(); // 30 s old: no fetch, polling only
        QVERIFY(settle(f));
        QCOMPARE(f.server.requests().size(), 2);
        QVERIFY(advanceAndSettle(f, 60s));
        QCOMPARE(f.server.requests().size(), 3);
        f.service->notchDidClose();
        QVERIFY(advanceAndSettle(f, 10min));
        QCOMPARE(f.server.requests().size(), 3);
        // Ten closed minutes bring no request, and polling is off.
        QVERIFY(!f.service->isPolling());
    }

    // The panel's statuses as the follower tells them: opened to popping
    // and back is one opening; closing stops the polling; a new panel starts
    // from its own state without a call.
    void followsThePanelsOpenings()
    {
        Fixture f;
        QVERIFY(f.connect());
        QVERIFY(advanceAndSettle(f, 10min)); // closed: nothing, and the usage grows stale
        services::PlanUsagePanelFollower follower(*f.service);
        // Sets up a panel that is not open, so the true status that follows counts as an opening.
        follower.panelChanged(false);
        follower.statusChanged(true); // opened: usage is stale, fetched at once
        QTRY_COMPARE(f.server.requests().size(), 2);
        QVERIFY(f.service->isPolling());
        // Further true statuses while open, for popping and opening again, start no second fetch.
        follower.statusChanged(true); // popping
        follower.statusChanged(true); // opened again
        QVERIFY(settle(f));
        QCOMPARE(f.server.requests().size(), 2);
        // A false status stops polling, and a second false changes nothing.
        follower.statusChanged(false);
        QVERIFY(!f.service->isPolling());
        follower.statusChanged(false);
        QVERIFY(!f.service->isPolling());
        follower.panelChanged(true); // a rebuilt panel, already open: nothing told
        QVERIFY(!f.service->isPolling());
        // Statuses on the rebuilt panel drive polling again: false keeps it off, and true starts
        // it.
        follower.statusChanged(false);
        QVERIFY(!f.service->isPolling());
        follower.statusChanged(true);
        QVERIFY(f.service->isPolling());
    }

    void closingCancelsThePollWithoutAnOutcome()
    {
        Fixture f;
        QVERIFY(f.connect());
        const PlanUsageState before = f.service->state();
        // A held answer: the server keeps this poll's request unanswered until release.
        f.server.enqueue({200, {}, true});
        f.service->notchDidOpen();
        QVERIFY(advanceAndSettle(f, 60s));
        QTRY_COMPARE(f.server.held(), 1);
        // Made after the connect, so the spy counts only changes from the close on.
        QSignalSpy changes(f.service.get(), &PlanUsageService::stateChanged);
        f.service->notchDidClose();
        // The answer arrives after the close. The test expects it dropped: no signal, no back-off
        // and the state unchanged.
        f.server.release(R"({"five_hour":{"utilization":99}})");
        QTest::qWait(50);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.service->backoffSeconds(), quint64(0));
        QCOMPARE(f.service->state(), before);
        // Reopening later polls again.
        f.service->notchDidOpen();
        QVERIFY(f.service->isPolling());
    }

    void slowAnswerTimesOutAsNetworkError()
    {
        Fixture f;
        QVERIFY(f.connect());
        f.server.enqueue({200, {}, true});
        f.service->notchDidOpen();
        QVERIFY(advanceAndSettle(f, 60s));
        QTRY_COMPARE(f.server.held(), 1);
        // Once the API time-out passes on the clock, the held poll counts as a network failure
        // with a 10 s back-off, and the kind stays Ok.
        f.clock.advance(NetworkPlanUsageApi::kTimeout);
        QTRY_COMPARE(f.service->backoffSeconds(), quint64(10));
        QCOMPARE(f.kind(), Kind::Ok);
    }

    void disconnectWinsOverAFetchInFlight()
    {
        Fixture f;
        f.server.enqueue({200, {}, true});
        f.service->requestConnect();
        f.service->continueConnect();
        QTRY_COMPARE(f.server.held(), 1);
        // Disconnect during the connect fetch goes Idle at once. The answer released afterwards
        // must not bring back Ok or cache credentials, and the connected flag is stored as false.
        f.service->disconnect();
        QCOMPARE(f.kind(), Kind::Idle);
        f.server.release(R"({"five_hour":{"utilization":20}})");
        QVERIFY(settle(f));
        QCOMPARE(f.kind(), Kind::Idle);
        QVERIFY(!f.service->cachedCredentials());
        QCOMPARE(f.defaults.value(halcyra::platform::AppSettings::kPlanUsageConnectedKey).toBool(), false);

        // Disconnect after usage: idle, polling stopped, back-off kept.
        f.server.enqueue({200, R"({"seven_day":{"utilization":1}})"});
        QVERIFY(f.connect());
        QCOMPARE(f.kind(), Kind::Ok);
        f.service->notchDidOpen();
        f.server.enqueue({500, "{}"});
        QVERIFY(advanceAndSettle(f, 60s));
        QTRY_COMPARE(f.service->backoffSeconds(), quint64(10));
        f.service->disconnect();
        QCOMPARE(f.kind(), Kind::Idle);
        QVERIFY(!f.service->isPolling());
        // Disconnect keeps the back-off at 10, and the 30 minutes after it bring no request.
        QCOMPARE(f.service->backoffSeconds(), quint64(10));
        const auto requests = f.server.requests().size();
        QVERIFY(advanceAndSettle(f, 30min));
        QCOMPARE(f.server.requests().size(), requests);
    }

    // The read runs off the main thread, so the time-out fires while it waits.
    void promptingTimesOutWhileTheReadWaits()
    {
        // Fixture(true) makes the credentials read wait on f.held.gate, so continueConnect leaves
        // the service in Prompting.
        Fixture f(true);
        f.service->requestConnect();
        f.service->continueConnect();
        QCOMPARE(f.kind(), Kind::Prompting);
        // The prompt time-out runs on the fixture clock: Prompting at 59 s, Idle at 60 s.
        f.clock.advance(59s);
        QCOMPARE(f.kind(), Kind::Prompting);
        f.clock.advance(1s);
        QCOMPARE(f.kind(), Kind::Idle);
        // Releasing 1000 permits lets the waiting read go on; its late result still connects.
        f.held.gate.release(1000);
        QTRY_COMPARE(f.kind(), Kind::Ok); // the late read still connects
    }

    void tokenNeverReachesTheLog()
    {
        // Installed before the fixture exists, so messages from building, connecting and tearing
        // down the service are all captured.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        // Everything of the app and of Qt's network client; the stand-in server's
        // own request dump is the test's side of the wire.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.httpserver*=false"));
        {
            Fixture f;
            // A 401, a successful connect, a polled 500 and a held poll that times out cover the
            // error, success and time-out paths.
            f.server.enqueue({401, "{}"});
            QVERIFY(f.connect());
            f.server.enqueue({200, "{}"});
            QVERIFY(f.connect());
            f.service->notchDidOpen();
            f.server.enqueue({500, "{}"});
            QVERIFY(advanceAndSettle(f, 60s));
            f.server.enqueue({200, {}, true});
            QVERIFY(advanceAndSettle(f, 70s));
            f.clock.advance(NetworkPlanUsageApi::kTimeout);
            // This is the second failure in a row, so the back-off steps from 10 to 30.
            QTRY_COMPARE(f.service->backoffSeconds(), quint64(30));
        }
        // The filter rules and the previous handler are restored before the checks, so a failing
        // QVERIFY returns without leaving them installed.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        // The 401 line shows that capture worked. Every line is then checked for the text TOKEN,
        // and qt.network lines also for Bearer.
        QVERIFY(g_log.join(u'\n').contains(QStringLiteral("GET /oauth/usage -> HTTP 401")));
        for (const QString &line : std::as_const(g_log)) {
            QVERIFY2(!line.contains(QStringLiteral("TOKEN")), qPrintable(line));
            QVERIFY2(!line.startsWith(QStringLiteral("qt.network")) ||
                         !line.contains(QStringLiteral("Bearer")),
                     qPrintable(line));
        }
    }

    void overrideIsTakenOnlyForLoopback_data()
    {
        QTest::addColumn<QUrl>("override");
        QTest::addColumn<QUrl>("url");
        const QUrl real(QStringLiteral("https://api.anthropic.com/api/oauth/usage"));
        QTest::newRow("none") << QUrl() << real;
        QTest::newRow("remote host") << QUrl(QStringLiteral("http://evil.example:8080")) << real;
        QTest::newRow("private address") << QUrl(QStringLiteral("http://10.0.0.1")) << real;
        QTest::newRow("file scheme") << QUrl(QStringLiteral("file://localhost/x")) << real;
        QTest::newRow("127.0.0.1") << QUrl(QStringLiteral("http://127.0.0.1:9/x?q=1"))
                                   << QUrl(QStringLiteral("http://127.0.0.1:9/api/oauth/usage"));
        QTest::newRow("::1") << QUrl(QStringLiteral("http://[::1]:9"))
                             << QUrl(QStringLiteral("http://[::1]:9/api/oauth/usage"));
    }
    void overrideIsTakenOnlyForLoopback()
    {
        QFETCH(QUrl, override);
        QFETCH(QUrl, url);
        QCOMPARE(usageUrl(override), url);
    }
};

// Runs on a QCoreApplication, whose event loop the QTRY and qWaitFor waits spin.
QTEST_GUILESS_MAIN(TestPlanUsageService)
#include "tst_planusageservice.moc"
