/*
 * Saves files so that a reader sees either the old or the whole new contents, and makes the
 * per-user folders the app keeps state in. writeFileAtomically writes a hidden temporary beside
 * the target, flushes it, renames it over the target and then flushes the directory. Every failure
 * after the temporary exists closes and removes it.
 */
#include "files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::platform {

namespace {

QString errnoText(const QString &what, const QString &path)
{
    // Reads errno at once, so it must be called before any other system call can change it.
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::expected<void, QString> writeFileAtomically(const QString &path, const QByteArray &data, int newFileMode)
{
    // Follow a symlink so the user's link survives and its target is updated.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        // canonicalFilePath is empty for a dangling link, so the link's own target is used then
        // and the file is created where the link points.
        target = resolved.isEmpty() ? info.symLinkTarget() : resolved;
    }

    const QByteArray targetPath = QFile::encodeName(target);
    struct stat existing
    {
    };
    const bool exists = ::stat(targetPath.constData(), &existing) == 0;
    // Masking with 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
    const mode_t mode = exists ? (existing.st_mode & 07777) : static_cast<mode_t>(newFileMode);

    const QString dir = QFileInfo(target).absolutePath();
    // The temporary sits in the target's directory so that the rename stays within one file
    // system.
    QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/.") + QFileInfo(target).fileName() +
                                        QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return std::unexpected(errnoText(QStringLiteral("cannot create a temporary file beside"), target));

    auto fail = [&](const QString &what) {
        // The text is built before close and unlink, which could overwrite errno.
        const QString text = errnoText(what, target);
        ::close(fd);
        ::unlink(tmpl.constData());
        return std::unexpected(text);
    };

    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("cannot write"));
        }
        written += n;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("cannot set the mode of"));
    // Only root may give a file another owner, so the old owner and group are copied just then,
    // and a failure is ignored.
    if (exists && ::geteuid() == 0)
        (void)::fchown(fd, existing.st_uid, existing.st_gid);
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot flush"));
    if (::close(fd) != 0) {
        const QString text = errnoText(QStringLiteral("cannot close"), target);
        ::unlink(tmpl.constData());
        return std::unexpected(text);
    }
    if (::rename(tmpl.constData(), targetPath.constData()) != 0) {
        const QString text = errnoText(QStringLiteral("cannot replace"), target);
        ::unlink(tmpl.constData());
        return std::unexpected(text);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

std::expected<void, QString> ensurePrivateDirectory(const QString &path)
{
    if (QFileInfo(path).isDir())
        return {};
    // The umask of 077 makes every folder mkpath creates, parents included, closed to group and
    // others; a folder that already exists keeps its mode.
    const mode_t old = ::umask(077);
    const bool ok = QDir().mkpath(path);
    ::umask(old);
    if (!ok)
        return std::unexpected(QStringLiteral("cannot create the folder %1").arg(path));
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return {};
}

QString appStateDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = base + QStringLiteral("/Halcyra");
    (void)ensurePrivateDirectory(dir);
    return dir;
}

QString cacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

} // namespace halcyra::platform
