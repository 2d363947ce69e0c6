#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace halcyra::platform {

// Writes `data` to `path` atomically: a temporary file in the same directory,
// fsync, then rename over the target. The mode of an existing file is kept;
// a new file gets `newFileMode` (octal permission bits). A symlink at `path`
// is followed, so the link stays and its target is replaced.
// Returns an error text on failure; the old file is then untouched.
std::expected<void, QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                                 int newFileMode = 0600);

// Creates `path` (and parents) if missing, with mode 0700 for what it creates.
std::expected<void, QString> ensurePrivateDirectory(const QString &path);

// The application-state folder ($XDG_DATA_HOME/Halcyra), created 0700.
QString appStateDirectory();

// The per-user cache folder ($XDG_CACHE_HOME), not created.
QString cacheDirectory();

} // namespace halcyra::platform
