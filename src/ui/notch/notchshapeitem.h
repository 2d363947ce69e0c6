#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace halcyra::ui::notch {

// The notch outline filled with one colour; both radii animate. Where
// `shadowed`, a soft black shadow lies around it (blurred as Qt's drop shadow
// of radius 6 and 13 samples blurs, at 0.7 of black).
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
// when the radii, the colour, the shadow or the size's fractions of a pixel
// change. The shadow is in the small picture too, blurred there once: its
// straight parts are as uniform as the outline's, so the pieces draw what one
// blur of the whole outline draws, and a frame of the spring blurs nothing.
class NotchShapeItem : public QQuickItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(NotchShape)
    Q_PROPERTY(qreal topRadius READ topRadius WRITE setTopRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomRadius READ bottomRadius WRITE setBottomRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(bool shadowed READ isShadowed WRITE setShadowed NOTIFY shapeChanged)
    // A rectangle of the item that something opaque over it covers wholly:
    // its inside is not drawn there (from a pixel in from each side, so that
    // rounding leaves no gap between the two). Empty: nothing covers it.
    Q_PROPERTY(QRectF covered READ covered WRITE setCovered NOTIFY shapeChanged)

public:
    explicit NotchShapeItem(QQuickItem *parent = nullptr);

    qreal topRadius() const { return m_top; }
    void setTopRadius(qreal radius);
    qreal bottomRadius() const { return m_bottom; }
    void setBottomRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isShadowed() const { return m_shadowed; }
    void setShadowed(bool shadowed);
    QRectF covered() const { return m_covered; }
    void setCovered(const QRectF &covered);

    // The shadow's blur at a device pixel ratio: it reaches `reach` pixels
    // beyond the outline, its weights a Gaussian of `deviation`.
    struct Shadow
    {
        int reach = 0;
        double deviation = 0;
        double opacity = 0;
    };
    static Shadow shadowAt(double dpr);

    // How the outline is cut: along each axis three spans of the drawing's
    // pixels, the middle one a single pixel of the straight part stretched
    // to `stretch` more pixels (0: nothing stretched, the small picture is
    // the drawing). `origin` is where the outline's top left corner lies in
    // its pixel (the item's fraction of a pixel in the window); the drawing
    // starts `margin` pixels before that one (the shadow's reach).
    struct Axis
    {
        double origin = 0;
        int margin = 0;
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
    // `bottom` (device pixels) whose corner lies at `origin` in its pixel,
    // with `shadow`'s reach around it.
    static Cut cut(QSizeF size, double top, double bottom, QPointF origin, const Shadow &shadow);
    // The small picture for `cut`: the outline painted with the stretched
    // spans left out, over its shadow where `shadow` reaches out.
    static QImage picture(const Cut &cut, QSizeF size, double top, double bottom, const QColor &color,
                          const Shadow &shadow);

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    qreal m_top = 6;
    qreal m_bottom = 14;
    QColor m_color = Qt::black;
    bool m_shadowed = false;
    QRectF m_covered;
};

} // namespace halcyra::ui::notch
