#include "ui/notch/beatclocks.h"

#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"

#include "ui/theme/palette.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTextureMaterial>
#include <QSGTransformNode>

#include <algorithm>
#include <memory>

namespace halcyra::ui::notch {

// Each clock ticks every beat (a frame clock's interval up to the beat's).
ThrobClock::ThrobClock(QObject *parent) : QObject(parent), m_clock(this)
{
    m_clock.setInterval(panel::kBeatMs);
    connect(&m_clock, &panel::FrameClock::runningChanged, this, &ThrobClock::runningChanged);
    connect(&m_clock, &panel::FrameClock::msChanged, this, [this] {
        const double throb = dotThrob(secondsSinceReferenceDate(qint64(m_clock.ms())));
        if (throb == m_throb)
            return;
        m_throb = throb;
        Q_EMIT throbChanged();
    });
}

HeatmapClock::HeatmapClock(QObject *parent) : QObject(parent), m_clock(this)
{
    m_clock.setInterval(panel::kBeatMs);
    connect(&m_clock, &panel::FrameClock::msChanged, this, &HeatmapClock::show);
    connect(&m_clock, &panel::FrameClock::runningChanged, this, [this] {
        show();
        Q_EMIT runningChanged();
    });
}

void HeatmapClock::setIntensity(double intensity)
{
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    show();
    Q_EMIT intensityChanged();
}

void HeatmapClock::showAt(double msSinceEpoch)
{
    const double seconds = secondsSinceReferenceDate(qint64(msSinceEpoch));
    std::array<float, kCells> brightness{};
    for (int i = 0; i < kCells; ++i)
        brightness.at(size_t(i)) = heatmapCellBrightness(i, m_intensity, seconds);
    set(brightness);
}

void HeatmapClock::show()
{
    if (isRunning())
        showAt(m_clock.ms());
    else
        set({});
}

void HeatmapClock::set(const std::array<float, kCells> &brightness)
{
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    Q_EMIT shown();
}

namespace {

// Each channel of a premultiplied pixel times a / 255, rounded.
QRgb byteMul(QRgb x, uint a)
{
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// Draws `picture` over `into` with its top left at `at` (device pixels) at
// `opacity`, as the scene graph blends a picture (premultiplied, source over),
// cut at the edges of `into`.
void blend(QImage &into, const QImage &picture, QPoint at, double opacity)
{
    const uint alpha = uint(std::clamp(qRound(opacity * 255), 0, 255));
    const QRect area = QRect(at, picture.size()) & into.rect();
    if (alpha == 0 || area.isEmpty())
        return;
    const qsizetype fromStride = picture.bytesPerLine() / qsizetype(sizeof(QRgb));
    const qsizetype toStride = into.bytesPerLine() / qsizetype(sizeof(QRgb));
    const auto *from =
        reinterpret_cast<const QRgb *>(picture.constBits()) + (area.top() - at.y()) * fromStride - at.x();
    auto *to = reinterpret_cast<QRgb *>(into.bits()) + area.top() * toStride;
    for (int y = area.top(); y <= area.bottom(); ++y, from += fromStride, to += toStride) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (from[x] == 0)
                continue;
            const QRgb s = alpha == 255 ? from[x] : byteMul(from[x], alpha);
            to[x] = s + byteMul(to[x], 255 - uint(qAlpha(s)));
        }
    }
}

} // namespace

// The cells' three small pictures (the dark cell, the lit cell, the glow,
// made once for a device pixel ratio), and the grid's picture drawn again
// from them when a brightness changed.
class HeatmapGrid::Pictures
{
public:
    explicit Pictures(double dpr) : m_dpr(dpr)
    {
        const QColor working = theme::statusColor(model::SessionStatus::working);
        const QSize glowSize = kCellSize + QSize(2, 2) * kGlowMargin;
        m_glow = SoftGlow::render((QSizeF(glowSize) * dpr).toSize(), working, kGlowMargin * dpr, 1 * dpr);
        m_dark = cellPicture(theme::white(0.03), dpr);
        m_lit = cellPicture(working, dpr);
        for (QImage &picture : m_pictures)
            picture = QImage((QSizeF(gridSize()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    }

    double dpr() const { return m_dpr; }
    const QImage &glow() const { return m_glow; }
    const QImage &dark() const { return m_dark; }
    const QImage &lit() const { return m_lit; }
    static QSize gridSize()
    {
        return {kColumns * kCellSize.width() + (kColumns - 1) * kSpacing,
                kRows * kCellSize.height() + (kRows - 1) * kSpacing};
    }

    // The cells as at `brightness(i)`: each cell's glow over the cells
    // before it, then the cell dark or lit.
    template <typename Brightness> const QImage &draw(Brightness brightness)
    {
        // A texture made from the last picture may still share it: this
        // beat's is drawn in the other one, free again once that texture goes.
        QImage &picture = m_pictures[0].isDetached() ? m_pictures[0] : m_pictures[1];
        if (!picture.isDetached())
            picture = QImage(picture.size(), picture.format());
        picture.fill(Qt::transparent);
        for (int i = 0; i < HeatmapClock::kCells; ++i) {
            const double b = brightness(i);
            const QPoint cell = (QPointF(cellRect(i).topLeft()) * m_dpr).toPoint();
            const QPoint margin = (QPointF(kGlowMargin, kGlowMargin) * m_dpr).toPoint();
            if (b > 0.3)
                blend(picture, m_glow, cell - margin, b * 0.4);
            if (b > 0.1)
                blend(picture, m_lit, cell, b * 0.7 + 0.15);
            else
                blend(picture, m_dark, cell, 1);
        }
        return picture;
    }

private:
    static QImage cellPicture(const QColor &color, double dpr)
    {
        QImage image((QSizeF(kCellSize) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(kCellSize)), 1, 1);
        return image;
    }

    double m_dpr;
    QImage m_glow, m_dark, m_lit;
    std::array<QImage, 2> m_pictures;
};

namespace {

// The grid's node on the software scene graph: one picture node, a texture
// made from each new picture (that renderer paints the picture as it is).
// One node instead of an opacity node and a picture per cell, glow and
// state: the software renderer walks and measures every node of the window
// at each frame, and 60 of them cost more than drawing the grid's 34 × 23
// pixels again.
class GridNode final : public QSGTransformNode
{
public:
    explicit GridNode(QQuickWindow *window) : m_pictures(window->effectiveDevicePixelRatio())
    {
        m_image = window->createImageNode();
        m_image->setFiltering(QSGTexture::Linear);
        m_image->setRect(QRectF(QPointF(0, 0), QSizeF(HeatmapGrid::Pictures::gridSize())));
        appendChildNode(m_image);
    }

    template <typename Brightness> void show(QQuickWindow *window, Brightness brightness)
    {
        std::unique_ptr<QSGTexture> texture(window->createTextureFromImage(m_pictures.draw(brightness)));
        m_image->setTexture(texture.get());
        m_texture = std::move(texture);
    }

private:
    HeatmapGrid::Pictures m_pictures;
    QSGImageNode *m_image = nullptr;
    std::unique_ptr<QSGTexture> m_texture;
};

// The opacity a picture blended at `opacity` is drawn with, as a byte.
int alphaByte(double opacity)
{
    return std::clamp(qRound(opacity * 255), 0, 255);
}

// The grid's node through a graphics API: one texture, made once, holds the
// dark cell and the lit cell and the glow at each of the 255 opacities a
// picture is blended with; the grid is one mesh of a glow and a cell for
// each cell, in the order the picture blends them, each a rectangle of that
// texture (a glow cut at the grid's edge, an unlit glow empty). A beat
// moves the rectangles' corners in the texture, which the renderer draws in
// one call, and makes no texture: a new one at each beat cost the render
// thread its making and release, and refilling one in use (a painted item's)
// cost as much.
class AtlasGridNode final : public QSGGeometryNode
{
public:
    explicit AtlasGridNode(QQuickWindow *window)
        : m_pictures(window->effectiveDevicePixelRatio()),
          m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), kQuads * 4, kQuads * 6)
    {
        // Each entry has a clear pixel all round, so that sampling between
        // pixels never reaches a neighbour's.
        const QSize cell = m_pictures.lit().size() + QSize(2, 2);
        const QSize glow = m_pictures.glow().size() + QSize(2, 2);
        m_litOrigin = QPoint(0, 0);
        m_glowOrigin = QPoint(kPerRow * cell.width(), 0);
        m_darkOrigin = QPoint(m_glowOrigin.x() + kPerRow * glow.width(), 0);
        QImage atlas(m_darkOrigin.x() + cell.width(), kPerRow * std::max(cell.height(), glow.height()),
                     QImage::Format_ARGB32_Premultiplied);
        atlas.fill(Qt::transparent);
        for (int alpha = 1; alpha < 256; ++alpha) {
            blend(atlas, m_pictures.lit(), entry(m_litOrigin, cell, alpha), alpha / 255.0);
            blend(atlas, m_pictures.glow(), entry(m_glowOrigin, glow, alpha), alpha / 255.0);
        }
        blend(atlas, m_pictures.dark(), m_darkOrigin + QPoint(1, 1), 1);
        m_atlasSize = atlas.size();
        m_texture.reset(window->createTextureFromImage(atlas));
        m_material.setTexture(m_texture.get());
        m_material.setFiltering(QSGTexture::Linear);
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        quint16 *indices = m_geometry.indexDataAsUShort();
        for (int q = 0; q < kQuads; ++q) {
            const auto corner = quint16(4 * q);
            for (const quint16 each : {0, 1, 2, 2, 1, 3})
                *indices++ = quint16(corner + each);
        }
        setGeometry(&m_geometry);
        setMaterial(&m_material);
    }

    template <typename Brightness> void show(Brightness brightness)
    {
        const double dpr = m_pictures.dpr();
        const QSize cell = m_pictures.lit().size();
        const QSize glow = m_pictures.glow().size();
        const QRect grid(QPoint(0, 0), (QSizeF(HeatmapGrid::Pictures::gridSize()) * dpr).toSize());
        const QPoint margin = (QPointF(HeatmapGrid::kGlowMargin, HeatmapGrid::kGlowMargin) * dpr).toPoint();
        QSGGeometry::TexturedPoint2D *vertices = m_geometry.vertexDataAsTexturedPoint2D();
        for (int i = 0; i < HeatmapClock::kCells; ++i) {
            const double b = brightness(i);
            const QPoint at = (QPointF(HeatmapGrid::cellRect(i).topLeft()) * dpr).toPoint();
            if (b > 0.3) {
                const int alpha = alphaByte(b * 0.4);
                vertices = quad(vertices, QRect(at - margin, glow), grid,
                                entry(m_glowOrigin, glow + QSize(2, 2), alpha), dpr);
            } else {
                vertices = quad(vertices, {}, grid, {}, dpr);
            }
            const int alpha = b > 0.1 ? alphaByte(b * 0.7 + 0.15) : 0;
            vertices = quad(
                vertices, QRect(at, cell), grid,
                alpha > 0 ? entry(m_litOrigin, cell + QSize(2, 2), alpha) : m_darkOrigin + QPoint(1, 1), dpr);
        }
        markDirty(QSGNode::DirtyGeometry);
    }

private:
    static constexpr int kQuads = 2 * HeatmapClock::kCells;
    static constexpr int kPerRow = 16; // entries by opacity, 16 × 16

    // Where the picture at `alpha` lies in the texture (inside its clear border).
    static QPoint entry(QPoint origin, QSize step, int alpha)
    {
        return origin + QPoint((alpha % kPerRow) * step.width() + 1, (alpha / kPerRow) * step.height() + 1);
    }

    // The rectangle `area` of the grid (device pixels), cut at `grid`, showing
    // the texture from `from` on; an empty area draws nothing.
    QSGGeometry::TexturedPoint2D *quad(QSGGeometry::TexturedPoint2D *v, const QRect &area, const QRect &grid,
                                       QPoint from, double dpr) const
    {
        const QRect shown = area & grid;
        if (shown.isEmpty()) {
            for (int corner = 0; corner < 4; ++corner)
                (v++)->set(0, 0, 0, 0);
            return v;
        }
        const QPoint texel = from + (shown.topLeft() - area.topLeft());
        const float tx0 = float(texel.x()) / float(m_atlasSize.width());
        const float ty0 = float(texel.y()) / float(m_atlasSize.height());
        const float tx1 = float(texel.x() + shown.width()) / float(m_atlasSize.width());
        const float ty1 = float(texel.y() + shown.height()) / float(m_atlasSize.height());
        const auto x0 = float(shown.left() / dpr), y0 = float(shown.top() / dpr);
        const auto x1 = float((shown.right() + 1) / dpr), y1 = float((shown.bottom() + 1) / dpr);
        (v++)->set(x0, y0, tx0, ty0);
        (v++)->set(x1, y0, tx1, ty0);
        (v++)->set(x0, y1, tx0, ty1);
        (v++)->set(x1, y1, tx1, ty1);
        return v;
    }

    HeatmapGrid::Pictures m_pictures;
    QSGGeometry m_geometry;
    QSGTextureMaterial m_material;
    std::unique_ptr<QSGTexture> m_texture;
    QSize m_atlasSize;
    QPoint m_litOrigin, m_glowOrigin, m_darkOrigin;
};

} // namespace

HeatmapGrid::HeatmapGrid(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents); // the glows end at the grid's edge, which its picture has
    setImplicitSize(Pictures::gridSize().width(), Pictures::gridSize().height());
}

void HeatmapGrid::setClock(HeatmapClock *clock)
{
    if (clock == m_clock)
        return;
    disconnect(m_shown);
    m_clock = clock;
    if (clock)
        m_shown = connect(clock, &HeatmapClock::shown, this, &QQuickItem::update);
    update();
    Q_EMIT clockChanged();
}

QRect HeatmapGrid::cellRect(int index)
{
    return {QPoint((index % kColumns) * (kCellSize.width() + kSpacing),
                   (index / kColumns) * (kCellSize.height() + kSpacing)),
            kCellSize};
}

QImage HeatmapGrid::picture(const std::array<float, HeatmapClock::kCells> &brightness, double dpr)
{
    Pictures pictures(dpr);
    return pictures.draw([&brightness](int i) { return double(brightness.at(size_t(i))); }).copy();
}

QSGNode *HeatmapGrid::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const auto brightness = [this](int i) { return m_clock ? double(m_clock->brightness(i)) : 0.0; };
    if (window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
        auto *node = static_cast<AtlasGridNode *>(oldNode);
        if (!node)
            node = new AtlasGridNode(window());
        node->show(brightness);
        return node;
    }
    auto *node = static_cast<GridNode *>(oldNode);
    if (!node)
        node = new GridNode(window());
    node->show(window(), brightness);
    return node;
}

} // namespace halcyra::ui::notch
