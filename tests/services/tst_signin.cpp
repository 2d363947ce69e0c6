/*
 * Tests the browser sign-in against a SignInRig, together with the pure helpers for error
 * classification, user mapping and failure texts. The rig bundles a fake identity provider, a fake
 * browser, a manual clock and an in-memory token store. A scenario starts an attempt through
 * s.flow, steers the browser, the provider's answers and the clock, then reads s.service's phase
 * and user, the kept secret and the provider's recorded /oauth/token requests. Advancing the
 * manual clock fires due timers at once, so phases are compared right after an advance. A global
 * log, filled by a message handler that is installed only around the steps under test and cleared
 * before each test, lets tests prove that no code or token is logged.
 */
#include "signinrig.h"

#include "fakeconnectionpeers.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::services;
using testing::FakeBrowser;

// Registers these types as metatypes so they can be QTest data columns.
Q_DECLARE_METATYPE(halcyra::services::AuthFailure::Kind)
Q_DECLARE_METATYPE(halcyra::services::AuthFailure)
Q_DECLARE_METATYPE(std::optional<QNetworkReply::NetworkError>)

namespace {

// Global because a message handler is a plain function with no context to carry a list.
QStringList g_log;
// Keeps only the text and does not forward to the previous handler, so output is silenced while
// capturing.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}

using SignIn = testing::SignInRig;
using LoopbackAnswer = testing::LoopbackService::Answer;

} // namespace

class TstSignIn : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so lines from an earlier test cannot fail
    // a later one.
    void init() { g_log.clear(); }

    // The whole browser sign-in: PKCE, the provider hint, the user mapped, the
    // tokens kept in the store only, the success face's provider, and back to
    // idle after 1.5 s. No code or token reaches the log.
    void signInSucceeds()
    {
        SignIn s;
        // Only the attempt itself is captured; the later refresh and sign-out log normally.
        const auto previous = qInstallMessageHandler(captureLog);
        s.flow.startAuth(AuthProvider::GitHub);
        // The phase is InProgress, naming the provider, right after startAuth returns.
        QCOMPARE(s.service.phase(), AuthPhase::inProgress(AuthProvider::GitHub));
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Succeeded);
        qInstallMessageHandler(previous);

        QCOMPARE(s.browser.callbackStatus, 200);
        QCOMPARE(s.idp.lastProviderHint, u"github"_qs);
        // The redirect uses the loopback IP address itself, not a host name.
        QVERIFY(QUrl(s.idp.lastRedirect).host() == u"127.0.0.1");
        QCOMPARE(s.service.phase().provider, AuthProvider::GitHub);
        QCOMPARE(s.service.activeProvider(), AuthProvider::GitHub);
        // Success clears the last attempted provider, while the active provider keeps it.
        QCOMPARE(s.service.lastAttemptedProvider(), std::nullopt);
        const AuthUser expected{u"user_2abc"_qs, u"ada@example.com"_qs, u"Ada Lovelace"_qs,
                                AuthProvider::GitHub};
        QCOMPARE(s.service.currentUser(), std::optional(expected));
        QVERIFY(s.store.secret && s.store.secret->contains("rt-secret-1"));
        // No line may contain the code, the token fragments or "state=", which would show a logged
        // callback query.
        for (const QString &line : std::as_const(g_log)) {
            QVERIFY2(!line.contains(u"code-secret"_qs) && !line.contains(u"secret-1"_qs) &&
                         !line.contains(u"state="_qs),
                     qPrintable(line));
        }
        // A second return to the same address finds nobody listening.
        QCOMPARE(s.browser.visit(s.browser.returnedTo), 0);
        // One token request in all: the code trade. The user read needed no refresh.
        QCOMPARE(s.idp.service.requestsTo(u"/oauth/token"_qs).size(), 1);

        // The success hold lasts exactly 1.5 s: it holds at 1499 ms and ends at 1500 ms.
        s.clock.advance(1499ms);
        QCOMPARE(s.phase(), AuthPhase::Kind::Succeeded);
        s.clock.advance(1ms);
        QCOMPARE(s.phase(), AuthPhase::Kind::Idle);
        // The analytics user id follows the next refresh, and sign-out removes it.
        s.service.refresh();
        // The refresh completes asynchronously, so the analytics id is awaited.
        QTRY_COMPARE(s.analytics.contextProperties().value(u"clerk_user_id"_qs), u"user_2abc"_qs);
        s.flow.signOut();
        QCOMPARE(s.service.currentUser(), std::nullopt);
        QVERIFY(!s.analytics.contextProperties().contains(u"clerk_user_id"_qs));
        // Sign-out also empties the store.
        QVERIFY(!s.store.secret);
    }

    // Returns that must not sign anyone in, and failures of the service.
    void refusedReturns_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<AuthFailure::Kind>("failure");
        QTest::addColumn<int>("tokenRequests");
        // tokenRequests counts trades. A reused code reaches the token endpoint once and fails as
        // Unknown.
        QTest::newRow("code already used") << u"reused code"_qs << AuthFailure::Kind::Unknown << 1;
        // A refusal at the authorize step never reaches the token endpoint.
        QTest::newRow("user said no") << u"denied"_qs << AuthFailure::Kind::ProviderDenied << 0;
        // A 503 is tried once, with no retry, and reads as ServiceDown.
        QTest::newRow("service down") << u"503"_qs << AuthFailure::Kind::ServiceDown << 1;
    }
    void refusedReturns()
    {
        QFETCH(QString, scenario);
        QFETCH(AuthFailure::Kind, failure);
        QFETCH(int, tokenRequests);
        SignIn s;
        if (scenario == u"reused code") {
            s.idp.usedCodes.insert(s.idp.code);
        } else if (scenario == u"denied") {
            s.idp.authorizeError = u"access_denied"_qs;
        } else if (scenario == u"503") {
            s.idp.tokenStatus = 503;
        }
        s.flow.startAuth(AuthProvider::Google);
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Failed);
        QCOMPARE(s.service.phase().failure.kind, failure);
        QCOMPARE(s.service.currentUser(), std::nullopt);
        QVERIFY(!s.store.secret);
        QCOMPARE(s.idp.service.requestsTo(u"/oauth/token"_qs).size(), tokenRequests);
        QCOMPARE(s.service.activeProvider(), AuthProvider::Google); // the retry button names it
    }

    // Nothing of the sign-in leaves the service's origin: a redirect of the code
    // trade (code and verifier), the user read (access token) or a refresh
    // (refresh token) to another origin is a failure and is not followed; an
    // answer without end is cut at its cap.
    void answersThatAreRefused_data()
    {
        // why is the expected part of the failure detail. The kept sign-in's refresh rows run
        // outside an attempt, so they leave it empty and check no detail.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("why");
        for (const QString &answer : {u"redirect"_qs, u"endless"_qs}) {
            const QString why = answer == u"redirect" ? u"redirected"_qs : u"larger than 64 KB"_qs;
            QTest::addRow("code trade, %s", qPrintable(answer))
                << u"/oauth/token"_qs << false << answer << why;
            QTest::addRow("user read, %s", qPrintable(answer))
                << u"/oauth/userinfo"_qs << false << answer << why;
            QTest::addRow("kept sign-in's refresh, %s", qPrintable(answer))
                << u"/oauth/token"_qs << true << answer << QString();
        }
    }
    void answersThatAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, kept);
        QFETCH(QString, answer);
        QFETCH(QString, why);
        SignIn s;
        testing::LoopbackService elsewhere;
        // A 307 keeps the method and body, so following it would carry the code or token to the
        // other loopback service's origin. That service must then see no request at all.
        LoopbackAnswer moved{307, "", "text/plain", false, {{"Location", elsewhere.url(path).toLatin1()}}};
        // The body opens a JSON string that never closes, so no part of it can parse and the reply
        // has to be cut.
        LoopbackAnswer endless{200, "{\"access_token\":\"", "application/json", false, {}, true};
        s.idp.override.insert(path, answer == u"redirect" ? moved : endless);
        const auto previous = qInstallMessageHandler(captureLog);
        // The kept refresh token alone makes refresh() begin with a refresh request. The test
        // waits both for that request and for every reply to finish before checking.
        if (kept) {
            s.store.secret = QByteArray(R"({"refresh_token":"rt-secret-1"})");
            s.service.configure();
            s.service.refresh();
            QTRY_COMPARE(s.idp.service.requestsTo(path).size(), 1);
            QTRY_COMPARE(s.network.unfinished(), 0);
        } else {
            s.flow.startAuth(AuthProvider::GitHub);
            QTRY_COMPARE(s.phase(), AuthPhase::Kind::Failed);
            QVERIFY2(s.service.phase().failure.detail.contains(why),
                     qPrintable(s.service.phase().failure.detail));
        }
        qInstallMessageHandler(previous);
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(s.service.currentUser(), std::nullopt);
        if (!kept)
            QVERIFY(!s.store.secret);
        for (const QString &line : std::as_const(g_log))
            QVERIFY2(!line.contains(u"secret-1"_qs) && !line.contains(u"aaaa"_qs), qPrintable(line));
    }

    // Returns that are not this user's own answer to this attempt: another
    // local user's process that read the address (state included) and calls
    // first with its own code, or a return with another state or none. Each is
    // refused without ending the attempt, and the owner's own return then
    // signs in with the owner's code only.
    void strangersReturnsAreRefused_data()
    {
        QTest::addColumn<QString>("stranger");
        QTest::addColumn<int>("status");
        QTest::newRow("another user (fake socket table)") << u"other uid"_qs << 403;
        QTest::newRow("another user (real, as nobody)") << u"nobody"_qs << 403;
        QTest::newRow("another state") << u"wrong state"_qs << 400;
        QTest::newRow("no state") << u"no state"_qs << 400;
    }
    // The stranger calls the owner's loopback address before the owner's browser does, with its
    // own code and a state that is valid, forged or absent.
    void strangersReturnsAreRefused()
    {
        QFETCH(QString, stranger);
        QFETCH(int, status);
        // Switching to nobody requires root; without root the row is skipped, not failed.
        if (stranger == u"nobody" && ::getuid() != 0)
            QSKIP_ABSENT("a second real user needs root to switch to nobody");
        if (stranger == u"nobody" &&
            (QStandardPaths::findExecutable(u"setpriv"_qs).isEmpty() || !QFile::exists(u"/usr/bin/curl"_qs)))
            QSKIP_ABSENT("setpriv or /usr/bin/curl missing");
        SignIn s;
        testing::FakeConnectionPeers peers;
        if (stranger == u"other uid") {
            // The fake socket table reports an owner uid of 4242, not the test's own, for the
            // caller of the loopback address.
            peers.owners = {4242};
            s.backend.setConnectionPeers(&peers);
        }
        // With follow off, the browser only records the authorize address, leaving the test to
        // call the return first.
        s.browser.follow = false;
        s.flow.startAuth(AuthProvider::GitHub);
        QTRY_VERIFY(s.browser.opened.isValid());
        // The state and redirect_uri are read from the authorize address, just as another process
        // reading it would obtain them.
        const QString state = QUrlQuery(s.browser.opened).queryItemValue(u"state"_qs, QUrl::FullyDecoded);
        QUrl forged(QUrlQuery(s.browser.opened).queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded));
        QUrlQuery q;
        q.addQueryItem(u"code"_qs, u"strangers-code"_qs);
        if (stranger == u"wrong state")
            q.addQueryItem(u"state"_qs, u"forged"_qs);
        else if (stranger != u"no state")
            q.addQueryItem(u"state"_qs, state);
        forged.setQuery(q);
        if (stranger == u"nobody") {
            QProcess curl;
            // curl runs as nobody with no groups, discards the body and prints only the HTTP
            // status.
            curl.start(u"setpriv"_qs, {u"--reuid=nobody"_qs, u"--regid=nogroup"_qs, u"--clear-groups"_qs,
                                       u"/usr/bin/curl"_qs, u"-s"_qs, u"-o"_qs, u"/dev/null"_qs, u"-w"_qs,
                                       u"%{http_code}"_qs, forged.toString(QUrl::FullyEncoded)});
            QTRY_COMPARE_WITH_TIMEOUT(curl.state(), QProcess::NotRunning, 10000);
            QCOMPARE(curl.readAllStandardOutput().toInt(), status);
        } else {
            QCOMPARE(s.browser.visit(forged), status);
        }
        // A brief wait lets a wrongly accepted return start its trade before the test checks that
        // none happened and the attempt is still in progress.
        QTest::qWait(100);
        QCOMPARE(s.phase(), AuthPhase::Kind::InProgress);
        QCOMPARE(s.idp.service.requestsTo(u"/oauth/token"_qs).size(), 0);

        s.browser.run(); // the owner's browser comes back
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Succeeded);
        QCOMPARE(s.browser.callbackStatus, 200);
        const auto trades = s.idp.service.requestsTo(u"/oauth/token"_qs);
        QCOMPARE(trades.size(), 1);
        // The one trade carried the owner's code, not the stranger's.
        QCOMPARE(QUrlQuery(QString::fromLatin1(trades[0].body)).queryItemValue(u"code"_qs),
                 u"code-secret-1"_qs);
        // The peer table was consulted twice over the two returns.
        if (stranger == u"other uid")
            QCOMPARE(peers.asked, 2);
    }

    // Cancel while the browser is open, and while the code is being traded:
    // the late answer changes nothing.
    void cancelDiscardsTheAttempt_data()
    {
        QTest::addColumn<bool>("duringExchange");
        QTest::newRow("browser still open") << false;
        QTest::newRow("token answer on its way") << true;
    }
    void cancelDiscardsTheAttempt()
    {
        QFETCH(bool, duringExchange);
        SignIn s;
        // Only the exchange row lets the browser return at once; the provider holds the token
        // answer at holdPath.
        s.browser.follow = duringExchange;
        s.idp.holdPath = u"/oauth/token"_qs;
        s.flow.startAuth(AuthProvider::GitHub);
        if (duringExchange)
            QTRY_COMPARE(s.idp.service.held(), 1);
        else
            QTRY_VERIFY(s.browser.opened.isValid());
        // cancel raises the epoch by exactly one and fails the attempt as Cancelled synchronously.
        const qint64 epoch = s.flow.epoch();
        s.flow.cancel();
        QCOMPARE(s.service.phase(), AuthPhase::failed(AuthFailure::of(AuthFailure::Kind::Cancelled)));
        QCOMPARE(s.flow.epoch(), epoch + 1);
        if (duringExchange) {
            s.idp.service.release();
        } else {
            s.browser.run(); // the user finishes in the browser after all
            QTRY_VERIFY(s.browser.returnedTo.isValid());
            // Status 0 means the cancelled attempt's listener no longer answers at all.
            QCOMPARE(s.browser.callbackStatus, 0);
        }
        // Time for the late token answer or browser return to arrive; the phase must still read
        // Failed.
        QTest::qWait(200);
        QCOMPARE(s.phase(), AuthPhase::Kind::Failed);
        QCOMPARE(s.service.currentUser(), std::nullopt);
        QVERIFY(!s.store.secret);
    }

    // 90 s, stretched to 300 s only when a browser is in front at the 90-s mark.
    void timeLimit_data()
    {
        QTest::addColumn<QStringList>("frontAt90");
        QTest::addColumn<bool>("extended");
        // frontAt90 is the window class pair the rig reports at the 90-s mark. A terminal there,
        // or nothing known, keeps the 90-s limit.
        QTest::newRow("terminal in front") << QStringList{u"kitty"_qs, u"kitty"_qs} << false;
        QTest::newRow("Firefox in front") << QStringList{u"Navigator"_qs, u"firefox-esr"_qs} << true;
        QTest::newRow("Chromium in front") << QStringList{u"chromium"_qs, u"Chromium"_qs} << true;
        QTest::newRow("nothing known") << QStringList{} << false;
    }
    void timeLimit()
    {
        QFETCH(QStringList, frontAt90);
        QFETCH(bool, extended);
        SignIn s;
        s.browser.follow = false;
        s.flow.startAuth(AuthProvider::Google);
        // Processes pending events so the attempt's timers exist before the clock moves.
        QTest::qWait(0);
        s.frontClass = frontAt90;
        s.clock.advance(90s);
        QCOMPARE(s.phase(), extended ? AuthPhase::Kind::InProgress : AuthPhase::Kind::Failed);
        s.frontClass = {u"firefox"_qs}; // a browser coming forward later does not help
        // 90 + 209 = 299 s, so an extended attempt is still in progress.
        s.clock.advance(209s);
        QCOMPARE(s.phase(), extended ? AuthPhase::Kind::InProgress : AuthPhase::Kind::Failed);
        // At 300 s the extended attempt fails as Timeout too; a non-extended one already failed at
        // 90 s with that same kind.
        s.clock.advance(1s);
        QCOMPARE(s.service.phase(), AuthPhase::failed(AuthFailure::of(AuthFailure::Kind::Timeout)));
        // The timed-out attempt's listener is gone.
        s.browser.run();
        QTRY_VERIFY(s.browser.returnedTo.isValid());
        QCOMPARE(s.browser.callbackStatus, 0);
    }

    // The flow's own rules: one attempt at a time, retry only from failed or
    // idle, a newer attempt cancels the older one's return to idle, and the
    // wait for the card.
    void attemptRules()
    {
        SignIn s;
        s.browser.follow = false;
        s.flow.startAuth(AuthProvider::GitHub);
        const qint64 epoch = s.flow.epoch();
        // A second start while an attempt runs is ignored: the epoch and provider stay the same.
        s.flow.startAuth(AuthProvider::Google);
        QCOMPARE(s.flow.epoch(), epoch);
        QCOMPARE(s.service.phase(), AuthPhase::inProgress(AuthProvider::GitHub));
        // Retry is also ignored while an attempt is in progress.
        s.flow.retry(AuthProvider::Google);
        QCOMPARE(s.flow.epoch(), epoch);

        // cancel leaves Failed, dismissFailure returns to Idle, and a second dismiss in Idle
        // changes nothing.
        s.flow.cancel();
        s.flow.dismissFailure();
        QCOMPARE(s.phase(), AuthPhase::Kind::Idle);
        s.flow.dismissFailure();
        QCOMPARE(s.phase(), AuthPhase::Kind::Idle);

        // Success, then a new attempt inside the 1.5 s: the old hold does not end it.
        s.browser.follow = true;
        // Retry is accepted from Idle.
        s.flow.retry(AuthProvider::GitHub);
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Succeeded);
        s.flow.retry(AuthProvider::Google);
        QCOMPARE(s.phase(), AuthPhase::Kind::Succeeded); // retry does nothing here
        s.browser.follow = false;
        // startAuth does start over from Succeeded, where retry did not.
        s.flow.startAuth(AuthProvider::Google);
        QCOMPARE(s.service.phase(), AuthPhase::inProgress(AuthProvider::Google));
        // 2 s is past the 1.5-s hold, yet the new attempt stays in progress, so the old hold's
        // timer did not end it.
        s.clock.advance(2s);
        QCOMPARE(s.service.phase(), AuthPhase::inProgress(AuthProvider::Google));
        s.flow.cancel();

        // With a card that is not on screen yet, the browser opens once it is,
        // or after 0.5 s at the latest.
        AuthCardPresence card;
        s.flow.setCardPresence(&card);
        s.browser.opened = QUrl();
        s.flow.retry(AuthProvider::GitHub);
        // A real 50-ms wait: the browser must not open before the card is drawn.
        QTest::qWait(50);
        QVERIFY(!s.browser.opened.isValid());
        // Rendering the card opens the browser synchronously.
        card.setRendered(true);
        QVERIFY(s.browser.opened.isValid());
        s.flow.cancel();
        card.setRendered(false);
        s.browser.opened = QUrl();
        s.flow.retry(AuthProvider::GitHub);
        // With the card hidden, the fallback opens the browser at exactly 500 ms, not at 499.
        s.clock.advance(499ms);
        QVERIFY(!s.browser.opened.isValid());
        s.clock.advance(1ms);
        QVERIFY(s.browser.opened.isValid());
    }

    void notConfigured()
    {
        // Built unconfigured. The attempt fails with the Unknown kind's text and never opens the
        // browser.
        SignIn s(false);
        QVERIFY(!s.service.isConfigured());
        s.flow.startAuth(AuthProvider::GitHub);
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Failed);
        QCOMPARE(s.service.phase().failure.message(), u"Sign-in didn't finish."_qs);
        QVERIFY(!s.browser.opened.isValid());
    }

    // A kept sign-in (refresh token only) brings the user back at start.
    void keptSignInRefreshes()
    {
        SignIn s;
        // Only a refresh token is kept, so bringing the user back needs a refresh followed by the
        // user read.
        s.store.secret = QByteArray(R"({"refresh_token":"rt-secret-1"})");
        s.service.configure();
        s.service.refresh();
        QTRY_VERIFY(s.service.currentUser().has_value());
        QCOMPARE(s.service.currentUser()->id, u"user_2abc"_qs);
        QCOMPARE(s.analytics.contextProperties().value(u"clerk_user_id"_qs), u"user_2abc"_qs);
    }

    // What a sign-out or a new sign-in cuts short changes nothing afterwards:
    // the aborted user read starts no token refresh, a late refresh answer
    // neither keeps the tokens again nor brings the user back, and a kept
    // sign-in read only after the cut (a keyring waiting to be unlocked) is not
    // taken up.
    void cutShortChangesNothing_data()
    {
        // underWay is the provider path held when the cut happens. Empty means the store's load is
        // deferred instead.
        QTest::addColumn<QString>("underWay");
        QTest::addColumn<bool>("newSignIn");
        for (const bool newSignIn : {false, true}) {
            const char *cut = newSignIn ? "new sign-in" : "sign-out";
            QTest::addRow("user read, %s", cut) << u"/oauth/userinfo"_qs << newSignIn;
            QTest::addRow("token refresh, %s", cut) << u"/oauth/token"_qs << newSignIn;
            QTest::addRow("kept sign-in read, %s", cut) << QString() << newSignIn;
        }
    }
    void cutShortChangesNothing()
    {
        QFETCH(QString, underWay);
        QFETCH(bool, newSignIn);
        SignIn s;
        s.browser.follow = false;
        // With only the refresh token kept, the read begins with a refresh.
        s.store.secret = underWay == u"/oauth/token"
                             ? QByteArray(R"({"refresh_token":"rt-secret-1"})")
                             : QByteArray(R"({"access_token":"at-secret-1","refresh_token":"rt-secret-1"})");
        // Only the kept-read rows defer the load, so the secret arrives after the cut.
        s.store.deferLoad = underWay.isEmpty();
        s.idp.holdPath = underWay;
        s.service.configure();
        s.service.refresh();
        // The held request has reached the provider before the cut is made.
        if (!underWay.isEmpty())
            QTRY_COMPARE(s.idp.service.held(), 1);

        // A snapshot of every path requested so far. Neither the cut, nor the late answers, nor a
        // fresh refresh may add to it.
        const QStringList before = s.network.paths;
        if (newSignIn) {
            s.flow.startAuth(AuthProvider::GitHub);
            QTRY_VERIFY(s.browser.opened.isValid());
        } else {
            s.flow.signOut();
        }
        QCOMPARE(s.network.paths, before);
        s.idp.service.release();
        // Delivers the kept secret only now; it must not be taken up.
        s.store.finishLoad();
        QTRY_COMPARE(s.network.unfinished(), 0);
        s.service.refresh(); // e.g. a sign-in address handed to the app
        QCOMPARE(s.network.paths, before);
        // In both cut kinds the store ends empty: no late answer wrote tokens back.
        QVERIFY(!s.store.secret);
        QCOMPARE(s.service.currentUser(), std::nullopt);
        QCOMPARE(s.backend.currentUser(), std::nullopt);
    }

    void classification_data()
    {
        // A listed network code decides the kind regardless of the text. Other network codes, and
        // none at all, fall through to rules on the text.
        QTest::addColumn<QString>("description");
        QTest::addColumn<std::optional<QNetworkReply::NetworkError>>("network");
        QTest::addColumn<AuthFailure::Kind>("kind");
        using K = AuthFailure::Kind;
        using N = QNetworkReply::NetworkError;
        const std::optional<N> none;
        QTest::newRow("offline (network)")
            << u"x"_qs << std::optional(N::TemporaryNetworkFailureError) << K::Offline;
        QTest::newRow("dropped (network)")
            << u"x"_qs << std::optional(N::RemoteHostClosedError) << K::NetworkDropped;
        // A network timeout reads as NetworkDropped, not Timeout.
        QTest::newRow("timed out (network)")
            << u"x"_qs << std::optional(N::TimeoutError) << K::NetworkDropped;
        QTest::newRow("host not found") << u"x"_qs << std::optional(N::HostNotFoundError) << K::ServiceDown;
        QTest::newRow("refused") << u"x"_qs << std::optional(N::ConnectionRefusedError) << K::ServiceDown;
        // ContentNotFoundError has no rule of its own, so the description decides.
        QTest::newRow("other network code: text rules")
            << u"Cancelled by user"_qs << std::optional(N::ContentNotFoundError) << K::Cancelled;
        // Text matching ignores case, as "CANCELLED" shows.
        QTest::newRow("cancel") << u"The operation was CANCELLED"_qs << none << K::Cancelled;
        QTest::newRow("internet and offline")
            << u"The Internet connection appears to be offline"_qs << none << K::Offline;
        QTest::newRow("network") << u"A network error occurred"_qs << none << K::NetworkDropped;
        // Matches no rule and stays Unknown.
        QTest::newRow("already exists") << u"User already exists"_qs << none << K::Unknown;
        QTest::newRow("denied") << u"Access denied"_qs << none << K::ProviderDenied;
        QTest::newRow("unauthorized") << u"Unauthorized client"_qs << none << K::ProviderDenied;
        QTest::newRow("service unavailable") << u"Service Unavailable"_qs << none << K::ServiceDown;
        QTest::newRow("503") << u"HTTP 503"_qs << none << K::ServiceDown;
        QTest::newRow("anything else") << u"Something odd"_qs << none << K::Unknown;
    }
    void classification()
    {
        QFETCH(QString, description);
        QFETCH(std::optional<QNetworkReply::NetworkError>, network);
        QFETCH(AuthFailure::Kind, kind);
        const AuthFailure failure = classifyAuthError(description, network);
        QCOMPARE(failure.kind, kind);
        if (kind == AuthFailure::Kind::Unknown)
            QCOMPARE(failure.detail, description); // carried unchanged, never shown
    }

    void userMapping_data()
    {
        // "-" stands for an absent e-mail or name, through value_or.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        // Only the first external account decides. An unrecognised first provider maps to "email",
        // even when a recognised one follows it.
        QTest::newRow("first account decides")
            << QByteArray(R"({"id":"u","external_accounts":[{"provider":"gitlab"},{"provider":"github"}]})")
            << "email"
            << "-"
            << "-";
        QTest::newRow("google") << QByteArray(R"({"id":"u","external_accounts":[{"provider":"google"}]})")
                                << "google"
                                << "-"
                                << "-";
        // An address whose id differs from primary_email_address_id is not used.
        QTest::newRow("primary id matches nothing")
            << QByteArray(
                   R"({"id":"u","primary_email_address_id":"x","email_addresses":[{"id":"y","email_address":"a@b"}]})")
            << "email"
            << "-"
            << "-";
        QTest::newRow("last name only") << QByteArray(R"({"id":"u","last_name":"Hopper"})") << "email"
                                        << "-"
                                        << "Hopper";
        QTest::newRow("first name only") << QByteArray(R"({"id":"u","first_name":"Grace"})") << "email"
                                         << "-"
                                         << "Grace";
        // An empty first name is still joined with a space, giving " Hopper".
        QTest::newRow("empty first name still joins")
            << QByteArray(R"({"id":"u","first_name":"","last_name":"Hopper"})") << "email"
            << "-"
            << " Hopper";
    }
    void userMapping()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, provider);
        QFETCH(QString, email);
        QFETCH(QString, name);
        // Every row must map, since each carries an id.
        const std::optional<AuthUser> user = mapUserInfo(QJsonDocument::fromJson(json).object());
        QVERIFY(user);
        QCOMPARE(providerKey(user->provider), provider);
        QCOMPARE(user->email.value_or(u"-"_qs), email);
        QCOMPARE(user->name.value_or(u"-"_qs), name);
    }

    // Each way an attempt ends reads differently on the card.
    void failureTexts_data()
    {
        using K = AuthFailure::Kind;
        QTest::addColumn<AuthFailure>("failure");
        QTest::addColumn<QString>("text");
        // The claimed-email text names the provider set on the failure.
        AuthFailure claimed = AuthFailure::of(K::EmailClaimedByProvider);
        claimed.provider = AuthProvider::GitHub;
        QTest::newRow("email claimed") << claimed << u"This email is registered with GitHub."_qs;
        // Unknown shows generic text and keeps its detail out of it.
        QTest::newRow("unknown") << AuthFailure::of(K::Unknown, u"x"_qs) << u"Sign-in didn't finish."_qs;
        QTest::newRow("timed out") << AuthFailure::of(K::Timeout) << u"Sign-in timed out."_qs;
        QTest::newRow("denied") << AuthFailure::of(K::ProviderDenied) << u"Provider denied sign-in."_qs;
        QTest::newRow("cancelled") << AuthFailure::of(K::Cancelled) << u"Cancelled."_qs;
        QTest::newRow("service down") << AuthFailure::of(K::ServiceDown) << u"Auth service is down."_qs;
    }
    void failureTexts()
    {
        QFETCH(AuthFailure, failure);
        QFETCH(QString, text);
        QCOMPARE(failure.message(), text);
    }

    // What the sign-in service says of a refusal reaches the log only short
    // and printable.
    void serviceErrorTextIsBounded()
    {
        SignIn s;
        // The error text carries a JSON-escaped ESC character followed by 5000 'x's.
        s.idp.override.insert(u"/oauth/token"_qs, LoopbackAnswer{400, "{\"error\":\"bad\\u001b[31m" +
                                                                          QByteArray(5000, 'x') + "\"}"});
        const auto previous = qInstallMessageHandler(captureLog);
        s.flow.startAuth(AuthProvider::GitHub);
        QTRY_COMPARE(s.phase(), AuthPhase::Kind::Failed);
        qInstallMessageHandler(previous);
        const QString detail = s.service.phase().failure.detail;
        // The detail names the status and shows the ESC as '?', and is cut to under 140
        // characters.
        QVERIFY2(detail.startsWith(u"The sign-in code was refused (400, bad?[31mxxx"_qs), qPrintable(detail));
        QVERIFY2(detail.size() < 140, qPrintable(detail));
        for (const QString &line : std::as_const(g_log)) {
            // No log line may hold an ESC or a run of 100 'x's.
            QVERIFY2(!line.contains(QChar(0x1b)) && !line.contains(QString(100, u'x')), qPrintable(line));
        }
    }
};

// Needs only an event loop, no GUI.
QTEST_GUILESS_MAIN(TstSignIn)
#include "tst_signin.moc"
