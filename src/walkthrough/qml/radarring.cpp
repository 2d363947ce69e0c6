#include "radarring.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace halcyra::walkthrough {

namespace {
constexpr double kBreathPeriod = 3.5;
// The glow at its widest.
constexpr qreal kGlowPictureRadius = 90;
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
} // namespace

RadarFrame radarFrame(double t, qreal w, qreal h, const RadarParams &params)
{
    RadarFrame frame;
    const double g = std::fmod(t, kBreathPeriod);
    const double a = (std::sin(2 * std::numbers::pi * g / kBreathPeriod - std::numbers::pi / 2) + 1) / 2;
    frame.glowStep = int(std::lround(a * RadarFrame::kGlowSteps));
    const double stepped = double(frame.glowStep) / RadarFrame::kGlowSteps;
    frame.glowOpacity = 0.15 + 0.25 * stepped;
    frame.glowRadius = 80 + 10 * stepped;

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
    // The glow's item is its widest picture's square, about the centre.
    const qreal g = kGlowPictureRadius;
    m_glow->setPosition(QPointF(width() / 2 - g, height() / 2 - g));
    m_glow->setSize(QSizeF(2 * g, 2 * g));
    m_glow->setColor(m_ringColor);
    m_glow->setStep(m_frame.glowStep, m_frame.glowRadius, m_frame.glowOpacity);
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
        const qreal across =
            std::clamp(half + 0.5 - std::abs(std::sqrt(dx * dx + dy * dy) - radius), 0.0, 1.0);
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

// The item's nodes: the ring's pieces (painted each frame where it shows)
// and the notch's shape (drawn once), each empty while it is not shown.
class RadarNode final : public QSGNode
{
public:
    QList<QSGImageNode *> ring;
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

// The glow's node: the picture of the step shown, and every step's picture
// made so far (kept with the node, so they go on the scene graph's thread).
class GlowNode final : public QSGNode
{
public:
    ~GlowNode() override { qDeleteAll(steps); }
    QSGImageNode *image = nullptr;
    QList<QSGTexture *> steps; // by step, null where not made yet
    QColor color;
    qreal scale = 0;
};

RadarGlow::RadarGlow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void RadarGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void RadarGlow::setStep(int step, qreal radius, qreal opacity)
{
    if (step == m_step)
        return;
    m_step = step;
    m_radius = radius;
    m_opacity = opacity;
    update();
}

QSGNode *RadarGlow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<GlowNode *>(oldNode);
    QQuickWindow *view = window();
    // Pictures are turned into textures once the scene graph is up.
    if (!view || !view->isSceneGraphInitialized() || m_step < 0) {
        delete node;
        return nullptr;
    }
    const qreal scale = view->effectiveDevicePixelRatio();
    if (!node) {
        node = new GlowNode;
        node->image = view->createImageNode();
        node->image->setOwnsTexture(false);
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
    }
    if (node->color != m_color || !qFuzzyCompare(node->scale, scale)) {
        qDeleteAll(node->steps);
        node->steps.clear();
        node->color = m_color;
        node->scale = scale;
    }
    node->steps.resize(RadarFrame::kGlowSteps + 1);
    QSGTexture *&texture = node->steps[std::clamp(m_step, 0, RadarFrame::kGlowSteps)];
    if (!texture)
        texture = view->createTextureFromImage(RadarRing::renderGlow(m_color, m_radius, scale, m_opacity));
    if (node->image->texture() != texture) {
        node->image->setTexture(texture);
        node->image->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
    }
    node->image->setRect(QRectF(width() / 2 - m_radius, height() / 2 - m_radius, 2 * m_radius, 2 * m_radius));
    return node;
}

QImage RadarRing::renderGlow(const QColor &color, qreal radius, qreal scale, qreal opacity)
{
    const int side = int(std::ceil(2 * radius * scale));
    QImage image(QSize(side, side).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setOpacity(opacity);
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

QList<QRect> RadarRing::ringPieces(const RadarFrame &frame, QSizeF size, bool downwardOnly)
{
    QList<QRect> pieces;
    if (!frame.ring)
        return pieces;
    const QRect canvas(QPoint(0, 0), size.toSize());
    const QPointF c(size.width() / 2, size.height() / 2);
    // The ring's reach each way: the pen's half width, its square cap and antialiasing.
    const qreal outer = frame.ring->radius + 2;
    const qreal inner = std::max<qreal>(0, frame.ring->radius - 2);
    const int top = int(std::floor(downwardOnly ? c.y() - 2 : c.y() - outer));
    const int bottom = int(std::ceil(c.y() + outer)); // the last row's end
    // Bands of an equal share of the ring's turn each: tall where it runs
    // nearly upright, flat about its lowest point, where it runs level.
    QList<int> edges{top};
    const int quarters = downwardOnly ? 1 : 2;
    for (int k = 1; k <= quarters * kBandsPerQuarter; ++k) {
        const double angle =
            (downwardOnly ? 0.0 : -std::numbers::pi / 2) + k * (std::numbers::pi / 2) / kBandsPerQuarter;
        edges.append(std::clamp(int(std::lround(c.y() + outer * std::sin(angle))), top, bottom));
    }
    edges.last() = bottom;
    for (qsizetype band = 0; band + 1 < edges.size(); ++band) {
        const int from = std::max(edges[band], canvas.top());
        const int to = std::min(edges[band + 1], canvas.bottom() + 1);
        if (from >= to)
            continue;
        // The columns of each row within [inner, outer] of the centre, as
        // the ring's pixels are painted: on the left and on the right, or
        // across where a row has no hole in its middle.
        int leftFrom = INT_MAX, leftTo = INT_MIN, rightFrom = INT_MAX, rightTo = INT_MIN;
        for (int y = from; y < to; ++y) {
            const qreal above = y - c.y();
            const qreal below = y + 1 - c.y();
            const qreal nearest = (above <= 0 && below >= 0) ? 0 : std::min(std::abs(above), std::abs(below));
            const qreal farthest = std::max(std::abs(above), std::abs(below));
            if (nearest > outer)
                continue;
            const qreal reach = std::sqrt(outer * outer - nearest * nearest);
            const qreal gap = farthest < inner ? std::sqrt(inner * inner - farthest * farthest) : 0;
            leftFrom = std::min(leftFrom, int(std::floor(c.x() - reach)));
            leftTo = std::max(leftTo, int(std::ceil(c.x() - gap)));
            rightFrom = std::min(rightFrom, int(std::floor(c.x() + gap)));
            rightTo = std::max(rightTo, int(std::ceil(c.x() + reach)));
        }
        if (leftFrom > leftTo)
            continue;
        const auto add = [&](int left, int right) {
            if (const QRect piece = QRect(QPoint(left, from), QPoint(right, to - 1)) & canvas;
                !piece.isEmpty())
                pieces.append(piece);
        };
        if (leftTo >= rightFrom) {
            add(leftFrom, rightTo);
        } else {
            add(leftFrom, leftTo);
            add(rightFrom, rightTo);
        }
    }
    return pieces;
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
    // As many pieces as the ring can need: twice as many for a whole ring
    // as for its lower half (made anew when that changes, see below).
    const int pieceNodes = m_downwardOnly ? kMaxRingPieces / 2 : kMaxRingPieces;
    if (node && node->ring.size() != pieceNodes) {
        delete node;
        node = nullptr;
    }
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
    if (node->ring.isEmpty()) {
        for (int i = 0; i < pieceNodes; ++i) {
            node->ring.append(imageNode(view, QImage(1, 1, QImage::Format_ARGB32_Premultiplied)));
            node->appendChildNode(node->ring.last());
        }
        node->notch = imageNode(view, QImage(1, 1, QImage::Format_ARGB32_Premultiplied));
        node->appendChildNode(node->notch);
    }

    // Each piece of the ring is drawn anew; the pieces it needs no more go
    // empty (and take no room).
    const QList<QRect> pieces = ringPieces(frame, size, m_downwardOnly);
    for (qsizetype i = 0; i < node->ring.size(); ++i) {
        QSGImageNode *piece = node->ring[i];
        const QImage ring = i < pieces.size()
                                ? renderRing(frame, size, pieces[i], m_ringColor, m_downwardOnly, scale)
                                : QImage();
        if (ring.isNull()) {
            if (!piece->rect().isEmpty())
                piece->setRect(QRectF());
            continue;
        }
        piece->setTexture(view->createTextureFromImage(ring)); // the old one goes (owned)
        piece->setSourceRect(QRectF(QPointF(0, 0), piece->texture()->textureSize()));
        piece->setRect(pieces[i]);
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
