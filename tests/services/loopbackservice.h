/*
 * Stands in for an outside HTTP service: a QHttpServer on a free localhost port routes every
 * request, whatever its path or method, through its missing handler. Each request is copied into a
 * plain Request, appended to the log and passed to `handler`, whose Answer then takes one of three
 * routes. It is written at once with a Content-Length, parked in the held list until release(), or
 * streamed without end by answerWithoutEnd. Tests read the log back through requests() and
 * requestsTo().
 */
#pragma once

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace halcyra::testing {

// Answers with `start` and then bytes without end (no length given) until the
// client hangs up.
inline void answerWithoutEnd(QHttpServerResponder &&responder, int status, const QByteArray &contentType,
                             const QByteArray &start)
{
    // Moving the responder into a shared_ptr captured by the pump's lambda keeps it alive after
    // this function returns, for as long as that lambda exists.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    held->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    held->writeHeader("Content-Type", contentType);
    held->writeHeader("Connection", "close");
    QTcpSocket *socket = held->socket();
    // No Content-Length is written, so the blank line that ends the headers is sent by hand; the
    // client can only see the body end when the connection closes.
    socket->write("\r\n" + start);
    // The timer is parented to the socket, so the timer, its lambda and the responder it holds go
    // away when the socket is deleted after the client hangs up.
    auto *pump = new QTimer(socket);
    pump->setInterval(0);
    QObject::connect(pump, &QTimer::timeout, socket, [held, socket] {
        // More is written only while less than 256 KiB is waiting, so the send buffer stays below
        // about 272 KiB (256 + 16) for a client that reads slowly.
        if (socket->bytesToWrite() < 256 * 1024)
            socket->write(QByteArray(16 * 1024, 'a'));
    });
    pump->start();
}

// An outside HTTP service stood in for on 127.0.0.1: every request is recorded
// and answered by `handler` (default: 200 with an empty JSON object). An
// answer can be held back (`hold`) until release().
class LoopbackService
{
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &[key, value] : headers)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            return {};
        }
    };
    struct Answer
    {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        bool hold = false;
        QList<QPair<QByteArray, QByteArray>> headers = {};
        // The body never ends: after `body`, bytes keep coming until the
        // client hangs up (no length given).
        bool endless = false;
    };
    std::function<Answer(const Request &)> handler = [](const Request &) { return Answer{}; };

    LoopbackService()
    {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                // Methods other than GET and POST are all logged as "OTHER".
                Request r{methodName(request.method()), request.url().path(), request.query(),
                          request.headers(), request.body()};
                m_requests.append(r);
                // The request is logged before `handler` runs, so a handler that reads requests()
                // already sees the request it is answering.
                const Answer answer = handler(r);
                // `endless` is checked before `hold`, so an answer with both set streams at once
                // and is never held.
                if (answer.endless) {
                    answerWithoutEnd(std::move(responder), answer.status, answer.contentType, answer.body);
                    return;
                }
                if (answer.hold) {
                    // The socket is taken before the responder is moved into m_held. The QPointer
                    // turns null if the server deletes the connection, which release() checks.
                    QPointer<QTcpSocket> client = responder.socket();
                    m_held.push_back({std::move(responder), answer, client});
                    return;
                }
                write(responder, answer);
            });
        // Port 0 lets the system choose a free port. listen returns the chosen port, and base()
        // and url() build their addresses from it.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    QString url(const QString &path) const { return base().toString() + path; }
    const QList<Request> &requests() const { return m_requests; }
    // Paths are compared exactly, and the query plays no part, so "/ingest?x=1" is found under
    // "/ingest".
    QList<Request> requestsTo(const QString &path) const
    {
        QList<Request> found;
        for (const Request &r : m_requests)
            if (r.path == path)
                found.append(r);
        return found;
    }
    int held() const { return int(m_held.size()); }
    // Answers what was held; a client that has hung up meanwhile gets nothing.
    void release()
    {
        for (auto &[responder, answer, client] : m_held) {
            if (client)
                write(responder, answer);
        }
        // The whole list is cleared, including answers skipped for clients that hung up, so a
        // second release() writes nothing.
        m_held.clear();
    }

private:
    static void write(QHttpServerResponder &responder, const Answer &answer)
    {
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
        responder.writeHeader("Content-Type", answer.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
        // The answer's own headers come after the standard ones, e.g. the Location of the identity
        // provider's 302.
        for (const auto &[key, value] : answer.headers)
            responder.writeHeader(key, value);
        responder.writeBody(answer.body);
    }
    static QByteArray methodName(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        default:
            return "OTHER";
        }
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QList<Request> m_requests;
    struct Held
    {
        QHttpServerResponder responder;
        Answer answer;
        QPointer<QTcpSocket> client; // the server deletes a connection that hangs up
    };
    std::vector<Held> m_held;
};

} // namespace halcyra::testing
