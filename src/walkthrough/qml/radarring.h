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
    // The glow breathes in steps (0 to kGlowSteps), each with its own
    // opacity and radius: a picture for each step is drawn once and kept, so
    // a frame that does not cross a step draws nothing of the glow.
    static constexpr int kGlowSteps = 16;
    int glowStep = 0;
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

// The radar's glow, in the breath's step of the frame: each step's picture
// (its radius and opacity drawn in) is made the first time the breath
// reaches it and kept; a new step only shows another of them.
class RadarGlow : public QQuickItem
{
public:
    explicit RadarGlow(QQuickItem *parent);
    void setColor(const QColor &color);
    // The step of the breath to show, with its radius and opacity.
    void setStep(int step, qreal radius, qreal opacity);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    QColor m_color = Qt::white;
    int m_step = -1;
    qreal m_radius = 0;
    qreal m_opacity = 0;
};

// Decorative glow and rings around the notch; ignores all input. It moves on
// the frame clock, at most 30 times a second, and only while it is visible and
// not transparent. The glow changes only as the breath crosses a step, to a
// picture made once (RadarGlow); the ring is painted in pieces that hold only
// the rows and columns it passes through (ringPieces), so a frame repaints
// little more of the screen than the ring's own pixels.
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

    // The glow: the colour fading out from the centre to nothing at
    // `radius`, at `opacity`, `scale` device pixels to one.
    static QImage renderGlow(const QColor &color, qreal radius, qreal scale, qreal opacity = 1);
    // The ring of `frame` as it is painted in a canvas of `size`, cut to
    // `area` (in the canvas' pixels); a null picture when it has none there.
    static QImage renderRing(const RadarFrame &frame, QSizeF size, QRect area, const QColor &color,
                             bool downwardOnly, qreal scale);
    // Canvas rectangles, none overlapping another, that together hold every
    // pixel the ring of `frame` paints: bands of rows, each cut to the
    // columns the ring passes through in it (one on each side where its
    // middle is empty). At most kMaxRingPieces, half as many for the lower half.
    static QList<QRect> ringPieces(const RadarFrame &frame, QSizeF size, bool downwardOnly);
    static constexpr int kBandsPerQuarter = 8;
    static constexpr int kMaxRingPieces = 4 * kBandsPerQuarter;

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
