/*
 * Runs a browser sign-in with an authorization code and PKCE. signIn() listens on a loopback port
 * and opens the authorize address in the browser; onConnection() and onCallback() accept the one
 * matching return; exchangeCode() trades the code for tokens; fetchUser() reads the user. Tokens
 * are kept as one JSON secret in the token store, read back by configure() and renewed by
 * refreshTokens(). An attempt counter, advanced by signIn(), cancelSignIn() and signOut(), lets
 * each asynchronous answer check whether it still belongs to the current attempt.
 */
#include "services/authbackend.h"

#include "platform/connectionpeers.h"
#include "platform/urlopener.h"

#include "services/endpoints.h"
#include "services/planusageapi.h"
#include "services/serviceslog.h"
#include "services/tokenstore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

namespace halcyra::services {

namespace {

// A callback request whose line and headers exceed this is aborted rather than parsed.
constexpr qsizetype kMaxCallbackBytes = 16 * 1024;
const QString kCallbackPath = QStringLiteral("/callback");

// Fills the buffer in 32-bit words, so bytes is taken as a multiple of four (32 and 64 here); the
// result is base64url without padding, e.g. 32 bytes give 43 characters and 64 give 86.
QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray pageFor(bool ok)
{
    const QByteArray text = ok ? "Signed in. You can close this tab and return to Halcyra."
                               : "Sign-in did not finish. You can close this tab and return to Halcyra.";
    return "<!doctype html><meta charset=utf-8><title>Halcyra</title><p>" + text + "</p>";
}

// Any status other than 200, 403 and 404 is labelled Bad Request. Connection: close and
// disconnectFromHost() end the socket after the write, and its disconnected signal then deletes
// it.
void reply(QTcpSocket *socket, int status, const QByteArray &body)
{
    const QByteArray reason = status == 200   ? "OK"
                              : status == 403 ? "Forbidden"
                              : status == 404 ? "Not Found"
                                              : "Bad Request";
    socket->write(
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// What the service says of a refusal, as it may reach a log: at most 64
// characters, anything but printable ASCII as "?".
QString boundedServiceText(const QString &text)
{
    // E.g. a 70-character text keeps its first 64 characters and gains "...", and a tab or a
    // non-ASCII letter among them becomes "?".
    constexpr qsizetype kMax = 64;
    QString bounded;
    for (const QChar c : QStringView(text).left(kMax))
        bounded.append(c.unicode() >= 0x20 && c.unicode() < 0x7f ? c : u'?');
    if (text.size() > kMax)
        bounded.append(QStringLiteral("..."));
    return bounded;
}

// Checks run in order: an oversized reply, a 3xx (redirects are refused, not followed), 503, any
// other status from 400 up with the service's "error" field, and otherwise the network error code,
// the only case that passes reply->error() on.
AuthError transferError(QNetworkReply *reply, const char *what)
{
    if (platform::replyTooLarge(reply))
        return AuthError::unknown(
            QStringLiteral("%1 failed: %2")
                .arg(QString::fromLatin1(what), platform::replyTooLargeText(platform::kSmallReplyLimit)));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return AuthError::unknown(QStringLiteral("%1 was redirected elsewhere (%2); not followed")
                                      .arg(QString::fromLatin1(what))
                                      .arg(status));
    if (status == 503)
        return AuthError::unknown(QStringLiteral("The sign-in service is unavailable (503)"));
    if (status >= 400) {
        const QString error = boundedServiceText(
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("error")).toString());
        return AuthError::unknown(QStringLiteral("%1 was refused (%2%3)")
                                      .arg(QString::fromLatin1(what))
                                      .arg(status)
                                      .arg(error.isEmpty() ? QString() : u", " + error));
    }
    return AuthError::unknown(
        QStringLiteral("%1 failed: network error %2").arg(QString::fromLatin1(what)).arg(int(reply->error())),
        reply->error());
}

} // namespace

// No id means no user. Only the first external account decides the provider, and anything but
// github or google, or no account at all, counts as email.
std::optional<AuthUser> mapUserInfo(const QJsonObject &info)
{
    QString id = info.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    AuthUser user;
    user.id = id;
    const QJsonArray accounts = info.value(QStringLiteral("external_accounts")).toArray();
    const QString provider = accounts.isEmpty()
                                 ? QString()
                                 : accounts.first().toObject().value(QStringLiteral("provider")).toString();
    user.provider = provider == u"github"   ? AuthProvider::GitHub
                    : provider == u"google" ? AuthProvider::Google
                                            : AuthProvider::Email;
    // The email is the address entry whose id equals primary_email_address_id; with no such entry,
    // the email is left unset.
    const QJsonValue primary = info.value(QStringLiteral("primary_email_address_id"));
    if (primary.isString()) {
        for (const QJsonValue &entry : info.value(QStringLiteral("email_addresses")).toArray()) {
            const QJsonObject address = entry.toObject();
            if (address.value(QStringLiteral("id")).toString() == primary.toString()) {
                user.email = address.value(QStringLiteral("email_address")).toString();
                break;
            }
        }
    }
    // Only string-valued names are joined, so a lone first name gives that name, and neither name
    // leaves user.name unset.
    QStringList names;
    for (const QString &key : {QStringLiteral("first_name"), QStringLiteral("last_name")}) {
        if (info.value(key).isString())
            names.append(info.value(key).toString());
    }
    const QString name = names.join(u' ');
    if (!name.isEmpty())
        user.name = name;
    return user;
}

// The client id is trimmed and the issuer checked here. Either one missing only logs now, and
// configure() later leaves the backend unconfigured.
OAuthBackend::OAuthBackend(QNetworkAccessManager &network, TokenStore &store, QString issuer,
                           QString clientId, BrowserOpener openBrowser, QObject *parent)
    : QObject(parent), m_network(network), m_store(store), m_clientId(std::move(clientId).trimmed()),
      m_openBrowser(std::move(openBrowser))
{
    keepNetworkDebugOff();
    QString why;
    m_issuer = checkedServiceUrl(issuer, &why);
    if (!m_issuer.isValid())
        qCInfo(lcAuth) << "Sign-in off: the sign-in service address is" << why;
    else if (m_clientId.isEmpty())
        qCInfo(lcAuth) << "Sign-in off: no client id in this build";
}

OAuthBackend::~OAuthBackend()
{
    cancelSignIn();
}

bool OAuthBackend::openInDesktopBrowser(const QUrl &url)
{
    platform::DesktopUrlOpener opener;
    return opener.open(url);
}

void OAuthBackend::setConnectionPeers(const platform::ConnectionPeers *peers)
{
    m_peers = peers;
}

// The connection's owner is looked up from its four address parts, using the peers given to
// setConnectionPeers() or else the system's; an owner that cannot be found counts as another user.
bool OAuthBackend::fromThisUser(const QTcpSocket *socket) const
{
    const platform::ConnectionPeers &peers = m_peers ? *m_peers : platform::systemConnectionPeers();
    const std::optional<uint> uid =
        peers.peerUid(socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort());
    return uid && *uid == ::getuid();
}

bool OAuthBackend::remembersSignIn() const
{
    return m_store.isPersistent();
}

// done runs in every case: at once when unconfigured, otherwise after the store answers.
void OAuthBackend::configure(std::function<void()> done)
{
    m_configured = m_issuer.isValid() && !m_clientId.isEmpty();
    if (!m_configured) {
        if (done)
            done();
        return;
    }
    // A sign-in started or a sign-out made while the store is read (an unlock
    // prompt may wait) is newer than what the store holds.
    const quint64 attempt = m_attempt;
    m_store.load(this, [this, attempt, done = std::move(done)](std::optional<QByteArray> secret) {
        // The kept tokens are taken only when the store had a secret and no attempt began since; a
        // secret that is not a JSON object gives empty tokens.
        if (secret && attempt == m_attempt) {
            const QJsonObject kept = QJsonDocument::fromJson(*secret).object();
            m_tokens.refresh = kept.value(QStringLiteral("refresh_token")).toString().toUtf8();
            m_tokens.access = kept.value(QStringLiteral("access_token")).toString().toUtf8();
        }
        if (done)
            done();
    });
}

// Replies are also held in m_replies so that cancelSignIn() can abort those still alive.
QNetworkReply *OAuthBackend::track(QNetworkReply *reply)
{
    // A token or user answer is small; and what is sent here (a code and its
    // verifier, a token) goes to the sign-in service's own address only.
    platform::limitReplySize(reply, platform::kSmallReplyLimit);
    m_replies.append(reply);
    return reply;
}

// Any earlier attempt is cancelled first, so its callback is dropped without being called. Email
// is not signed in here and fails as not configured, like an unconfigured backend.
void OAuthBackend::signIn(AuthProvider provider, std::function<void(UserResult)> done)
{
    cancelSignIn();
    if (!m_configured || provider == AuthProvider::Email) {
        done(std::unexpected(AuthError::notConfigured()));
        return;
    }
    const quint64 attempt = ++m_attempt;
    m_done = std::move(done);
    m_server = new QTcpServer(this);
    // Port 0 lets the system pick a free loopback port; the redirect address built from it is
    // where the browser must come back.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        finish(
            std::unexpected(AuthError::unknown(QStringLiteral("Could not listen for the sign-in's return"))));
        return;
    }
    connect(m_server, &QTcpServer::newConnection, this, &OAuthBackend::onConnection);
    m_redirect = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(kCallbackPath));
    // state ties the return to this attempt; the verifier stays here until the code exchange, and
    // only its SHA-256 hash, the S256 challenge, goes to the browser.
    m_state = randomUrlSafe(32);
    m_verifier = randomUrlSafe(64);
    const QByteArray challenge =
        QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl authorize = m_issuer;
    // Paths are appended to the issuer's own, so an issuer with path /auth gives
    // /auth/oauth/authorize.
    authorize.setPath(m_issuer.path() + QStringLiteral("/oauth/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_redirect.toString());
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(m_state));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("provider_hint"), providerKey(provider));
    authorize.setQuery(query);
    qCInfo(lcAuth) << "Opening the browser to sign in with" << providerTitle(provider);
    if (!m_openBrowser || !m_openBrowser(authorize)) {
        // The attempt is checked again after the opener returns, so a newer attempt begun
        // meanwhile is not failed by this one.
        if (attempt == m_attempt)
            finish(std::unexpected(AuthError::unknown(QStringLiteral("Could not open the web browser"))));
    }
}

void OAuthBackend::onConnection()
{
    // Each connection is owned by this object, lives at most 10 seconds, and is read only once its
    // header block ends with a blank line.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        socket->setParent(this); // outlives the listener, which closes after the one return
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket->property("handled").toBool())
                return;
            // peek() leaves the bytes in the socket, so each readyRead sees the whole request so
            // far, and one byte over the limit is enough to abort.
            const QByteArray seen = socket->peek(kMaxCallbackBytes + 1);
            if (seen.size() > kMaxCallbackBytes) {
                socket->abort();
                return;
            }
            if (!seen.contains("\r\n\r\n"))
                return;
            // Marked so that later readyRead signals on the same socket are ignored once an answer
            // is under way.
            socket->setProperty("handled", true);
            const QByteArray line = seen.left(seen.indexOf("\r\n"));
            const QList<QByteArray> parts = line.split(' ');
            // The request line must be exactly method, target and version, such as GET
            // /callback?code=…&state=… HTTP/1.1, and only GET goes further.
            if (parts.size() != 3 || parts[0] != "GET") {
                reply(socket, 400, pageFor(false));
                return;
            }
            onCallback(socket, parts[1]);
        });
    }
}

void OAuthBackend::onCallback(QTcpSocket *socket, const QByteArray &target)
{
    // Any local user can reach the loopback port; only this user's browser
    // may answer the attempt.
    if (!fromThisUser(socket)) {
        qCWarning(lcAuth) << "Refused a sign-in return from a connection of another user";
        reply(socket, 403, pageFor(false));
        return;
    }
    // A target that fails strict parsing gets the same 404 as a wrong path and leaves the attempt
    // waiting.
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid() || url.path() != kCallbackPath) {
        reply(socket, 404, pageFor(false)); // e.g. a favicon request: the attempt goes on
        return;
    }
    const QUrlQuery query(url);
    const QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QByteArray code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toUtf8();
    if (state.isEmpty() || state != m_state) {
        // Not this attempt's return: refused, and the attempt waits for its own.
        qCWarning(lcAuth) << "Refused a sign-in return that does not belong to this attempt";
        reply(socket, 400, pageFor(false));
        return;
    }
    // This is the one return this attempt takes: nothing else is listened to.
    stopListening();
    // An error from the provider ends the attempt with a failure page; access_denied reads as a
    // denial, and any other error is reported in general terms.
    if (!error.isEmpty()) {
        reply(socket, 200, pageFor(false));
        finish(std::unexpected(AuthError::unknown(
            error == u"access_denied" ? QStringLiteral("The provider denied the sign-in")
                                      : QStringLiteral("The sign-in service reported an error"))));
        return;
    }
    if (code.isEmpty()) {
        reply(socket, 400, pageFor(false));
        finish(std::unexpected(AuthError::unknown(QStringLiteral("The sign-in return carried no code"))));
        return;
    }
    // The browser is answered before the exchange, so its page says signed in even if the token
    // exchange then fails.
    reply(socket, 200, pageFor(true));
    exchangeCode(code);
}

// The verifier is cleared as soon as the form holds it, so it is sent only with this one exchange.
void OAuthBackend::exchangeCode(const QByteArray &code)
{
    QUrl tokenUrl = m_issuer;
    tokenUrl.setPath(m_issuer.path() + QStringLiteral("/oauth/token"));
    // With redirects refused, the form goes to no other address, and a redirect answer becomes an
    // error through transferError().
    QNetworkRequest request =
        platform::serviceRequest(tokenUrl, std::chrono::seconds(30), platform::Redirects::Refused);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), QString::fromUtf8(code));
    form.addQueryItem(QStringLiteral("redirect_uri"), m_redirect.toString());
    form.addQueryItem(QStringLiteral("client_id"), m_clientId);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(m_verifier));
    m_verifier.clear();
    QNetworkReply *reply = track(m_network.post(request, form.toString(QUrl::FullyEncoded).toLatin1()));
    const quint64 attempt = m_attempt;
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt] {
        reply->deleteLater();
        // m_done is empty after a finish or a cancel, so an answer arriving then does nothing.
        if (attempt != m_attempt || !m_done)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            finish(std::unexpected(transferError(reply, "The sign-in code")));
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        Tokens tokens{answer.value(QStringLiteral("access_token")).toString().toUtf8(),
                      answer.value(QStringLiteral("refresh_token")).toString().toUtf8()};
        // The refresh token may be absent; only the access token is required.
        if (tokens.access.isEmpty()) {
            finish(std::unexpected(AuthError::unknown(QStringLiteral("The sign-in service sent no token"))));
            return;
        }
        m_tokens = std::move(tokens);
        // The tokens go to the store only once the user was read with them.
        fetchUser([this, attempt](std::expected<AuthUser, AuthError> user) {
            if (attempt != m_attempt || !m_done)
                return;
            if (user) {
                m_user = *user;
                keepTokens();
            }
            finish(std::move(user));
        });
    });
}

// Reads the user with the current access token and passes on the mapped user, or an error for a
// failed request or an answer without an id; callers check the attempt.
void OAuthBackend::fetchUser(std::function<void(std::expected<AuthUser, AuthError>)> done)
{
    QUrl infoUrl = m_issuer;
    infoUrl.setPath(m_issuer.path() + QStringLiteral("/oauth/userinfo"));
    QNetworkRequest request =
        platform::serviceRequest(infoUrl, std::chrono::seconds(30), platform::Redirects::Refused);
    request.setRawHeader("Authorization", "Bearer " + m_tokens.access);
    QNetworkReply *reply = track(m_network.get(request));
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            done(std::unexpected(transferError(reply, "The user information request")));
            return;
        }
        const std::optional<AuthUser> user = mapUserInfo(QJsonDocument::fromJson(reply->readAll()).object());
        if (!user)
            done(std::unexpected(AuthError::unknown(QStringLiteral("Sign-in succeeded but no user found"))));
        else
            done(*user);
    });
}

// With no refresh token, it answers false at once. A 400 or 401 means the kept sign-in is no
// longer accepted, so everything is signed out; other failures keep the tokens.
void OAuthBackend::refreshTokens(std::function<void(bool)> done)
{
    if (m_tokens.refresh.isEmpty()) {
        done(false);
        return;
    }
    QUrl tokenUrl = m_issuer;
    tokenUrl.setPath(m_issuer.path() + QStringLiteral("/oauth/token"));
    QNetworkRequest request =
        platform::serviceRequest(tokenUrl, std::chrono::seconds(30), platform::Redirects::Refused);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromUtf8(m_tokens.refresh));
    form.addQueryItem(QStringLiteral("client_id"), m_clientId);
    QNetworkReply *reply = track(m_network.post(request, form.toString(QUrl::FullyEncoded).toLatin1()));
    const quint64 attempt = m_attempt;
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt, done = std::move(done)] {
        reply->deleteLater();
        if (attempt != m_attempt)
            return; // cut short: these tokens are no longer the ones in hand
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QByteArray access = answer.value(QStringLiteral("access_token")).toString().toUtf8();
        if (reply->error() != QNetworkReply::NoError || status != 200 || access.isEmpty()) {
            if (status == 400 || status == 401) {
                qCInfo(lcAuth) << "The kept sign-in has expired";
                signOut();
            }
            done(false);
            return;
        }
        m_tokens.access = access;
        // An answer without a new refresh token keeps the old one.
        const QByteArray refresh = answer.value(QStringLiteral("refresh_token")).toString().toUtf8();
        if (!refresh.isEmpty())
            m_tokens.refresh = refresh;
        keepTokens();
        done(true);
    });
}

// With no access token, it refreshes first; a refused user read clears the access token and tries
// once more through a refresh, and mayRefresh false on that pass stops any further refresh.
// Without configuration or tokens, it answers the remembered user, which may be none.
void OAuthBackend::fetchCurrentUser(std::function<void(std::optional<AuthUser>)> done)
{
    if (!m_configured || (m_tokens.access.isEmpty() && m_tokens.refresh.isEmpty())) {
        done(m_user);
        return;
    }
    // A cancel, sign-in or sign-out on the way advances the attempt and aborts
    // the request in flight: the read ends there, and its aborted answer is
    // not taken for a refused token (which would start a refresh whose answer
    // kept the tokens again after a sign-out).
    const quint64 attempt = m_attempt;
    // The lambda takes itself as a parameter to recurse, and the inner callbacks capture copies of
    // it.
    auto ask = [this, done, attempt](auto &&self, bool mayRefresh) -> void {
        if (m_tokens.access.isEmpty()) {
            // refreshTokens() checks the attempt itself, so a cancelled refresh never calls back
            // here.
            refreshTokens([this, done, self](bool ok) {
                if (ok)
                    self(self, false);
                else
                    done(m_user);
            });
            return;
        }
        fetchUser([this, done, self, attempt, mayRefresh](std::expected<AuthUser, AuthError> user) {
            if (attempt != m_attempt)
                return;
            if (user) {
                m_user = *user;
                done(m_user);
            } else if (mayRefresh && !m_tokens.refresh.isEmpty()) {
                m_tokens.access.clear();
                self(self, false);
            } else {
                done(m_user);
            }
        });
    };
    ask(ask, true);
}

// Both tokens are stored as one compact JSON object, the form that configure() reads back; the
// outcome of the save is ignored.
void OAuthBackend::keepTokens()
{
    const QByteArray secret =
        QJsonDocument(QJsonObject{{QStringLiteral("access_token"), QString::fromUtf8(m_tokens.access)},
                                  {QStringLiteral("refresh_token"), QString::fromUtf8(m_tokens.refresh)}})
            .toJson(QJsonDocument::Compact);
    m_store.save(secret, this, [](bool) {});
}

// The callback is taken out of m_done before it is called, so it runs at most once, and a callback
// that starts a new sign-in finds the old one already gone.
void OAuthBackend::finish(UserResult result)
{
    stopListening();
    m_verifier.clear();
    m_state.clear();
    auto done = std::exchange(m_done, nullptr);
    if (done)
        done(std::move(result));
}

// With no listener, this does nothing, so finish() and cancelSignIn() may both call it.
void OAuthBackend::stopListening()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

// Advancing m_attempt makes pending answers of earlier attempts ignore themselves; m_done is
// dropped without being called, and each tracked reply still alive is aborted.
void OAuthBackend::cancelSignIn()
{
    ++m_attempt;
    m_done = nullptr;
    m_state.clear();
    m_verifier.clear();
    stopListening();
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_replies, {})) {
        if (reply)
            reply->abort();
    }
}

void OAuthBackend::signOut()
{
    cancelSignIn();
    // The store is cleared when something was held or when sign-in is configured, so a kept secret
    // whose read was cut short by the cancel is removed too.
    const bool had = !m_tokens.access.isEmpty() || !m_tokens.refresh.isEmpty() || m_user;
    m_tokens = {};
    m_user.reset();
    if (had || m_configured)
        m_store.clear();
}

} // namespace halcyra::services
