#include "singleinstance.h"

#include "platform/files.h"
#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcInstance, "SingleInstance")

namespace halcyra::platform {

namespace {
constexpr qsizetype kMaxMessageBytes = 64 * 1024;
// Tries at taking a lock file that other copies remove as they quit.
constexpr int kLockAttempts = 20;
const QByteArray kActivate = QByteArrayLiteral("activate");
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
} // namespace

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent), m_directory(std::move(directory))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lockFd < 0)
        return;
    // The running copy takes its lock, socket and folder away as it goes,
    // still holding the lock: a copy starting meanwhile either fails to take
    // it or, having opened the removed file, sees that it is no longer the
    // one at the path and tries again (tryBecomePrimary()).
    ::unlink(QFile::encodeName(lockPath()).constData());
    QLocalServer::removeServer(socketPath());
    QDir().rmdir(m_directory); // only when empty
    ::close(m_lockFd);
}

QString SingleInstance::lockPath() const
{
    return m_directory + QStringLiteral("/instance.lock");
}

QString SingleInstance::defaultDirectory(const QString &appId)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + u'/' + appId;
    return appStateDirectory() + QStringLiteral("/run");
}

QString SingleInstance::socketPath() const
{
    return m_directory + QStringLiteral("/instance.sock");
}

bool SingleInstance::tryBecomePrimary()
{
    const QByteArray path = QFile::encodeName(lockPath());
    // A copy that quits removes the lock file while holding it: the lock
    // counts only on the file still at the path, else it is taken anew.
    for (int attempt = 0;; ++attempt) {
        if (auto made = ensurePrivateDirectory(m_directory); !made) {
            m_error = made.error();
            return false;
        }
        m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) {
            if (errno == ENOENT && attempt < kLockAttempts)
                continue; // the folder went with a copy that quit
            m_error = QStringLiteral("Cannot open the instance lock: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            m_error = QStringLiteral("Another copy is running");
            m_anotherCopy = true;
            ::close(m_lockFd);
            m_lockFd = -1;
            return false;
        }
        struct stat held
        {
        }, atPath{};
        if (::fstat(m_lockFd, &held) == 0 && ::stat(path.constData(), &atPath) == 0 &&
            held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            break;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (attempt >= kLockAttempts) {
            m_error = QStringLiteral("The instance lock keeps changing under %1").arg(m_directory);
            return false;
        }
    }
    // Holding the lock means any socket left behind is stale.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        // Still the only copy; it just cannot be called forward.
        qCWarning(lcInstance) << "Cannot listen for other copies:" << m_server->errorString();
        return true;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                readPeer(socket);
                socket->deleteLater();
            });
            connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                if (socket->bytesAvailable() > kMaxMessageBytes)
                    socket->abort();
            });
        }
    });
    return true;
}

void SingleInstance::readPeer(QLocalSocket *socket)
{
    const QByteArray data = socket->readAll();
    if (data.size() > kMaxMessageBytes)
        return;
    const QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty() || lines.first() != kActivate)
        return;
    QStringList urls;
    for (const QByteArray &line : lines.mid(1)) {
        if (line.startsWith(kOpenPrefix))
            urls.append(QString::fromUtf8(line.mid(kOpenPrefix.size())));
    }
    qCInfo(lcInstance) << "Another copy asked this one to come forward";
    Q_EMIT activationRequested(urls);
}

bool SingleInstance::notifyPrimary(const QStringList &urls, int timeoutMs)
{
    QByteArray message = kActivate + '\n';
    for (const QString &url : urls) {
        QByteArray line = url.toUtf8();
        if (line.contains('\n') || line.contains('\r'))
            continue;
        message += kOpenPrefix + line + '\n';
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        m_error = socket.errorString();
        return false;
    }
    socket.write(message);
    const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    if (!written)
        m_error = socket.errorString();
    return written;
}

} // namespace halcyra::platform
