#include "archive.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <memory>

namespace halcyra::updates {

namespace {

// Largest archive read into memory for its signature check.
constexpr qint64 kMaxArchiveBytes = 1024ll * 1024 * 1024;

// "a/./b/" -> "a/b"; empty when the path is absolute, climbs with "..", or is empty.
QString cleanRelative(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return {};
    QStringList parts;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..")
            return {};
        parts << part;
    }
    return parts.join(u'/');
}

// Whether a symlink at `linkPath` (relative to the target) pointing at
// `linkTarget` stays inside the target, resolving ".." lexically.
bool linkStaysInside(const QString &linkPath, const QString &linkTarget)
{
    if (linkTarget.isEmpty() || linkTarget.startsWith(u'/'))
        return false;
    QStringList parts = linkPath.split(u'/', Qt::SkipEmptyParts);
    parts.removeLast(); // the link's own folder
    for (const QString &part : linkTarget.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    return true;
}

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

std::expected<void, QString> verifyArchive(const QString &path, qint64 length, const QByteArray &signature,
                                           const QByteArray &publicKey)
{
    if (sodium_init() < 0)
        return std::unexpected(QStringLiteral("the signature library could not start"));
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::unexpected(QStringLiteral("the update key is not an ed25519 public key"));
    if (signature.size() != crypto_sign_BYTES)
        return std::unexpected(QStringLiteral("the signature is not an ed25519 signature"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read the download: %1").arg(file.errorString()));
    if (file.size() != length)
        return std::unexpected(
            QStringLiteral("the download has %1 bytes, the feed said %2").arg(file.size()).arg(length));
    if (length > kMaxArchiveBytes)
        return std::unexpected(QStringLiteral("the download is larger than an update may be"));
    const QByteArray data = file.readAll();
    if (data.size() != length)
        return std::unexpected(QStringLiteral("cannot read the whole download"));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(data.constData()),
                                    static_cast<unsigned long long>(data.size()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData())) != 0)
        return std::unexpected(QStringLiteral("the download's signature does not match the update key"));
    return {};
}

std::expected<void, QString> unpackArchive(const QString &archivePath, const QString &target)
{
    using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
    using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
    Reader in(archive_read_new(), &archive_read_free);
    Writer out(archive_write_disk_new(), &archive_write_free);
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_zstd(in.get());
    archive_read_support_filter_bzip2(in.get());
    // No ARCHIVE_EXTRACT_PERM or _OWNER: modes go through the umask and lose set-id bits.
    // Every path is checked below and then written under the target's absolute path.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    const QByteArray archiveFile = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), archiveFile.constData(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(QStringLiteral("cannot open the archive: %1").arg(archiveError(in.get())));
    const QString root = QDir(target).absolutePath();
    int entries = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return std::unexpected(QStringLiteral("the archive is damaged: %1").arg(archiveError(in.get())));
        const QString rawPath =
            QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                 : archive_entry_pathname(entry));
        const QString path = cleanRelative(rawPath);
        if (path.isEmpty()) {
            if (rawPath == u"." || rawPath == u"./")
                continue; // the archive's own top folder
            return std::unexpected(
                QStringLiteral("the archive holds a path outside its folder: \"%1\"").arg(rawPath));
        }
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const QString linked = cleanRelative(QString::fromUtf8(hardlink));
            if (linked.isEmpty())
                return std::unexpected(
                    QStringLiteral("the archive links \"%1\" to a file outside its folder").arg(rawPath));
            archive_entry_copy_hardlink(entry, QFile::encodeName(root + u'/' + linked).constData());
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const QString linkTarget = QString::fromUtf8(archive_entry_symlink(entry));
            if (!linkStaysInside(path, linkTarget))
                return std::unexpected(QStringLiteral("the archive holds a link leading outside its folder: "
                                                      "\"%1\" -> \"%2\"")
                                           .arg(rawPath, linkTarget));
            break;
        }
        default:
            return std::unexpected(
                QStringLiteral("the archive holds \"%1\", which is neither a file, a folder nor a link")
                    .arg(rawPath));
        }
        archive_entry_copy_pathname(entry, QFile::encodeName(root + u'/' + path).constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return std::unexpected(
                QStringLiteral("cannot unpack \"%1\": %2").arg(rawPath, archiveError(out.get())));
        if (archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r;
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return std::unexpected(
                        QStringLiteral("cannot write \"%1\": %2").arg(rawPath, archiveError(out.get())));
            }
            if (r != ARCHIVE_EOF)
                return std::unexpected(QStringLiteral("the archive is damaged at \"%1\": %2")
                                           .arg(rawPath, archiveError(in.get())));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return std::unexpected(
                QStringLiteral("cannot finish \"%1\": %2").arg(rawPath, archiveError(out.get())));
        ++entries;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(QStringLiteral("cannot finish unpacking: %1").arg(archiveError(out.get())));
    if (entries == 0)
        return std::unexpected(QStringLiteral("the archive is empty"));
    return {};
}

} // namespace halcyra::updates
