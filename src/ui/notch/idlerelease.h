#pragma once

#include "platform/clock.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace halcyra::ui::notch {

// Hands back what sessions brought in once they have all gone: when no
// session is left and the panel is closed, and has stayed so for `Delay`,
// it runs `release` (empty the caches, give freed memory back to the
// system). Once per
// emptying: it runs again only after a session has come and gone again. A
// session or an opened panel before the delay calls it off.
class IdleRelease final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds Delay{5000};

    IdleRelease(platform::Clock &clock, std::function<void()> release, QObject *parent = nullptr);

    void setSessionCount(qsizetype count);
    void setPanelClosed(bool closed);

    // How often it has released, for the log and the tests.
    int releaseCount() const { return m_releases; }

private:
    void update();

    platform::Clock &m_clock;
    std::function<void()> m_release;
    platform::ScheduledTask m_pending;
    qsizetype m_sessions = 0;
    bool m_closed = true;
    bool m_held = false; // a session has been there since the last release
    int m_releases = 0;
};

} // namespace halcyra::ui::notch
