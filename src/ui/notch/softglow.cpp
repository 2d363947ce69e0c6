/*
 * Paints a blurred rounded rectangle as a Quick item. Each setter stores its value, then emits
 * lookChanged and asks for a repaint only when the value differs. paint draws the whole picture
 * from the static render at the item's size, rounded up. While the item is hidden the old node is
 * kept, and a new paint is requested once it shows again.
 */
#include "ui/notch/softglow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace halcyra::ui::notch {

SoftGlow::SoftGlow(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // The item takes no mouse buttons, so clicks reach the items beneath the glow.
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
}

void SoftGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT lookChanged();
    update();
}

void SoftGlow::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    Q_EMIT lookChanged();
    update();
}

void SoftGlow::setCornerRadius(qreal radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    Q_EMIT lookChanged();
    update();
}

void SoftGlow::paint(QPainter *painter)
{
    // Rounding up keeps a fractional width's last partial pixel covered.
    const QSize size(int(std::ceil(width())), int(std::ceil(height())));
    painter->drawImage(QPointF(0, 0), render(size, m_color, m_radius, m_cornerRadius));
}

QSGNode *SoftGlow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    // Hidden, what was painted stays (or nothing); shown again it is painted anew.
    if (!isVisible())
        return oldNode;
    return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void SoftGlow::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // An update asked for while hidden was answered with the old node, so the item asks again once
    // shown.
    if (change == ItemVisibleHasChanged && value.boolValue)
        update();
}

QImage SoftGlow::render(QSize size, const QColor &color, qreal radius, qreal cornerRadius)
{
    // A zero size still yields a 1×1 image, so there is a scan line to write.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // These are the half-extents of the inner shape. A glow smaller than twice the radius
    // collapses to its centre.
    const double hx = std::max(0.0, size.width() / 2.0 - radius);
    const double hy = std::max(0.0, size.height() / 2.0 - radius);
    const double r = std::clamp(double(cornerRadius), 0.0, std::min(hx, hy));
    // At distance radius the alpha is exp(-4.5), about 0.011.
    const double sigma = std::max(radius / 3.0, 0.5); // faded out at the item's edge
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Distance from the pixel's centre to the rounded rectangle.
            const double px = std::abs(x + 0.5 - size.width() / 2.0) - (hx - r);
            const double py = std::abs(y + 0.5 - size.height() / 2.0) - (hy - r);
            const double outside = std::hypot(std::max(px, 0.0), std::max(py, 0.0));
            const double d = outside + std::min(std::max(px, py), 0.0) - r;
            const double a = d <= 0 ? 1.0 : std::exp(-(d * d) / (2 * sigma * sigma));
            const double alpha = a * color.alphaF();
            // The colour channels are scaled by alpha because the image format is premultiplied.
            line[x] = qRgba(int(color.red() * alpha), int(color.green() * alpha), int(color.blue() * alpha),
                            int(255 * alpha));
        }
    }
    return image;
}

} // namespace halcyra::ui::notch
