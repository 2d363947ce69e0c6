#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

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

// Decorative glow and rings around the notch; ignores all input. It redraws
// on the animation driver's frames, at most 30 times a second, and only while
// it is visible and not transparent.
class RadarRing : public QQuickPaintedItem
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
    void paint(QPainter *painter) override;
    bool isAnimating() const { return m_frames.state() == QAbstractAnimation::Running; }

protected:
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
    ui::notch::FrameTicker m_frames;
};

} // namespace halcyra::walkthrough
