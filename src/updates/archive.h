#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace halcyra::updates {

// The largest archive the engine downloads: a feed item announcing more is
// refused before anything is fetched.
inline constexpr qint64 kMaxArchiveBytes = 128ll * 1024 * 1024;

// What one archive may unpack to: the sum of its files' sizes, and its
// entries (files, folders and links together).
struct UnpackLimits
{
    qint64 maxBytes = 512ll * 1024 * 1024;
    int maxEntries = 20000;
};

// The text a release's signature covers: what is installed (the archive's
// length and SHA-256) together with the version it is installed as, so that
// a signed archive cannot be offered under another version:
//   halcyra-update 1\n
//   version <version>\n
//   length <bytes>\n
//   sha256 <64 lowercase hex digits>\n
QByteArray releaseManifest(const QString &version, qint64 length, const QByteArray &sha256);

// Checks a downloaded archive before anything of it is used: its size must be
// `length` and `signature` (ed25519, detached, 64 bytes) must be valid under
// `publicKey` (32 bytes) for the release manifest of `version`, `length` and
// the archive's hash.
std::expected<void, QString> verifyArchive(const QString &path, const QString &version, qint64 length,
                                           const QByteArray &signature, const QByteArray &publicKey);

// Unpacks a tar archive (gzip, xz, zstd or bzip2 compressed, or plain) into the
// existing empty folder `target`. Refused, with nothing left behind that could
// matter: absolute paths, "..", links that lead outside `target` once resolved
// through the links the archive made, devices, FIFOs and sockets, and more
// bytes or entries than `limits` allow. Files get their archived modes without
// set-id bits, under the umask.
std::expected<void, QString> unpackArchive(const QString &archivePath, const QString &target,
                                           const UnpackLimits &limits = {});

} // namespace halcyra::updates
