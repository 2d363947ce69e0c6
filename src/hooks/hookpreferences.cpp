/*
 * Writes the chosen notification sound into sound.txt beside the hook socket. Before writing, it
 * checks that the socket's folder exists, is a folder, belongs to the effective user and is not
 * writable by group or others.
 */
#include "hooks/hookpreferences.h"

#include "hooks/hookslog.h"
#include "hooks/socketpath.h"
#include "platform/files.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::hooks::HookPrefs {

namespace {

std::expected<void, QString> requirePrivateFolder(const QString &dir)
{
    if (auto made = platform::ensurePrivateDirectory(dir); !made)
        return made;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(dir));
    // The mask 022 picks out the group and other write bits, e.g. mode 0755 passes and 0775 fails.
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return std::unexpected(QStringLiteral("%1 is not a private folder").arg(dir));
    return {};
}

} // namespace

QString soundFilePath(const QString &socketPath)
{
    // E.g. the socket /tmp/a/hook.sock gives /tmp/a/sound.txt.
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/sound.txt");
}

std::expected<void, QString> writeSoundPreference(NotificationSound sound)
{
    const QString file = soundFilePath(socketPath());
    auto written = requirePrivateFolder(QFileInfo(file).absolutePath());
    // The file is written only when the folder check passed; either failure lands in `written` and
    // is logged once.
    if (written)
        written = platform::writeFileAtomically(file, rawValue(sound).toUtf8(), 0600);
    if (!written)
        qCCritical(lcHookPrefs).noquote() << "Failed to write sound pref:" << written.error();
    return written;
}

} // namespace halcyra::hooks::HookPrefs
