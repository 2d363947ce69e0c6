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
    // Begins listening; a monitor that needs no set-up listens from the start.
    virtual void start() {}

Q_SIGNALS:
    // On every move or drag, with the position at delivery time.
    void moved(QPointF position);
    // On every left-button press, anywhere. pressTime is the X server's time of
    // the press in ms, the same stamp the window pressed gets with its own copy
    // of the press; 0 where it is not known.
    void leftPressed(QPointF position, quint64 pressTime);
    // The window manager named another window active (its id; 0: none).
    void activeWindowChanged(quint64 window);
};

// XInput2 raw motion and button events on the root window, and the changes
// of its active window (_NET_ACTIVE_WINDOW), on a connection of its own.
// The connection opens on start(), on a thread of its own (Xlib's set-up is a
// string of round trips to the server); until it is open, and where it cannot
// be (no XInput 2), the position is the one Qt knows and nothing is reported.
class X11PointerMonitor final : public PointerMonitor
{
    Q_OBJECT
public:
    // Null when the application does not run on X.
    static std::unique_ptr<X11PointerMonitor> create(QObject *parent = nullptr);
    ~X11PointerMonitor() override;

    QPointF position() const override;
    void start() override;
    // Whether the connection is open and listening.
    bool isListening() const;

Q_SIGNALS:
    // Once the connection is open (listening) or found unusable.
    void ready(bool listening);

private:
    struct Private;
    explicit X11PointerMonitor(QObject *parent);
    void attach();
    void drain();
    void drainQueuedLater();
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
