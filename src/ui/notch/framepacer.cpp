/*
 * Paces update requests per Quick window with two atomic flags shared with its render thread.
 * Drawing is set after a sync off the GUI thread and cleared when the frame swaps or ends, and a
 * request seen while drawing is marked held and dropped. The frame's end takes back the hold and
 * queues a release, which resends the request on the GUI thread. A single-shot timer caps any
 * hold: its timeout releases every held window.
 */
#include "ui/notch/framepacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QThread>

namespace halcyra::ui::notch {

FramePacer::FramePacer(QObject *parent) : QObject(parent)
{
    m_longestHold.setSingleShot(true);
    m_longestHold.setInterval(defaultLongestHold);
    connect(&m_longestHold, &QTimer::timeout, this, &FramePacer::releaseAll);
}

FramePacer::~FramePacer() = default;

void FramePacer::setLongestHold(std::chrono::milliseconds hold)
{
    m_longestHold.setInterval(hold);
}

FramePacer::Tracked &FramePacer::track(QQuickWindow *window)
{
    auto found = m_windows.find(window);
    if (found != m_windows.end())
        return *found;
    Tracked tracked{window, std::make_shared<Frames>()};
    const std::shared_ptr<Frames> frames = tracked.frames;
    QThread *gui = thread();
    // A frame is in flight from the sync on the render thread to its end there.
    connect(
        window, &QQuickWindow::afterSynchronizing, this,
        [frames, gui] {
            // A sync on the GUI thread (basic loop, software graph) never sets drawing, so its
            // frames are never held.
            if (QThread::currentThread() != gui)
                frames->drawing.store(true);
        },
        Qt::DirectConnection);
    const auto ended = [this, frames, gui, window = QPointer<QQuickWindow>(window)] {
        if (QThread::currentThread() == gui)
            return;
        frames->drawing.store(false);
        // Only the side that swaps held from true to false resends, so a request goes out once
        // even when the GUI thread races here.
        if (frames->held.exchange(false))
            QMetaObject::invokeMethod(
                this, [this, window] { release(window); }, Qt::QueuedConnection);
    };
    connect(window, &QQuickWindow::frameSwapped, this, ended, Qt::DirectConnection);
    connect(window, &QQuickWindow::afterFrameEnd, this, ended, Qt::DirectConnection);
    connect(window, &QObject::destroyed, this, [this, window] { m_windows.remove(window); });
    return *m_windows.insert(window, std::move(tracked));
}

bool FramePacer::holdBack(QWindow *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick)
        return false;
    Frames &frames = *track(quick).frames;
    if (!frames.drawing.load())
        return false;
    frames.held.store(true);
    // Drawing is read again after held is set: a frame that ended in between may have missed the
    // hold.
    if (frames.drawing.load()) {
        if (!m_longestHold.isActive())
            m_longestHold.start();
        return true;
    }
    // The frame ended meanwhile: whoever takes back the hold sends the request.
    return !frames.held.exchange(false);
}

void FramePacer::release(QQuickWindow *window)
{
    bool anyHeld = false;
    for (const Tracked &tracked : std::as_const(m_windows))
        anyHeld = anyHeld || tracked.frames->held.load();
    if (!anyHeld)
        m_longestHold.stop();
    if (!window)
        return;
    // Sent, not requested: a request would wait for the platform's update timer.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
}

void FramePacer::releaseAll()
{
    const QList<Tracked> tracked = m_windows.values();
    for (const Tracked &each : tracked) {
        // Clearing drawing too lets the resent request through although that frame has not ended.
        if (each.frames->held.exchange(false)) {
            each.frames->drawing.store(false);
            release(each.window);
        }
    }
}

} // namespace halcyra::ui::notch
