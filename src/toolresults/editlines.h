#pragma once

#include "model/toolresult.h"

#include <QList>
#include <QString>

#include <optional>

namespace halcyra::toolresults {

// Where an edit stands in its file, so that its line diff carries the file's
// own line numbers: the lines of the file above the first line of `text`
// (text that starts inside a line counts from that line).

// The largest file read to find an edit's text.
inline constexpr qint64 kNumberedFileBytes = 8 * 1024 * 1024;

// From the patch Claude Code reports with an applied edit: the hunks' old
// lines (context and removed), searched for the edit's old text. None when
// no hunk holds it.
std::optional<qint64> linesAboveInPatch(const QList<model::PatchHunk> &hunks, const QString &oldText);

// From the file as it is on disk, found where `text` first stands (the file
// read with its line ends as "\n", as Claude Code numbers it). An empty text
// makes a new file: 0. None when the path is not absolute, the file is not a
// regular file, is larger than `maxBytes` or does not hold the text.
std::optional<qint64> linesAboveInFile(const QString &path, const QString &text,
                                       qint64 maxBytes = kNumberedFileBytes);

} // namespace halcyra::toolresults
