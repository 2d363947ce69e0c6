#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <sys/types.h>
#include <sys/un.h>

namespace halcyra::hooks::socketio {

// Builds a Unix socket address; false when the path does not fit (it is never
// cut short or copied past the field).
bool makeAddress(const QString &path, sockaddr_un &address);

// Reads one message from a non-blocking client: it ends at end of file, at the
// first `quietMs` without data once data has arrived, or after `totalMs`.
struct ReadLimits
{
    int quietMs = 50;
    int totalMs = 500;
};
QByteArray readMessage(int fd, ReadLimits limits = {});

// Writes all of `data`, waiting for the socket to take more while it keeps
// draining; fails with the errno (EPIPE when the peer is gone, ETIMEDOUT when
// it stalls for `stallMs`). Never raises SIGPIPE.
std::expected<void, int> writeAll(int fd, const QByteArray &data, int stallMs = 2000);

// The user id of the process on the other end of a Unix socket.
std::optional<uid_t> peerUid(int fd);

// Connects a blocking client socket; -1 with errno set on failure.
int connectTo(const QString &path);

} // namespace halcyra::hooks::socketio
