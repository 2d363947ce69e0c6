#pragma once

#include "hooks/hookinstallerror.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <optional>

namespace halcyra::hooks {

// Our entries in Claude Code's settings.json: added, refreshed, looked for and
// removed without disturbing what the user or other tools keep there.
namespace ClaudeSettings {

// The ten Claude Code hook events we register for, in processing order.
const QStringList &hookEventNames();

// The name by which a hook command is recognised as ours.
inline constexpr QLatin1StringView scriptFileName{"halcyra-state.py"};

// Quotes one word for a POSIX shell; words of safe characters stay bare.
QString shellQuote(const QString &word);
// The first word of a shell command with quotes and escapes resolved.
QString firstShellWord(const QString &command);
// The command Claude Code runs: the interpreter (isolated, without site) and
// the script, each quoted.
QString hookCommand(const QString &pythonPath, const QString &scriptPath);

// Whether a hook object runs our script ("command" contains the script name).
bool isOurHook(const QJsonValue &hook);

// How long Claude Code lets our PermissionRequest hook run: the hook script's
// own limit on waiting for the answer (REPLY_TIMEOUT_S in halcyra-state.py),
// which is as long as the app holds a request. Claude Code then asks itself.
inline constexpr std::chrono::seconds permissionHookTimeout{300};

// How long a merge or removal waits for another holder of the settings lock.
inline constexpr std::chrono::milliseconds defaultLockLimit{5000};

// Adds our entries for every event that lacks one and rewrites outdated
// commands of ours (and the day-long limit earlier installs gave our
// PermissionRequest hook), under the exclusive lock on ".settings.lock" beside the
// file (waited for at most `lockLimit`). Everything else in the file stays as
// written: key order, numbers exactly as they were. The file is replaced
// atomically (mode and symlink kept) or untouched: untouched when nothing
// changes, when it is read-only, and when the hooks section has a shape we do
// not recognise (reported, never "repaired"). Only regular files are read.
// Leftover temporary files of an interrupted write are removed first.
std::optional<HookInstallError> mergeHookSettings(const QString &settingsPath, const QString &pythonPath,
                                                  const QString &scriptPath,
                                                  std::chrono::milliseconds lockLimit = defaultLockLimit);

// Removes our hook objects (and entries and events they leave empty) under the
// same lock and with the same atomic replace. The user's hooks stay, also
// those that share an entry with ours. A missing file is nothing to do.
std::expected<void, HookInstallError> removeHookSettings(const QString &settingsPath);

// Whether any event of the file holds a command of ours. No lock is taken.
bool hasOurHooks(const QString &settingsPath);

// Reads a settings file: a missing or empty file is an empty object.
std::expected<QJsonObject, HookInstallError> readSettings(const QString &settingsPath);

// The bytes of the settings file, opened without blocking and only when it is
// a regular file; the error text is "missing" for an absent file.
std::expected<QByteArray, QString> readSettingsBytes(const QString &settingsPath);

// Removes ".<name>.tmp-XXXXXX" files of ours beside `path`: what an atomic
// write killed before its rename leaves behind.
void removeLeftoverTemporaryFiles(const QString &path);

} // namespace ClaudeSettings

} // namespace halcyra::hooks
