#pragma once

#include "ui/notch/framepacer.h"

#include <QObject>

#include <functional>

namespace halcyra::ui::notch {

// Runs `work` before any window of the application handles an update request,
// i.e. before a frame is drawn. The panel takes the store's waiting
// publication here: with the software scene graph a frame is drawn on the main
// thread, and a publication that came in while the frame was due would
// otherwise wait for it (and the frame would show the old list). A window whose
// render thread still draws its previous frame starts the next one when that
// frame ends (FramePacer), the work with it.
// Install it on the application (QCoreApplication::installEventFilter).
class BeforeFrame : public QObject
{
public:
    explicit BeforeFrame(std::function<void()> work, QObject *parent = nullptr);

    // How long a frame still drawn on its render thread holds the next one
    // back at most (FramePacer).
    void setLongestHold(std::chrono::milliseconds hold) { m_pacer.setLongestHold(hold); }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_work;
    FramePacer m_pacer;
};

} // namespace halcyra::ui::notch
