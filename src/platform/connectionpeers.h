#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Who holds the other end of a TCP connection on this machine.
namespace halcyra::platform {

class ConnectionPeers
{
public:
    virtual ~ConnectionPeers() = default;
    // The user id that owns the socket at `peer`:`peerPort` connected to
    // `local`:`localPort` on this machine; none when that cannot be told (no
    // such socket, or one already closed).
    virtual std::optional<uint> peerUid(const QHostAddress &local, quint16 localPort,
                                        const QHostAddress &peer, quint16 peerPort) const = 0;
};

// Linux: the socket tables /proc/net/tcp and /proc/net/tcp6 of this process's
// network namespace, which name each socket's owner.
class ProcNetConnectionPeers final : public ConnectionPeers
{
public:
    explicit ProcNetConnectionPeers(QString procNet = QStringLiteral("/proc/net"));
    std::optional<uint> peerUid(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                                quint16 peerPort) const override;

private:
    QString m_procNet;
};

const ConnectionPeers &systemConnectionPeers();

} // namespace halcyra::platform
