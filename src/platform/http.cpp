#include "platform/http.h"

#include <QHostAddress>

namespace halcyra::platform {

bool isLoopbackUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.host() == u"localhost")
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool isAllowedServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackUrl(url));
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
    if (isAllowedServiceUrl(url))
        return url;
    return refuse("only HTTPS is used (plain HTTP only on a loopback address)");
}

QNetworkRequest serviceRequest(const QUrl &url, std::chrono::milliseconds limit, Redirects redirects)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(limit.count()));
    if (redirects == Redirects::Refused)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace halcyra::platform
