#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

class QQuickWindow;
class QWindow;

namespace halcyra::ui::notch {

// Starts a window's frame only when its render thread is free. With the
// threaded render loop a frame starts with the GUI thread handing the scene
// to the render thread, and the GUI thread waits there for as long as the
// render thread is still drawing the previous frame (on a software OpenGL,
// most of a frame's time while anything moves). The pacer holds such an
// update request back and sends it again when that frame ends: the frame
// starts when it would have, and the GUI thread stays free meanwhile for what
// comes in (a hook's publication, the session list's rows). Frames drawn on
// the GUI thread (the software scene graph, the basic render loop) are never
// held. A frame that has not ended after the longest hold (`defaultLongestHold`
// unless set) holds nothing back any more (the wait is then Qt's own, as
// without the pacer).
class FramePacer : public QObject
{
public:
    static constexpr std::chrono::milliseconds defaultLongestHold{100};

    explicit FramePacer(QObject *parent = nullptr);
    ~FramePacer() override;

    void setLongestHold(std::chrono::milliseconds hold);

    // For an update request of `window`: true when it is held back (the
    // caller drops the event; the pacer sends another when the frame ends).
    bool holdBack(QWindow *window);

private:
    // Shared with the window's render thread.
    struct Frames
    {
        std::atomic<bool> drawing{false};
        std::atomic<bool> held{false};
    };
    struct Tracked
    {
        QPointer<QQuickWindow> window;
        std::shared_ptr<Frames> frames;
    };

    Tracked &track(QQuickWindow *window);
    void release(QQuickWindow *window);
    void releaseAll();

    QHash<QQuickWindow *, Tracked> m_windows;
    QTimer m_longestHold;
};

} // namespace halcyra::ui::notch
