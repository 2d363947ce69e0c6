#include "ui/notch/beatclocks.h"

#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"

#include "ui/theme/palette.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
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

// The grid's node: one picture, drawn again from the cells' three small
// pictures (the dark cell, the lit cell, the glow, made once) when a
// brightness changed. One node instead of an opacity node and a picture per
// cell, glow and state: the software renderer walks and measures every
// node of the window at each frame, and 60 of them cost more than drawing
// the grid's 34 × 23 pixels again.
class GridNode final : public QSGTransformNode
{
public:
    explicit GridNode(QQuickWindow *window) : m_dpr(window->effectiveDevicePixelRatio())
    {
        const QColor working = theme::statusColor(model::SessionStatus::working);
        const QSize glowSize = HeatmapGrid::kCellSize + QSize(2, 2) * HeatmapGrid::kGlowMargin;
        m_glow = SoftGlow::render((QSizeF(glowSize) * m_dpr).toSize(), working,
                                  HeatmapGrid::kGlowMargin * m_dpr, 1 * m_dpr);
        m_dark = cellPicture(theme::white(0.03), m_dpr);
        m_lit = cellPicture(working, m_dpr);
        const QSize grid(HeatmapGrid::kColumns * HeatmapGrid::kCellSize.width() +
                             (HeatmapGrid::kColumns - 1) * HeatmapGrid::kSpacing,
                         HeatmapGrid::kRows * HeatmapGrid::kCellSize.height() +
                             (HeatmapGrid::kRows - 1) * HeatmapGrid::kSpacing);
        for (QImage &picture : m_pictures)
            picture = QImage((QSizeF(grid) * m_dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_image = window->createImageNode();
        m_image->setFiltering(QSGTexture::Linear);
        m_image->setRect(QRectF(QPointF(0, 0), QSizeF(grid)));
        appendChildNode(m_image);
    }

    // The cells as at `brightness(i)`: each cell's glow over the cells
    // before it, then the cell dark or lit.
    template <typename Brightness> void show(QQuickWindow *window, Brightness brightness)
    {
        // The texture shown shares the picture it was made from: this beat's is
        // drawn in the other one, free again once that texture goes.
        QImage &picture = m_pictures[0].isDetached() ? m_pictures[0] : m_pictures[1];
        if (!picture.isDetached())
            picture = QImage(picture.size(), picture.format());
        picture.fill(Qt::transparent);
        for (int i = 0; i < HeatmapClock::kCells; ++i) {
            const double b = brightness(i);
            const QPoint cell = (QPointF(HeatmapGrid::cellRect(i).topLeft()) * m_dpr).toPoint();
            const QPoint margin =
                (QPointF(HeatmapGrid::kGlowMargin, HeatmapGrid::kGlowMargin) * m_dpr).toPoint();
            if (b > 0.3)
                blend(picture, m_glow, cell - margin, b * 0.4);
            if (b > 0.1)
                blend(picture, m_lit, cell, b * 0.7 + 0.15);
            else
                blend(picture, m_dark, cell, 1);
        }
        std::unique_ptr<QSGTexture> texture(window->createTextureFromImage(picture));
        m_image->setTexture(texture.get());
        m_texture = std::move(texture);
    }

private:
    static QImage cellPicture(const QColor &color, double dpr)
    {
        QImage image((QSizeF(HeatmapGrid::kCellSize) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(HeatmapGrid::kCellSize)), 1, 1);
        return image;
    }

    double m_dpr;
    QImage m_glow, m_dark, m_lit;
    std::array<QImage, 2> m_pictures;
    QSGImageNode *m_image = nullptr;
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

HeatmapGrid::HeatmapGrid(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents); // the glows end at the grid's edge, which its picture has
    setImplicitSize(kColumns * kCellSize.width() + (kColumns - 1) * kSpacing,
                    kRows * kCellSize.height() + (kRows - 1) * kSpacing);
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

QSGNode *HeatmapGrid::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<GridNode *>(oldNode);
    if (!node)
        node = new GridNode(window());
    node->show(window(), [this](int i) { return m_clock ? double(m_clock->brightness(i)) : 0.0; });
    return node;
}

} // namespace halcyra::ui::notch
