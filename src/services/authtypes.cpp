/*
 * Maps sign-in providers to stable keys and display titles, and turns backend errors into the
 * failure kinds the sign-in card shows. classifyAuthError() checks the network error first and
 * otherwise matches substrings of the lowercased description in a fixed order. Because of that
 * order, the first rule that matches wins.
 */
#include "services/authtypes.h"

namespace halcyra::services {

QString providerKey(AuthProvider provider)
{
    // The Email case breaks to the return after the switch. Every enumerator therefore has an
    // answer, and the compiler still warns if a new one is left out of the switch.
    switch (provider) {
    case AuthProvider::GitHub:
        return QStringLiteral("github");
    case AuthProvider::Google:
        return QStringLiteral("google");
    case AuthProvider::Email:
        break;
    }
    return QStringLiteral("email");
}

// This is the reverse of providerKey(). The match is exact and case-sensitive, so "GitHub" gives
// nullopt.
std::optional<AuthProvider> providerFromKey(const QString &key)
{
    if (key == u"github")
        return AuthProvider::GitHub;
    if (key == u"google")
        return AuthProvider::Google;
    if (key == u"email")
        return AuthProvider::Email;
    return std::nullopt;
}

QString providerTitle(AuthProvider provider)
{
    switch (provider) {
    case AuthProvider::GitHub:
        return QStringLiteral("GitHub");
    case AuthProvider::Google:
        return QStringLiteral("Google");
    case AuthProvider::Email:
        break;
    }
    return QStringLiteral("Email");
}

QString AuthFailure::message() const
{
    // For EmailClaimedByProvider with provider Google, the text reads "This email is registered
    // with Google.".
    switch (kind) {
    case Kind::EmailClaimedByProvider:
        return QStringLiteral("This email is registered with ") + providerTitle(provider) + u'.';
    case Kind::Unknown:
        return QStringLiteral("Sign-in didn't finish.");
    case Kind::Timeout:
        return QStringLiteral("Sign-in timed out.");
    case Kind::Cancelled:
        return QStringLiteral("Cancelled.");
    case Kind::Offline:
        return QStringLiteral("You're offline.");
    case Kind::NetworkDropped:
        return QStringLiteral("Network dropped.");
    case Kind::ServiceDown:
        return QStringLiteral("Auth service is down.");
    case Kind::ProviderDenied:
        return QStringLiteral("Provider denied sign-in.");
    }
    // This is reached only for a value outside the enumerators, and then the text is empty.
    return {};
}

AuthError AuthError::notConfigured()
{
    return {Kind::NotConfigured, QStringLiteral("Auth service not ready. Try again."), std::nullopt};
}

AuthError AuthError::cancelled()
{
    return {Kind::Cancelled, QStringLiteral("The sign-in was cancelled."), std::nullopt};
}

AuthError AuthError::unknown(QString description, std::optional<QNetworkReply::NetworkError> network)
{
    return {Kind::Unknown, std::move(description), network};
}

AuthFailure classifyAuthError(const QString &description,
                              std::optional<QNetworkReply::NetworkError> networkError)
{
    using K = AuthFailure::Kind;
    using N = QNetworkReply::NetworkError;
    // Only six network errors decide the kind here. Any other network error falls through to the
    // description checks below.
    if (networkError) {
        switch (*networkError) {
        case N::NetworkSessionFailedError:
        case N::TemporaryNetworkFailureError:
            return AuthFailure::of(K::Offline);
        case N::RemoteHostClosedError:
        case N::TimeoutError:
            return AuthFailure::of(K::NetworkDropped);
        case N::ConnectionRefusedError:
        case N::HostNotFoundError:
            return AuthFailure::of(K::ServiceDown);
        default:
            break;
        }
    }
    // The order matters. "Network request cancelled" is classed as Cancelled because "cancel" is
    // tested before "network". "Access denied: network policy" is classed as NetworkDropped.
    const QString text = description.toLower();
    if (text.contains(u"cancel"))
        return AuthFailure::of(K::Cancelled);
    if (text.contains(u"offline") || text.contains(u"internet connection"))
        return AuthFailure::of(K::Offline);
    if (text.contains(u"network"))
        return AuthFailure::of(K::NetworkDropped);
    // An "already … exist" message stays Unknown but keeps the description as detail. It is caught
    // before the "denied" and "unauthorized" rules can claim it.
    if (text.contains(u"already") && text.contains(u"exist"))
        return AuthFailure::of(K::Unknown, description);
    if (text.contains(u"denied") || text.contains(u"unauthorized"))
        return AuthFailure::of(K::ProviderDenied);
    // A bare "503" anywhere in the text counts as ServiceDown.
    if (text.contains(u"service unavailable") || text.contains(u"503"))
        return AuthFailure::of(K::ServiceDown);
    // Anything unmatched is Unknown, with the original, not lowercased, description kept as
    // detail.
    return AuthFailure::of(K::Unknown, description);
}

} // namespace halcyra::services
