#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "platform/clock.h"
#include "ui/notch/frameclock.h"

#include <optional>

namespace halcyra::walkthrough {

// One frame of the radar decoration: a breathing glow and at most one expanding ring.
struct RadarFrame
{
    qreal glowOpacity = 0;
    qreal glowRadius = 0;
    struct Ring
    {
        int index = 0;
        qreal radius = 0;
        qreal opacity = 0;
    };
    std::optional<Ring> ring;
};

struct RadarParams
{
    qreal notchSize = 0;
    qreal ringInterval = 1;
    int maxRings = 0;
};

// `t` is seconds since 2001-01-01 00:00 UTC; (w, h) the canvas size.
RadarFrame radarFrame(double t, qreal w, qreal h, const RadarParams &params);

// The radar's glow: its picture drawn once into a texture, then only placed,
// scaled and faded (as an item, so its fading is the scene graph's own).
class RadarGlow : public QQuickItem
{
public:
    explicit RadarGlow(QQuickItem *parent);
    void setColor(const QColor &color);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    QColor m_color = Qt::white;
    bool m_repaint = true;
    qreal m_scale = 0;
};

// Decorative glow and rings around the notch; ignores all input. It moves on
// the frame clock, at most 30 times a second, and only while it is visible and
// not transparent. A frame paints nothing of the glow: its picture is drawn
// once into a texture and then only placed, scaled and faded; only the ring is
// painted, into a picture the size of the part of it that shows.
class RadarRing : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool downwardOnly MEMBER m_downwardOnly NOTIFY paramsChanged)
    Q_PROPERTY(qreal intensity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(qreal notchSize MEMBER m_notchSize NOTIFY paramsChanged)
    Q_PROPERTY(bool showNotchShape MEMBER m_showNotchShape NOTIFY paramsChanged)
    Q_PROPERTY(qreal ringInterval MEMBER m_ringInterval NOTIFY paramsChanged)
    Q_PROPERTY(int maxRings MEMBER m_maxRings NOTIFY paramsChanged)
    Q_PROPERTY(QColor ringColor MEMBER m_ringColor NOTIFY paramsChanged)
public:
    explicit RadarRing(QQuickItem *parent = nullptr);
    bool isAnimating() const { return m_frames.state() == QAbstractAnimation::Running; }
    // The clock the glow and the rings move by, the system's unless set; the
    // next drawing shows its time.
    void setClock(const platform::Clock &clock);

    // The glow at full strength and its widest: the colour fading out from the
    // centre to nothing at `radius`, `scale` device pixels to one.
    static QImage renderGlow(const QColor &color, qreal radius, qreal scale);
    // The ring of `frame` as it is painted in a canvas of `size`, cut to
    // `area` (in the canvas' pixels); a null picture when it has none there.
    static QImage renderRing(const RadarFrame &frame, QSizeF size, QRect area, const QColor &color,
                             bool downwardOnly, qreal scale);
    // The canvas pixels the ring of `frame` covers.
    static QRect ringArea(const RadarFrame &frame, QSizeF size, bool downwardOnly);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    // Follows its visibility here rather than through its own signals: those
    // are also sent while the item is taken down, after its ticker is gone.
    void itemChange(ItemChange change, const ItemChangeData &value) override;

Q_SIGNALS:
    void paramsChanged();

private:
    bool m_downwardOnly = false;
    qreal m_notchSize = 224;
    bool m_showNotchShape = false;
    qreal m_ringInterval = 1;
    int m_maxRings = 3;
    QColor m_ringColor = Qt::white;
    void followVisibility(bool inWindow);
    // The frame of now, for the next drawing.
    void advance();
    RadarFrame m_frame;
    const platform::Clock *m_clock;
    ui::notch::FrameTicker m_frames;
    RadarGlow *m_glow;
};

} // namespace halcyra::walkthrough
