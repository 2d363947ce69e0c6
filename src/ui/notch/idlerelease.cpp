/*
 * Runs `release` once a session has been seen and then none remain with the panel closed for
 * `Delay`. Both setters end in `update()`, which keeps at most one scheduled task while those
 * conditions hold and cancels it as soon as one fails.
 */
#include "ui/notch/idlerelease.h"

namespace halcyra::ui::notch {

IdleRelease::IdleRelease(platform::Clock &clock, std::function<void()> release, QObject *parent)
    : QObject(parent), m_clock(clock), m_release(std::move(release))
{
}

void IdleRelease::setSessionCount(qsizetype count)
{
    m_sessions = count;
    if (count > 0)
        m_held = true;
    update();
}

void IdleRelease::setPanelClosed(bool closed)
{
    m_closed = closed;
    update();
}

void IdleRelease::update()
{
    const bool due = m_held && m_sessions == 0 && m_closed;
    if (!due) {
        m_pending.cancel();
        m_pending = {};
        return;
    }
    if (m_pending.isActive())
        return;
    m_pending = m_clock.schedule(Delay, this, [this] {
        m_pending = {};
        // Clearing this means a later release needs a count above zero first, so an empty list
        // that arrives again does not release twice.
        m_held = false;
        ++m_releases;
        if (m_release)
            m_release();
    });
}

} // namespace halcyra::ui::notch
