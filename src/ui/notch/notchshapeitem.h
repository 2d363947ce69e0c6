#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// The notch outline filled with one colour; both radii animate.
class NotchShapeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(NotchShape)
    Q_PROPERTY(qreal topRadius READ topRadius WRITE setTopRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomRadius READ bottomRadius WRITE setBottomRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)

public:
    explicit NotchShapeItem(QQuickItem *parent = nullptr);

    qreal topRadius() const { return m_top; }
    void setTopRadius(qreal radius);
    qreal bottomRadius() const { return m_bottom; }
    void setBottomRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    qreal m_top = 6;
    qreal m_bottom = 14;
    QColor m_color = Qt::black;
};

} // namespace halcyra::ui::notch
