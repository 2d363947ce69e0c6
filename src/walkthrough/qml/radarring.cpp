#include "radarring.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halcyra::walkthrough {

namespace {
constexpr double kBreathPeriod = 3.5;
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
} // namespace

RadarFrame radarFrame(double t, qreal w, qreal h, const RadarParams &params)
{
    RadarFrame frame;
    const double g = std::fmod(t, kBreathPeriod);
    const double a = (std::sin(2 * std::numbers::pi * g / kBreathPeriod - std::numbers::pi / 2) + 1) / 2;
    frame.glowOpacity = 0.15 + 0.25 * a;
    frame.glowRadius = 80 + 10 * a;

    const int n = std::max(0, params.maxRings);
    if (n == 0)
        return frame;
    const double rMax = 0.4 * std::max(w, h);
    const double r0 = params.notchSize / 2;
    const double interval = params.ringInterval;
    const double cycle = interval * n;
    const double phase = std::fmod(t, cycle);
    for (int i = 0; i < n; ++i) {
        const double local = std::fmod(phase - interval * i, cycle);
        if (!(local >= 0))
            continue;
        const double p = std::min((local / cycle) * n, 1.0);
        const double opacity = (1 - p) * 0.6;
        if (opacity <= 0.01)
            continue;
        frame.ring = RadarFrame::Ring{i, r0 + p * (rMax - r0), opacity};
        break;
    }
    return frame;
}

RadarRing::RadarRing(QQuickItem *parent)
    : QQuickItem(parent), m_clock(&platform::systemClock()), m_frames(1000 / 30, [this] { advance(); }),
      m_glow(new RadarGlow(this))
{
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // Beneath the ring, which is this item's own drawing.
    m_glow->setZ(-1);
    // A new look or canvas is drawn with the next frame.
    connect(this, &RadarRing::paramsChanged, this, &RadarRing::advance);
}

void RadarRing::setClock(const platform::Clock &clock)
{
    m_clock = &clock;
    advance();
}

void RadarRing::advance()
{
    const double t = kReferenceDate.msecsTo(m_clock->now()) / 1000.0;
    m_frame = radarFrame(t, width(), height(), {m_notchSize, m_ringInterval, m_maxRings});
    const qreal g = m_frame.glowRadius;
    m_glow->setColor(m_ringColor);
    m_glow->setPosition(QPointF(width() / 2 - g, height() / 2 - g));
    m_glow->setSize(QSizeF(2 * g, 2 * g));
    m_glow->setOpacity(m_frame.glowOpacity);
    update();
}

void RadarRing::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followVisibility(value.window != nullptr);
    else if (change == ItemVisibleHasChanged || change == ItemOpacityHasChanged)
        followVisibility(window() != nullptr);
}

void RadarRing::followVisibility(bool inWindow)
{
    const bool shown = inWindow && isVisible() && opacity() > 0;
    if (shown && !isAnimating())
        m_frames.start();
    else if (!shown)
        m_frames.stop();
}

namespace {

// The glow's picture is drawn at its widest and scaled down to each frame's radius.
constexpr qreal kGlowPictureRadius = 90;

constexpr qreal kRingPenWidth = 1.5;

// The ring's stroke, pixel by pixel, into a transparent picture: a circle of
// `radius` about `centre` (device pixels, the picture's own), `width` wide,
// or only its lower half, cut square a half width above the centre as a
// pen's square caps end it. Each pixel takes the share of it the stroke
// covers, judged from its centre's distance to the circle. Only the pixels
// near the circle are visited. A QPainter arc, stroked and rasterized anew
// each frame, cost more than the rest of the walkthrough's frame together.
void paintRingPixels(QImage &image, QPointF centre, qreal radius, qreal width, QRgb colour, bool downwardOnly)
{
    const qreal half = width / 2;
    const qreal outer = radius + half + 1; // one more pixel for the antialiased edge
    const qreal inner = std::max<qreal>(0, radius - half - 1);
    const qreal cut = centre.y() - half;
    const int w = image.width();
    const qreal alpha = qAlpha(colour) / 255.0;
    const auto coverage = [&](int x, int y) {
        const qreal dx = x + 0.5 - centre.x();
        const qreal dy = y + 0.5 - centre.y();
        const qreal across = std::clamp(half + 0.5 - std::abs(std::hypot(dx, dy) - radius), 0.0, 1.0);
        const qreal below = downwardOnly ? std::clamp(y + 1 - cut, 0.0, 1.0) : 1.0;
        return across * below;
    };
    const auto put = [&](QRgb *line, int from, int to, int y) {
        for (int x = std::max(from, 0); x <= std::min(to, w - 1); ++x) {
            const qreal c = coverage(x, y);
            if (c > 0)
                line[x] = qPremultiply(
                    qRgba(qRed(colour), qGreen(colour), qBlue(colour), int(std::lround(255 * alpha * c))));
        }
    };
    const int firstRow = std::max(0, int(std::floor(downwardOnly ? cut : centre.y() - outer)));
    const int lastRow = std::min(image.height() - 1, int(std::ceil(centre.y() + outer)));
    for (int y = firstRow; y <= lastRow; ++y) {
        // The rows' pixels within [inner, outer] of the centre, across the
        // pixel's height: the nearest and farthest of its two edges count.
        const qreal top = y - centre.y();
        const qreal bottom = y + 1 - centre.y();
        const qreal nearest = (top <= 0 && bottom >= 0) ? 0 : std::min(std::abs(top), std::abs(bottom));
        const qreal farthest = std::max(std::abs(top), std::abs(bottom));
        if (nearest > outer)
            continue;
        const qreal reach = std::sqrt(outer * outer - nearest * nearest);
        const qreal gap = farthest < inner ? std::sqrt(inner * inner - farthest * farthest) : 0;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int leftFrom = int(std::floor(centre.x() - reach));
        const int leftTo = int(std::ceil(centre.x() - gap));
        const int rightFrom = int(std::floor(centre.x() + gap));
        const int rightTo = int(std::ceil(centre.x() + reach));
        if (leftTo >= rightFrom) {
            put(line, leftFrom, rightTo, y);
        } else {
            put(line, leftFrom, leftTo, y);
            put(line, rightFrom, rightTo, y);
        }
    }
}

QImage renderNotchShape(qreal notchSize, const QColor &color, qreal scale)
{
    const qreal W = notchSize;
    const qreal H = 0.6 * W;
    const qreal k = 0.45 * H;
    QImage image(QSize(int(std::ceil(W * scale)), int(std::ceil(H * scale))).expandedTo(QSize(1, 1)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    const QRectF b(0, 0, W, H);
    QPainterPath path(b.topLeft());
    path.lineTo(b.topRight());
    path.lineTo(b.right(), b.bottom() - k);
    path.quadTo(b.bottomRight(), QPointF(b.right() - k, b.bottom()));
    path.lineTo(b.left() + k, b.bottom());
    path.quadTo(b.bottomLeft(), QPointF(b.left(), b.bottom() - k));
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, color);
    return image;
}

// The item's nodes: the ring (painted each frame where it shows) and the
// notch's shape (drawn once), each empty while it is not shown.
class RadarNode final : public QSGNode
{
public:
    QSGImageNode *ring = nullptr;
    QSGImageNode *notch = nullptr;
    QColor notchColor;
    qreal notchSize = 0;
    qreal notchScale = 0; // the device pixels to one of the notch's picture
};

QSGImageNode *imageNode(QQuickWindow *window, const QImage &image)
{
    QSGImageNode *node = window->createImageNode();
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    node->setTexture(window->createTextureFromImage(image));
    return node;
}

} // namespace

RadarGlow::RadarGlow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void RadarGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_repaint = true;
    update();
}

QSGNode *RadarGlow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    QQuickWindow *view = window();
    // Pictures are turned into textures once the scene graph is up.
    if (!view || !view->isSceneGraphInitialized()) {
        delete node;
        m_repaint = true;
        return nullptr;
    }
    const qreal scale = view->effectiveDevicePixelRatio();
    if (!node || m_repaint || !qFuzzyCompare(scale, m_scale)) {
        QSGTexture *texture =
            view->createTextureFromImage(RadarRing::renderGlow(m_color, kGlowPictureRadius, scale));
        if (!node) {
            node = view->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        node->setTexture(texture); // the old one goes (owned)
        node->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        m_repaint = false;
        m_scale = scale;
    }
    node->setRect(boundingRect());
    return node;
}

QImage RadarRing::renderGlow(const QColor &color, qreal radius, qreal scale)
{
    const int side = int(std::ceil(2 * radius * scale));
    QImage image(QSize(side, side).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    const QPointF c(radius, radius);
    QRadialGradient glow(c, radius);
    QColor middle = color;
    middle.setAlphaF(0.3f);
    glow.setColorAt(0, color);
    glow.setColorAt(0.5, middle);
    glow.setColorAt(1, Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(c, radius, radius);
    return image;
}

QRect RadarRing::ringArea(const RadarFrame &frame, QSizeF size, bool downwardOnly)
{
    if (!frame.ring)
        return {};
    const QPointF c(size.width() / 2, size.height() / 2);
    const qreal r = frame.ring->radius + 2; // the pen's half width, its square cap and antialiasing
    const QRectF box = downwardOnly ? QRectF(c.x() - r, c.y() - 2, 2 * r, r + 2)
                                    : QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r);
    return box.toAlignedRect() & QRect(QPoint(0, 0), size.toSize());
}

QImage RadarRing::renderRing(const RadarFrame &frame, QSizeF size, QRect area, const QColor &color,
                             bool downwardOnly, qreal scale)
{
    if (!frame.ring || area.isEmpty())
        return {};
    QImage image((QSizeF(area.size()) * scale).toSize().expandedTo(QSize(1, 1)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QColor ringColor = color;
    ringColor.setAlphaF(float(frame.ring->opacity));
    const QPointF centre = (QPointF(size.width() / 2, size.height() / 2) - area.topLeft()) * scale;
    paintRingPixels(image, centre, frame.ring->radius * scale, kRingPenWidth * scale, ringColor.rgba(),
                    downwardOnly);
    return image;
}

QSGNode *RadarRing::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<RadarNode *>(oldNode);
    QQuickWindow *view = window();
    if (!view || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    // Pictures are turned into textures once the scene graph is up; the
    // ticker's next frame comes back.
    if (!view->isSceneGraphInitialized())
        return oldNode;
    if (!node)
        node = new RadarNode;
    const qreal scale = view->effectiveDevicePixelRatio();

    const QSizeF size(width(), height());
    const RadarFrame &frame = m_frame;
    const QPointF c(size.width() / 2, size.height() / 2);

    // The ring's and the notch's nodes are made once, with the item's node,
    // and kept for its life: one that is hidden takes no room and one that
    // shows again is drawn where it was. A node added on its own later is
    // placed by the software renderer without the item's offset, at the
    // item's own coordinates on the screen.
    if (!node->ring) {
        node->ring = imageNode(view, QImage(1, 1, QImage::Format_ARGB32_Premultiplied));
        node->appendChildNode(node->ring);
        node->notch = imageNode(view, QImage(1, 1, QImage::Format_ARGB32_Premultiplied));
        node->appendChildNode(node->notch);
    }

    const QRect area = ringArea(frame, size, m_downwardOnly);
    const QImage ring = renderRing(frame, size, area, m_ringColor, m_downwardOnly, scale);
    if (ring.isNull()) {
        node->ring->setRect(QRectF());
    } else {
        node->ring->setTexture(view->createTextureFromImage(ring)); // the old one goes (owned)
        node->ring->setSourceRect(QRectF(QPointF(0, 0), node->ring->texture()->textureSize()));
        node->ring->setRect(area);
    }

    if (!m_showNotchShape) {
        node->notch->setRect(QRectF());
    } else {
        if (node->notchColor != m_ringColor || node->notchSize != m_notchSize ||
            !qFuzzyCompare(scale, node->notchScale)) {
            node->notch->setTexture(
                view->createTextureFromImage(renderNotchShape(m_notchSize, m_ringColor, scale)));
            node->notch->setSourceRect(QRectF(QPointF(0, 0), node->notch->texture()->textureSize()));
        }
        node->notchColor = m_ringColor;
        node->notchSize = m_notchSize;
        node->notchScale = scale;
        const qreal W = m_notchSize;
        const qreal H = 0.6 * W;
        node->notch->setRect(QRectF(c.x() - W / 2, c.y() - H / 2, W, H));
    }
    return node;
}

} // namespace halcyra::walkthrough
