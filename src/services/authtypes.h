#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <optional>

namespace halcyra::services {

// The providers in a namespace of their own so that QML reads them
// (AuthProvider.GitHub) through their meta-object.
namespace authproviders {
Q_NAMESPACE
enum class AuthProvider { GitHub, Google, Email };
Q_ENUM_NS(AuthProvider)
} // namespace authproviders
using authproviders::AuthProvider;

QString providerKey(AuthProvider provider); // "github", "google", "email"
std::optional<AuthProvider> providerFromKey(const QString &key);
// "GitHub", "Google", "Email": how the texts name a provider.
QString providerTitle(AuthProvider provider);

struct AuthUser
{
    QString id;
    std::optional<QString> email;
    std::optional<QString> name;
    AuthProvider provider = AuthProvider::Email;
    bool operator==(const AuthUser &) const = default;
};

struct AuthFailure
{
    enum class Kind {
        EmailClaimedByProvider,
        Unknown,
        Cancelled,
        Timeout,
        Offline,
        NetworkDropped,
        ServiceDown,
        ProviderDenied
    };
    Kind kind = Kind::Unknown;
    AuthProvider provider = AuthProvider::Email; // EmailClaimedByProvider only
    QString detail;                              // Unknown only; never shown
    bool operator==(const AuthFailure &) const = default;

    // The text the sign-in card shows.
    QString message() const;
    static AuthFailure of(Kind kind, QString detail = {})
    {
        return {kind, AuthProvider::Email, std::move(detail)};
    }
};

struct AuthPhase
{
    enum class Kind { InProgress, Failed, Idle, Succeeded };
    Kind kind = Kind::Idle;
    AuthProvider provider = AuthProvider::Email; // InProgress and Succeeded: the attempt's provider
    AuthFailure failure;                         // Failed only
    bool operator==(const AuthPhase &other) const
    {
        return kind == other.kind &&
               ((kind != Kind::InProgress && kind != Kind::Succeeded) || provider == other.provider) &&
               (kind != Kind::Failed || failure == other.failure);
    }
    static AuthPhase idle() { return {Kind::Idle, AuthProvider::Email, {}}; }
    static AuthPhase succeeded(AuthProvider p) { return {Kind::Succeeded, p, {}}; }
    static AuthPhase inProgress(AuthProvider p) { return {Kind::InProgress, p, {}}; }
    static AuthPhase failed(AuthFailure f) { return {Kind::Failed, AuthProvider::Email, std::move(f)}; }
};

// An error of the sign-in backend: its kind, its description and, for a
// transfer that failed, the network error behind it.
struct AuthError
{
    enum class Kind { Unknown, NotConfigured, NetworkFailure, Cancelled };
    Kind kind = Kind::Unknown;
    QString description;
    std::optional<QNetworkReply::NetworkError> networkError;

    static AuthError notConfigured();
    static AuthError cancelled();
    static AuthError unknown(QString description, std::optional<QNetworkReply::NetworkError> network = {});
};

// Any error as the failure the card shows. A transfer error is judged by its
// network error first; every other error by its description.
AuthFailure classifyAuthError(const QString &description,
                              std::optional<QNetworkReply::NetworkError> networkError = {});

} // namespace halcyra::services

Q_DECLARE_METATYPE(halcyra::services::AuthUser)
