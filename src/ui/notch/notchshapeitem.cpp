#include "ui/notch/notchshapeitem.h"

#include "ui/notch/visualmetrics.h"

#include <QPainter>
#include <QPainterPath>

namespace halcyra::ui::notch {

NotchShapeItem::NotchShapeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &NotchShapeItem::shapeChanged, this, [this] { update(); });
}

void NotchShapeItem::setTopRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_top))
        return;
    m_top = radius;
    emit shapeChanged();
}

void NotchShapeItem::setBottomRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_bottom))
        return;
    m_bottom = radius;
    emit shapeChanged();
}

void NotchShapeItem::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit shapeChanged();
}

void NotchShapeItem::paint(QPainter *painter)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const ShapeSegment &s : notchShapePath(QRectF(0, 0, width(), height()), m_top, m_bottom)) {
        switch (s.kind) {
        case ShapeSegment::Kind::move:
            path.moveTo(s.to);
            break;
        case ShapeSegment::Kind::line:
            path.lineTo(s.to);
            break;
        case ShapeSegment::Kind::quad:
            path.quadTo(s.control, s.to);
            break;
        }
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, m_color);
}

} // namespace halcyra::ui::notch
