#include "ui/notch/beatclocks.h"

#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"

#include "ui/theme/palette.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTransformNode>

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

// The grid's nodes: per cell its glow, then its dark and its lit picture,
// each under an opacity node, in the cells' order (each glow under its own
// cell and over those before it). The root is a transform node: the software
// renderer places what is under a changed opacity node from the state it
// kept for the opacity node's parent, and it keeps none for a plain node (the
// pictures would show at the window's corner).
class GridNode final : public QSGTransformNode
{
public:
    // A picture at its place, shown at an opacity or not at all (its
    // rectangle empty: nothing drawn).
    struct Shown
    {
        QSGOpacityNode *opacity = nullptr;
        QSGImageNode *image = nullptr;
        QRectF rect;
        void show(double at)
        {
            image->setRect(at > 0 ? rect : QRectF());
            if (at > 0)
                opacity->setOpacity(at);
        }
    };
    struct Cell
    {
        Shown glow;
        Shown dark;
        Shown lit;
    };

    explicit GridNode(QQuickWindow *window)
    {
        const double dpr = window->effectiveDevicePixelRatio();
        const QColor working = theme::statusColor(model::SessionStatus::working);
        const QSize glowSize = HeatmapGrid::kCellSize + QSize(2, 2) * HeatmapGrid::kGlowMargin;
        m_glow.reset(window->createTextureFromImage(SoftGlow::render(
            (QSizeF(glowSize) * dpr).toSize(), working, HeatmapGrid::kGlowMargin * dpr, 1 * dpr)));
        m_dark.reset(window->createTextureFromImage(cellPicture(theme::white(0.03), dpr)));
        m_lit.reset(window->createTextureFromImage(cellPicture(working, dpr)));
        for (int i = 0; i < HeatmapClock::kCells; ++i) {
            const QRect cell = HeatmapGrid::cellRect(i);
            Cell &c = cells.at(size_t(i));
            c.glow =
                picture(window, m_glow.get(),
                        QRectF(cell.topLeft() - QPoint(HeatmapGrid::kGlowMargin, HeatmapGrid::kGlowMargin),
                               glowSize));
            c.dark = picture(window, m_dark.get(), QRectF(cell));
            c.lit = picture(window, m_lit.get(), QRectF(cell));
        }
    }

    // The cells as at `brightness(i)`.
    template <typename Brightness> void show(Brightness brightness)
    {
        for (int i = 0; i < HeatmapClock::kCells; ++i) {
            const double b = brightness(i);
            Cell &c = cells.at(size_t(i));
            c.glow.show(b > 0.3 ? b * 0.4 : 0);
            c.dark.show(b > 0.1 ? 0 : 1);
            c.lit.show(b > 0.1 ? b * 0.7 + 0.15 : 0);
        }
    }

    std::array<Cell, HeatmapClock::kCells> cells;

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

    Shown picture(QQuickWindow *window, QSGTexture *texture, const QRectF &rect)
    {
        Shown shown{new QSGOpacityNode, window->createImageNode(), rect};
        shown.image->setTexture(texture);
        shown.image->setFiltering(QSGTexture::Linear);
        shown.image->setRect(rect);
        shown.opacity->appendChildNode(shown.image);
        appendChildNode(shown.opacity);
        return shown;
    }

    std::unique_ptr<QSGTexture> m_glow;
    std::unique_ptr<QSGTexture> m_dark;
    std::unique_ptr<QSGTexture> m_lit;
};

} // namespace

HeatmapGrid::HeatmapGrid(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setClip(true); // the glows end at the grid's edge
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
    node->show([this](int i) { return m_clock ? double(m_clock->brightness(i)) : 0.0; });
    return node;
}

} // namespace halcyra::ui::notch
