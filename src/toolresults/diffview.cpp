/*
 * Turns the line diff of two texts into one drawn card: lineDiffView computes the diff once and
 * picks each row's text, number, corners, marker and colours, and toVariant flattens the result
 * into the map the QML view reads. Corners depend on what sits above and below the rows: the
 * file-name header, the upper "..." row and the lower "..." row.
 */
#include "toolresults/diffview.h"

#include "ui/theme/palette.h"

#include <QVariantList>

namespace halcyra::toolresults {

namespace theme = ui::theme;

LineDiffView lineDiffView(const QString &oldText, const QString &newText,
                          const std::optional<QString> &filename, std::optional<qint64> linesAbove)
{
    const LineDiff diff = computeLineDiff(oldText, newText);
    LineDiffView view;
    view.filename = filename;
    view.compared = diff.compared;
    view.lowerEllipsis = diff.hasMoreChanges;
    view.upperEllipsis =
        !diff.lines.isEmpty() && diff.lines.first().lineNumber + (linesAbove ? *linesAbove : 0) >= 2;
    // With a header, the header takes the card's top corners, so the upper row gets none.
    view.upperCorners = filename ? RectCorners() : kTopCorners;
    // The first row rounds its top only when neither a header nor a "..." row is above it; the
    // last row rounds its bottom unless a lower "..." row follows.
    const bool firstRowTops = !filename && !view.upperEllipsis;
    for (qsizetype i = 0; i < diff.lines.size(); ++i) {
        const DiffLine &line = diff.lines.at(i);
        DiffRow row;
        row.text = line.text.isEmpty() ? QStringLiteral(" ") : line.text;
        row.type = line.type;
        // Without linesAbove every row stays 0, which toVariant sends as an empty number.
        row.lineNumber = linesAbove ? line.lineNumber + *linesAbove : 0;
        row.corners =
            cardRowCorners(i == 0 && firstRowTops, i == diff.lines.size() - 1 && !diff.hasMoreChanges);
        row.marker = line.type == DiffLineType::added ? QStringLiteral("+") : QStringLiteral("-");
        switch (line.type) {
        case DiffLineType::added:
            row.color = theme::diffAdded();
            row.tint = theme::diffAddedTint();
            break;
        case DiffLineType::removed:
            row.color = theme::diffRemoved();
            row.tint = theme::diffRemovedTint();
            break;
        case DiffLineType::context:
            row.color = theme::diffContext();
            row.tint = QColor(Qt::transparent);
            break;
        }
        view.rows.append(row);
    }
    return view;
}

QVariantMap LineDiffView::toVariant() const
{
    QVariantList list;
    for (const DiffRow &row : rows)
        list.append(QVariantMap{
            {QStringLiteral("text"), row.text},
            {QStringLiteral("number"), row.lineNumber > 0 ? QVariant(row.lineNumber) : QVariant(QString())},
            {QStringLiteral("corners"), int(row.corners.toInt())},
            {QStringLiteral("marker"), row.marker},
            {QStringLiteral("color"), row.color},
            {QStringLiteral("numberColor"), theme::secondaryText()},
            {QStringLiteral("tint"), row.tint}});
    return {{QStringLiteral("filename"), filename ? QVariant(*filename) : QVariant()},
            {QStringLiteral("upperEllipsis"), upperEllipsis},
            {QStringLiteral("upperCorners"), int(upperCorners.toInt())},
            {QStringLiteral("rows"), list},
            {QStringLiteral("lowerEllipsis"), lowerEllipsis},
            {QStringLiteral("compared"), compared}};
}

} // namespace halcyra::toolresults
