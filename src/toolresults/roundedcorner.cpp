/*
 * Builds a rectangle's outline with chosen corners rounded, and picks which corners a card row
 * rounds. roundedCornerPath starts on the top edge and walks the four edges clockwise on screen.
 * It adds a quarter arc at each corner whose radius is above zero. cardRowCorners combines the top
 * and bottom corner masks.
 */
#include "toolresults/roundedcorner.h"

namespace halcyra::toolresults {

QPainterPath roundedCornerPath(const QRectF &rect, qreal radius, RectCorners corners)
{
    // A negative radius becomes 0, so that corner gets a plain right angle and its arc is skipped.
    auto r = [&](RectCorner corner) { return corners.testFlag(corner) ? qMax<qreal>(radius, 0) : 0.0; };
    const qreal tl = r(RectCorner::topLeft);
    const qreal tr = r(RectCorner::topRight);
    const qreal bl = r(RectCorner::bottomLeft);
    const qreal br = r(RectCorner::bottomRight);
    const qreal minX = rect.left();
    const qreal maxX = rect.right();
    const qreal minY = rect.top();
    const qreal maxY = rect.bottom();

    // QPainterPath angles run counter-clockwise with y up; on screen (y down)
    // a negative sweep turns clockwise.
    QPainterPath path;
    path.moveTo(minX + tl, minY);
    path.lineTo(maxX - tr, minY);
    if (tr > 0)
        path.arcTo(QRectF(maxX - 2 * tr, minY, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(maxX, maxY - br);
    if (br > 0)
        path.arcTo(QRectF(maxX - 2 * br, maxY - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(minX + bl, maxY);
    if (bl > 0)
        path.arcTo(QRectF(minX, maxY - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(minX, minY + tl);
    if (tl > 0)
        path.arcTo(QRectF(minX, minY, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

RectCorners cardRowCorners(bool isFirst, bool isLast)
{
    // With neither flag set the result is empty, so all four corners stay square.
    RectCorners corners;
    if (isFirst)
        corners |= kTopCorners;
    if (isLast)
        corners |= kBottomCorners;
    return corners;
}

} // namespace halcyra::toolresults
