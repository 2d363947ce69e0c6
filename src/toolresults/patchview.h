#pragma once

#include "model/toolresult.h"

#include <QColor>
#include <QList>
#include <QVariantMap>

#include <optional>

namespace halcyra::toolresults {

// One line of a structured patch, tinted by its first character.
struct PatchLine
{
    QString text; // as reported, marker included
    QColor color;
    QColor tint; // transparent for context lines
    friend bool operator==(const PatchLine &, const PatchLine &) = default;
};
PatchLine patchLine(const QString &line);

struct PatchHunkView
{
    QString header; // "@@ -a,b +c,d @@"
    QList<PatchLine> lines;
    std::optional<QString> footer; // "... (N more lines)"
};

// A compact preview of a structured patch: at most 3 hunks of at most 10
// lines each, and what was left out.
struct PatchView
{
    QList<PatchHunkView> hunks;
    std::optional<QString> footer; // "... and N more hunks"
    QVariantMap toVariant() const;
};
PatchView patchView(const QList<model::PatchHunk> &patches);

} // namespace halcyra::toolresults
