#pragma once

// The app's hook socket as the benchmarks reach it: one message written as
// the hook script writes it.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyra::bench {

// Connects to the socket at `socketPath`, sends `message` as one compact JSON
// document, ends the sending side and reads the reply until the app closes.
// Whether it was sent (an app gone meanwhile is a false, never a SIGPIPE).
inline bool sendHookMessage(const QString &socketPath, const QJsonObject &message)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof(address.sun_path));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    ok = ok && ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL) == body.size();
    ::shutdown(fd, SHUT_WR);
    char reply[256];
    while (ok && ::read(fd, reply, sizeof(reply)) > 0) {
    }
    ::close(fd);
    return ok;
}

} // namespace halcyra::bench
