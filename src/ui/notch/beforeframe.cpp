/*
 * Lets the pacer swallow a window's update request it holds back; any other update request runs
 * the work first and then reaches the window.
 */
#include "ui/notch/beforeframe.h"

#include <QEvent>
#include <QWindow>

namespace halcyra::ui::notch {

BeforeFrame::BeforeFrame(std::function<void()> work, QObject *parent)
    : QObject(parent), m_work(std::move(work))
{
}

bool BeforeFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest || !watched->isWindowType())
        return false;
    if (m_pacer.holdBack(static_cast<QWindow *>(watched)))
        return true;
    m_work();
    return false;
}

} // namespace halcyra::ui::notch
