#include "platform/http.h"

#include <QHostAddress>
#include <QNetworkReply>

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

namespace {

constexpr char kTooLarge[] = "halcyra.replyTooLarge";

} // namespace

QNetworkReply *limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    if (!reply)
        return reply;
    const auto cut = [reply] {
        if (reply->property(kTooLarge).toBool() || reply->isFinished())
            return;
        reply->setProperty(kTooLarge, true);
        reply->abort();
    };
    // An announced length says it before any byte of the body is kept.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, cut] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes)
            cut();
    });
    // Counted as the body arrives (after any decompression), whatever the headers said.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [maxBytes, cut](qint64 received, qint64) {
                         if (received > maxBytes)
                             cut();
                     });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, maxBytes, cut] {
        if (reply->bytesAvailable() > maxBytes)
            cut();
    });
    return reply;
}

bool replyTooLarge(const QNetworkReply *reply)
{
    return reply && reply->property(kTooLarge).toBool();
}

QString replyTooLargeText(qint64 maxBytes)
{
    if (maxBytes >= 1024 * 1024 && maxBytes % (1024 * 1024) == 0)
        return QStringLiteral("the answer is larger than %1 MB").arg(maxBytes / (1024 * 1024));
    if (maxBytes >= 1024 && maxBytes % 1024 == 0)
        return QStringLiteral("the answer is larger than %1 KB").arg(maxBytes / 1024);
    return QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes);
}

} // namespace halcyra::platform
