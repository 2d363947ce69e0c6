#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// A soft shadow around a rounded rectangle, in one colour, no offset: what a
// glow looks like. The shape is the item inset by `radius` on every side; the
// glow fades out over `radius` beyond it. It is drawn once into a texture and
// again only when its size or look changes, so a glow that breathes moves by
// its item's opacity and scale and costs no painting per frame.
class SoftGlow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY lookChanged)

public:
    explicit SoftGlow(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    void paint(QPainter *painter) override;
    // A hidden glow is not painted: the scene graph builds nodes for hidden
    // items too, and a glow in a header not on screen is one.
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

    // The glow's picture at `size`: opaque over the shape, fading with the
    // distance from it.
    static QImage render(QSize size, const QColor &color, qreal radius, qreal cornerRadius);

Q_SIGNALS:
    void lookChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    QColor m_color = Qt::white;
    qreal m_radius = 6;
    qreal m_cornerRadius = 0;
};

} // namespace halcyra::ui::notch
