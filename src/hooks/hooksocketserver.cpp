#include "hooks/hooksocketserver.h"

#include "hooks/hookactivitytracker.h"
#include "hooks/hookslog.h"
#include "hooks/socketio.h"
#include "hooks/socketpath.h"
#include "hooks/tooluseidcache.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::hooks {

using platform::shortSessionId;
using platform::shortToolId;

// Everything that touches sockets; lives on the server's thread, so accepts,
// reads, replies, clean-ups and sweeps run one at a time in arrival order.
class HookSocketWorker : public QObject
{
public:
    HookSocketWorker(HookSocketServer &server, HookActivityTracker &tracker) : m_server(server), m_tracker(tracker) {}
    ~HookSocketWorker() override { shutDown(); }

    void startServer(HookSocketServer::EventHandler eventHandler,
                     HookSocketServer::PermissionFailureHandler failureHandler);
    void sendPermissionResponse(const QString &toolUseId, const model::HookResponse &response,
                                const std::function<void(ReplyOutcome)> &done);
    void cleanUpSessionPermissions(const QString &sessionId);
    void closeCompletedPermission(const QString &toolUseId);
    void reapStalePermissions(const QDateTime &cutoff);
    void shutDown();

private:
    std::expected<int, QString> openListeningSocket(const QString &path);
    void acceptConnection();
    void handleClient(int fd);
    void reportFailure(const QString &sessionId, const QString &toolUseId);

    HookSocketServer &m_server;
    HookActivityTracker &m_tracker;
    int m_serverSocket = -1;
    QString m_path;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    HookSocketServer::EventHandler m_eventHandler;
    HookSocketServer::PermissionFailureHandler m_failureHandler;
    QMutex m_cacheLock; // guards m_cache
    ToolUseIdCache m_cache;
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
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        return {};
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("%1 exists and is not a socket of ours; not replacing it").arg(path));
    const int probe = socketio::connectTo(path);
    if (probe >= 0) {
        ::close(probe);
        return std::unexpected(QStringLiteral("another server already answers on %1").arg(path));
    }
    if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
        return std::unexpected(QStringLiteral("cannot remove the stale socket %1: %2").arg(path, errnoText(errno)));
    return {};
}

} // namespace

std::expected<int, QString> HookSocketWorker::openListeningSocket(const QString &path)
{
    sockaddr_un address{};
    if (!socketio::makeAddress(path, address))
        return std::unexpected(QStringLiteral("socket path is longer than %1 bytes: %2").arg(maxSocketPathBytes).arg(path));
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
        return std::unexpected(QStringLiteral("Failed to bind socket: %1 (%2)").arg(bindErrno).arg(errnoText(bindErrno)));
    }
    ::chmod(address.sun_path, 0700);
    if (::listen(fd, 32) != 0) {
        const int listenErrno = errno;
        ::close(fd);
        ::unlink(address.sun_path);
        return std::unexpected(QStringLiteral("Failed to listen: %1").arg(listenErrno));
    }
    return fd;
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
    m_acceptNotifier = std::make_unique<QSocketNotifier>(m_serverSocket, QSocketNotifier::Read);
    QObject::connect(m_acceptNotifier.get(), &QSocketNotifier::activated, this, [this] { acceptConnection(); });
    qCInfo(lcHooks).noquote() << "Listening on" << path;
    {
        QMutexLocker locker(&m_server.m_stateLock);
        m_server.m_lastStartError.clear();
    }
    m_server.m_listening.store(true);
    QMetaObject::invokeMethod(&m_server, [server = &m_server] { server->scheduleSweep(); }, Qt::QueuedConnection);
    emit m_server.startFinished(true);
}

void HookSocketWorker::acceptConnection()
{
    const int fd = ::accept4(m_serverSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const auto uid = socketio::peerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        qCWarning(lcHooks) << "Refused hook connection from uid" << (uid ? static_cast<qint64>(*uid) : -1);
        ::close(fd);
        return;
    }
    handleClient(fd);
}

void HookSocketWorker::handleClient(int fd)
{
    const QByteArray message = socketio::readMessage(fd);
    if (message.isEmpty()) {
        ::close(fd);
        return;
    }
    auto decoded = model::HookEvent::decode(message);
    if (!decoded) {
        // Tool inputs can hold secrets: the size and the reason only, never the text.
        qCCritical(lcHooks).noquote() << "Failed to parse event:" << message.size() << "bytes," << decoded.error().text();
        ::close(fd);
        return;
    }
    model::HookEvent event = std::move(*decoded);
    m_tracker.recordActivity(m_server.m_clock.now());
    qCDebug(lcHooks).noquote() << "Received:" << event.event << "for" << shortSessionId(event.sessionId);

    const qint64 nowMs = m_server.m_clock.monotonicMs();
    {
        QMutexLocker locker(&m_cacheLock);
        if (event.event == QLatin1String("PreToolUse"))
            m_cache.store(event, nowMs);
        else if (event.event == QLatin1String("PostToolUse") && event.toolUseId)
            m_cache.forget(event.sessionId, *event.toolUseId);
        else if (event.event == QLatin1String("SessionEnd") || event.event == QLatin1String("Stop"))
            m_cache.clearSession(event.sessionId);
    }

    if (event.event == QLatin1String("PermissionRequest") && event.status == QLatin1String("waiting_for_approval")) {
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
        qCDebug(lcHooks).noquote() << "Permission request - keeping socket open for" << shortSessionId(event.sessionId)
                                   << QStringLiteral("tool:") + shortToolId(*toolUseId);
        event.toolUseId = toolUseId;
        PendingPermission pending{event.sessionId, *toolUseId, fd, event, m_server.m_clock.now()};
        int displaced = -1;
        {
            QMutexLocker locker(&m_server.m_permissionsLock);
            auto existing = m_server.m_pendingPermissions.constFind(*toolUseId);
            if (existing != m_server.m_pendingPermissions.constEnd())
                displaced = existing->clientSocket;
            m_server.m_pendingPermissions.insert(*toolUseId, pending);
        }
        if (displaced >= 0) {
            qCInfo(lcHooks).noquote() << "Replacing held permission for" << shortSessionId(event.sessionId)
                                      << QStringLiteral("tool:") + shortToolId(*toolUseId) << "- closing the earlier connection";
            ::close(displaced);
        }
        if (m_eventHandler)
            m_eventHandler(event);
        return;
    }

    ::close(fd);
    if (m_eventHandler)
        m_eventHandler(event);
}

void HookSocketWorker::reportFailure(const QString &sessionId, const QString &toolUseId)
{
    if (m_failureHandler)
        m_failureHandler(sessionId, toolUseId);
}

void HookSocketWorker::sendPermissionResponse(const QString &toolUseId, const model::HookResponse &response,
                                              const std::function<void(ReplyOutcome)> &done)
{
    const auto report = [&done](ReplyOutcome outcome) {
        if (done)
            done(outcome);
    };
    std::optional<PendingPermission> entry;
    {
        QMutexLocker locker(&m_server.m_permissionsLock);
        auto it = m_server.m_pendingPermissions.find(toolUseId);
        if (it != m_server.m_pendingPermissions.end()) {
            entry = *it;
            m_server.m_pendingPermissions.erase(it);
        }
    }
    if (!entry) {
        qCDebug(lcHooks).noquote() << "No pending permission for toolUseId:" << shortToolId(toolUseId);
        report(ReplyOutcome::NotHeld);
        return;
    }
    const auto bytes = response.jsonData();
    if (!bytes) {
        ::close(entry->clientSocket);
        reportFailure(entry->sessionId, entry->toolUseId);
        report(ReplyOutcome::Failed);
        return;
    }
    const double age = entry->receivedAt.msecsTo(m_server.m_clock.now()) / 1000.0;
    qCInfo(lcHooks).noquote() << QStringLiteral("Sending response: %1%2 for %3 tool:%4 (age: %5s)")
                                     .arg(response.decision,
                                          response.rule ? QStringLiteral(" rule:") + response.rule->toolName : QString(),
                                          shortSessionId(entry->sessionId), shortToolId(toolUseId))
                                     .arg(age, 0, 'f', 1);
    const auto written = socketio::writeAll(entry->clientSocket, *bytes);
    ::close(entry->clientSocket);
    if (written) {
        qCDebug(lcHooks) << "Write succeeded:" << bytes->size() << "bytes";
        report(ReplyOutcome::Written);
        return;
    }
    if (written.error() == EPIPE || written.error() == ECONNRESET)
        qCCritical(lcHooks).noquote() << "EPIPE writing to" << shortSessionId(entry->sessionId)
                                      << QStringLiteral("tool:") + shortToolId(toolUseId) << "— hook script likely timed out";
    else
        qCCritical(lcHooks) << "Write failed with errno:" << written.error();
    reportFailure(entry->sessionId, entry->toolUseId);
    report(ReplyOutcome::Failed);
}

void HookSocketWorker::cleanUpSessionPermissions(const QString &sessionId)
{
    QMutexLocker locker(&m_server.m_permissionsLock);
    for (auto it = m_server.m_pendingPermissions.begin(); it != m_server.m_pendingPermissions.end();) {
        if (it->sessionId != sessionId) {
            ++it;
            continue;
        }
        qCDebug(lcHooks).noquote() << "Cleaning up stale permission for" << shortSessionId(sessionId)
                                   << QStringLiteral("tool:") + shortToolId(it->toolUseId);
        ::close(it->clientSocket);
        it = m_server.m_pendingPermissions.erase(it);
    }
}

void HookSocketWorker::closeCompletedPermission(const QString &toolUseId)
{
    std::optional<PendingPermission> entry;
    {
        QMutexLocker locker(&m_server.m_permissionsLock);
        auto it = m_server.m_pendingPermissions.find(toolUseId);
        if (it == m_server.m_pendingPermissions.end())
            return;
        entry = *it;
        m_server.m_pendingPermissions.erase(it);
    }
    qCDebug(lcHooks).noquote() << "Tool completed externally, closing socket for" << shortSessionId(entry->sessionId)
                               << QStringLiteral("tool:") + shortToolId(toolUseId);
    ::close(entry->clientSocket);
}

void HookSocketWorker::reapStalePermissions(const QDateTime &cutoff)
{
    const QDateTime now = m_server.m_clock.now();
    QMutexLocker locker(&m_server.m_permissionsLock);
    for (auto it = m_server.m_pendingPermissions.begin(); it != m_server.m_pendingPermissions.end();) {
        if (!(it->receivedAt < cutoff)) {
            ++it;
            continue;
        }
        const PendingPermission entry = *it;
        qCInfo(lcHooks).noquote() << QStringLiteral("Reaping stale permission for %1 tool:%2 (age: %3s)")
                                         .arg(shortSessionId(entry.sessionId), shortToolId(entry.toolUseId))
                                         .arg(entry.receivedAt.secsTo(now));
        ::close(entry.clientSocket);
        it = m_server.m_pendingPermissions.erase(it);
        reportFailure(entry.sessionId, entry.toolUseId);
    }
}

void HookSocketWorker::shutDown()
{
    m_acceptNotifier.reset();
    if (m_serverSocket >= 0) {
        ::close(m_serverSocket);
        m_serverSocket = -1;
        // Leave no socket file behind for the next start to inspect.
        struct stat st {};
        const QByteArray encoded = QFile::encodeName(m_path);
        if (::lstat(encoded.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(encoded.constData());
    }
    QMutexLocker locker(&m_server.m_permissionsLock);
    for (const PendingPermission &entry : std::as_const(m_server.m_pendingPermissions))
        closeFd(entry.clientSocket);
    m_server.m_pendingPermissions.clear();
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
    m_sweepTask.cancel();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->shutDown(); }, Qt::BlockingQueuedConnection);
    m_thread.reset();
    delete m_worker;
}

void HookSocketServer::start(EventHandler eventHandler, PermissionFailureHandler permissionFailureHandler)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, eventHandler = std::move(eventHandler), failure = std::move(permissionFailureHandler)] {
            worker->startServer(eventHandler, failure);
        },
        Qt::QueuedConnection);
}

QString HookSocketServer::lastStartError() const
{
    QMutexLocker locker(&m_stateLock);
    return m_lastStartError;
}

void HookSocketServer::sendPermissionResponse(const QString &toolUseId, const QString &decision,
                                              const std::optional<QString> &reason,
                                              const std::optional<model::PermissionRule> &rule,
                                              std::function<void(ReplyOutcome)> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, toolUseId, response = model::HookResponse{decision, reason, rule}, done = std::move(done)] {
            worker->sendPermissionResponse(toolUseId, response, done);
        },
        Qt::QueuedConnection);
}

void HookSocketServer::cleanUpSessionPermissions(const QString &sessionId)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, sessionId] { worker->cleanUpSessionPermissions(sessionId); },
        Qt::QueuedConnection);
}

void HookSocketServer::closeCompletedPermission(const QString &toolUseId)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, toolUseId] { worker->closeCompletedPermission(toolUseId); },
        Qt::QueuedConnection);
}

QList<PendingPermission> HookSocketServer::pendingPermissions() const
{
    QMutexLocker locker(&m_permissionsLock);
    return m_pendingPermissions.values();
}

void HookSocketServer::scheduleSweep()
{
    m_sweepTask.cancel();
    m_sweepTask = m_clock.schedule(sweepInterval, this, [this] {
        const QDateTime cutoff = m_clock.now().addSecs(-maxPermissionAge.count());
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, cutoff] { worker->reapStalePermissions(cutoff); }, Qt::QueuedConnection);
        scheduleSweep();
    });
}

} // namespace halcyra::hooks
