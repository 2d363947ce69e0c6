#include "platform/connectionpeers.h"

#include <QFile>

namespace halcyra::platform {

namespace {

// "0100007F:1F90": the address as the kernel's words print it (each 32-bit
// word in host order), then the port.
std::optional<std::pair<QHostAddress, quint16>> parseEndpoint(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QByteArrayView hex = text.first(colon);
    bool ok = false;
    const uint port = text.sliced(colon + 1).toByteArray().toUInt(&ok, 16);
    if (!ok || port > 0xffff || (hex.size() != 8 && hex.size() != 32))
        return std::nullopt;
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        for (int i = 0; i < 4; ++i) // little-endian host: the word's low byte comes first
            bytes[word * 4 + i] = quint8(value >> (8 * i));
    }
    if (hex.size() == 8) {
        const quint32 ip = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
                           quint32(bytes[3]);
        return std::pair{QHostAddress(ip), quint16(port)};
    }
    return std::pair{QHostAddress(bytes), quint16(port)};
}

bool same(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

} // namespace

ProcNetConnectionPeers::ProcNetConnectionPeers(QString procNet) : m_procNet(std::move(procNet)) {}

std::optional<uint> ProcNetConnectionPeers::peerUid(const QHostAddress &local, quint16 localPort,
                                                    const QHostAddress &peer, quint16 peerPort) const
{
    for (const char *table : {"/tcp", "/tcp6"}) {
        QFile file(m_procNet + QLatin1StringView(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine(4096).simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
            if (fields.size() < 10)
                continue;
            const auto from = parseEndpoint(fields[1]);
            const auto to = parseEndpoint(fields[2]);
            // The peer's own socket: its local end is the peer, its remote end is us.
            if (!from || !to || from->second != peerPort || to->second != localPort ||
                !same(from->first, peer) || !same(to->first, local))
                continue;
            bool uidOk = false;
            bool inodeOk = false;
            const uint uid = fields[7].toUInt(&uidOk);
            const qulonglong inode = fields[9].toULongLong(&inodeOk);
            // A socket already closed (inode 0) names no owner.
            if (!uidOk || !inodeOk || inode == 0)
                return std::nullopt;
            return uid;
        }
    }
    return std::nullopt;
}

const ConnectionPeers &systemConnectionPeers()
{
    static const ProcNetConnectionPeers peers;
    return peers;
}

} // namespace halcyra::platform
