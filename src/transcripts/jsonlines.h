#pragma once

#include <QDateTime>
#include <QString>

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <string.h>

namespace halcyra::transcripts {

// The bytes of a transcript from some offset to its end, in a buffer with the
// padding simdjson needs after it, so any line inside can be parsed in place.
struct TranscriptBytes
{
    simdjson::padded_string data;
    quint64 fileSize = 0; // the file's size when it was read
};

enum class ReadFailure { Missing, Unreadable };

// Reads `path` from `offset` to the end of the file as measured on opening.
// An offset past the end gives no bytes (the caller compares fileSize).
std::expected<TranscriptBytes, ReadFailure> readTranscript(const QString &path, quint64 offset = 0);

enum class Tail {
    HoldBack, // a last line without its newline may still be being written
    Include,  // the file is read whole: its last line counts even unterminated
};

// Calls fn(std::string_view line) for each non-empty line of `text`, in order,
// and returns how many bytes were consumed: up to and including the last
// newline, or everything when the tail is included. When fn returns a bool,
// false stops the walk (the return value is then meaningless).
template<typename Fn>
std::size_t forEachLine(std::string_view text, Tail tail, Fn &&fn)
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
template<typename Fn>
void forEachLineBackward(std::string_view text, Fn &&fn)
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

struct LineScan
{
    quint64 fileSize = 0; // the size measured on opening
    quint64 consumed = 0; // bytes of the complete lines handed out
};

// Reads `path` from `offset` in blocks and calls fn(std::string_view line) for
// each non-empty complete line (a last line without its newline is held
// back). Each line lies in a buffer padded for simdjson. Uses a block-sized
// buffer rather than one as large as the file, so big transcripts stay
// cheap; a line longer than a block grows the buffer.
template<typename Fn>
std::expected<LineScan, ReadFailure> scanLines(const QString &path, quint64 offset, Fn &&fn,
                                               std::size_t blockSize = 4 << 20);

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
    ~OpenFile();
};
std::expected<void, ReadFailure> openForRead(const QString &path, OpenFile &file);
// Reads up to `length` bytes at `offset`; returns the count read (0 at the
// end), or a negative number on failure.
long long readAt(const OpenFile &file, char *into, std::size_t length, quint64 offset);

} // namespace halcyra::transcripts::detail

namespace halcyra::transcripts {

template<typename Fn>
std::expected<LineScan, ReadFailure> scanLines(const QString &path, quint64 offset, Fn &&fn,
                                               std::size_t blockSize)
{
    detail::OpenFile file;
    if (auto opened = detail::openForRead(path, file); !opened)
        return std::unexpected(opened.error());
    LineScan scan;
    scan.fileSize = file.size;
    if (file.size <= offset)
        return scan;
    simdjson::padded_string buffer(blockSize);
    std::size_t filled = 0; // bytes in the buffer; a partial line at its front
    quint64 position = offset;
    while (position < file.size) {
        if (filled == buffer.size()) {
            // One line longer than the buffer: make room.
            simdjson::padded_string bigger(buffer.size() * 2);
            std::memcpy(bigger.data(), buffer.data(), filled);
            buffer = std::move(bigger);
        }
        const std::size_t want = std::min<quint64>(buffer.size() - filled, file.size - position);
        const long long got = detail::readAt(file, buffer.data() + filled, want, position);
        if (got <= 0)
            break; // a failed read, or the file shrank: what was handed out counts
        position += quint64(got);
        filled += std::size_t(got);
        const std::size_t used =
            forEachLine(std::string_view(buffer.data(), filled), Tail::HoldBack, fn);
        scan.consumed += used;
        std::memmove(buffer.data(), buffer.data() + used, filled - used);
        filled -= used;
    }
    return scan;
}

} // namespace halcyra::transcripts
