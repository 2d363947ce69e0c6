#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace halcyra::toolresults {

// A rectangle filled with one colour whose chosen corners are rounded and the
// others square (corners: top left 1, top right 2, bottom left 4, bottom
// right 8). The rows of a card draw their background with it, so a column of
// rows reads as one card rounded only at its outer corners.
class CornerRect : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(int corners READ corners WRITE setCorners NOTIFY changed)

public:
    explicit CornerRect(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    int corners() const { return m_corners; }
    void setCorners(int corners);

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QColor m_color = Qt::transparent;
    qreal m_radius = 6;
    int m_corners = 0;
};

} // namespace halcyra::toolresults
