#include "ui/notch/notchshapeitem.h"

#include "ui/notch/picturesides.h"
#include "ui/notch/visualmetrics.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGSimpleRectNode>
#include <QSGTransformNode>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace halcyra::ui::notch {

namespace {

// The nine pieces of the outline over one texture of the small picture, and
// its inside as rectangles of its colour, kept from frame to frame. A
// transform node (that moves nothing): the software renderer places a node
// put back in the tree by its parent's state, which it keeps for transform,
// opacity and clip nodes only.
class OutlineNode final : public QSGTransformNode
{
public:
    explicit OutlineNode(QQuickWindow *window)
    {
        for (auto &piece : pieces) {
            piece = window->createImageNode();
            piece->setFiltering(QSGTexture::Nearest);
            appendChildNode(piece);
        }
        // Where the scene graph draws through shaders, flat colour nodes: the
        // window's rectangle nodes colour their corners one by one there,
        // which the renderer blends whatever the colour, where a flat opaque
        // colour is drawn in its opaque pass, first, and what lies under it
        // is skipped. The software renderer keeps its own rectangle nodes.
        flat = window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
        for (auto &rectangle : inside)
            rectangle = flat ? static_cast<QSGNode *>(new QSGSimpleRectNode) : window->createRectangleNode();
    }

    ~OutlineNode() override
    {
        // Those taken out of the tree are not deleted with it.
        for (size_t i = 0; i < inside.size(); ++i) {
            if (!insideShown.at(i))
                delete inside.at(i);
        }
    }
    OutlineNode(const OutlineNode &) = delete;
    OutlineNode &operator=(const OutlineNode &) = delete;

    // Gives the inside rectangle `i` its place and colour, or takes it out
    // where it has none (before its place goes, so that the renderer repaints
    // where it was).
    void setInside(size_t i, const QRectF &rect, const QColor &color)
    {
        if (rect.isEmpty())
            show(inside.at(i), insideShown.at(i), false);
        if (flat) {
            auto *rectangle = static_cast<QSGSimpleRectNode *>(inside.at(i));
            if (rectangle->color() != color)
                rectangle->setColor(color);
            rectangle->setRect(rect);
        } else {
            auto *rectangle = static_cast<QSGRectangleNode *>(inside.at(i));
            rectangle->setColor(color);
            rectangle->setRect(rect);
        }
        show(inside.at(i), insideShown.at(i), !rect.isEmpty());
    }

    // Every piece draws from `picture`; the texture before goes.
    void setPicture(std::unique_ptr<QSGTexture> picture)
    {
        for (QSGImageNode *piece : pieces)
            piece->setTexture(picture.get());
        texture = std::move(picture);
    }

    // A rectangle with nothing to draw is out of the tree: the software
    // renderer walks and measures every node of the window at each frame, an
    // empty one too (of the twelve, three at most have a place while nothing
    // covers the inside).
    void show(QSGNode *child, bool &shown, bool wanted)
    {
        if (wanted == shown)
            return;
        shown = wanted;
        if (wanted)
            appendChildNode(child);
        else
            removeChildNode(child);
    }

    std::array<QSGImageNode *, 9> pieces{};
    // Across the middle row, and above and below it in the middle column;
    // each in up to four parts around what covers it.
    std::array<QSGNode *, 12> inside{};
    std::array<bool, 12> insideShown{};
    bool flat = false;
    std::unique_ptr<QSGTexture> texture;
    // What the picture was painted for.
    std::tuple<double, double, double, double, double, double, QRgb, int, int, int> painted{};
    // The picture's pixels of the colour itself through its stretched pixel:
    // along the middle row [x0, x1), down the middle column [y0, y1).
    int solidX0 = 0, solidX1 = 0, solidY0 = 0, solidY1 = 0;
};

// Along one axis: the outline of `length` starting at `origin` in its pixel,
// `margin` pixels into the drawing, is curved up to `nearCurve` from its start
// and from `farCurve` before its end; the pixels between are the same all
// along.
NotchShapeItem::Axis cutAxis(double origin, int margin, double length, double nearCurve, double farCurve)
{
    NotchShapeItem::Axis axis;
    axis.origin = origin;
    axis.margin = margin;
    axis.pixels = std::max(0, int(std::ceil(origin + length))) + 2 * margin;
    const int first = int(std::ceil(origin + nearCurve)) + margin;
    const int end = int(std::floor(origin + length - farCurve)) + margin;
    // The middle one is stretched; as many of the same stay on each side of
    // it as the shadow's blur reaches (one without a shadow), so that every
    // pixel of the picture is blurred from the same pixels as in one drawing
    // of the whole outline and the stretched one keeps clear of the curves.
    const int kept = std::max(1, margin);
    if (const int uniform = end - first; uniform >= 2 * kept + 1) {
        axis.stretch = uniform - (2 * kept + 1);
        axis.firstCut = first + kept;
        axis.middleWidth = 1;
    } else {
        axis.firstCut = std::clamp(first, 0, axis.pixels);
        axis.middleWidth = axis.firstCut < axis.pixels ? 1 : 0;
    }
    return axis;
}

// Where the picture's pixels [from, to) along `axis` lie in the item (its
// units, `dpr` device pixels each): the stretched pixel covers its own and
// the stretched ones.
std::pair<double, double> place(const NotchShapeItem::Axis &axis, int from, int to, double dpr)
{
    const auto drawn = [&](int boundary) {
        return boundary > axis.firstCut ? boundary + axis.stretch : boundary;
    };
    const double at = (drawn(from) - axis.margin - axis.origin) / dpr;
    return {at, (drawn(to) - axis.margin - axis.origin) / dpr - at};
}

// The run of pixels of `solid` through the stretched pixel at `middle` of a
// line of `length` pixels: [from, to), empty where that pixel is not solid.
template <typename Pixel> std::pair<int, int> solidRun(int middle, int length, QRgb solid, Pixel pixel)
{
    if (middle >= length || pixel(middle) != solid)
        return {middle, middle};
    int from = middle, to = middle + 1;
    while (from > 0 && pixel(from - 1) == solid)
        --from;
    while (to < length && pixel(to) == solid)
        ++to;
    return {from, to};
}

// Blurs `alpha` (`width` × `height`, row by row) along one axis with
// `weights` (the middle one first, each side the same), as one pass of the
// drop shadow's blur: pixels outside are transparent, and the pass is kept
// in eight bits as its texture keeps it.
std::vector<float> blurPass(const std::vector<float> &alpha, int width, int height, bool across,
                            const std::vector<double> &weights)
{
    std::vector<float> out(alpha.size());
    const int reach = int(weights.size()) - 1;
    const int length = across ? width : height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int at = across ? x : y;
            double sum = 0;
            for (int i = -reach; i <= reach; ++i) {
                const int p = at + i;
                if (p < 0 || p >= length)
                    continue;
                sum += weights[size_t(std::abs(i))] * alpha[size_t(across ? y * width + p : p * width + x)];
            }
            out[size_t(y * width + x)] = float(std::round(std::clamp(sum, 0.0, 1.0) * 255) / 255);
        }
    }
    return out;
}

// Lays `shadow` under the outline painted in `image`: its alpha blurred,
// at the shadow's opacity of black, the outline drawn over it.
void addShadow(QImage &image, const NotchShapeItem::Shadow &shadow)
{
    const int width = image.width(), height = image.height();
    std::vector<double> weights(size_t(shadow.reach) + 1);
    double total = 0;
    for (int i = 0; i <= shadow.reach; ++i) {
        weights[size_t(i)] = std::exp(-double(i * i) / (2 * shadow.deviation * shadow.deviation));
        total += i == 0 ? weights[0] : 2 * weights[size_t(i)];
    }
    for (double &weight : weights)
        weight /= total;
    std::vector<float> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[size_t(y * width + x)] = float(qAlpha(line[x])) / 255;
    }
    const std::vector<float> blurred =
        blurPass(blurPass(alpha, width, height, true, weights), width, height, false, weights);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb source = line[x];
            const double under = std::round(shadow.opacity * blurred[size_t(y * width + x)] * 255);
            // Premultiplied: the shadow is black, so it adds coverage only.
            const int a = qAlpha(source) + int(std::lround(under * (255 - qAlpha(source)) / 255));
            line[x] = qRgba(qRed(source), qGreen(source), qBlue(source), std::min(a, 255));
        }
    }
}

} // namespace

NotchShapeItem::Shadow NotchShapeItem::shadowAt(double dpr)
{
    // A drop shadow of radius 6 and 13 samples, both scaled to the device's
    // pixels, reaching as many pixels as half its samples, of the deviation
    // that radius gives, at 0.7 of black.
    const double radius = 6 * dpr;
    const int samples = int(13 * dpr);
    return Shadow{samples / 2, (radius + 1) / 3.3333, 0.7};
}

NotchShapeItem::NotchShapeItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    connect(this, &NotchShapeItem::shapeChanged, this, &QQuickItem::update);
    connect(this, &QQuickItem::visibleChanged, this, &QQuickItem::update);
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

void NotchShapeItem::setShadowed(bool shadowed)
{
    if (shadowed == m_shadowed)
        return;
    m_shadowed = shadowed;
    emit shapeChanged();
}

void NotchShapeItem::setCovered(const QRectF &covered)
{
    if (covered == m_covered)
        return;
    m_covered = covered;
    emit shapeChanged();
}

void NotchShapeItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

NotchShapeItem::Cut NotchShapeItem::cut(QSizeF size, double top, double bottom, QPointF origin,
                                        const Shadow &shadow)
{
    return Cut{cutAxis(origin.x(), shadow.reach, size.width(), top + bottom, top + bottom),
               cutAxis(origin.y(), shadow.reach, size.height(), top, bottom)};
}

QImage NotchShapeItem::picture(const Cut &cut, QSizeF size, double top, double bottom, const QColor &color,
                               const Shadow &shadow)
{
    QImage image(std::max(cut.x.picturePixels(), 1), std::max(cut.y.picturePixels(), 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QRectF rect(cut.x.origin + cut.x.margin, cut.y.origin + cut.y.margin, size.width() - cut.x.stretch,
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
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, color);
    }
    if (shadow.reach > 0)
        addShadow(image, shadow);
    return image;
}

QSGNode *NotchShapeItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<OutlineNode *>(oldNode);
    // Hidden, it has no node: the software renderer walks and measures every
    // node of the window at each frame, a hidden one's pieces too.
    if (!isVisible()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new OutlineNode(window());
    const double dpr = window()->effectiveDevicePixelRatio();
    const QSizeF size(std::max(0.0, width()) * dpr, std::max(0.0, height()) * dpr);
    const double top = m_top * dpr, bottom = m_bottom * dpr;
    // Where the item starts within a pixel of the window.
    const QPointF scene = mapToScene(QPointF(0, 0)) * dpr;
    const QPointF origin(scene.x() - std::floor(scene.x()), scene.y() - std::floor(scene.y()));
    const Shadow shadow = m_shadowed ? shadowAt(dpr) : Shadow{};
    const Cut c = cut(size, top, bottom, origin, shadow);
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
        for (size_t i = 0; i < node->inside.size(); ++i)
            node->setInside(i, QRectF(), m_color);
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
                                    c.y.firstCut,
                                    shadow.reach};
    if (!node->texture || painted != node->painted) {
        const QImage image = picture(c, size, top, bottom, m_color, shadow);
        const QRgb solid = qPremultiply(m_color.rgba());
        const auto row =
            reinterpret_cast<const QRgb *>(image.constScanLine(std::min(c.y.firstCut, image.height() - 1)));
        const int column = std::min(c.x.firstCut, image.width() - 1);
        std::tie(node->solidX0, node->solidX1) =
            solidRun(c.x.firstCut, image.width(), solid, [&](int x) { return row[x]; });
        std::tie(node->solidY0, node->solidY1) = solidRun(c.y.firstCut, image.height(), solid, [&](int y) {
            return reinterpret_cast<const QRgb *>(image.constScanLine(y))[column];
        });
        node->setPicture(
            std::unique_ptr<QSGTexture>(window()->createTextureFromImage(offPowersOfTwo(image))));
        node->painted = painted;
    }

    // Where both axes have straight parts, the pixels of the colour itself
    // around the stretched ones are rectangles, which the renderer knows to
    // be opaque: the middle row from the left edge to the right, and the
    // middle column above and below it. The pieces beside them draw only
    // the edges and the shadow, blended.
    const bool solidInside =
        c.x.stretch > 0 && c.y.stretch > 0 && node->solidX1 > node->solidX0 && node->solidY1 > node->solidY0;
    using Range = std::pair<int, int>;
    const auto ranges = [](const Axis &axis) {
        return std::array<Range, 3>{Range{0, axis.firstCut},
                                    Range{axis.firstCut, axis.firstCut + axis.middleWidth},
                                    Range{axis.firstCut + axis.middleWidth, axis.picturePixels()}};
    };
    const std::array<Range, 3> xs = ranges(c.x), ys = ranges(c.y);
    // Where the picture's pixels `x` by `y` lie in the item.
    const auto rectangle = [&](Range x, Range y) {
        const auto [xAt, width] = place(c.x, x.first, x.second, dpr);
        const auto [yAt, height] = place(c.y, y.first, y.second, dpr);
        return QRectF(xAt, yAt, width, height);
    };
    // Beside the solid middle row and column, only what lies outside them.
    const std::array<Range, 3> xsBesideSolid{Range{0, node->solidX0}, xs[1],
                                             Range{node->solidX1, xs[2].second}};
    const std::array<Range, 3> ysBesideSolid{Range{0, node->solidY0}, ys[1],
                                             Range{node->solidY1, ys[2].second}};
    for (size_t row = 0; row < 3; ++row) {
        for (size_t column = 0; column < 3; ++column) {
            QSGImageNode *piece = node->pieces.at(row * 3 + column);
            const Range x = (solidInside && row == 1 ? xsBesideSolid : xs).at(column);
            const Range y = (solidInside && column == 1 ? ysBesideSolid : ys).at(row);
            if (x.second <= x.first || y.second <= y.first || (solidInside && row == 1 && column == 1)) {
                piece->setRect(QRectF());
                continue;
            }
            piece->setRect(rectangle(x, y));
            piece->setSourceRect(QRectF(x.first, y.first, x.second - x.first, y.second - y.first));
        }
    }
    const std::array<QRectF, 3> inside{rectangle({node->solidX0, node->solidX1}, ys[1]),
                                       rectangle(xs[1], {node->solidY0, ys[1].first}),
                                       rectangle(xs[1], {ys[1].second, node->solidY1})};
    // What lies under the covered rectangle is not drawn: each rectangle
    // without it is the parts above and below it and those left and right.
    const QRectF hole = m_covered.adjusted(1, 1, -1, -1);
    for (size_t i = 0; i < inside.size(); ++i) {
        const QRectF whole = solidInside ? inside.at(i) : QRectF();
        std::array<QRectF, 4> parts{whole, {}, {}, {}};
        if (const QRectF under = whole.intersected(hole); !hole.isEmpty() && !under.isEmpty()) {
            parts = {QRectF(whole.left(), whole.top(), whole.width(), under.top() - whole.top()),
                     QRectF(whole.left(), under.bottom(), whole.width(), whole.bottom() - under.bottom()),
                     QRectF(whole.left(), under.top(), under.left() - whole.left(), under.height()),
                     QRectF(under.right(), under.top(), whole.right() - under.right(), under.height())};
        }
        for (size_t part = 0; part < parts.size(); ++part) {
            node->setInside(i * parts.size() + part, parts.at(part).isEmpty() ? QRectF() : parts.at(part),
                            m_color);
        }
    }
    return node;
}

} // namespace halcyra::ui::notch
