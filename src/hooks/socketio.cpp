/*
 * Thin POSIX helpers for Unix-domain stream sockets: building an address, reading one message
 * under time limits, writing a whole buffer with a stall timeout, looking up the peer's user id,
 * and connecting a client. Each call works only on the descriptor it is given and reports failure
 * through its return value or errno.
 */
#include "hooks/socketio.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halcyra::hooks::socketio {

bool makeAddress(const QString &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The memset above left the field zeroed, so requiring strictly fewer bytes than the field
    // keeps a terminating NUL after the copied path.
    if (bytes.isEmpty() || bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

QByteArray readMessage(int fd, ReadLimits limits)
{
    QByteArray message;
    // Each recv takes at most this 128 KiB chunk; longer messages are gathered over several passes
    // of the loop.
    QByteArray buffer(131072, Qt::Uninitialized);
    // A real-time I/O deadline: a silent client must not hold the server longer.
    const QDeadlineTimer deadline(limits.totalMs);
    while (!deadline.hasExpired()) {
        pollfd pfd{fd, POLLIN, 0};
        // Each wait is the smaller of quietMs and the time left, but at least 1 ms. With the
        // defaults, a silent client costs up to 500 ms of repeated 50 ms waits, while a 50 ms gap
        // after some data ends the message.
        const int timeout =
            static_cast<int>(std::min<qint64>(limits.quietMs, std::max<qint64>(1, deadline.remainingTime())));
        const int ready = ::poll(&pfd, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            if (!message.isEmpty())
                break;
            continue;
        }
        // Hang-up or error without readable data ends the read with whatever has arrived so far.
        if ((pfd.revents & POLLIN) == 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
        if (n > 0)
            message.append(buffer.constData(), n);
        else if (n == 0)
            break;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
    }
    return message;
}

std::expected<void, int> writeAll(int fd, const QByteArray &data, int stallMs)
{
    qsizetype written = 0;
    while (written < data.size()) {
        // MSG_NOSIGNAL makes a vanished peer return EPIPE instead of raising SIGPIPE.
        const ssize_t n =
            ::send(fd, data.constData() + written, static_cast<size_t>(data.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return std::unexpected(errno);
        // The code reaches here only when send made no progress. Each wait allows stallMs afresh,
        // so a slow peer that keeps taking bytes is never timed out.
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, stallMs);
        if (ready == 0)
            return std::unexpected(ETIMEDOUT);
        if (ready < 0 && errno != EINTR)
            return std::unexpected(errno);
        // Error or hang-up with no writable space means the data can never be delivered.
        if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP)) != 0 && (pfd.revents & POLLOUT) == 0)
            return std::unexpected(EPIPE);
    }
    return {};
}

std::optional<uid_t> peerUid(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED is a Linux socket option; a short result is treated as a failure, not as a
    // partial uid.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

int connectTo(const QString &path)
{
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // close() may change errno, so the connect error is saved and restored for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace halcyra::hooks::socketio
