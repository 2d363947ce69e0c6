#pragma once

#include <QObject>
#include <QPointF>

#include <memory>

namespace halcyra::platform {

// Pointer positions and left mouse-downs of the whole desktop, listen-only:
// events still go to whatever window they were meant for. Positions are global
// logical coordinates (Qt's: top-left origin, y down).
class PointerMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The pointer position now.
    virtual QPointF position() const = 0;

Q_SIGNALS:
    // On every move or drag, with the position at delivery time.
    void moved(QPointF position);
    // On every left-button press, anywhere.
    void leftPressed(QPointF position);
};

// XInput2 raw motion and button events on the root window, on a connection of its own.
class X11PointerMonitor final : public PointerMonitor
{
    Q_OBJECT
public:
    // Null when there is no X display or it lacks XInput 2.
    static std::unique_ptr<X11PointerMonitor> create(QObject *parent = nullptr);
    ~X11PointerMonitor() override;

    QPointF position() const override;

private:
    struct Private;
    explicit X11PointerMonitor(std::unique_ptr<Private> d, QObject *parent);
    void drain();
    std::unique_ptr<Private> d;
};

// Used where no global monitor exists (Wayland without XWayland, offscreen):
// reports the cursor position Qt knows and no presses.
class NullPointerMonitor final : public PointerMonitor
{
    Q_OBJECT
public:
    using PointerMonitor::PointerMonitor;
    QPointF position() const override;
};

} // namespace halcyra::platform
