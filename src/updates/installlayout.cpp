/*
 * Finds and changes an install laid out as version folders under a root with a current symlink.
 * forExecutable walks up from the resolved executable through bin and versions, then checks that
 * current is a link naming this version and that the folders are writable. An update goes through
 * makeStaging, unpacking, commitStaging, which renames the staging folder into versions, and
 * activate, which renames a fresh link over current. removeStaleStaging clears staging folders
 * left by a run that stopped between these steps.
 */
#include "installlayout.h"

#include "updates/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::updates {

namespace {
const QString kStagingPrefix = QStringLiteral(".staging-");

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

std::expected<InstallLayout, QString> InstallLayout::forExecutable(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    // The canonical path resolves the current link, so a launch through current/bin/halcyra is
    // traced to its real version folder.
    const QString canonical = exe.canonicalFilePath();
    if (canonical.isEmpty())
        return std::unexpected(QStringLiteral("the running executable cannot be found"));
    // <root>/versions/<version>/bin/halcyra
    QDir dir = QFileInfo(canonical).absoluteDir();
    const QString notInstalled = QStringLiteral(
        "this copy does not run from an installed version folder (a build tree or a plain install)");
    // Example: /opt/h/versions/2.1/bin/halcyra gives version 2.1 and root /opt/h; any other shape
    // of path is refused.
    if (dir.dirName() != u"bin" || !dir.cdUp())
        return std::unexpected(notInstalled);
    const QString version = dir.dirName();
    if (!dir.cdUp() || dir.dirName() != u"versions" || !dir.cdUp())
        return std::unexpected(notInstalled);
    InstallLayout layout(dir.absolutePath());
    const QFileInfo current(layout.currentLink());
    if (!current.isSymLink())
        return std::unexpected(QStringLiteral("the install has no \"current\" link"));
    if (layout.currentVersion() != version)
        return std::unexpected(
            QStringLiteral("this copy is not the version the install's \"current\" link names"));
    if (!QFileInfo(layout.root()).isWritable() || !QFileInfo(layout.versionsDirectory()).isWritable())
        return std::unexpected(QStringLiteral("the install folder is not writable by this user"));
    return layout;
}

QString InstallLayout::launchPath(const QString &executablePath)
{
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    if (canonical.isEmpty())
        return executablePath;
    // <root>/versions/<version>/bin/<name>
    QDir dir = QFileInfo(canonical).absoluteDir();
    if (dir.dirName() != u"bin" || !dir.cdUp() || !dir.cdUp() || dir.dirName() != u"versions" || !dir.cdUp())
        return executablePath;
    const InstallLayout layout(dir.absolutePath());
    if (layout.currentVersion().isEmpty())
        return executablePath;
    // Example: <root>/versions/2.1/bin/halcyra becomes <root>/current/bin/halcyra, which follows
    // current after a later activate.
    return layout.currentLink() + QStringLiteral("/bin/") + QFileInfo(canonical).fileName();
}

bool InstallLayout::runsFromBuildTree(const QString &executablePath)
{
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    QDir dir = QFileInfo(canonical.isEmpty() ? executablePath : canonical).absoluteDir();
    // build/dev/src/app/halcyra, build/dev/tests/app/halcyra_with_signin, ...
    for (int level = 0; level < 4; ++level) {
        // Looks in the executable's folder and up to three folders above it, four in all, stopping
        // early at the filesystem root.
        if (QFileInfo::exists(dir.filePath(QStringLiteral("CMakeCache.txt"))))
            return true;
        if (!dir.cdUp())
            break;
    }
    return false;
}

QString InstallLayout::currentVersion() const
{
    const QFileInfo link(currentLink());
    if (!link.isSymLink())
        return {};
    const QString target = link.symLinkTarget(); // absolute
    const QFileInfo resolved(target);
    // The link counts only when its target's parent is the versions folder itself, compared after
    // resolving links; a link pointing elsewhere gives an empty version.
    if (QFileInfo(resolved.absolutePath()).canonicalFilePath() !=
        QFileInfo(versionsDirectory()).canonicalFilePath())
        return {};
    return resolved.fileName();
}

std::expected<QString, QString> InstallLayout::makeStaging() const
{
    QByteArray pattern =
        QFile::encodeName(versionsDirectory() + u'/' + kStagingPrefix + QStringLiteral("XXXXXX"));
    // mkdtemp replaces the six X's and creates the folder with mode 0700, so the name is unique
    // and the folder private until committed.
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(
            QStringLiteral("cannot make a staging folder in %1: %2").arg(versionsDirectory(), errnoText()));
    return QFile::decodeName(pattern);
}

std::expected<void, QString> InstallLayout::commitStaging(const QString &staging,
                                                          const QString &version) const
{
    if (!isSafeVersionName(version))
        return std::unexpected(QStringLiteral("\"%1\" cannot name a version folder").arg(version));
    const QFileInfo exe(staging + u'/' + kExecutable);
    // isFile() follows links, so the separate link test rejects an executable that is a symlink;
    // all of this is checked before anything moves.
    if (!exe.isFile() || exe.isSymLink() || !exe.isExecutable())
        return std::unexpected(QStringLiteral("the update holds no executable %1").arg(kExecutable));
    // Refusing the version in use keeps the removal below from deleting the running install.
    if (version == currentVersion())
        return std::unexpected(QStringLiteral("version %1 is the one in use").arg(version));
    // The staging folder was made private; the version folder gets the mode
    // of the folder that holds the versions, like those installed before.
    struct stat versions
    {
    };
    // Only the permission bits are copied: with versions at 0755 the new folder goes from
    // mkdtemp's 0700 to 0755.
    if (::stat(QFile::encodeName(versionsDirectory()).constData(), &versions) != 0 ||
        ::chmod(QFile::encodeName(staging).constData(), versions.st_mode & 0777) != 0)
        return std::unexpected(QStringLiteral("cannot set the update folder's mode: %1").arg(errnoText()));
    const QString destination = versionDirectory(version);
    // exists() is false for a dangling link, hence the separate link test.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        // An earlier download of the same version that never became current.
        const QFileInfo old(destination);
        // A link is removed itself rather than followed, so removeRecursively never reaches its
        // target.
        if (old.isSymLink() ? !QFile::remove(destination) : !QDir(destination).removeRecursively())
            return std::unexpected(QStringLiteral("cannot replace the earlier copy of %1").arg(version));
    }
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(destination).constData()) != 0)
        return std::unexpected(QStringLiteral("cannot move the update into place: %1").arg(errnoText()));
    return {};
}

std::expected<void, QString> InstallLayout::activate(const QString &version) const
{
    if (!isSafeVersionName(version))
        return std::unexpected(QStringLiteral("\"%1\" cannot name a version folder").arg(version));
    const QFileInfo exe(executable(version));
    if (!exe.isFile() || !exe.isExecutable())
        return std::unexpected(QStringLiteral("version %1 has no executable to run").arg(version));
    // The relative target resolves from the root, so current stays valid if the whole root is
    // moved.
    const QByteArray target = QFile::encodeName(QStringLiteral("versions/") + version);
    // A fresh link beside `current`, then renamed over it: the switch is one step.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Names combine the process id and the attempt, e.g. .current-4242-0; a name already taken
        // is skipped by trying the next attempt.
        const QByteArray temporary =
            QFile::encodeName(m_root + QStringLiteral("/.current-%1-%2").arg(::getpid()).arg(attempt));
        if (::symlink(target.constData(), temporary.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(QStringLiteral("cannot make the new link: %1").arg(errnoText()));
        }
        // rename() replaces current in one step, so readers see the old target or the new one; on
        // failure the temporary link is removed and current is untouched.
        if (::rename(temporary.constData(), QFile::encodeName(currentLink()).constData()) != 0) {
            const QString reason = errnoText();
            ::unlink(temporary.constData());
            return std::unexpected(QStringLiteral("cannot switch the \"current\" link: %1").arg(reason));
        }
        return {};
    }
    return std::unexpected(QStringLiteral("cannot make the new link: too many leftovers in %1").arg(m_root));
}

void InstallLayout::removeStaleStaging() const
{
    const QDir versions(versionsDirectory());
    // Hidden is needed because staging names begin with a dot.
    for (const QString &name : versions.entryList({kStagingPrefix + u'*'}, QDir::Dirs | QDir::Hidden))
        QDir(versions.filePath(name)).removeRecursively();
}

} // namespace halcyra::updates
