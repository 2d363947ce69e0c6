#pragma once

#include "approvals/inputrequest.h"
#include "toolresults/diffview.h"
#include "toolresults/excerpt.h"

#include <QVariant>

#include <optional>

namespace halcyra::approvals {

// What an Edit or a Write approval changes, drawn under the card's path as
// the chat draws it: an edit as its line diff (the first changed lines, "..."
// for the rest), numbered by their lines in the file as it is on disk (where
// the old text first stands; unnumbered when the file cannot be read or does
// not hold it), a new file as its first lines and how many more. Each line
// is cut to what a row can show. Nothing for other cards.
struct CardChange
{
    std::optional<toolresults::LineDiffView> diff;    // Edit
    std::optional<toolresults::FileCodeView> newFile; // Write
    bool isEmpty() const { return !diff && !newFile; }
};

// The most lines a Write's card shows of the new file.
inline constexpr qint64 kNewFileLines = 10;
// The most characters of a line a change's row lays out (it shows one row).
inline constexpr qsizetype kChangeLineCharacters = 300;

// The largest file a card reads to number an edit's lines.
inline constexpr qint64 kNumberedFileBytes = 8 * 1024 * 1024;

CardChange cardChange(const InputRequest &card);

} // namespace halcyra::approvals
