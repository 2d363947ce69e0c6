/*
 * Checks a downloaded update archive and unpacks it. verifyArchive hashes the file with SHA-256
 * and rebuilds the signed text with releaseManifest. It then checks the ed25519 signature over
 * that text with libsodium. unpackArchive does no signature check of its own. It streams a tar
 * through libarchive into a target folder, entry by entry. Each path is cleaned to a relative one,
 * and each link is resolved on disk through the links already written, while entry and byte limits
 * are enforced. Once all entries are in place, linkLeadingOut walks the folder again.
 */
#include "archive.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::updates {

namespace {

// Links followed while resolving one path before it counts as a loop.
constexpr int kMaxLinkHops = 40;

// "a/./b/" -> "a/b"; empty when the path is absolute, climbs with "..", or is empty.
QString cleanRelative(const QString &path)
{
    // "a/../b" is refused even though it stays inside. "." and "./" also yield empty, which is why
    // unpackArchive tests for them before treating empty as an escape.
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

QString readLink(const QByteArray &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    // A target of 4096 bytes or more fills the buffer and is treated like a failed read. The
    // result is empty, which resolveInside and linkStaysInside both take as leading out.
    if (n <= 0 || n >= buffer.size())
        return {};
    buffer.truncate(n);
    return QFile::decodeName(buffer);
}

// Walks `components` from the folder `from` (a path under `root` without
// links in it) the way the kernel would, following the links already on disk
// under `root`. The folder reached, with no links in it; none when the walk
// leaves `root`, meets an absolute link or loops.
std::optional<QStringList> resolveInside(const QString &root, QStringList from, const QStringList &components,
                                         int &hops)
{
    for (const QString &component : components) {
        // from holds the components reached so far below root; a ".." with nothing left to pop
        // would leave root.
        if (component.isEmpty() || component == u".")
            continue;
        if (component == u"..") {
            if (from.isEmpty())
                return std::nullopt;
            from.removeLast();
            continue;
        }
        const QByteArray here = QFile::encodeName(root + u'/' + (from + QStringList{component}).join(u'/'));
        struct stat st
        {
        };
        // A component that is missing or is not a link is taken as written, so paths not yet on
        // disk resolve as plain folders.
        if (::lstat(here.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            from << component;
            continue;
        }
        const QString target = readLink(here);
        // hops is shared by reference through the recursion and across both calls in
        // linkStaysInside. The 40 therefore counts every link followed in one check, nested ones
        // included.
        if (++hops > kMaxLinkHops || target.isEmpty() || target.startsWith(u'/'))
            return std::nullopt;
        // A target is resolved from the link's own folder, from, without the link's name. Example:
        // "a/up" -> "../.." starts at ["a"]; the first ".." gives [] and the second fails.
        auto resolved = resolveInside(root, from, target.split(u'/'), hops);
        if (!resolved)
            return std::nullopt;
        from = *resolved;
    }
    return from;
}

// Whether a link at `linkPath` (relative to `root`) pointing at `linkTarget`
// leads to a place inside `root`, through the links already made there.
bool linkStaysInside(const QString &root, const QString &linkPath, const QString &linkTarget)
{
    if (linkTarget.isEmpty() || linkTarget.startsWith(u'/'))
        return false;
    // Example: "bin/tool" -> "../lib/tool" resolves the folder ["bin"], then ".." to [] and down
    // into lib/tool, inside root.
    QStringList folder = linkPath.split(u'/', Qt::SkipEmptyParts);
    folder.removeLast();
    int hops = 0;
    const auto parent = resolveInside(root, {}, folder, hops);
    return parent && resolveInside(root, *parent, linkTarget.split(u'/'), hops).has_value();
}

// The first link under `root` that leads outside it, once every entry is in
// place (a later link can change where an earlier one leads).
std::optional<QString> linkLeadingOut(const QString &root)
{
    // Hidden and System add dot files and special files to the listing. Without FollowSymlinks,
    // the walk does not descend through linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!info.isSymLink())
            continue;
        // Strips root and its slash, so root must be absolute and have no trailing slash, as
        // QDir::absolutePath gives.
        const QString relative = path.mid(root.size() + 1);
        if (!linkStaysInside(root, relative, readLink(QFile::encodeName(path))))
            return relative;
    }
    return std::nullopt;
}

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

// These are the exact bytes the signature covers: "halcyra-update 1\nversion 1.4.2\nlength
// 123\nsha256 ", then 64 lowercase hex digits and a newline. Any change to this layout makes every
// existing signature fail.
QByteArray releaseManifest(const QString &version, qint64 length, const QByteArray &sha256)
{
    return "halcyra-update 1\nversion " + version.toUtf8() + "\nlength " + QByteArray::number(length) +
           "\nsha256 " + sha256.toHex() + "\n";
}

std::expected<void, QString> verifyArchive(const QString &path, const QString &version, qint64 length,
                                           const QByteArray &signature, const QByteArray &publicKey)
{
    // sodium_init returns 0, or 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0)
        return std::unexpected(QStringLiteral("the signature library could not start"));
    // Keys must be 32 bytes and signatures 64. Both are checked before the file is opened, so a
    // malformed key or signature is reported as such.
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
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end. The pos check confirms every byte went into the digest,
    // not just a prefix cut short by a read error.
    if (!hash.addData(&file) || file.pos() != length)
        return std::unexpected(QStringLiteral("cannot read the whole download"));
    // The signed text binds the version and length, so a validly signed archive offered under
    // another version or length fails here.
    const QByteArray manifest = releaseManifest(version, length, hash.result());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(manifest.constData()),
                                    static_cast<unsigned long long>(manifest.size()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData())) != 0)
        return std::unexpected(QStringLiteral("the signature does not match the update key for this archive "
                                              "as version %1")
                                   .arg(version));
    return {};
}

std::expected<void, QString> unpackArchive(const QString &archivePath, const QString &target,
                                           const UnpackLimits &limits)
{
    using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
    using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
    // The unique_ptr deleters free both handles on every early return.
    Reader in(archive_read_new(), &archive_read_free);
    Writer out(archive_write_disk_new(), &archive_write_free);
    // Only tar is read, plain or under one of these filters; libarchive refuses any other format.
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
    // Absolute, so every rewritten entry path lands under target whatever the working folder is.
    const QString root = QDir(target).absolutePath();
    const QString tooLarge = QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maxBytes);
    int entries = 0;
    qint64 bytes = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        // Any status other than ARCHIVE_OK or ARCHIVE_EOF fails the unpack, ARCHIVE_WARN included.
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return std::unexpected(QStringLiteral("the archive is damaged: %1").arg(archiveError(in.get())));
        // The UTF-8 pathname is preferred; the fallback bytes are read as UTF-8 too.
        const QString rawPath =
            QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                 : archive_entry_pathname(entry));
        const QString path = cleanRelative(rawPath);
        // "/etc/x", "../x" and "a/../b" are refused, and the whole unpack stops at the first of
        // them.
        if (path.isEmpty()) {
            if (rawPath == u"." || rawPath == u"./")
                continue; // the archive's own top folder
            return std::unexpected(
                QStringLiteral("the archive holds a path outside its folder: \"%1\"").arg(rawPath));
        }
        // Top-folder "." entries were skipped above, so they do not count toward maxEntries.
        if (++entries > limits.maxEntries)
            return std::unexpected(
                QStringLiteral("the archive holds more than %1 entries").arg(limits.maxEntries));
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // Written as a subtraction so that bytes plus declared never overflows. With maxBytes 100
        // and 90 already written, a declared 20 exceeds the 10 left. The data loop below still
        // counts the bytes actually delivered.
        if (declared < 0 || declared > limits.maxBytes - bytes)
            return std::unexpected(tooLarge);
        // The hard link's folder is resolved through links already on disk, and its name is
        // appended unresolved. The target is then rewritten as an absolute path under root, so
        // libarchive links to the file written there.
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const QString linked = cleanRelative(QString::fromUtf8(hardlink));
            QStringList folder = linked.split(u'/', Qt::SkipEmptyParts);
            const QString name = folder.isEmpty() ? QString() : folder.takeLast();
            int hops = 0;
            const auto resolved = linked.isEmpty() ? std::nullopt : resolveInside(root, {}, folder, hops);
            if (!resolved)
                return std::unexpected(
                    QStringLiteral("the archive links \"%1\" to a file outside its folder").arg(rawPath));
            archive_entry_copy_hardlink(
                entry,
                QFile::encodeName(root + u'/' + (*resolved + QStringList{name}).join(u'/')).constData());
        }
        // Only regular files, folders and symbolic links pass; devices, FIFOs and sockets end the
        // unpack.
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const QString linkTarget = QString::fromUtf8(archive_entry_symlink(entry));
            // This checks against the links on disk now. Links written later are rechecked by
            // linkLeadingOut at the end.
            if (!linkStaysInside(root, path, linkTarget))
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
        // The writer never sees the archive's raw name, only root plus the cleaned path.
        archive_entry_copy_pathname(entry, QFile::encodeName(root + u'/' + path).constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return std::unexpected(
                QStringLiteral("cannot unpack \"%1\": %2").arg(rawPath, archiveError(out.get())));
        // Entries declared empty skip reading. Every block counts toward maxBytes, so data beyond
        // the declared size still stops there.
        if (declared > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r;
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                bytes += qint64(size);
                if (bytes > limits.maxBytes)
                    return std::unexpected(tooLarge);
                // offset is passed through so sparse regions land at their own positions.
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return std::unexpected(
                        QStringLiteral("cannot write \"%1\": %2").arg(rawPath, archiveError(out.get())));
            }
            // ARCHIVE_EOF ends this entry's data; any other status means damage.
            if (r != ARCHIVE_EOF)
                return std::unexpected(QStringLiteral("the archive is damaged at \"%1\": %2")
                                           .arg(rawPath, archiveError(in.get())));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return std::unexpected(
                QStringLiteral("cannot finish \"%1\": %2").arg(rawPath, archiveError(out.get())));
    }
    // libarchive applies deferred metadata, such as folder times, at close; a failure there fails
    // the unpack.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(QStringLiteral("cannot finish unpacking: %1").arg(archiveError(out.get())));
    // On this and every other failure, whatever was already written stays under target.
    if (entries == 0)
        return std::unexpected(QStringLiteral("the archive is empty"));
    // "l" -> "d/.." passes while d does not exist, and then "d" -> "." passes too. Together,
    // though, l leads to root's parent; only a walk over the finished tree sees that.
    if (const auto escaping = linkLeadingOut(root))
        return std::unexpected(
            QStringLiteral("the archive holds a link leading outside its folder: \"%1\"").arg(*escaping));
    return {};
}

} // namespace halcyra::updates
