#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace halcyra::ui::notch {

// The notch outline filled with one colour; both radii animate.
//
// The outline grows and shrinks on a spring at every frame of an open or a
// close, so it is not painted at its size: a painted item would repaint and
// copy a picture of the whole panel on each of those frames. What it draws is
// put together from a small picture instead: the outline painted with its
// straight middle parts cut down to a few pixels, in nine pieces (the corners
// as they are, a one-pixel column and row between them stretched to the
// size), each on whole pixels of the window. A column or row of the straight
// parts is the same at any length, so the pieces draw what one painting of the
// whole outline at its size draws; the small picture is painted again only
// when the radii, the colour or the size's fractions of a pixel change.
class NotchShapeItem : public QQuickItem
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

    // How the outline is cut: along each axis three spans of the drawing's
    // pixels, the middle one a single pixel of the straight part stretched
    // to `stretch` more pixels (0: nothing stretched, the small picture is
    // the drawing). `origin` is where the outline's top left corner lies in
    // the first pixel (the item's fraction of a pixel in the window).
    struct Axis
    {
        double origin = 0;
        int pixels = 0;      // the drawing's pixels along the axis
        int stretch = 0;     // pixels the small picture leaves out
        int firstCut = 0;    // the stretched pixel's place
        int middleWidth = 0; // 1, or 0 where there is no middle piece
        int picturePixels() const { return pixels - stretch; }
    };
    struct Cut
    {
        Axis x;
        Axis y;
    };
    // The cut for an outline of `size` device pixels with radii `top` and
    // `bottom` (device pixels) whose corner lies at `origin` in its first pixel.
    static Cut cut(QSizeF size, double top, double bottom, QPointF origin);
    // The small picture for `cut`: the outline painted with the stretched
    // spans left out.
    static QImage picture(const Cut &cut, QSizeF size, double top, double bottom, const QColor &color);

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    qreal m_top = 6;
    qreal m_bottom = 14;
    QColor m_color = Qt::black;
};

} // namespace halcyra::ui::notch
