#include "services/endpoints.h"

#include <QHostAddress>

namespace halcyra::services {

BuildEndpoints BuildEndpoints::fromBuild()
{
    return {QStringLiteral(HALCYRA_ANALYTICS_ENDPOINT), QStringLiteral(HALCYRA_ANALYTICS_APP_ID),
            QStringLiteral(HALCYRA_CRASH_DSN), QStringLiteral(HALCYRA_AUTH_ISSUER),
            QStringLiteral(HALCYRA_AUTH_CLIENT_ID)};
}

bool isLoopbackUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.host() == u"localhost")
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QUrl checkedServiceUrl(const QString &address, QString *why)
{
    const auto refuse = [why](const char *reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return QUrl();
    };
    if (address.trimmed().isEmpty())
        return refuse("not set in this build");
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse("not a valid address");
    if (url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackUrl(url)))
        return url;
    return refuse("only HTTPS is used (plain HTTP only on a loopback address)");
}

} // namespace halcyra::services
