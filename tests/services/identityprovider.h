#pragma once

#include "loopbackservice.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QUrlQuery>

namespace halcyra::testing {

// A hosted sign-in service on 127.0.0.1: /oauth/authorize answers 302 to the
// redirect address with a code and the state; /oauth/token trades a code once,
// only with the PKCE verifier of its challenge and the same redirect address;
// /oauth/userinfo answers for the access token it issued.
class IdentityProvider
{
public:
    QJsonObject user = QJsonDocument::fromJson(R"({"id":"user_2abc","first_name":"Ada","last_name":"Lovelace",
        "primary_email_address_id":"idn_1",
        "email_addresses":[{"id":"idn_0","email_address":"old@example.com"},
                           {"id":"idn_1","email_address":"ada@example.com"}],
        "external_accounts":[{"provider":"github"}]})")
                           .object();
    QString accessToken = QStringLiteral("at-secret-1");
    QString refreshToken = QStringLiteral("rt-secret-1");
    QByteArray code = "code-secret-1";
    int tokenStatus = 200;  // e.g. 503: the service is down
    QString holdPath;       // answers to this path wait for release()
    QString authorizeError; // e.g. "access_denied"
    // Answers given in place of the service's own, by path: a redirect
    // elsewhere, an endless body.
    QHash<QString, LoopbackService::Answer> override;
    QString lastChallenge, lastRedirect, lastProviderHint;
    QSet<QByteArray> usedCodes;

    IdentityProvider()
    {
        service.handler = [this](const LoopbackService::Request &r) {
            if (override.contains(r.path))
                return override.value(r.path);
            LoopbackService::Answer a = answer(r);
            a.hold = r.path == holdPath;
            return a;
        };
    }
    QString issuer() const { return service.base().toString(); }

    LoopbackService service;

private:
    LoopbackService::Answer answer(const LoopbackService::Request &r)
    {
        if (r.path == u"/oauth/authorize") {
            lastChallenge = r.query.queryItemValue(QStringLiteral("code_challenge"));
            lastRedirect = r.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
            lastProviderHint = r.query.queryItemValue(QStringLiteral("provider_hint"));
            if (r.query.queryItemValue(QStringLiteral("code_challenge_method")) != u"S256")
                return {400, R"({"error":"invalid_request"})"};
            QUrl back(lastRedirect);
            QUrlQuery q;
            if (authorizeError.isEmpty())
                q.addQueryItem(QStringLiteral("code"), QString::fromLatin1(code));
            else
                q.addQueryItem(QStringLiteral("error"), authorizeError);
            q.addQueryItem(QStringLiteral("state"),
                           r.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
            back.setQuery(q);
            return {302, "", "text/plain", false, {{"Location", back.toEncoded()}}};
        }
        if (r.path == u"/oauth/token") {
            const QUrlQuery form(QString::fromLatin1(r.body));
            if (form.queryItemValue(QStringLiteral("grant_type")) == u"refresh_token") {
                if (form.queryItemValue(QStringLiteral("refresh_token")) != refreshToken)
                    return {400, R"({"error":"invalid_grant"})"};
                return {200, tokens()};
            }
            const QByteArray got = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toLatin1();
            const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (got != code || usedCodes.contains(got) || challenge != lastChallenge ||
                form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != lastRedirect)
                return {400, R"({"error":"invalid_grant"})"};
            usedCodes.insert(got);
            if (tokenStatus != 200)
                return {tokenStatus, R"({"error":"temporarily_unavailable"})"};
            return {200, tokens()};
        }
        if (r.path == u"/oauth/userinfo") {
            if (r.header("Authorization") != "Bearer " + accessToken.toLatin1())
                return {401, R"({"error":"invalid_token"})"};
            return {200, QJsonDocument(user).toJson(QJsonDocument::Compact)};
        }
        return {404, "{}"};
    }
    QByteArray tokens() const
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("access_token"), accessToken},
                                         {QStringLiteral("refresh_token"), refreshToken},
                                         {QStringLiteral("token_type"), QStringLiteral("Bearer")}})
            .toJson(QJsonDocument::Compact);
    }
};

// The user's browser: opens the authorize address, follows the service's
// redirect to the app's loopback address (optionally changed on the way) and
// remembers what the app answered.
class FakeBrowser
{
public:
    std::function<QUrl(QUrl)> tamper = [](QUrl url) { return url; };
    bool follow = true;     // false: the page is left open, nothing returns
    QUrl opened;            // the last authorize address
    QUrl returnedTo;        // the last address the browser was sent back to
    int callbackStatus = 0; // what the app's loopback answered (0: no answer)

    bool open(const QUrl &url)
    {
        opened = url;
        if (follow)
            run();
        return true;
    }
    // Follows the authorize address now.
    void run()
    {
        QNetworkRequest request(opened);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (location.isValid())
                visit(tamper(location));
        });
    }
    // Goes to `url` (the app's loopback address) and waits for the answer.
    int visit(const QUrl &url)
    {
        returnedTo = url;
        QNetworkReply *reply = m_network.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        callbackStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return callbackStatus;
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace halcyra::testing
