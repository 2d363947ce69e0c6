#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace halcyra::toolresults {

enum class DiffLineType { added, removed, context };

// One changed line: a removed line numbered by its place in the old text, an
// added one by its place in the new text (from 1).
struct DiffLine
{
    QString text; // without its "\n"
    DiffLineType type = DiffLineType::context;
    qint64 lineNumber = 0;
    friend bool operator==(const DiffLine &, const DiffLine &) = default;
};

// The changed lines of an edit, the first `limit` of them in diff order:
// within each stretch between two common lines, first the removed old lines,
// then the added new ones. Texts are split at every "\n" (a text ending in
// "\n" ends with an empty line; an empty text is one empty line).
struct LineDiff
{
    QList<DiffLine> lines;
    bool hasMoreChanges = false; // the full diff has more than `limit` lines
    // The middle of the two texts (what remains after their common first and
    // last lines) was too large to compare line by line: it is shown as all
    // of its old lines removed, then all of its new lines added.
    bool compared = true;
    friend bool operator==(const LineDiff &, const LineDiff &) = default;
};

inline constexpr qsizetype kDiffLineLimit = 12;
// The most cells of the comparison table (old middle lines x new middle lines).
inline constexpr qsizetype kDiffMaxCells = 4'000'000;

// A longest common subsequence of two line lists, each with at least one
// line, in text order. Where several are equally long, the walk back from the
// end prefers dropping a new line on a tie (old a, b against new b, a gives b).
QStringList longestCommonLines(const QStringList &oldLines, const QStringList &newLines);

// The line diff of two texts. Common first and last lines are matched without
// the table, which then covers only the middle; the result is the same as the
// plain table over whole texts. A middle larger than `maxCells` is not compared.
LineDiff computeLineDiff(QStringView oldText, QStringView newText, qsizetype limit = kDiffLineLimit,
                         qsizetype maxCells = kDiffMaxCells);

} // namespace halcyra::toolresults
