/*
 * Turns a patch's hunks into a short preview the QML view can read. patchView keeps at most
 * kHunkLimit hunks of at most kLineLimit lines each, colours every kept line through patchLine,
 * and records in footers how much it left out. toVariant then flattens the result into nested maps
 * and lists.
 */
#include "toolresults/patchview.h"

#include "toolresults/label.h"
#include "ui/theme/palette.h"

#include <QVariantList>

namespace halcyra::toolresults {

namespace theme = ui::theme;

namespace {
constexpr qsizetype kHunkLimit = 3;
constexpr qsizetype kLineLimit = 10;
} // namespace

// Only the first character decides: "+x" is added, "-x" removed, and anything else, an empty line
// included, is context with a transparent tint; a "+++" or "---" line also takes the added or
// removed colours.
PatchLine patchLine(const QString &line)
{
    if (line.startsWith(u'+'))
        return {line, theme::diffAdded(), theme::diffAddedTint()};
    if (line.startsWith(u'-'))
        return {line, theme::diffRemoved(), theme::diffRemovedTint()};
    return {line, theme::diffContext(), QColor(Qt::transparent)};
}

PatchView patchView(const QList<model::PatchHunk> &patches)
{
    PatchView view;
    for (qsizetype h = 0; h < qMin(patches.size(), kHunkLimit); ++h) {
        const model::PatchHunk &hunk = patches.at(h);
        PatchHunkView block;
        // For oldStart 12, oldLines 3, newStart 12, newLines 5 this gives "@@ -12,3 +12,5 @@".
        block.header = QStringLiteral("@@ -%1,%2 +%3,%4 @@")
                           .arg(hunk.oldStart)
                           .arg(hunk.oldLines)
                           .arg(hunk.newStart)
                           .arg(hunk.newLines);
        for (qsizetype i = 0; i < qMin(hunk.lines.size(), kLineLimit); ++i)
            block.lines.append(patchLine(hunk.lines.at(i)));
        // A hunk of 14 lines keeps its first 10 and gets moreLinesText(4) as its footer; one of 10
        // or fewer gets none.
        if (hunk.lines.size() > kLineLimit)
            block.footer = moreLinesText(hunk.lines.size() - kLineLimit);
        view.hunks.append(block);
    }
    // With 5 hunks the first 3 are shown and the footer reads "… and 2 more hunks".
    if (patches.size() > kHunkLimit)
        view.footer = QStringLiteral("… and %1 more hunks").arg(patches.size() - kHunkLimit);
    return view;
}

// An absent footer becomes an invalid QVariant rather than an empty string.
QVariantMap PatchView::toVariant() const
{
    QVariantList blocks;
    for (const PatchHunkView &hunk : hunks) {
        QVariantList lines;
        for (const PatchLine &line : hunk.lines)
            lines.append(QVariantMap{{QStringLiteral("text"), line.text},
                                     {QStringLiteral("color"), line.color},
                                     {QStringLiteral("tint"), line.tint}});
        blocks.append(
            QVariantMap{{QStringLiteral("header"), hunk.header},
                        {QStringLiteral("lines"), lines},
                        {QStringLiteral("footer"), hunk.footer ? QVariant(*hunk.footer) : QVariant()}});
    }
    return {{QStringLiteral("hunks"), blocks},
            {QStringLiteral("footer"), footer ? QVariant(*footer) : QVariant()}};
}

} // namespace halcyra::toolresults
