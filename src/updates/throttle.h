#pragma once

#include "platform/clock.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace halcyra::updates {

// At most one delivery per interval: the first push passes at once, later ones
// within the interval are held and only the latest is delivered when the
// interval ends (which opens the next one). Runs on the context's thread.
class Throttle
{
public:
    Throttle(platform::Clock &clock, QObject *context, std::chrono::milliseconds interval)
        : m_clock(clock), m_context(context), m_interval(interval)
    {
    }
    ~Throttle() { cancel(); }
    Throttle(const Throttle &) = delete;
    Throttle &operator=(const Throttle &) = delete;

    void push(std::function<void()> deliver)
    {
        if (m_open) {
            m_pending = std::move(deliver);
            return;
        }
        openWindow();
        deliver();
    }
    // Drops what is held and closes the interval.
    void cancel()
    {
        m_window.cancel();
        m_pending = nullptr;
        m_open = false;
    }

private:
    void openWindow()
    {
        m_open = true;
        m_window = m_clock.schedule(m_interval, m_context, [this] {
            m_open = false;
            if (!m_pending)
                return;
            std::function<void()> deliver = std::exchange(m_pending, nullptr);
            openWindow();
            deliver();
        });
    }

    platform::Clock &m_clock;
    QObject *m_context;
    std::chrono::milliseconds m_interval;
    platform::ScheduledTask m_window;
    std::function<void()> m_pending;
    bool m_open = false;
};

} // namespace halcyra::updates
