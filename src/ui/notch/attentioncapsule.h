#pragma once

#include "ui/notch/beatclocks.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// The attention dot's capsule with its count and its two glows, breathing
// with the throb: the capsule fades between 0.6 and 1 and the glows widen
// and brighten. The item is the capsule; the glows reach 20 beyond it.
//
// One picture node: the whole dot, glows and capsule with the count, is one
// small picture per step of the breath (17 steps, made as the breath first
// reaches each and kept), so a beat at most shows another picture. Drawn as
// layers instead (a faded capsule and text over two scaled glows), each beat
// repainted five layers and evaluated their bindings; a step of 1/16 of the
// breath moves the capsule's opacity by 0.025 and the outer glow by half a
// pixel.
class AttentionCapsule : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY lookChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY lookChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY lookChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    // Whether it breathes; at rest it shows the breath's low point at full opacity
    // (as while the count pops).
    Q_PROPERTY(bool breathing READ isBreathing WRITE setBreathing NOTIFY breathingChanged)
    // The step of the breath shown, 0..kSteps; -1 at rest.
    Q_PROPERTY(int step READ step NOTIFY stepChanged)

public:
    static constexpr int kSteps = 16;
    // How far the outer glow reaches beyond the capsule at its widest.
    static constexpr int kGlowReach = 20;

    explicit AttentionCapsule(QQuickItem *parent = nullptr);

    QString text() const { return m_look.text; }
    void setText(const QString &text);
    QFont font() const { return m_look.font; }
    void setFont(const QFont &font);
    QColor color() const { return m_look.color; }
    void setColor(const QColor &color);
    QColor textColor() const { return m_look.textColor; }
    void setTextColor(const QColor &color);
    qreal radius() const { return m_look.radius; }
    void setRadius(qreal radius);
    bool isBreathing() const { return m_clock.isRunning(); }
    void setBreathing(bool breathing);
    int step() const { return m_step; }

    // The whole dot at `throb` (0..1) and `opacity` on a transparent
    // picture of the capsule's `size` plus the glows' reach on every side, at
    // `dpr` device pixels a point.
    struct Look
    {
        QString text;
        QFont font;
        QColor color = Qt::white;
        QColor textColor = Qt::white;
        qreal radius = 9;
    };
    static QImage render(const Look &look, QSizeF size, double dpr, double throb, double opacity);

Q_SIGNALS:
    void lookChanged();
    void breathingChanged();
    void stepChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void followThrob();
    template <typename T> void setLook(T &field, const T &value);

    Look m_look;
    ThrobClock m_clock;
    int m_step = -1;
    // Bumped at each change of look or size: the pictures made before are dropped.
    int m_lookVersion = 0;
};

} // namespace halcyra::ui::notch
