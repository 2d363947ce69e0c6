#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <string.h>

namespace halcyra::transcripts {

enum class ReadFailure {
    Missing,    // nothing there
    Unreadable, // there, but it could not be read
    Refused,    // a link, or not a regular file, where Claude Code writes plain files (claudefiles.h)
};

enum class Tail {
    HoldBack, // a last line without its newline may still be being written
    Include,  // the file is read whole: its last line counts even unterminated
};

// Calls fn(std::string_view line) for each non-empty line of `text`, in order,
// and returns how many bytes were consumed: up to and including the last
// newline, or everything when the tail is included. When fn returns a bool,
// false stops the walk (the return value is then meaningless).
template <typename Fn> std::size_t forEachLine(std::string_view text, Tail tail, Fn &&fn)
{
    constexpr bool canStop = std::is_same_v<std::invoke_result_t<Fn &, std::string_view>, bool>;
    auto call = [&](std::string_view line) {
        if constexpr (canStop)
            return fn(line);
        else
            return (fn(line), true);
    };
    std::size_t start = 0;
    while (start < text.size()) {
        const void *nl = std::memchr(text.data() + start, '\n', text.size() - start);
        if (!nl)
            break;
        const std::size_t end = static_cast<const char *>(nl) - text.data();
        if (end > start && !call(text.substr(start, end - start)))
            return end + 1;
        start = end + 1;
    }
    if (tail == Tail::Include && start < text.size()) {
        call(text.substr(start));
        start = text.size();
    }
    return start;
}

// Same, from the last line to the first (always including an unterminated
// last line). fn returns false to stop early.
template <typename Fn> void forEachLineBackward(std::string_view text, Fn &&fn)
{
    std::size_t end = text.size();
    while (end > 0) {
        const void *nl = ::memrchr(text.data(), '\n', end);
        const std::size_t start = nl ? static_cast<const char *>(nl) - text.data() + 1 : 0;
        if (end > start && !fn(text.substr(start, end - start)))
            return;
        end = start > 0 ? start - 1 : 0;
    }
}

// The longest transcript line read: a longer one (a huge tool output, a
// broken writer) is skipped as it streams past, never held whole.
inline constexpr std::size_t MaxLineLength = std::size_t(16) << 20;

struct LineScan
{
    quint64 fileSize = 0;        // the size measured on opening
    quint64 consumed = 0;        // bytes of the complete lines handed out or skipped
    bool insideLongLine = false; // the scan ended inside a line being skipped
    int skippedLines = 0;        // over-long lines passed over
};

struct ScanOptions
{
    std::size_t blockSize = std::size_t(4) << 20;
    std::size_t maxLineLength = MaxLineLength;
    // The scan starts inside an over-long line an earlier scan was skipping:
    // everything up to the next newline is passed over.
    bool insideLongLine = false;
    // Where the scan ends at the latest (the file's size when that is less).
    quint64 end = std::numeric_limits<quint64>::max();
};

// Reads `path` from `offset` in blocks and calls fn(std::string_view line) for
// each non-empty complete line (a last line without its newline is held
// back). Each line lies in a buffer padded for simdjson. The buffer grows to
// the longest line, at most `maxLineLength`: a longer line is skipped as it is
// read, and the bytes skipped count as consumed. Opens by the rule of
// claudefiles.h (a regular file below ~/.claude, no link on the way),
// and never blocks on opening.
template <typename Fn>
std::expected<LineScan, ReadFailure> scanLines(const QString &path, quint64 offset, Fn &&fn,
                                               ScanOptions options = {});

// Raw-line tests: plain byte searches on the unparsed line, used to decide
// whether a line is worth parsing at all.
bool containsText(std::string_view line, std::string_view needle);

// Whether the line holds `"key"` followed by `value` (a JSON token written as
// it appears, such as "\"user\"" or "true"), with or without blanks around the
// colon: Claude Code has written both forms.
bool containsKeyValue(std::string_view line, std::string_view key, std::string_view value);

// An ISO 8601 internet date-time that must carry fractional seconds, such as
// 2025-06-01T12:34:56.789Z or ...56.789+02:00. Anything else gives an invalid
// QDateTime.
QDateTime parseTimestamp(std::string_view text);

} // namespace halcyra::transcripts

namespace halcyra::transcripts {

// The top-level "type" of one raw line, or empty when the line is not a JSON
// object with a string "type" (or is not valid UTF-8).
std::string recordType(std::string_view line);

} // namespace halcyra::transcripts

namespace halcyra::transcripts::detail {

struct OpenFile
{
    int fd = -1;
    quint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
    OpenFile() = default;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();
};
// Opens a file Claude Code wrote by the one rule of claudefiles.h
// (openClaudeFile): a regular file below ~/.claude, reached without following
// a link, opened without blocking.
std::expected<void, ReadFailure> openForRead(const QString &path, OpenFile &file);
// Reads up to `length` bytes at `offset`; returns the count read (0 at the
// end), or a negative number on failure.
long long readAt(const OpenFile &file, char *into, std::size_t length, quint64 offset);

} // namespace halcyra::transcripts::detail

namespace halcyra::transcripts {

// Where a reader stopped in a file that is only ever appended to, and enough
// about the file to tell that it is still the same one: a file replaced (by a
// rename or rewritten in place) is read again from its start.
struct ReadPosition
{
    quint64 offset = 0;
    bool insideLongLine = false;
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray mark; // the last bytes before `offset`

    // Whether `file` is the file this position was taken in, unchanged or
    // grown. False for a shorter file, another inode, or other bytes before
    // the offset.
    bool continuesIn(const detail::OpenFile &file) const;
    // Moves past what `scan` consumed.
    void advance(const detail::OpenFile &file, const LineScan &scan);
    // Moves to `to`, further on in `file`, passing over what lies between: a
    // read from there begins inside a line.
    void jumpTo(const detail::OpenFile &file, quint64 to);
};

// scanLines over a file already open.
template <typename Fn>
LineScan scanLines(const detail::OpenFile &file, quint64 offset, Fn &&fn, ScanOptions options = {});

// Up to `maxBytes` from the start of a regular file (opened without
// blocking), and whether that is the whole file; none when it cannot be read.
struct FileHead
{
    QByteArray bytes;
    bool whole = false;
};
std::expected<FileHead, ReadFailure> readHead(const QString &path, qsizetype maxBytes);

// The bytes of an unterminated last line (from `offset` to the end of the
// file), when there are some and they are not longer than a line may be.
std::optional<simdjson::padded_string> readTail(const detail::OpenFile &file, quint64 offset,
                                                std::size_t maxLineLength = MaxLineLength);

template <typename Fn>
LineScan scanLines(const detail::OpenFile &file, quint64 offset, Fn &&fn, ScanOptions options)
{
    LineScan scan;
    scan.fileSize = file.size;
    scan.insideLongLine = options.insideLongLine;
    const quint64 end = std::min(file.size, options.end);
    if (end <= offset)
        return scan;
    const std::size_t maxLine = std::max<std::size_t>(options.maxLineLength, 1);
    // Small appends, the common case, get a small buffer.
    std::size_t capacity =
        std::size_t(std::min<quint64>(std::max<std::size_t>(options.blockSize, 64), end - offset));
    capacity = std::max<std::size_t>(std::min(capacity, maxLine), 64);
    simdjson::padded_string buffer(capacity);
    std::size_t filled = 0; // bytes in the buffer; a partial line at its front
    quint64 position = offset;
    while (position < end) {
        if (filled == buffer.size()) {
            if (buffer.size() >= maxLine) {
                // One line longer than any line is read: pass over it.
                scan.consumed += filled;
                filled = 0;
                scan.insideLongLine = true;
                ++scan.skippedLines;
            } else {
                simdjson::padded_string bigger(std::min(buffer.size() * 2, maxLine));
                std::memcpy(bigger.data(), buffer.data(), filled);
                buffer = std::move(bigger);
            }
        }
        const std::size_t want = std::min<quint64>(buffer.size() - filled, end - position);
        const long long got = detail::readAt(file, buffer.data() + filled, want, position);
        if (got <= 0)
            break; // a failed read, or the file shrank: what was handed out counts
        position += quint64(got);
        std::size_t start = filled;
        filled += std::size_t(got);
        if (scan.insideLongLine) {
            const void *nl = std::memchr(buffer.data() + start, '\n', filled - start);
            if (!nl) {
                scan.consumed += filled;
                filled = 0;
                continue;
            }
            const std::size_t end = static_cast<const char *>(nl) - buffer.data() + 1;
            scan.consumed += end;
            std::memmove(buffer.data(), buffer.data() + end, filled - end);
            filled -= end;
            scan.insideLongLine = false;
        }
        const std::size_t used = forEachLine(std::string_view(buffer.data(), filled), Tail::HoldBack, fn);
        scan.consumed += used;
        std::memmove(buffer.data(), buffer.data() + used, filled - used);
        filled -= used;
    }
    return scan;
}

template <typename Fn>
std::expected<LineScan, ReadFailure> scanLines(const QString &path, quint64 offset, Fn &&fn,
                                               ScanOptions options)
{
    detail::OpenFile file;
    if (auto opened = detail::openForRead(path, file); !opened)
        return std::unexpected(opened.error());
    return scanLines(file, offset, std::forward<Fn>(fn), options);
}

} // namespace halcyra::transcripts
