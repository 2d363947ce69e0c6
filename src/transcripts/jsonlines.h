#pragma once

#include <QDateTime>
#include <QString>

#include <simdjson.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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
// newline, or everything when the tail is included.
template<typename Fn>
std::size_t forEachLine(std::string_view text, Tail tail, Fn &&fn)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const void *nl = std::memchr(text.data() + start, '\n', text.size() - start);
        if (!nl)
            break;
        const std::size_t end = static_cast<const char *>(nl) - text.data();
        if (end > start)
            fn(text.substr(start, end - start));
        start = end + 1;
    }
    if (tail == Tail::Include && start < text.size()) {
        fn(text.substr(start));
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
        std::size_t start = end;
        while (start > 0 && text[start - 1] != '\n')
            --start;
        if (end > start && !fn(text.substr(start, end - start)))
            return;
        end = start > 0 ? start - 1 : 0;
    }
}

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
