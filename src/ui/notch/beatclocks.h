#pragma once

#include "ui/panel/frameclock.h"

#include <QColor>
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
// brightness and sets the cell's fill colour and glow on the cell's items
// themselves, so a beat evaluates no binding or script per cell. Stopped,
// every cell is dark. A cell's items are handed over once, as it is made.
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

    // The cell `index`'s rounded rectangle (its `color` is set) and glow
    // (shown above 0.3, its opacity following the brightness).
    Q_INVOKABLE void addCell(int index, QQuickItem *fill, QQuickItem *glow);

    // Draws the cells as at `msSinceEpoch`, as a beat then would.
    void showAt(double msSinceEpoch);
    // The brightness each cell now shows.
    float brightness(int index) const { return m_brightness.at(size_t(index)); }

Q_SIGNALS:
    void runningChanged();
    void intensityChanged();

private:
    void show();
    void showCell(int index);

    struct Cell
    {
        QPointer<QQuickItem> fill;
        QPointer<QQuickItem> glow;
    };
    panel::FrameClock m_clock;
    double m_intensity = 0;
    std::array<Cell, kCells> m_cells;
    std::array<float, kCells> m_brightness{};
};

} // namespace halcyra::ui::notch
