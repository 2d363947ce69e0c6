#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace halcyra::testing {

// The network access of the code under test; notes every request the moment
// it is started, before any of it reaches the wire.
class CountingNetwork final : public QNetworkAccessManager
{
public:
    QStringList paths; // of every request started, in order
    // Requests started whose answer has not come yet (an aborted one has).
    int unfinished() const
    {
        return int(
            std::count_if(m_replies.begin(), m_replies.end(), [](const QPointer<QNetworkReply> &reply) {
                return reply && !reply->isFinished();
            }));
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        paths.append(request.url().path());
        m_replies.append(reply);
        return reply;
    }

private:
    QList<QPointer<QNetworkReply>> m_replies;
};

} // namespace halcyra::testing
