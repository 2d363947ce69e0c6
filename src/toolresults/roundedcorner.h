#pragma once

#include <QFlags>
#include <QPainterPath>
#include <QRectF>

namespace halcyra::toolresults {

// Which corners of a rectangle are rounded; the bit values are the ones the
// views pass from QML (3 = the two top corners, 12 = the two bottom ones).
enum class RectCorner : unsigned {
    topLeft = 1,
    topRight = 2,
    bottomLeft = 4,
    bottomRight = 8,
};
Q_DECLARE_FLAGS(RectCorners, RectCorner)
Q_DECLARE_OPERATORS_FOR_FLAGS(RectCorners)

inline constexpr RectCorners kTopCorners = RectCorners::fromInt(3);
inline constexpr RectCorners kBottomCorners = RectCorners::fromInt(12);
inline constexpr RectCorners kAllCorners = RectCorners::fromInt(15);

// The outline of `rect` with the chosen corners rounded by `radius` and the
// others square, clockwise on screen from the top edge. The radius is used as
// given, not limited to half a side.
QPainterPath roundedCornerPath(const QRectF &rect, qreal radius, RectCorners corners);

// Which corners a row of a card rounds: the top two when it is the card's
// first row, the bottom two when it is the last, all four when it is both.
RectCorners cardRowCorners(bool isFirst, bool isLast);

} // namespace halcyra::toolresults
