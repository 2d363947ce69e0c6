#pragma once

#include "platform/connectionpeers.h"

#include <QList>

#include <unistd.h>

namespace halcyra::testing {

// Says which user holds each connection, in the order they are asked about:
// the uids in `owners` first, then this process's own user.
class FakeConnectionPeers final : public platform::ConnectionPeers
{
public:
    mutable QList<uint> owners;
    mutable int asked = 0;

    std::optional<uint> peerUid(const QHostAddress &, quint16, const QHostAddress &, quint16) const override
    {
        ++asked;
        return owners.isEmpty() ? ::getuid() : owners.takeFirst();
    }
};

} // namespace halcyra::testing
