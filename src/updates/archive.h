#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace halcyra::updates {

// Checks a downloaded archive before anything of it is used: its size must be
// `length` and `signature` (ed25519, detached, 64 bytes) must be valid for its
// bytes under `publicKey` (32 bytes).
std::expected<void, QString> verifyArchive(const QString &path, qint64 length, const QByteArray &signature,
                                           const QByteArray &publicKey);

// Unpacks a tar archive (gzip, xz, zstd or bzip2 compressed, or plain) into the
// existing empty folder `target`. Refused, with nothing left behind that could
// matter: absolute paths, "..", links leading outside `target`, devices, FIFOs
// and sockets. Files get their archived modes without set-id bits, under the umask.
std::expected<void, QString> unpackArchive(const QString &archivePath, const QString &target);

} // namespace halcyra::updates
