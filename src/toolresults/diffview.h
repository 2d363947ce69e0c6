#pragma once

#include "toolresults/linediff.h"
#include "toolresults/roundedcorner.h"

#include <QColor>
#include <QList>
#include <QVariantMap>

#include <optional>

namespace halcyra::toolresults {

// One drawn row of the line diff.
struct DiffRow
{
    QString text; // " " for an empty line
    DiffLineType type = DiffLineType::context;
    qint64 lineNumber = 0; // 0: not numbered
    RectCorners corners;
    QString marker; // "+" for added, "-" otherwise
    QColor color;
    QColor tint;
    friend bool operator==(const DiffRow &, const DiffRow &) = default;
};

// The changed lines of an edit as one card: an optional file-name header, a
// "..." row above when the first change is past line 1, the rows, and a
// "..." row below when changes were left out. Worked out once, when built.
struct LineDiffView
{
    std::optional<QString> filename;
    bool upperEllipsis = false;
    RectCorners upperCorners;
    QList<DiffRow> rows;
    bool lowerEllipsis = false;
    bool compared = true; // false: the texts were too large to compare line by line
    QVariantMap toVariant() const;
};
// `linesAbove`: the lines of the file above the old text, so the rows carry
// the file's own line numbers; none where that is not known: the rows are
// not numbered (lineNumber 0), the "..." above still marks a change past the
// old text's first line.
LineDiffView lineDiffView(const QString &oldText, const QString &newText,
                          const std::optional<QString> &filename,
                          std::optional<qint64> linesAbove = qint64(0));

} // namespace halcyra::toolresults
