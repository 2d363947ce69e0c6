#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkReply;

// What every client of an outside service shares: which addresses may be
// talked to, and how a request is made. The services' own clients sit on
// QNetworkAccessManager; tests stand in for a service with a loopback server.
namespace halcyra::platform {

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackUrl(const QUrl &url);

// HTTPS anywhere, plain HTTP only on a loopback host (a local stand-in).
bool isAllowedServiceUrl(const QUrl &url);

// The address to talk to: HTTPS anywhere, plain HTTP only on a loopback host
// (a local stand-in). Anything else gives an invalid URL, with the reason in
// `why`.
QUrl checkedServiceUrl(const QString &address, QString *why = nullptr);

enum class Redirects {
    Refused, // a 3xx is the answer
    Followed // Qt's default: never from HTTPS to HTTP
};

// A request to a service: a limit on the whole transfer, and redirects
// refused unless asked for.
QNetworkRequest serviceRequest(const QUrl &url, std::chrono::milliseconds limit = std::chrono::seconds(30),
                               Redirects redirects = Redirects::Refused);

// Reply sizes for the services' answers: a token or user answer, and the
// largest JSON answer a service sends (e.g. the plan usage).
inline constexpr qint64 kSmallReplyLimit = 64 * 1024;
inline constexpr qint64 kLargeReplyLimit = 1024 * 1024;

// Caps a reply's body at `maxBytes`: a larger announced length, or more bytes
// arriving than that, aborts the transfer at once; the reply then finishes
// with OperationCanceledError and replyTooLarge() is true. Call it right after
// the request is sent. Returns `reply`.
QNetworkReply *limitReplySize(QNetworkReply *reply, qint64 maxBytes);
// Whether limitReplySize() cut this reply short.
bool replyTooLarge(const QNetworkReply *reply);
// "the answer is larger than 64 KB", for logs and error texts.
QString replyTooLargeText(qint64 maxBytes);

} // namespace halcyra::platform
