// The one place that opens what Claude Code writes: folders and files below
// ~/.claude, each opened from its parent's descriptor without following links.
#include "transcripts/claudefiles.h"

#include "transcripts/logging.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::transcripts {

namespace {

// A descriptor closed when it goes.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The descriptor held before is closed before the next is taken, so a walk down the folders
    // holds one at a time.
    void reset(int f)
    {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
    // After release the destructor closes nothing; the caller owns the returned descriptor.
    int release() { return std::exchange(fd, -1); }
};

// The first "/.claude/" in a path marks where the checked part begins; everything before it is
// opened normally.
constexpr QStringView kClaudeInPath = u"/.claude/";

// Why `name` in the folder `dir` could not be opened, after `error`: a link
// (or a non-regular file where a file was asked for) is refused; a missing
// entry, or a plain file where a folder was asked for, is missing.
ReadFailure failureOf(int dir, const QByteArray &name, int error)
{
    if (error == ENOENT)
        return ReadFailure::Missing;
    // ELOOP and ENOTDIR can come from a link or from an entry of the wrong kind. The entry itself
    // is therefore looked at without following it, and only a link is refused.
    if (error == ELOOP || error == ENOTDIR) {
        struct stat entry
        {
        };
        // An entry that vanished in between counts as missing.
        if (::fstatat(dir, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return ReadFailure::Missing;
        return S_ISLNK(entry.st_mode) ? ReadFailure::Refused : ReadFailure::Missing;
    }
    return ReadFailure::Unreadable;
}

// Opens the folder that holds the last part of `path` by the rule, and gives
// that part's name (or, with `whole`, the folder `path` itself); a refusal is
// logged.
enum class Open { Parent, Whole };
std::expected<int, ReadFailure> openFolder(const QString &path, Open open, QByteArray &name)
{
    // Example: /h/.claude/projects/p/s.jsonl splits into projects, p and s.jsonl. A relative path,
    // or one without "/.claude/", is refused.
    const qsizetype at = path.indexOf(kClaudeInPath);
    if (!path.startsWith(u'/') || at < 0) {
        logRefusedOnce(path, "outside ~/.claude");
        return std::unexpected(ReadFailure::Refused);
    }
    const QStringList parts = path.mid(at + kClaudeInPath.size()).split(u'/');
    for (const QString &part : parts) {
        // Empty parts (a doubled or trailing slash), "." and ".." are refused, so each part names
        // one entry of the folder opened just before.
        if (part.isEmpty() || part == u"." || part == u"..") {
            logRefusedOnce(path, "not a plain path");
            return std::unexpected(ReadFailure::Refused);
        }
    }
    // ~/.claude itself is followed: the user may keep it anywhere.
    Descriptor dir(::open(QFile::encodeName(path.left(at + kClaudeInPath.size() - 1)).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder opened is the path up to and including ".claude", without the trailing slash.
    if (dir.fd < 0)
        return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadFailure::Missing
                                                                   : ReadFailure::Unreadable);
    // With Parent the last part is left for the caller to open; with Whole every part is a folder.
    // Three parts give two folders opened for Parent and three for Whole.
    const qsizetype folders = open == Open::Whole ? parts.size() : parts.size() - 1;
    for (qsizetype i = 0; i < folders; ++i) {
        const QByteArray folder = QFile::encodeName(parts.at(i));
        const int next =
            ::openat(dir.fd, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const ReadFailure failure = failureOf(dir.fd, folder, errno);
            if (failure == ReadFailure::Refused)
                logRefusedOnce(path, "a link on the way");
            return std::unexpected(failure);
        }
        // Each step opens from the previous folder's descriptor and then closes that one.
        dir.reset(next);
    }
    if (open == Open::Parent)
        name = QFile::encodeName(parts.constLast());
    return dir.release();
}

QDateTime modifiedAt(const struct stat &st)
{
    // Nanoseconds are cut down to whole milliseconds.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

} // namespace

QString claudeFolder(const QString &home)
{
    return (home.isEmpty() ? QDir::homePath() : home) + QStringLiteral("/.claude");
}

void logRefusedOnce(const QString &path, const char *what)
{
    static QMutex mutex;
    static QSet<QString> logged;
    {
        QMutexLocker locker(&mutex);
        // The set is shared across threads under the mutex; the warning itself is written after
        // the lock is released.
        if (logged.contains(path))
            return;
        if (logged.size() >= 4096) // a flood of names: start over rather than grow
            logged.clear();
        logged.insert(path);
    }
    qCWarning(lcParser).nospace() << "Not read (" << what << "): " << path;
}

std::optional<CutRead> cutRead(const detail::OpenFile &file, quint64 offset, const QString &path)
{
    // No cut when nothing lies past offset or the rest fits in MaxTranscriptRead. A 20 MiB file
    // read from 0 is cut; read from 10 MiB, it is read whole.
    if (file.size <= offset || file.size - offset <= MaxTranscriptRead)
        return std::nullopt;
    // Both bounds start at offset and the size; headEnd stays at offset (no head) unless the read
    // starts at 0.
    CutRead cut{offset, file.size};
    if (offset == 0) {
        // Up to the first hole: a sparse file's zeros are no lines.
        const off_t hole = ::lseek(file.fd, 0, SEEK_HOLE);
        // SEEK_HOLE gives the file's end when there is no hole, so a plain file gets a 1 MiB head;
        // on error the size is used.
        cut.headEnd = std::min<quint64>(TranscriptHeadBytes, hole < 0 ? file.size : quint64(hole));
    }
    // The tail never starts before the head ends. For a 20 MiB file read from 0, the head ends at
    // 1 MiB and the tail starts at 12 MiB.
    const quint64 tail = std::max(cut.headEnd, file.size - TranscriptTailBytes);
    const off_t data = ::lseek(file.fd, off_t(tail), SEEK_DATA);
    // SEEK_DATA moves past a hole to the next data. ENXIO means only hole remains, so the tail
    // starts at the end and is empty. Any other error keeps the plain tail start.
    cut.tailStart = data < 0 ? (errno == ENXIO ? file.size : tail) : std::max(tail, quint64(data));
    static QMutex mutex;
    static QSet<QString> logged;
    {
        QMutexLocker locker(&mutex);
        if (logged.contains(path))
            return cut;
        if (logged.size() >= 4096)
            logged.clear();
        logged.insert(path);
    }
    // Sizes are shown in whole MiB, rounded down by the shift.
    qCInfo(lcParser).nospace() << "Transcript of " << (file.size >> 20) << " MiB read in part, "
                               << ((cut.tailStart - cut.headEnd) >> 20) << " MiB passed over: " << path;
    return cut;
}

namespace detail {

OpenFile::~OpenFile()
{
    if (fd >= 0)
        ::close(fd);
}

std::expected<void, ReadFailure> openForRead(const QString &path, OpenFile &file)
{
    return openClaudeFile(path, file);
}

} // namespace detail

std::expected<void, ReadFailure> openClaudeFile(const QString &path, detail::OpenFile &file)
{
    QByteArray name;
    const auto parent = openFolder(path, Open::Parent, name);
    if (!parent)
        return std::unexpected(parent.error());
    // The parent's descriptor lives only until the file has been opened from it.
    const Descriptor dir(*parent);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd =
        ::openat(dir.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const ReadFailure failure = failureOf(dir.fd, name, errno);
        if (failure == ReadFailure::Refused)
            logRefusedOnce(path, "a link");
        return std::unexpected(failure);
    }
    Descriptor opened(fd);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return std::unexpected(ReadFailure::Unreadable);
    // The check is made on the opened descriptor, not the path, so what is read is what was
    // checked. A FIFO that O_NONBLOCK let open is refused here.
    if (!S_ISREG(st.st_mode)) {
        logRefusedOnce(path, "not a regular file");
        return std::unexpected(ReadFailure::Refused);
    }
    // The descriptor `file` held before is closed only on success; on any failure `file` is left
    // as it was.
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = opened.release();
    file.size = static_cast<quint64>(st.st_size);
    file.device = static_cast<quint64>(st.st_dev);
    file.inode = static_cast<quint64>(st.st_ino);
    // Seconds and nanoseconds are combined into one nanosecond count.
    file.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return {};
}

std::optional<QByteArray> readSmallClaudeFile(const QString &path, qsizetype maxBytes)
{
    detail::OpenFile file;
    // A negative maxBytes is treated as 0, so only an empty file passes.
    if (!openClaudeFile(path, file) || file.size > quint64(std::max<qsizetype>(maxBytes, 0)))
        return std::nullopt;
    QByteArray bytes(qsizetype(file.size), Qt::Uninitialized);
    // One read from offset 0 of the size seen at open; a negative result means the read failed.
    const long long got = detail::readAt(file, bytes.data(), std::size_t(bytes.size()), 0);
    if (got < 0)
        return std::nullopt;
    bytes.truncate(qsizetype(got)); // shortened meanwhile: what there is
    return bytes;
}

std::optional<QList<ClaudeEntry>> listClaudeFolder(const QString &path)
{
    QByteArray name;
    const auto parent = openFolder(path, Open::Whole, name);
    if (!parent)
        return std::nullopt;
    // On success fdopendir takes the descriptor over, so it is closed here only on failure, and
    // closedir closes it later.
    DIR *listing = ::fdopendir(*parent);
    if (!listing) {
        ::close(*parent);
        return std::nullopt;
    }
    QList<ClaudeEntry> entries;
    const int dir = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        // The folder's own "." and ".." entries are not listed.
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st
        {
        };
        // Entries are checked without following links, so links are left out, as are sockets,
        // devices and FIFOs. An entry that vanished meanwhile is also left out.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        entries.append(
            {QFile::decodeName(entryName), S_ISDIR(st.st_mode), quint64(st.st_size), modifiedAt(st)});
    }
    ::closedir(listing);
    return entries;
}

} // namespace halcyra::transcripts
