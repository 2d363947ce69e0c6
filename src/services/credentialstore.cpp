/*
 * Reads the credentials file through raw POSIX calls so the open descriptor can be checked before
 * any byte is read. load opens without blocking, runs fstat, and requires a regular file owned by
 * the effective user and no larger than kMaxSize. Each outcome maps to one CredentialsLoadStatus,
 * and only a successful parse carries credentials. itemExists only stats the path.
 */
#include "services/credentialstore.h"

#include "services/planusagelog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::services {

namespace {

// Closes the descriptor when the scope ends, so every early return in load releases it.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Builds a result without credentials, used for every status except success.
CredentialsLoadResult result(CredentialsLoadStatus status)
{
    return CredentialsLoadResult{status, std::nullopt};
}

} // namespace

ClaudeCodeCredentialsFile::ClaudeCodeCredentialsFile(QString homeDir)
    : m_path(homeDir + QStringLiteral("/.claude/.credentials.json"))
{
}

CredentialsLoadResult ClaudeCodeCredentialsFile::load() const
{
    const QByteArray path = QFile::encodeName(m_path);
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; O_CLOEXEC keeps the
    // descriptor out of child processes.
    Fd file{::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        // errno is copied first, since the logging below may change it.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return result(CredentialsLoadStatus::NotFound);
        if (error == EACCES || error == EPERM)
            return result(CredentialsLoadStatus::Denied);
        qCCritical(lcPlanUsage).noquote()
            << "Credentials file open failed:" << QString::fromLocal8Bit(std::strerror(error));
        return result(CredentialsLoadStatus::Failure);
    }
    struct stat info
    {
    };
    if (::fstat(file.fd, &info) != 0) {
        qCCritical(lcPlanUsage).noquote()
            << "Credentials file stat failed:" << QString::fromLocal8Bit(std::strerror(errno));
        return result(CredentialsLoadStatus::Failure);
    }
    // Checked on the opened descriptor, so the file tested is the one that gets read, even if the
    // path changes afterwards.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        qCWarning(lcPlanUsage) << "Credentials file is not a regular file of this user; not read";
        return result(CredentialsLoadStatus::Denied);
    }
    if (info.st_size > kMaxSize) {
        qCWarning(lcPlanUsage) << "Credentials file is too large to be credentials";
        return result(CredentialsLoadStatus::InvalidBlob);
    }

    QByteArray data;
    char buffer[16384];
    // A file that grows after fstat stops the loop one chunk past the limit, at most kMaxSize +
    // 16384 bytes, and the check below then refuses it.
    while (data.size() <= kMaxSize) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EACCES || errno == EPERM)
                return result(CredentialsLoadStatus::Denied);
            qCCritical(lcPlanUsage).noquote()
                << "Credentials file read failed:" << QString::fromLocal8Bit(std::strerror(errno));
            return result(CredentialsLoadStatus::Failure);
        }
        data.append(buffer, n);
    }
    if (data.size() > kMaxSize)
        return result(CredentialsLoadStatus::InvalidBlob);
    auto credentials = ClaudeCredentials::parse(data);
    // Overwrites the raw bytes in this buffer once parsing is done, whether or not it succeeded.
    data.fill('\0');
    if (!credentials)
        return result(CredentialsLoadStatus::InvalidBlob); // the content is never logged
    return CredentialsLoadResult{CredentialsLoadStatus::Success, std::move(credentials)};
}

bool ClaudeCodeCredentialsFile::itemExists() const
{
    struct stat info
    {
    };
    const QByteArray path = QFile::encodeName(m_path);
    // stat follows symlinks, so a link to a regular file counts; ownership is not checked here,
    // unlike in load.
    const bool exists = ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
    qCDebug(lcPlanUsage) << "itemExists:" << exists;
    return exists;
}

} // namespace halcyra::services
