#include "ui/notch/notchshapeitem.h"

#include "ui/notch/visualmetrics.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>

#include <cmath>
#include <memory>
#include <tuple>

namespace halcyra::ui::notch {

namespace {

// The nine pieces of the outline and its inside as one rectangle, over one
// texture of the small picture, kept from frame to frame.
class OutlineNode final : public QSGNode
{
public:
    explicit OutlineNode(QQuickWindow *window)
    {
        for (auto &piece : pieces) {
            piece = window->createImageNode();
            piece->setFiltering(QSGTexture::Nearest);
            appendChildNode(piece);
        }
        inside = window->createRectangleNode();
        appendChildNode(inside);
    }

    // Every piece draws from `picture`; the texture before goes.
    void setPicture(std::unique_ptr<QSGTexture> picture)
    {
        for (QSGImageNode *piece : pieces)
            piece->setTexture(picture.get());
        texture = std::move(picture);
    }

    std::array<QSGImageNode *, 9> pieces{};
    QSGRectangleNode *inside = nullptr;
    std::unique_ptr<QSGTexture> texture;
    // What the picture was painted for.
    std::tuple<double, double, double, double, double, double, QRgb, int, int> painted{};
};

// Along one axis: the outline of `length` starting at `origin` in its first
// pixel is curved up to `nearCurve` from its start and from `farCurve` before
// its end; the pixels between are the same all along.
NotchShapeItem::Axis cutAxis(double origin, double length, double nearCurve, double farCurve)
{
    NotchShapeItem::Axis axis;
    axis.origin = origin;
    axis.pixels = std::max(0, int(std::ceil(origin + length)));
    const int first = int(std::ceil(origin + nearCurve));
    const int end = int(std::floor(origin + length - farCurve));
    if (const int uniform = end - first; uniform >= 3) {
        // Three of them stay in the picture: the middle one is stretched,
        // and its neighbours, the same, keep it clear of the curves.
        axis.stretch = uniform - 3;
        axis.firstCut = first + 1;
        axis.middleWidth = 1;
    } else {
        axis.firstCut = std::clamp(first, 0, axis.pixels);
        axis.middleWidth = axis.firstCut < axis.pixels ? 1 : 0;
    }
    return axis;
}

// The three spans of `axis` on the drawing (item units, `dpr` device pixels
// each) and in the picture (its pixels).
struct Span
{
    double at, length;
    int source, sourceLength;
};
std::array<Span, 3> spans(const NotchShapeItem::Axis &axis, double dpr)
{
    const int middleEnd = axis.firstCut + axis.middleWidth + axis.stretch;
    const auto place = [&](int from, int to) {
        return std::pair{(from - axis.origin) / dpr, (to - from) / dpr};
    };
    const auto [a0, l0] = place(0, axis.firstCut);
    const auto [a1, l1] = place(axis.firstCut, middleEnd);
    const auto [a2, l2] = place(middleEnd, axis.pixels);
    return {Span{a0, l0, 0, axis.firstCut}, Span{a1, l1, axis.firstCut, axis.middleWidth},
            Span{a2, l2, axis.firstCut + axis.middleWidth,
                 axis.picturePixels() - axis.firstCut - axis.middleWidth}};
}

} // namespace

NotchShapeItem::NotchShapeItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    connect(this, &NotchShapeItem::shapeChanged, this, &QQuickItem::update);
    // Its pieces lie on the window's whole pixels: a window that grows moves
    // it by halves of a pixel when it is centred.
    connect(this, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
        if (!window)
            return;
        connect(window, &QWindow::widthChanged, this, &QQuickItem::update, Qt::UniqueConnection);
        connect(window, &QWindow::heightChanged, this, &QQuickItem::update, Qt::UniqueConnection);
    });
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

void NotchShapeItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

NotchShapeItem::Cut NotchShapeItem::cut(QSizeF size, double top, double bottom, QPointF origin)
{
    return Cut{cutAxis(origin.x(), size.width(), top + bottom, top + bottom),
               cutAxis(origin.y(), size.height(), top, bottom)};
}

QImage NotchShapeItem::picture(const Cut &cut, QSizeF size, double top, double bottom, const QColor &color)
{
    QImage image(std::max(cut.x.picturePixels(), 1), std::max(cut.y.picturePixels(), 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QRectF rect(cut.x.origin, cut.y.origin, size.width() - cut.x.stretch,
                      size.height() - cut.y.stretch);
    for (const ShapeSegment &s : notchShapePath(rect, top, bottom)) {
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
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    return image;
}

QSGNode *NotchShapeItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<OutlineNode *>(oldNode);
    if (!node)
        node = new OutlineNode(window());
    const double dpr = window()->effectiveDevicePixelRatio();
    const QSizeF size(std::max(0.0, width()) * dpr, std::max(0.0, height()) * dpr);
    const double top = m_top * dpr, bottom = m_bottom * dpr;
    // Where the item starts within a pixel of the window.
    const QPointF scene = mapToScene(QPointF(0, 0)) * dpr;
    const QPointF origin(scene.x() - std::floor(scene.x()), scene.y() - std::floor(scene.y()));
    const Cut c = cut(size, top, bottom, origin);
    if (size.isEmpty() || m_color.alpha() == 0) {
        // Nothing shows; the pieces keep a texture all the same, as every
        // scene graph wants of an image node.
        if (!node->texture) {
            QImage nothing(1, 1, QImage::Format_ARGB32_Premultiplied);
            nothing.fill(Qt::transparent);
            node->setPicture(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(nothing)));
        }
        for (QSGImageNode *piece : node->pieces)
            piece->setRect(QRectF());
        node->inside->setRect(QRectF());
        return node;
    }

    const auto painted = std::tuple{origin.x(),
                                    origin.y(),
                                    size.width() - c.x.stretch,
                                    size.height() - c.y.stretch,
                                    top,
                                    bottom,
                                    m_color.rgba(),
                                    c.x.firstCut,
                                    c.y.firstCut};
    if (!node->texture || painted != node->painted) {
        node->setPicture(std::unique_ptr<QSGTexture>(
            window()->createTextureFromImage(picture(c, size, top, bottom, m_color))));
        node->painted = painted;
    }

    // The inside pixel is the colour itself where both axes have straight
    // parts: one rectangle, which the renderer knows to be opaque.
    const bool solidInside = c.x.stretch > 0 && c.y.stretch > 0;
    const auto xs = spans(c.x, dpr), ys = spans(c.y, dpr);
    for (size_t row = 0; row < 3; ++row) {
        for (size_t column = 0; column < 3; ++column) {
            QSGImageNode *piece = node->pieces.at(row * 3 + column);
            const Span &x = xs.at(column), &y = ys.at(row);
            if (x.sourceLength <= 0 || y.sourceLength <= 0 || x.length <= 0 || y.length <= 0 ||
                (solidInside && row == 1 && column == 1)) {
                piece->setRect(QRectF());
                continue;
            }
            piece->setRect(QRectF(x.at, y.at, x.length, y.length));
            piece->setSourceRect(QRectF(x.source, y.source, x.sourceLength, y.sourceLength));
        }
    }
    node->inside->setColor(m_color);
    node->inside->setRect(solidInside ? QRectF(xs[1].at, ys[1].at, xs[1].length, ys[1].length) : QRectF());
    return node;
}

} // namespace halcyra::ui::notch
