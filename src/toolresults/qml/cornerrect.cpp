/*
 * Paints one colour into the item's bounds as a path whose rounded corners come from the corners
 * bit set. Each setter stores its value, schedules a repaint and emits the one changed signal that
 * all three properties share.
 */
#include "toolresults/qml/cornerrect.h"

#include "toolresults/roundedcorner.h"

#include <QPainter>

namespace halcyra::toolresults {

CornerRect::CornerRect(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CornerRect::setColor(const QColor &color)
{
    // An equal value returns early, so no repaint or signal follows.
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit changed();
}

void CornerRect::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    update();
    emit changed();
}

void CornerRect::setCorners(int corners)
{
    if (corners == m_corners)
        return;
    m_corners = corners;
    update();
    emit changed();
}

void CornerRect::paint(QPainter *painter)
{
    // A fully transparent colour, the default, draws nothing.
    if (m_color.alpha() == 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(roundedCornerPath(QRectF(0, 0, width(), height()), m_radius,
                                        RectCorners::fromInt(unsigned(m_corners))),
                      m_color);
}

} // namespace halcyra::toolresults
