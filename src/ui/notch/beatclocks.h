#pragma once

#include "ui/panel/frameclock.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace halcyra::ui::notch {

// The attention dot's clock: a frame clock (ticking every beat while
// `running`) whose throb (0..1, a 2 s breath in step with the wall clock) is
// worked out once per beat, for QML to bind as a plain value.
class ThrobClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double throb READ throb NOTIFY throbChanged)

public:
    explicit ThrobClock(QObject *parent = nullptr);
    bool isRunning() const { return m_clock.isRunning(); }
    void setRunning(bool running) { m_clock.setRunning(running); }
    double throb() const { return m_throb; }

Q_SIGNALS:
    void runningChanged();
    void throbChanged();

private:
    panel::FrameClock m_clock;
    double m_throb = 0;
};

// The activity heatmap's clock: on each beat it works out every cell's
// brightness; `shown` tells when one of them changed. Stopped, every cell is
// dark.
class HeatmapClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY intensityChanged)

public:
    static constexpr int kCells = 20;

    explicit HeatmapClock(QObject *parent = nullptr);
    bool isRunning() const { return m_clock.isRunning(); }
    void setRunning(bool running) { m_clock.setRunning(running); }
    double intensity() const { return m_intensity; }
    void setIntensity(double intensity);

    // Works out the cells as at `msSinceEpoch`, as a beat then would.
    void showAt(double msSinceEpoch);
    // The brightness each cell now shows.
    float brightness(int index) const { return m_brightness.at(size_t(index)); }

Q_SIGNALS:
    void runningChanged();
    void intensityChanged();
    // A cell's brightness changed.
    void shown();

private:
    void show();
    void set(const std::array<float, kCells> &brightness);

    panel::FrameClock m_clock;
    double m_intensity = 0;
    std::array<float, kCells> m_brightness{};
};

// The heatmap's 4 × 5 cells as one item: each a rounded rectangle, dark or
// lit green by its brightness on `clock`, a cell above 0.3 glowing around it
// (the glows cut at the grid's edge, 34 × 23). The dark cell, the lit cell
// and the glow are three small pictures made once. On the software scene
// graph a beat that changed a brightness blends them into the grid's one
// picture. Through a graphics API the cells and glows at every opacity they
// can show are one texture made once, and a beat only moves the cells'
// corners in it: no texture is made or filled again.
class HeatmapGrid : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halcyra::ui::notch::HeatmapClock *clock READ clock WRITE setClock NOTIFY clockChanged)

public:
    static constexpr int kColumns = 5;
    static constexpr int kRows = 4;
    static constexpr QSize kCellSize{6, 5};
    static constexpr int kSpacing = 1;
    static constexpr int kGlowMargin = 3;

    explicit HeatmapGrid(QQuickItem *parent = nullptr);
    HeatmapClock *clock() const { return m_clock; }
    void setClock(HeatmapClock *clock);

    // The cell `index`'s rectangle in the grid.
    static QRect cellRect(int index);

    // The grid's picture at `brightness` (a cell's each) and `dpr`, as the
    // software scene graph shows it.
    static QImage picture(const std::array<float, HeatmapClock::kCells> &brightness, double dpr);

    // The grid's small pictures for one device pixel ratio (its nodes').
    class Pictures;

Q_SIGNALS:
    void clockChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    QPointer<HeatmapClock> m_clock;
    QMetaObject::Connection m_shown;
};

} // namespace halcyra::ui::notch
