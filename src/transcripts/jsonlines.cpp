/*
 * Reads append-only transcript files at the byte level. It offers positional reads that retry when
 * interrupted, a read position that knows a file again by device, inode and the bytes just before
 * its offset, and reads of a file's head or its unterminated tail. It also has byte searches that
 * decide whether a line is worth parsing, and field parsers for timestamps and the record type.
 * Every read here goes through readAt. The mark kept by ReadPosition tells apart a file rewritten
 * in place under the same inode.
 */
#include "transcripts/jsonlines.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::transcripts {

namespace detail {

// Loops because pread may return fewer bytes than asked; a zero return ends the loop early at the
// end of the file. EINTR is retried, while any other error gives -1 even when some bytes were
// already read.
long long readAt(const OpenFile &file, char *into, std::size_t length, quint64 offset)
{
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(file.fd, into + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

} // namespace detail

namespace {

// Length of the mark compared by continuesIn: up to 64 bytes before the offset.
constexpr quint64 kMarkLength = 64;

// Returns the up to 64 bytes ending at `offset`; offset 10 reads bytes 0 to 9. Empty when offset
// is 0 or the read falls short, and continuesIn treats empty as a mismatch.
QByteArray bytesBefore(const detail::OpenFile &file, quint64 offset)
{
    const quint64 length = std::min(offset, kMarkLength);
    QByteArray mark(qsizetype(length), Qt::Uninitialized);
    if (detail::readAt(file, mark.data(), std::size_t(length), offset - length) != qint64(length))
        return {};
    return mark;
}

} // namespace

bool ReadPosition::continuesIn(const detail::OpenFile &file) const
{
    // Nothing has been read yet at offset 0, so any file continues it.
    if (offset == 0)
        return true;
    if (file.device != device || file.inode != inode || file.size < offset)
        return false;
    // Same inode and size but other bytes before the offset means the file was rewritten in place.
    const QByteArray now = bytesBefore(file, offset);
    return !now.isEmpty() && now == mark;
}

void ReadPosition::advance(const detail::OpenFile &file, const LineScan &scan)
{
    device = file.device;
    inode = file.inode;
    insideLongLine = scan.insideLongLine;
    // When nothing was consumed, offset and mark stay as they were; identity and long-line state
    // still update.
    if (scan.consumed == 0)
        return;
    offset += scan.consumed;
    mark = bytesBefore(file, offset);
}

void ReadPosition::jumpTo(const detail::OpenFile &file, quint64 to)
{
    device = file.device;
    inode = file.inode;
    offset = to;
    mark = bytesBefore(file, offset);
    // The jump lands inside a line unless the byte before `to` is a newline; an unreadable mark
    // also counts as inside a line.
    insideLongLine = to > 0 && (mark.isEmpty() || mark.back() != '\n');
}

std::expected<FileHead, ReadFailure> readHead(const QString &path, qsizetype maxBytes)
{
    detail::OpenFile file;
    if (auto opened = detail::openForRead(path, file); !opened)
        return std::unexpected(opened.error());
    // A negative maxBytes reads nothing; the size used is the one measured on opening.
    const quint64 want = std::min<quint64>(file.size, quint64(std::max<qsizetype>(maxBytes, 0)));
    FileHead head;
    head.bytes.resize(qsizetype(want));
    const long long got = detail::readAt(file, head.bytes.data(), std::size_t(want), 0);
    if (got < 0)
        return std::unexpected(ReadFailure::Unreadable);
    head.bytes.resize(qsizetype(got));
    // Compares against the size at opening, so a file that grew since still counts as whole.
    head.whole = quint64(got) >= file.size;
    return head;
}

std::optional<simdjson::padded_string> readTail(const detail::OpenFile &file, quint64 offset,
                                                std::size_t maxLineLength)
{
    // None when nothing lies past offset or the rest is longer than a line may be; size 100 and
    // offset 100 gives none.
    if (file.size <= offset || file.size - offset > maxLineLength)
        return std::nullopt;
    simdjson::padded_string tail(std::size_t(file.size - offset));
    const long long got = detail::readAt(file, tail.data(), tail.size(), offset);
    if (got <= 0)
        return std::nullopt;
    // A file that shrank after opening gives a shorter copy of what was actually read.
    if (std::size_t(got) < tail.size())
        return simdjson::padded_string(tail.data(), std::size_t(got));
    return tail;
}

namespace {

// memmem scans for the needle's first byte with memchr; in JSON a leading
// quote is everywhere, so search from the second byte and check the quote.
const char *findToken(std::string_view line, std::size_t from, std::string_view token)
{
    // Only a quoted token of two or more bytes gets the second-byte search; a lone quote is
    // searched as it is.
    const bool quoted = token.size() > 1 && token.front() == '"';
    const std::string_view tail = quoted ? token.substr(1) : token;
    std::size_t start = from + (quoted ? 1 : 0);
    while (start + tail.size() <= line.size()) {
        const void *hit = ::memmem(line.data() + start, line.size() - start, tail.data(), tail.size());
        if (!hit)
            return nullptr;
        const char *at = static_cast<const char *>(hit);
        if (!quoted)
            return at;
        // A hit at the very start of the line has no room for its quote and is passed over.
        if (at > line.data() && at[-1] == '"')
            return at - 1;
        // Resumes one byte past this hit, so overlapping candidates are still found.
        start = static_cast<std::size_t>(at - line.data()) + 1;
    }
    return nullptr;
}

} // namespace

bool containsText(std::string_view line, std::string_view needle)
{
    return findToken(line, 0, needle) != nullptr;
}

bool containsKeyValue(std::string_view line, std::string_view key, std::string_view value)
{
    // Values such as "user" are rarer than keys such as "type": find the
    // value, then look back over `:` and blanks for the quoted key.
    std::size_t from = 0;
    while (from + value.size() <= line.size()) {
        const char *hit = findToken(line, from, value);
        if (!hit)
            return false;
        const std::size_t at = static_cast<std::size_t>(hit - line.data());
        // The next search starts past this hit whether or not the key test below matches.
        from = at + 1;
        std::size_t i = at;
        auto skipBlanks = [&] {
            while (i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t'))
                --i;
        };
        skipBlanks();
        if (i == 0 || line[i - 1] != ':')
            continue;
        --i;
        skipBlanks();
        // The quoted key must end right before the colon: with key type and value "user", `"type"
        // : "user"` matches, but `"subtype":"user"` does not, since a b precedes type. The size
        // guard keeps the indexes from going below zero.
        if (i < key.size() + 2 || line[i - 1] != '"' || line.substr(i - 1 - key.size(), key.size()) != key ||
            line[i - 2 - key.size()] != '"')
            continue;
        return true;
    }
    return false;
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t count, int &out)
{
    if (at + count > s.size())
        return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

QDateTime parseTimestamp(std::string_view s)
{
    // YYYY-MM-DDTHH:MM:SS.f+ then Z or (+|-)HH:MM
    int year, month, day, hour, minute, second;
    // The year's digits are tested before the size check, which then guards every index up to 19.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second) || s[19] != '.')
        return {};
    std::size_t i = 20;
    int msec = 0, fractionDigits = 0;
    // Digits past the third are consumed but dropped: .1234567 gives 123 ms, and .5 gives 500
    // after the scaling below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (fractionDigits < 3)
            msec = msec * 10 + (s[i] - '0');
        ++fractionDigits;
        ++i;
    }
    if (fractionDigits == 0)
        return {};
    for (int k = fractionDigits; k < 3; ++k)
        msec *= 10;
    int offsetSeconds = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) ||
            oh > 23 || om > 59)
            return {};
        // +02:00 gives 7200 seconds, subtracted below, so 12:00+02:00 becomes 10:00 UTC.
        offsetSeconds = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return {};
    }
    // Any trailing text makes the whole timestamp invalid.
    if (i != s.size())
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // Rejects impossible dates and times such as February 30 or hour 24.
    if (!date.isValid() || !time.isValid())
        return {};
    QDateTime dt(date, time, Qt::UTC);
    return dt.addSecs(-offsetSeconds);
}

} // namespace halcyra::transcripts

namespace halcyra::transcripts {

std::string recordType(std::string_view line)
{
    // One parser per thread lets repeated calls reuse its buffers. The line is copied because
    // simdjson needs padding after the text.
    thread_local simdjson::dom::parser parser;
    const simdjson::padded_string padded(line);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
        return {};
    std::string_view type;
    if (root["type"].get(type) != simdjson::SUCCESS)
        return {};
    return std::string(type);
}

} // namespace halcyra::transcripts
