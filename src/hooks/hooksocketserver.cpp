#include "hooks/hooksocketserver.h"

#include "hooks/hookactivitytracker.h"
#include "hooks/hookslog.h"
#include "hooks/socketio.h"
#include "hooks/socketpath.h"
#include "hooks/tooluseidcache.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halcyra::hooks {

using platform::shortSessionId;
using platform::shortToolId;

// Everything that touches sockets; lives on the server's thread. One epoll set
// holds the listening socket, the connections being read and the held
// requests (watched for hang-up only); every wake-up serves them all in accept
// order, so accepts, reads, replies, clean-ups and sweeps run one at a time and
// messages are handed on in the order they were completed.
class HookSocketWorker : public QObject
{
public:
    HookSocketWorker(HookSocketServer &server, HookActivityTracker &tracker);
    ~HookSocketWorker() override { shutDown(); }

    void startServer(HookSocketServer::EventHandler eventHandler,
                     HookSocketServer::PermissionFailureHandler failureHandler);
    void sendPermissionResponse(const HookSocketServer::PermissionKey &key,
                                const model::HookResponse &response, const HookSocketServer::ReplyDone &done);
    void cleanUpSessionPermissions(const QString &sessionId);
    void closeCompletedPermission(const HookSocketServer::PermissionKey &key);
    void releaseHeldRequests();
    void reapStalePermissions(const QDateTime &cutoff);
    void shutDown();
    const HeldRequests &held() const { return m_held; }

private:
    // What an epoll entry stands for; kept in the upper half of its data.
    enum class Kind : quint32 { listener = 1, reading = 2, held = 3, process = 4 };
    struct Reading
    {
        int fd = -1;
        QByteArray data;
        JsonValueEnd shape; // whether `data` is one whole JSON value yet
        qint64 acceptedMs = 0;
        qint64 lastDataMs = 0;
        bool ended = false;    // end of file seen
        bool oversize = false; // more than maxMessageBytes arrived
        bool broken = false;   // a read error
        bool yielding = false; // gives its slot to a waiting connection
    };

    std::expected<int, QString> openListeningSocket(const QString &path);
    void serve();
    void acceptConnections();
    void readConnections();
    void finishConnections();
    void yieldSlowSlots();
    std::deque<Reading>::iterator slowestReader(qint64 now);
    bool hasFreeSlot() const { return m_reading.size() < size_t(HookSocketServer::maxConcurrentReads); }
    bool connectionWaits() const;
    void armDeadline();
    void setListening(bool accepting);
    void watch(int fd, Kind kind, quint32 events, int op);
    void handleMessage(int fd, const QByteArray &message);
    // Writes an answer to its held request's connection; false when it did
    // not go out whole.
    bool writeAnswer(const PendingPermission &entry, const model::HookResponse &response);
    // Told of every request that leaves the held table.
    void heldLeft(const QList<PendingPermission> &gone, HeldExit why);
    void heldChanged() { emit m_server.heldPermissionsChanged(); }

    HookSocketServer &m_server;
    HookActivityTracker &m_tracker;
    int m_serverSocket = -1;
    int m_epoll = -1;
    bool m_accepting = false;
    QString m_path;
    std::unique_ptr<QSocketNotifier> m_epollNotifier;
    QTimer *m_deadline = nullptr; // child: moves to the server's thread with us
    QElapsedTimer m_elapsed;
    std::deque<Reading> m_reading; // in accept order
    QByteArray m_buffer;
    HookSocketServer::EventHandler m_eventHandler;
    HookSocketServer::PermissionFailureHandler m_failureHandler;
    QMutex m_cacheLock; // guards m_cache
    ToolUseIdCache m_cache;
    HeldRequests m_held;
};

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// A file already at the socket path may go only when it is our own socket
// with nobody answering on it.
std::expected<void, QString> clearStaleSocket(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(encoded.constData(), &st) != 0)
        return {};
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(
            QStringLiteral("%1 exists and is not a socket of ours; not replacing it").arg(path));
    const int probe = socketio::connectTo(path);
    if (probe >= 0) {
        ::close(probe);
        return std::unexpected(QStringLiteral("another server already answers on %1").arg(path));
    }
    if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
        return std::unexpected(
            QStringLiteral("cannot remove the stale socket %1: %2").arg(path, errnoText(errno)));
    return {};
}

// A pidfd of a process, readable once it exits; -1 when none could be opened
// (the process is gone already, or the kernel has no pidfds). `gone` tells the first.
int openProcessFd(qint64 pid, bool &gone)
{
    gone = false;
    if (pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return -1;
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) {
        gone = errno == ESRCH;
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    return -1;
#endif
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

// Follows the structure of the bytes read so far, a piece at a time: braces and
// brackets outside strings, escapes inside them. UTF-8 never puts an ASCII byte
// inside a multi-byte character, so bytes will do.
void JsonValueEnd::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size && !m_invalid; ++i) {
        const char c = data[i];
        if (m_closed) {
            m_invalid = !isJsonSpace(c); // more after the value: not one message
        } else if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
        } else if (m_depth == 0) {
            if (c == '{' || c == '[')
                m_depth = 1;
            else
                m_invalid = !isJsonSpace(c); // only an object or array can be known to be whole
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 0) {
            m_closed = true;
        }
    }
}

namespace {

} // namespace

std::expected<int, QString> HookSocketWorker::openListeningSocket(const QString &path)
{
    sockaddr_un address{};
    if (!socketio::makeAddress(path, address))
        return std::unexpected(
            QStringLiteral("socket path is longer than %1 bytes: %2").arg(maxSocketPathBytes).arg(path));
    if (auto folder = checkSocketFolder(QFileInfo(path).absolutePath()); !folder)
        return std::unexpected(folder.error());
    if (auto cleared = clearStaleSocket(path); !cleared)
        return std::unexpected(cleared.error());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(QStringLiteral("Failed to create socket: %1").arg(errno));
    // Created closed to others from the first moment, then narrowed to 0700.
    const mode_t oldMask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindErrno = errno;
    ::umask(oldMask);
    if (bound != 0) {
        ::close(fd);
        return std::unexpected(
            QStringLiteral("Failed to bind socket: %1 (%2)").arg(bindErrno).arg(errnoText(bindErrno)));
    }
    ::chmod(address.sun_path, 0700);
    if (::listen(fd, HookSocketServer::listenBacklog) != 0) {
        const int listenErrno = errno;
        ::close(fd);
        ::unlink(address.sun_path);
        return std::unexpected(QStringLiteral("Failed to listen: %1").arg(listenErrno));
    }
    return fd;
}

HookSocketWorker::HookSocketWorker(HookSocketServer &server, HookActivityTracker &tracker)
    : m_server(server), m_tracker(tracker), m_deadline(new QTimer(this)),
      m_held(server.m_clock,
             [this](const QList<PendingPermission> &gone, HeldExit why) { heldLeft(gone, why); })
{
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_deadline, &QTimer::timeout, this, [this] { serve(); });
    m_elapsed.start();
}

void HookSocketWorker::startServer(HookSocketServer::EventHandler eventHandler,
                                   HookSocketServer::PermissionFailureHandler failureHandler)
{
    if (m_serverSocket >= 0)
        return; // already listening: the first handlers stay
    m_eventHandler = std::move(eventHandler);
    m_failureHandler = std::move(failureHandler);

    const QString path = socketPath();
    auto opened = openListeningSocket(path);
    if (opened && m_epoll < 0) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            const int error = errno;
            ::close(*opened);
            ::unlink(QFile::encodeName(path).constData());
            opened =
                std::unexpected(QStringLiteral("Failed to create the poll set: %1").arg(errnoText(error)));
        }
    }
    if (!opened) {
        qCCritical(lcHooks).noquote() << "Hook socket not started:" << opened.error();
        {
            QMutexLocker locker(&m_server.m_stateLock);
            m_server.m_lastStartError = opened.error();
        }
        emit m_server.startFinished(false);
        return;
    }
    m_serverSocket = *opened;
    m_path = path;
    watch(m_serverSocket, Kind::listener, EPOLLIN, EPOLL_CTL_ADD);
    m_accepting = true;
    m_epollNotifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_epollNotifier.get(), &QSocketNotifier::activated, this, [this] { serve(); });
    qCInfo(lcHooks).noquote() << "Listening on" << path;
    {
        QMutexLocker locker(&m_server.m_stateLock);
        m_server.m_lastStartError.clear();
    }
    m_server.m_listening.store(true);
    QMetaObject::invokeMethod(
        &m_server, [server = &m_server] { server->scheduleSweep(); }, Qt::QueuedConnection);
    emit m_server.startFinished(true);
}

void HookSocketWorker::watch(int fd, Kind kind, quint32 events, int op)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = (quint64(kind) << 32) | quint32(fd);
    if (::epoll_ctl(m_epoll, op, fd, &event) != 0)
        qCWarning(lcHooks).noquote() << "Cannot watch a hook connection:" << errnoText(errno);
}

void HookSocketWorker::setListening(bool accepting)
{
    if (accepting == m_accepting || m_serverSocket < 0)
        return;
    m_accepting = accepting;
    watch(m_serverSocket, Kind::listener, accepting ? quint32(EPOLLIN) : quint32(0), EPOLL_CTL_MOD);
}

// One pass over everything: held clients that hung up, new connections, data
// on every connection being read, and the messages that are complete.
void HookSocketWorker::serve()
{
    if (m_epoll < 0)
        return;
    std::array<epoll_event, 64> events{};
    const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), 0);
    QList<int> hungUp, exited;
    for (int i = 0; i < count; ++i) {
        const auto kind = Kind(events[size_t(i)].data.u64 >> 32);
        const int fd = int(events[size_t(i)].data.u64 & 0xffffffffu);
        if (kind == Kind::held && (events[size_t(i)].events & (EPOLLHUP | EPOLLERR)) != 0)
            hungUp.append(fd);
        else if (kind == Kind::process)
            exited.append(fd);
    }
    if (!hungUp.isEmpty())
        m_held.endWhere([&](const PendingPermission &p) { return hungUp.contains(p.clientSocket); },
                        HeldExit::HungUp);
    if (!exited.isEmpty())
        m_held.endWhere(
            [&](const PendingPermission &p) { return p.processFd >= 0 && exited.contains(p.processFd); },
            HeldExit::ProcessGone);
    acceptConnections();
    readConnections();
    finishConnections();
    yieldSlowSlots();
    // Slots freed: take what waits in the backlog now rather than on the next wake-up.
    if (!m_accepting && hasFreeSlot()) {
        setListening(true);
        acceptConnections();
        readConnections();
        finishConnections();
    }
    // That round may have filled every slot and finished them all again: the
    // listener is armed whenever a slot is free, however many rounds that
    // takes (epoll reports a waiting connection on the next wake-up), and
    // while a slow connection could give its slot up.
    setListening(hasFreeSlot() || slowestReader(m_elapsed.elapsed()) != m_reading.end());
    armDeadline();
}

bool HookSocketWorker::connectionWaits() const
{
    pollfd pfd{m_serverSocket, POLLIN, 0};
    return m_serverSocket >= 0 && ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

// The connection that has held its slot longest without forming a message,
// once it has held it slotYieldMs; none when every reader is still young or
// already holds one whole JSON value (it ends at its quiet gap).
std::deque<HookSocketWorker::Reading>::iterator HookSocketWorker::slowestReader(qint64 now)
{
    auto slowest = m_reading.end();
    for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
        if (it->yielding || it->shape.isComplete() || now - it->acceptedMs < HookSocketServer::slotYieldMs)
            continue;
        if (slowest == m_reading.end() || it->acceptedMs < slowest->acceptedMs)
            slowest = it;
    }
    return slowest;
}

// With every slot taken and connections waiting, a connection that has not
// formed a message within slotYieldMs gives its slot up, one for each that
// waits: it ends as if it had reached its cap. A hook script writes its
// message at once, so only a slow or stuck sender ever yields, and a real
// hook behind a crowd of them waits a fraction of a second, not their caps.
void HookSocketWorker::yieldSlowSlots()
{
    const qint64 now = m_elapsed.elapsed();
    while (!hasFreeSlot() && connectionWaits()) {
        const auto slowest = slowestReader(now);
        if (slowest == m_reading.end())
            return;
        qCWarning(lcHooks).noquote() << "Hook connection gave up its read slot after"
                                     << now - slowest->acceptedMs << "ms with" << slowest->data.size()
                                     << "bytes: others wait";
        slowest->yielding = true;
        finishConnections();
        setListening(true);
        acceptConnections();
        readConnections();
    }
}

void HookSocketWorker::acceptConnections()
{
    while (m_serverSocket >= 0) {
        if (m_reading.size() >= size_t(HookSocketServer::maxConcurrentReads)) {
            setListening(false);
            return;
        }
        const int fd = ::accept4(m_serverSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                qCWarning(lcHooks).noquote() << "Cannot accept a hook connection:" << errnoText(errno);
            return;
        }
        const auto uid = socketio::peerUid(fd);
        if (!uid || *uid != ::geteuid()) {
            qCWarning(lcHooks) << "Refused hook connection from uid"
                               << (uid ? static_cast<qint64>(*uid) : -1);
            ::close(fd);
            continue;
        }
        const qint64 now = m_elapsed.elapsed();
        m_reading.push_back(Reading{fd, {}, {}, now, now, false, false, false});
        watch(fd, Kind::reading, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }
}

void HookSocketWorker::readConnections()
{
    if (m_buffer.isEmpty())
        m_buffer.resize(131072);
    const qint64 now = m_elapsed.elapsed();
    for (Reading &r : m_reading) {
        while (!r.ended && !r.oversize && !r.broken) {
            const ssize_t n = ::recv(r.fd, m_buffer.data(), size_t(m_buffer.size()), 0);
            if (n > 0) {
                if (r.data.size() + n > HookSocketServer::maxMessageBytes) {
                    r.oversize = true;
                    break;
                }
                r.data.append(m_buffer.constData(), n);
                r.shape.feed(m_buffer.constData(), n);
                r.lastDataMs = now;
            } else if (n == 0) {
                r.ended = true;
            } else if (errno == EINTR) {
                continue;
            } else {
                r.broken = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
        }
    }
}

// Hands on, in accept order, every message that is complete: its client ended
// it, fell quiet after sending one whole JSON value, or reached the cap. A
// pause anywhere else (a slow sender, a `}` that closes an inner object or
// sits in a string) waits for more.
void HookSocketWorker::finishConnections()
{
    const qint64 now = m_elapsed.elapsed();
    for (auto it = m_reading.begin(); it != m_reading.end();) {
        const bool quiet = it->shape.isComplete() && now - it->lastDataMs >= HookSocketServer::quietGapMs;
        const bool capped = now - it->acceptedMs >= (it->data.isEmpty() ? HookSocketServer::silentCapMs
                                                                        : HookSocketServer::connectionCapMs);
        if (!(it->ended || it->oversize || it->broken || it->yielding || quiet || capped)) {
            ++it;
            continue;
        }
        Reading r = std::move(*it);
        it = m_reading.erase(it);
        if (r.oversize) {
            qCCritical(lcHooks).noquote()
                << "Hook message refused: more than" << HookSocketServer::maxMessageBytes << "bytes";
            ::close(r.fd);
            continue;
        }
        if (r.data.isEmpty()) {
            ::close(r.fd);
            continue;
        }
        handleMessage(r.fd, r.data);
    }
}

void HookSocketWorker::armDeadline()
{
    qint64 next = -1;
    const qint64 now = m_elapsed.elapsed();
    // With every slot taken, look again when a connection may first give its slot up.
    const bool full = !hasFreeSlot();
    for (const Reading &r : m_reading) {
        qint64 due = r.acceptedMs +
                     (r.data.isEmpty() ? HookSocketServer::silentCapMs : HookSocketServer::connectionCapMs);
        if (r.shape.isComplete())
            due = std::min(due, r.lastDataMs + HookSocketServer::quietGapMs);
        else if (full && now - r.acceptedMs < HookSocketServer::slotYieldMs)
            due = std::min(due, r.acceptedMs + HookSocketServer::slotYieldMs);
        next = next < 0 ? due : std::min(next, due);
    }
    if (next < 0) {
        m_deadline->stop();
        return;
    }
    m_deadline->start(int(std::max<qint64>(1, next - now)));
}

void HookSocketWorker::handleMessage(int fd, const QByteArray &message)
{
    auto decoded = model::HookEvent::decode(message);
    if (!decoded) {
        // Tool inputs can hold secrets: the size and the reason only, never the text.
        if (decoded.error().kind == model::DecodeError::Kind::tooLarge)
            qCCritical(lcHooks).noquote()
                << "Hook message refused:" << message.size() << "bytes," << decoded.error().text();
        else
            qCCritical(lcHooks).noquote()
                << "Failed to parse event:" << message.size() << "bytes," << decoded.error().text();
        ::close(fd);
        return;
    }
    model::HookEvent event = std::move(*decoded);
    for (const QString &key : std::as_const(event.droppedKeys))
        qCWarning(lcHooks).noquote() << "Hook message key left out:" << key << "over"
                                     << model::HookEvent::maxMessageTextLength << "characters, for"
                                     << event.event << "of" << shortSessionId(event.sessionId);
    m_tracker.recordActivity(m_server.m_clock.now());
    qCDebug(lcHooks).noquote() << "Received:" << event.event << "for" << shortSessionId(event.sessionId);

    const qint64 nowMs = m_server.m_clock.monotonicMs();
    {
        // A call's id stays until the call ran, the session ended or it grew
        // too old: a Stop ends the main turn only, and a background subagent's
        // calls still ask for permission after it.
        QMutexLocker locker(&m_cacheLock);
        if (event.kind == model::HookEventKind::preToolUse)
            m_cache.store(event, nowMs);
        else if (event.kind == model::HookEventKind::postToolUse && event.toolUseId)
            m_cache.forget(event.sessionId, *event.toolUseId);
        else if (event.kind == model::HookEventKind::sessionEnd)
            m_cache.clearSession(event.sessionId);
    }

    if (event.asksApproval() && event.isUnattended()) {
        // No one is there to answer: Claude Code decides itself once the
        // hook gives no answer, as it does without the app.
        qCInfo(lcHooks).noquote() << "Permission request of an unattended session"
                                  << shortSessionId(event.sessionId) << "("
                                  << event.entrypoint.value_or(QStringLiteral("?"))
                                  << ") left to Claude Code";
        ::close(fd);
        if (m_eventHandler)
            m_eventHandler(event);
        return;
    }
    if (event.asksApproval()) {
        std::optional<QString> toolUseId = event.toolUseId;
        if (!toolUseId) {
            QMutexLocker locker(&m_cacheLock);
            toolUseId = m_cache.take(event, nowMs);
        }
        if (!toolUseId) {
            qCCritical(lcHooks).noquote() << "Permission request missing tool_use_id for"
                                          << shortSessionId(event.sessionId) << "- no cache hit";
            ::close(fd);
            if (m_eventHandler)
                m_eventHandler(event);
            return;
        }
        qCDebug(lcHooks).noquote() << "Permission request - keeping socket open for"
                                   << shortSessionId(event.sessionId)
                                   << QStringLiteral("tool:") + shortToolId(*toolUseId);
        event.toolUseId = toolUseId;
        // Watched from now on: a request outlives no process that asked it.
        bool processGone = false;
        const int processFd = event.pid ? openProcessFd(*event.pid, processGone) : -1;
        if (processGone) {
            qCInfo(lcHooks).noquote() << "Permission request of" << shortSessionId(event.sessionId)
                                      << QStringLiteral("tool:") + shortToolId(*toolUseId)
                                      << "came from a process that is gone; not held";
            ::close(fd);
            return;
        }
        // From now on only a hang-up of the client is of interest, and the
        // end of the process.
        watch(fd, Kind::held, 0, EPOLL_CTL_MOD);
        if (processFd >= 0)
            watch(processFd, Kind::process, EPOLLIN, EPOLL_CTL_ADD);
        // A request held before under the same id leaves (displaced) and is
        // reported before this one is handed on, so whoever shows the
        // earlier one drops it and then shows this one.
        m_held.hold(
            PendingPermission{event.sessionId, *toolUseId, fd, event, m_server.m_clock.now(), processFd});
        if (m_eventHandler)
            m_eventHandler(event);
        heldChanged();
        return;
    }

    ::close(fd);
    if (m_eventHandler)
        m_eventHandler(event);
}

void HookSocketWorker::heldLeft(const QList<PendingPermission> &gone, HeldExit why)
{
    heldChanged();
    const std::optional<PermissionEndReason> reason = reportedReason(why);
    if (!reason || !m_failureHandler)
        return;
    for (const PendingPermission &entry : gone)
        m_failureHandler(entry.sessionId, entry.toolUseId, *reason);
}

void HookSocketWorker::sendPermissionResponse(const HookSocketServer::PermissionKey &key,
                                              const model::HookResponse &response,
                                              const HookSocketServer::ReplyDone &done)
{
    // A client that hung up in the meantime is noticed first, so its request
    // counts as gone rather than as a failed write.
    serve();
    const std::optional<HeldExit> answered =
        m_held.answer(key, [&](const PendingPermission &entry) { return writeAnswer(entry, response); });
    if (!answered)
        qCDebug(lcHooks).noquote() << "No pending permission for toolUseId:" << shortToolId(key.second)
                                   << "of" << shortSessionId(key.first);
    if (done)
        done(!answered                         ? ReplyOutcome::NotHeld
             : *answered == HeldExit::Answered ? ReplyOutcome::Written
                                               : ReplyOutcome::Failed);
}

bool HookSocketWorker::writeAnswer(const PendingPermission &entry, const model::HookResponse &response)
{
    const QString &toolUseId = entry.toolUseId;
    const auto bytes = response.jsonData();
    if (bytes && bytes->size() > model::HookResponse::maxBytes)
        // The hook script would drop it: the request goes back to Claude
        // Code's own dialog unanswered, and the card is told it failed.
        qCWarning(lcHooks).noquote() << QStringLiteral("Reply not sent: %1 bytes, more than the hook script "
                                                       "takes, for %2 tool:%3")
                                            .arg(bytes->size())
                                            .arg(shortSessionId(entry.sessionId), shortToolId(toolUseId));
    if (!bytes || bytes->size() > model::HookResponse::maxBytes)
        return false;
    const double age = entry.receivedAt.msecsTo(m_server.m_clock.now()) / 1000.0;
    // What the reply carries besides the decision: the first rule's tool, a new input.
    QString extra;
    const QJsonArray updates = response.permissionUpdates();
    if (!updates.isEmpty()) {
        const QJsonObject first = updates.first().toObject();
        const QString tool = first.value(u"rules").toArray().first().toObject().value(u"toolName").toString();
        extra = QStringLiteral(" rule:") + (tool.isEmpty() ? first.value(u"type").toString() : tool);
    }
    if (response.updatedInput)
        extra += QStringLiteral(" with input");
    qCInfo(lcHooks).noquote() << QStringLiteral("Sending response: %1%2 for %3 tool:%4 (age: %5s)")
                                     .arg(response.decision, extra, shortSessionId(entry.sessionId),
                                          shortToolId(toolUseId))
                                     .arg(age, 0, 'f', 1);
    const auto written = socketio::writeAll(entry.clientSocket, *bytes);
    if (written) {
        qCDebug(lcHooks) << "Write succeeded:" << bytes->size() << "bytes";
        return true;
    }
    if (written.error() == EPIPE || written.error() == ECONNRESET)
        qCCritical(lcHooks).noquote()
            << "EPIPE writing to" << shortSessionId(entry.sessionId)
            << QStringLiteral("tool:") + shortToolId(toolUseId) << "— hook script likely timed out";
    else
        qCCritical(lcHooks) << "Write failed with errno:" << written.error();
    return false;
}

void HookSocketWorker::cleanUpSessionPermissions(const QString &sessionId)
{
    m_held.endWhere([&](const PendingPermission &p) { return p.sessionId == sessionId; },
                    HeldExit::SessionStopped);
}

void HookSocketWorker::releaseHeldRequests()
{
    m_held.endAll(HeldExit::Released);
}

void HookSocketWorker::closeCompletedPermission(const HookSocketServer::PermissionKey &key)
{
    m_held.end(key, HeldExit::ToolRan);
}

void HookSocketWorker::reapStalePermissions(const QDateTime &cutoff)
{
    m_held.endWhere([&](const PendingPermission &p) { return p.receivedAt < cutoff; }, HeldExit::Expired);
}

void HookSocketWorker::shutDown()
{
    m_server.m_sweepTask.cancel();
    m_epollNotifier.reset();
    if (m_deadline)
        m_deadline->stop();
    for (const Reading &r : m_reading)
        closeFd(r.fd);
    m_reading.clear();
    if (m_serverSocket >= 0) {
        ::close(m_serverSocket);
        m_serverSocket = -1;
        // Leave no socket file behind for the next start to inspect.
        struct stat st
        {
        };
        const QByteArray encoded = QFile::encodeName(m_path);
        if (::lstat(encoded.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(encoded.constData());
    }
    closeFd(m_epoll);
    m_epoll = -1;
    m_held.endAll(HeldExit::ServerStopped);
    m_server.m_listening.store(false);
}

void HookSocketServer::ThreadStopper::operator()(QThread *thread) const
{
    thread->quit();
    thread->wait();
    delete thread;
}

HookSocketServer::HookSocketServer(platform::Clock &clock, HookActivityTracker &tracker, QObject *parent)
    : QObject(parent), m_clock(clock), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("HookSocketServer"));
    m_worker = new HookSocketWorker(*this, tracker);
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

HookSocketServer::~HookSocketServer()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->shutDown(); }, Qt::BlockingQueuedConnection);
    m_sweepTask.cancel();
    m_thread.reset();
    delete m_worker;
}

void HookSocketServer::start(EventHandler eventHandler, PermissionFailureHandler permissionFailureHandler)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, eventHandler = std::move(eventHandler),
         failure = std::move(permissionFailureHandler)] { worker->startServer(eventHandler, failure); },
        Qt::QueuedConnection);
}

QString HookSocketServer::lastStartError() const
{
    QMutexLocker locker(&m_stateLock);
    return m_lastStartError;
}

void HookSocketServer::sendPermissionResponse(const QString &sessionId, const QString &toolUseId,
                                              const QString &decision, const std::optional<QString> &reason,
                                              const std::optional<model::PermissionRule> &rule,
                                              ReplyDone done)
{
    sendPermissionResponse(sessionId, toolUseId, model::HookResponse{decision, reason, rule, {}, {}},
                           std::move(done));
}

void HookSocketServer::sendPermissionResponse(const QString &sessionId, const QString &toolUseId,
                                              const model::HookResponse &response, ReplyDone done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, key = PermissionKey{sessionId, toolUseId}, response, done = std::move(done)] {
            worker->sendPermissionResponse(key, response, done);
        },
        Qt::QueuedConnection);
}

void HookSocketServer::cleanUpSessionPermissions(const QString &sessionId)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, sessionId] { worker->cleanUpSessionPermissions(sessionId); },
        Qt::QueuedConnection);
}

void HookSocketServer::releaseHeldRequests()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->releaseHeldRequests(); }, Qt::QueuedConnection);
}

void HookSocketServer::closeCompletedPermission(const QString &sessionId, const QString &toolUseId)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, key = PermissionKey{sessionId, toolUseId}] {
            worker->closeCompletedPermission(key);
        },
        Qt::QueuedConnection);
}

QList<PendingPermission> HookSocketServer::pendingPermissions() const
{
    return m_worker->held().all();
}

// The timer fires on the server's thread (a test clock runs it where it is
// advanced); the sweep itself always runs on the server's thread.
void HookSocketServer::scheduleSweep()
{
    m_sweepTask.cancel();
    m_sweepTask = m_clock.schedule(sweepInterval, m_worker, [this] {
        const QDateTime cutoff = m_clock.now().addSecs(-maxPermissionAge.count());
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, cutoff] { worker->reapStalePermissions(cutoff); },
            Qt::QueuedConnection);
        scheduleSweep();
    });
}

} // namespace halcyra::hooks
