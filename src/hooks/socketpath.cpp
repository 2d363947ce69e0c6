/*
 * Chooses where the hook socket lives and makes sure its folder is private. An environment
 * variable takes precedence on every call; otherwise a default is computed once per process. That
 * default prefers the cache folder, then the runtime folder, then a per-uid folder under /tmp,
 * each only if the full path fits maxSocketPathBytes in UTF-8. ensureOwnPrivateDirectory creates
 * and checks a folder with lstat, while checkSocketFolder only checks one with stat, following
 * symlinks.
 */
#include "hooks/socketpath.h"

#include "hooks/hookslog.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::hooks {

namespace {

const QString socketFileName = QStringLiteral("halcyra.sock");

bool fits(const QString &path)
{
    // The limit counts UTF-8 bytes, not QChars, so each non-ASCII character can use two or more
    // bytes of the budget.
    return !path.isEmpty() && path.toUtf8().size() <= maxSocketPathBytes;
}

QString tmpFallbackFolder(uint uid)
{
    return QStringLiteral("/tmp/halcyra-%1").arg(uid);
}

QString computeDefaultSocketPath()
{
    const QString cache = platform::cacheDirectory();
    const QString folder = cache.isEmpty() ? QString() : cache + QStringLiteral("/com.halcyra");
    if (!folder.isEmpty()) {
        (void)platform::ensurePrivateDirectory(folder); // binding reports a missing folder
        // Our own folder, perhaps made open by an earlier version: close it.
        struct stat st
        {
        };
        const QByteArray encoded = QFile::encodeName(folder);
        // lstat makes a symlink fail S_ISDIR, so only a real directory owned by the effective user
        // with any group or other bits set is tightened, for example from 0755 to 0700.
        if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0)
            ::chmod(encoded.constData(), 0700);
    }

    const SocketPathInputs inputs{cache, qEnvironmentVariable("XDG_RUNTIME_DIR"), ::getuid()};
    const QString path = chooseDefaultSocketPath(inputs);
    // Only the /tmp fallback is created and verified here; a failure is logged but the path is
    // still returned.
    if (path.startsWith(tmpFallbackFolder(inputs.uid) + QLatin1Char('/'))) {
        if (auto ok = ensureOwnPrivateDirectory(tmpFallbackFolder(inputs.uid)); !ok)
            qCCritical(lcHooks).noquote() << "Socket folder is not private:" << ok.error();
    }
    return path;
}

} // namespace

QString chooseDefaultSocketPath(const SocketPathInputs &inputs)
{
    if (!inputs.cacheDirectory.isEmpty()) {
        const QString path = inputs.cacheDirectory + QStringLiteral("/com.halcyra/") + socketFileName;
        if (fits(path))
            return path;
    }
    if (!inputs.runtimeDirectory.isEmpty()) {
        const QString path = inputs.runtimeDirectory + QLatin1Char('/') + socketFileName;
        if (fits(path))
            return path;
    }
    return tmpFallbackFolder(inputs.uid) + QLatin1Char('/') + socketFileName;
}

QString socketPath()
{
    // The override is returned as given, with no length or folder check.
    const QString overridden = qEnvironmentVariable("HALCYRA_SOCKET_PATH");
    if (!overridden.isEmpty())
        return overridden;
    static std::once_flag once;
    static QString defaultPath;
    // call_once makes the default thread-safe and fixed for the process, so later changes to
    // XDG_RUNTIME_DIR or the cache folder are not seen.
    std::call_once(once, [] { defaultPath = computeDefaultSocketPath(); });
    return defaultPath;
}

std::expected<void, QString> ensureOwnPrivateDirectory(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // umask 077 makes the new folder private from the moment it exists. errno is copied before
    // umask is restored so the mkdir failure stays reported.
    const mode_t oldMask = ::umask(077);
    const int made = ::mkdir(path.constData(), 0700);
    const int mkdirErrno = errno;
    ::umask(oldMask);
    // EEXIST is accepted and then verified below: an existing folder with mode 0755 fails as open
    // to other users and is not repaired here.
    if (made != 0 && mkdirErrno != EEXIST)
        return std::unexpected(QStringLiteral("cannot create %1: %2")
                                   .arg(dir, QString::fromLocal8Bit(std::strerror(mkdirErrno))));

    struct stat st
    {
    };
    // lstat does not follow a symlink, so a link planted at this path fails the directory check
    // even if it points to a folder.
    if (::lstat(path.constData(), &st) != 0)
        return std::unexpected(QStringLiteral("cannot inspect %1").arg(dir));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(dir));
    if (st.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("%1 belongs to another user").arg(dir));
    if ((st.st_mode & 077) != 0)
        return std::unexpected(QStringLiteral("%1 is open to other users").arg(dir));
    return {};
}

std::expected<void, QString> checkSocketFolder(const QString &dir)
{
    struct stat st
    {
    };
    // stat follows symlinks, so the checks apply to whatever folder the path finally resolves to.
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return std::unexpected(QStringLiteral("the folder %1 does not exist").arg(dir));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(dir));
    if (st.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("the folder %1 belongs to another user").arg(dir));
    if ((st.st_mode & 077) != 0)
        return std::unexpected(QStringLiteral("the folder %1 is open to other users").arg(dir));
    return {};
}

} // namespace halcyra::hooks
