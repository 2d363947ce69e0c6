#include "transcripts/jsonlines.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::transcripts {

std::expected<TranscriptBytes, ReadFailure> readTranscript(const QString &path, quint64 offset)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno == ENOENT ? ReadFailure::Missing : ReadFailure::Unreadable);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure::Unreadable);
    }
    TranscriptBytes bytes;
    bytes.fileSize = static_cast<quint64>(st.st_size);
    const quint64 want = bytes.fileSize > offset ? bytes.fileSize - offset : 0;
    bytes.data = simdjson::padded_string(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, bytes.data.data() + got, want - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::unexpected(ReadFailure::Unreadable);
        }
        if (n == 0)
            break; // shrank while reading: keep what was there
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < want) {
        simdjson::padded_string shorter(bytes.data.data(), got);
        bytes.data = std::move(shorter);
    }
    return bytes;
}

bool containsText(std::string_view line, std::string_view needle)
{
    return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
}

bool containsKeyValue(std::string_view line, std::string_view key, std::string_view value)
{
    // key is written without quotes by callers; look for "key" then : then value.
    const std::size_t keyLen = key.size() + 2;
    std::size_t from = 0;
    while (from + keyLen <= line.size()) {
        const void *hit = ::memmem(line.data() + from, line.size() - from, key.data(), key.size());
        if (!hit)
            return false;
        const std::size_t at = static_cast<const char *>(hit) - line.data();
        from = at + 1;
        if (at == 0 || line[at - 1] != '"' || at + key.size() >= line.size()
            || line[at + key.size()] != '"')
            continue;
        std::size_t i = at + key.size() + 1;
        auto skipBlanks = [&] {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
        };
        skipBlanks();
        if (i >= line.size() || line[i] != ':')
            continue;
        ++i;
        skipBlanks();
        if (line.substr(i, value.size()) == value)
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
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month)
        || s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't')
        || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':'
        || !digits(s, 17, 2, second) || s[19] != '.')
        return {};
    std::size_t i = 20;
    int msec = 0, fractionDigits = 0;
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
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':'
            || !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
            return {};
        offsetSeconds = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return {};
    }
    if (i != s.size())
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return {};
    QDateTime dt(date, time, Qt::UTC);
    return dt.addSecs(-offsetSeconds);
}

} // namespace halcyra::transcripts

namespace halcyra::transcripts {

std::string recordType(std::string_view line)
{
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
