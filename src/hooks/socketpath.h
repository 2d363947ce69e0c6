#pragma once

#include <QString>

#include <expected>

namespace halcyra::hooks {

// A Unix socket address holds at most 107 path bytes plus the terminating NUL.
inline constexpr qsizetype maxSocketPathBytes = 107;

// The one source of the hook socket's path, shared by the socket server, the
// installer (which writes it into the hook script), the hook preferences and
// the health monitor. HALCYRA_SOCKET_PATH, when set and not empty, wins and is
// read on every call; otherwise the default path is worked out once per process.
QString socketPath();

// What the default path is chosen from.
struct SocketPathInputs
{
    QString cacheDirectory;   // ~/.cache, may be empty
    QString runtimeDirectory; // $XDG_RUNTIME_DIR, may be empty
    uint uid = 0;
};

// The default path without touching the file system: <cache>/com.halcyra/halcyra.sock
// when it fits the socket address, else $XDG_RUNTIME_DIR/halcyra.sock, else
// /tmp/halcyra-<uid>/halcyra.sock.
QString chooseDefaultSocketPath(const SocketPathInputs &inputs);

// Creates `dir` (mode 0700) when missing, then checks that it is a real folder
// (not a link) owned by the current user and closed to everyone else.
std::expected<void, QString> ensureOwnPrivateDirectory(const QString &dir);

// Whether a folder is safe to hold our socket: owned by us and closed to
// everyone else (the hook script makes the same test before it connects).
std::expected<void, QString> checkSocketFolder(const QString &dir);

} // namespace halcyra::hooks
