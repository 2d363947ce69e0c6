#pragma once

#include "hooks/notificationsound.h"

#include <QString>

#include <expected>

namespace halcyra::hooks {

// Publishes the user's sound choice beside the hook socket for the hook
// script: sound.txt holds the raw value (UTF-8, no line break). The script we
// install does not read it today; the app plays its own alerts.
namespace HookPrefs {

// Writes sound.txt into the socket's folder (created 0700 when missing).
// The folder must be private to the user; failures are logged and returned,
// and an earlier sound.txt stays as it was.
std::expected<void, QString> writeSoundPreference(NotificationSound sound);

// Where sound.txt lives for a given socket path.
QString soundFilePath(const QString &socketPath);

} // namespace HookPrefs

} // namespace halcyra::hooks
