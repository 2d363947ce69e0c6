#pragma once

#include "services/authtypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <expected>
#include <functional>
#include <optional>

namespace halcyra::platform {
class ConnectionPeers;
}

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;

namespace halcyra::services {

class TokenStore;

// The account's sign-in, as the account service and the sign-in flow use it.
class AuthBackend
{
public:
    using UserResult = std::expected<AuthUser, AuthError>;

    virtual ~AuthBackend() = default;
    virtual bool isConfigured() const = 0;
    // Marks the backend usable (when this build has a sign-in service) and
    // reads a sign-in kept from an earlier run; `done` runs once that is known.
    virtual void configure(std::function<void()> done) = 0;
    // One browser sign-in; `done` runs once, unless cancelSignIn() comes first.
    virtual void signIn(AuthProvider provider, std::function<void(UserResult)> done) = 0;
    virtual void cancelSignIn() = 0;
    // Forgets the tokens, here and in the store. Never fails.
    virtual void signOut() = 0;
    virtual std::optional<AuthUser> currentUser() const = 0;
    // Asks the service for the signed-in user (refreshing the access token when
    // needed); none when nobody is signed in or the service cannot say. `done`
    // does not run when a sign-in, cancelSignIn() or signOut() comes first.
    virtual void fetchCurrentUser(std::function<void(std::optional<AuthUser>)> done) = 0;
    // Whether a sign-in is kept after the app quits.
    virtual bool remembersSignIn() const = 0;
};

// A user-info answer as the app's user: the first external account names the
// provider ("github", "google", anything else or none: email); the e-mail is
// the address whose id is the primary one; the name joins the first and last
// names that are present.
std::optional<AuthUser> mapUserInfo(const QJsonObject &info);

// OAuth 2.0 authorization code with PKCE (S256) against the hosted sign-in
// service at `issuer` (/oauth/authorize, /oauth/token, /oauth/userinfo), in the
// user's browser, with a one-use loopback redirect on 127.0.0.1: the callback
// is taken only from a connection of this user (another local user's process
// is refused), only on the exact redirect path, only with this attempt's
// `state` (a return with another state is refused and the attempt goes on),
// and only once; then the listener closes. Codes, tokens and query strings are
// never logged. Tokens go to the token store only.
class OAuthBackend final : public QObject, public AuthBackend
{
    Q_OBJECT
public:
    using BrowserOpener = std::function<bool(const QUrl &)>;

    OAuthBackend(QNetworkAccessManager &network, TokenStore &store, QString issuer, QString clientId,
                 BrowserOpener openBrowser, QObject *parent = nullptr);
    ~OAuthBackend() override;

    // The desktop portal's OpenURI (the address never on a command line),
    // else `xdg-open` with the address as its one argument.
    static bool openInDesktopBrowser(const QUrl &url);
    // Who is at the other end of a return's connection (the system's socket
    // tables unless set).
    void setConnectionPeers(const platform::ConnectionPeers *peers);

    bool isConfigured() const override { return m_configured; }
    void configure(std::function<void()> done) override;
    void signIn(AuthProvider provider, std::function<void(UserResult)> done) override;
    void cancelSignIn() override;
    void signOut() override;
    std::optional<AuthUser> currentUser() const override { return m_user; }
    void fetchCurrentUser(std::function<void(std::optional<AuthUser>)> done) override;
    bool remembersSignIn() const override;

    // The loopback address of the attempt in progress (tests).
    QUrl redirectUri() const { return m_redirect; }

private:
    struct Tokens
    {
        QByteArray access;
        QByteArray refresh;
    };

    void onConnection();
    void onCallback(QTcpSocket *socket, const QByteArray &target);
    bool fromThisUser(const QTcpSocket *socket) const;
    void exchangeCode(const QByteArray &code);
    void refreshTokens(std::function<void(bool ok)> done);
    void fetchUser(std::function<void(std::expected<AuthUser, AuthError>)> done);
    void finish(UserResult result);
    void stopListening();
    void keepTokens();
    QNetworkReply *track(QNetworkReply *reply);

    QNetworkAccessManager &m_network;
    TokenStore &m_store;
    QUrl m_issuer;
    QString m_clientId;
    BrowserOpener m_openBrowser;
    const platform::ConnectionPeers *m_peers = nullptr;
    bool m_configured = false;

    // The attempt in progress. Every sign-in, cancel and sign-out advances it:
    // an answer to anything begun before (an exchange, a user read, a refresh,
    // the kept sign-in's read) then changes nothing.
    quint64 m_attempt = 0;
    std::function<void(UserResult)> m_done;
    QTcpServer *m_server = nullptr;
    QUrl m_redirect;
    QByteArray m_state;
    QByteArray m_verifier;
    QList<QPointer<QNetworkReply>> m_replies;

    Tokens m_tokens;
    std::optional<AuthUser> m_user;
};

} // namespace halcyra::services
