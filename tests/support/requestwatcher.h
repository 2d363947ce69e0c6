#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace halcyra::testing {

// A loopback TCP listener that only counts who connects to it: texts under
// test carry markup pointing here (an image, a link), and a view that
// interprets the markup shows up as a connection.
class RequestWatcher
{
public:
    RequestWatcher()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    int connections() const { return m_connections; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/probe.png").arg(m_server.serverPort()); }
    // Markup that makes a rich-text renderer fetch from this watcher.
    QString imageMarkup() const { return QStringLiteral("<img src=\"%1\">").arg(url()); }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

} // namespace halcyra::testing
