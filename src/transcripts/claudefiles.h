#pragma once

#include "transcripts/jsonlines.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <expected>
#include <optional>

namespace halcyra::transcripts {

// Everything this app reads of what Claude Code writes lies in `~/.claude`:
//   projects/<folder>/<session id>.jsonl                      transcripts
//   projects/<folder>/<session id>/subagents/agent-<id>.jsonl  agents' transcripts
//     (and agent-<id>.meta.json beside it; older versions wrote agent-<id>.jsonl
//     beside the session's transcript)
//   sessions/<pid>.json                                        its process records
//   plans/<name>                                               plans
// and all of it is opened by one rule, here. `~/.claude` itself is followed,
// wherever the user keeps it (it may be a link). Below it every folder and
// the file are opened from their parent's descriptor, each without following
// a link (O_NOFOLLOW): a link anywhere below `~/.claude` is refused, and what
// is read is the file checked, whatever is swapped in at its path meanwhile.
// A file is opened without blocking, and only a regular file.

// `home`/.claude; the user's home when `home` is empty.
QString claudeFolder(const QString &home = {});

// Opens `path` by that rule. It must name a file below a folder named
// ".claude" (the first on the path), absolute, without "." or ".." parts.
// Missing: nothing there; Refused: a link, a FIFO, device or folder, or a
// path outside `~/.claude` (logged, once per path); Unreadable: anything
// else. Thread-safe.
std::expected<void, ReadFailure> openClaudeFile(const QString &path, detail::OpenFile &file);

// Reads a small whole file by the rule: none when it is missing, refused,
// unreadable or longer than `maxBytes`.
std::optional<QByteArray> readSmallClaudeFile(const QString &path, qsizetype maxBytes);

// One entry of a folder below `~/.claude`.
struct ClaudeEntry
{
    QString name;
    bool folder = false; // else a regular file
    quint64 size = 0;
    QDateTime modified; // UTC
};
// The plain folders and regular files in the folder `path` (below
// `~/.claude`, opened by the rule), links and anything else left out; none
// when the folder cannot be opened.
std::optional<QList<ClaudeEntry>> listClaudeFolder(const QString &path);

// A transcript is read whole while it is small enough. A read that would take
// more than MaxTranscriptRead bytes from where the last one stopped (a first
// read of a very long or a sparse file, or a sudden huge append) takes only
// its first TranscriptHeadBytes, up to a hole, when it starts at the
// beginning (the opening request the digest shows), and its last
// TranscriptTailBytes, from the first data there (a hole in a sparse file is
// skipped): what the chat and the digest show of the latest turns.
inline constexpr quint64 MaxTranscriptRead = quint64(16) << 20;
inline constexpr quint64 TranscriptHeadBytes = quint64(1) << 20;
inline constexpr quint64 TranscriptTailBytes = quint64(8) << 20;
struct CutRead
{
    quint64 headEnd = 0;   // the head is read up to here (the offset itself: no head)
    quint64 tailStart = 0; // and the rest from here
};
// How a read of `file` (at `path`) from `offset` is cut; none when it is read
// whole. The first cut of each path is logged.
std::optional<CutRead> cutRead(const detail::OpenFile &file, quint64 offset, const QString &path);

// Logs `what` of `path` once per path (quoted, so a control character in it
// is escaped); later calls for the same path say nothing.
void logRefusedOnce(const QString &path, const char *what);

} // namespace halcyra::transcripts

namespace halcyra::transcripts {

// scanLines over the last `tailBytes` of the file at `path` (opened by the
// rule): the line the cut falls in is passed over.
template <typename Fn>
std::expected<LineScan, ReadFailure> scanLastLines(const QString &path, quint64 tailBytes, Fn &&fn)
{
    detail::OpenFile file;
    if (auto opened = openClaudeFile(path, file); !opened)
        return std::unexpected(opened.error());
    const quint64 start = file.size > tailBytes ? file.size - tailBytes : 0;
    ScanOptions options;
    options.insideLongLine = start > 0;
    return scanLines(file, start, std::forward<Fn>(fn), options);
}

} // namespace halcyra::transcripts
