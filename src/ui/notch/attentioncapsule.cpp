#include "ui/notch/attentioncapsule.h"

#include "ui/notch/picturesides.h"
#include "ui/notch/softglow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <array>
#include <cmath>
#include <memory>

namespace halcyra::ui::notch {

namespace {

// The two glows: how far each reaches beyond the capsule, where its shape
// lies at the breath's low point and how far it grows, and its opacity then
// and its growth. Outer: 12 + 8t beyond the capsule at 0.1 + 0.15t; inner:
// 6 + 4t at 0.3 + 0.3t.
struct Glow
{
    qreal reach;
    qreal beyond;
    qreal growth;
    qreal opacity;
    qreal brightening;
};
constexpr std::array<Glow, 2> kGlows{Glow{AttentionCapsule::kGlowReach, 12, 8, 0.1, 0.15},
                                     Glow{10, 6, 4, 0.3, 0.3}};

QSize devicePixels(QSizeF size, double dpr)
{
    return QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)))
        .expandedTo(QSize(1, 1));
}

// Each glow's picture at its full reach, made once for a look and size.
std::array<QImage, 2> glowPictures(const AttentionCapsule::Look &look, QSizeF size, double dpr)
{
    std::array<QImage, 2> pictures;
    for (size_t i = 0; i < kGlows.size(); ++i) {
        const QSizeF glow = size + QSizeF(2 * kGlows[i].reach, 2 * kGlows[i].reach);
        pictures[i] =
            SoftGlow::render(devicePixels(glow, dpr), look.color, kGlows[i].reach * dpr, look.radius * dpr);
    }
    return pictures;
}

QImage renderWith(const AttentionCapsule::Look &look, QSizeF size, double dpr, double throb, double opacity,
                  const std::array<QImage, 2> &glows)
{
    const qreal reach = AttentionCapsule::kGlowReach;
    const QSizeF whole = size + QSizeF(2 * reach, 2 * reach);
    QImage image(devicePixels(whole, dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const QPointF centre(whole.width() / 2, whole.height() / 2);
    // Each glow scaled about the capsule's centre, as far out as the breath has it.
    for (size_t i = 0; i < kGlows.size(); ++i) {
        const Glow &glow = kGlows[i];
        const QSizeF full = size + QSizeF(2 * glow.reach, 2 * glow.reach);
        const qreal scale = (size.height() + 2 * (glow.beyond + glow.growth * throb)) / full.height();
        const QSizeF shown = full * scale;
        painter.setOpacity((glow.opacity + glow.brightening * throb) * opacity);
        painter.drawImage(QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown), glows[i]);
    }
    painter.setOpacity(opacity);
    const QRectF capsule(QPointF(reach, reach), size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.color);
    painter.drawRoundedRect(capsule, look.radius, look.radius);
    painter.setPen(look.textColor);
    painter.setFont(look.font);
    painter.drawText(capsule, Qt::AlignCenter, look.text);
    return image;
}

// The dot's node: one picture, one of the breath's steps or the rest, each
// made the first time it is shown and kept until the look or size changes.
class CapsuleNode final : public QSGNode
{
public:
    explicit CapsuleNode(QQuickWindow *window) : m_image(window->createImageNode())
    {
        m_image->setFiltering(QSGTexture::Linear);
        appendChildNode(m_image);
    }

    void show(QQuickWindow *window, const AttentionCapsule::Look &look, QSizeF size, int version, int step)
    {
        const double dpr = window->effectiveDevicePixelRatio();
        // The pictures of a former look go once the node shows one of the new.
        decltype(m_textures) former;
        if (version != m_version || dpr != m_dpr) {
            m_version = version;
            m_dpr = dpr;
            m_glows = glowPictures(look, size, dpr);
            std::swap(former, m_textures);
        }
        // The steps 0..kSteps, then the rest: the low point at full opacity.
        const size_t at = step < 0 ? m_textures.size() - 1 : size_t(step);
        if (!m_textures[at]) {
            const double throb = step < 0 ? 0.0 : double(step) / AttentionCapsule::kSteps;
            const double opacity = step < 0 ? 1.0 : 0.6 + 0.4 * throb;
            m_textures[at].reset(window->createTextureFromImage(
                offPowersOfTwo(renderWith(look, size, dpr, throb, opacity, m_glows))));
        }
        if (m_image->texture() != m_textures[at].get())
            m_image->setTexture(m_textures[at].get());
        const qreal reach = AttentionCapsule::kGlowReach;
        const QSizeF whole(size.width() + 2 * reach, size.height() + 2 * reach);
        m_image->setRect(QRectF(QPointF(-reach, -reach), whole));
        m_image->setSourceRect(QRectF(QPointF(0, 0), devicePixels(whole, dpr)));
    }

private:
    QSGImageNode *m_image;
    int m_version = -1;
    double m_dpr = 0;
    std::array<QImage, 2> m_glows;
    std::array<std::unique_ptr<QSGTexture>, AttentionCapsule::kSteps + 2> m_textures;
};

} // namespace

AttentionCapsule::AttentionCapsule(QQuickItem *parent) : QQuickItem(parent), m_clock(this)
{
    setFlag(ItemHasContents);
    connect(&m_clock, &ThrobClock::throbChanged, this, &AttentionCapsule::followThrob);
    connect(this, &QQuickItem::visibleChanged, this, &QQuickItem::update);
}

template <typename T> void AttentionCapsule::setLook(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    ++m_lookVersion;
    update();
    Q_EMIT lookChanged();
}

void AttentionCapsule::setText(const QString &text)
{
    setLook(m_look.text, text);
}

void AttentionCapsule::setFont(const QFont &font)
{
    setLook(m_look.font, font);
}

void AttentionCapsule::setColor(const QColor &color)
{
    setLook(m_look.color, color);
}

void AttentionCapsule::setTextColor(const QColor &color)
{
    setLook(m_look.textColor, color);
}

void AttentionCapsule::setRadius(qreal radius)
{
    setLook(m_look.radius, radius);
}

void AttentionCapsule::setBreathing(bool breathing)
{
    if (breathing == isBreathing())
        return;
    m_clock.setRunning(breathing);
    followThrob();
    Q_EMIT breathingChanged();
}

void AttentionCapsule::followThrob()
{
    const int step = isBreathing() ? int(std::lround(m_clock.throb() * kSteps)) : -1;
    if (step == m_step)
        return;
    m_step = step;
    update();
    Q_EMIT stepChanged();
}

QImage AttentionCapsule::render(const Look &look, QSizeF size, double dpr, double throb, double opacity)
{
    return renderWith(look, size, dpr, throb, opacity, glowPictures(look, size, dpr));
}

void AttentionCapsule::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        ++m_lookVersion;
        update();
    }
}

QSGNode *AttentionCapsule::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<CapsuleNode *>(oldNode);
    // Hidden, it has no node (nor pictures): the software renderer walks and
    // measures every node of the window at each frame, hidden ones too.
    if (!isVisible() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new CapsuleNode(window());
    node->show(window(), m_look, size(), m_lookVersion, m_step);
    return node;
}

} // namespace halcyra::ui::notch
