#pragma once

#include "loopbackservice.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <vector>

namespace halcyra::testing {

// A scripted stand-in for the usage endpoint on 127.0.0.1: answers requests in
// order from the queue (then with `fallback`), records each request's headers,
// and can hold an answer back (a slow server) until released.
class UsageServer
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        bool hold = false;    // never answered until release()
        bool endless = false; // `body`, then bytes without end
    };
    struct Request
    {
        QByteArray authorization, beta, contentType, method;
    };

    UsageServer()
    {
        m_server.route(QStringLiteral("/api/oauth/usage"), [this](const QHttpServerRequest &request,
                                                                  QHttpServerResponder &&responder) {
            m_requests.append({request.value("Authorization"), request.value("anthropic-beta"),
                               request.value("Content-Type"),
                               request.method() == QHttpServerRequest::Method::Get ? "GET" : "?"});
            Answer answer = m_answers.empty() ? fallback : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            if (answer.endless) {
                answerWithoutEnd(std::move(responder), answer.status, "application/json", answer.body);
                return;
            }
            if (answer.hold) {
                QPointer<QTcpSocket> client = responder.socket();
                m_held.push_back({std::move(responder), client});
                return;
            }
            responder.write(answer.body, "application/json",
                            static_cast<QHttpServerResponder::StatusCode>(answer.status));
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    void enqueue(Answer answer) { m_answers.push_back(std::move(answer)); }
    const QList<Request> &requests() const { return m_requests; }
    int held() const { return int(m_held.size()); }
    // Answers what was held; a client that has hung up meanwhile gets nothing.
    void release(const QByteArray &body)
    {
        for (auto &[responder, client] : m_held) {
            if (client)
                responder.write(body, "application/json", QHttpServerResponder::StatusCode::Ok);
        }
        m_held.clear();
    }

    Answer fallback{200, R"({"five_hour":{"utilization":10}})", false};

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    std::deque<Answer> m_answers;
    QList<Request> m_requests;
    struct Held
    {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> client; // the server deletes a connection that hangs up
    };
    std::vector<Held> m_held;
};

} // namespace halcyra::testing
