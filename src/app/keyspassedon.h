#pragma once

#include "platform/clock.h"
#include "platform/keymonitor.h"

#include <QList>
#include <QObject>

#include <functional>

namespace halcyra::app {

// Keys the panel got that were typed for the window it gave the keyboard back
// to: pressed again there, in order, once that window has the keyboard (the
// panel no longer has it). Keys still waiting when the keyboard has not gone
// after kWaitLimit are dropped, and the log says so.
class KeysPassedOn final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWaitLimit{2000};
    static constexpr std::chrono::milliseconds kLookAgain{20};

    // `panelWindow`: the panel's window id now (0: none).
    KeysPassedOn(platform::Clock &clock, platform::KeySender &sender, std::function<quint64()> panelWindow,
                 QObject *parent = nullptr);

    void add(const platform::KeyEvent &event);

private:
    void flush();

    platform::Clock &m_clock;
    platform::KeySender &m_sender;
    std::function<quint64()> m_panelWindow;
    QList<platform::KeyEvent> m_keys;
    qint64 m_since = 0; // when the first key waiting came, monotonic
    platform::ScheduledTask m_lookAgain;
};

} // namespace halcyra::app
