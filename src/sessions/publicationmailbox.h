#pragma once

#include "platform/clock.h"
#include "sessions/sessionpublication.h"

#include <QMutex>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halcyra::sessions {

// One receiver of publications on another thread. Publications are coalesced:
// at most one list waits for the receiver, always the newest, so a slow
// receiver costs one list however many publications it missed. They are also
// paced to the panel's frames: the first after a quiet spell is handed over
// as soon as the receiver's thread comes round to it, and those that follow
// within a frame interval of a delivery wait for the interval's end and
// arrive there as one list. A burst of hooks then re-binds the views once a
// frame, not once a hook.
class PublicationMailbox : public std::enable_shared_from_this<PublicationMailbox>
{
public:
    // About one frame at 60 Hz.
    static constexpr std::chrono::milliseconds FrameInterval{16};

    using Receive = std::function<void(const SessionPublication &)>;
    // `clock` times the pacing (the system clock unless a test drives it).
    PublicationMailbox(QObject *context, Receive receive, platform::Clock &clock);
    static std::shared_ptr<PublicationMailbox> create(QObject *context, Receive receive,
                                                      platform::Clock &clock = platform::systemClock());

    // Called on the store's thread. False once the receiver is gone. A
    // publication that replaces a waiting one takes its changes along, so
    // the receiver learns every change since the list it holds.
    bool post(const SessionPublication &publication);
    // Called on the context's thread: hands over the list that waits, if
    // any, now instead of when its delivery comes round (which then finds
    // nothing). It counts as a delivery for the pacing.
    void deliver();

private:
    // On the context's thread, for a list that came to wait: delivers it now
    // after a quiet spell, else at the end of the interval since the last
    // delivery.
    void arrived();

    QMutex m_mutex;
    QObject *m_context; // null once destroyed
    Receive m_receive;
    std::optional<SessionPublication> m_waiting;
    // Touched on the context's thread only.
    platform::Clock &m_clock;
    std::optional<qint64> m_deliveredMs; // the last delivery, on the monotonic clock
    platform::ScheduledTask m_due;       // the paced delivery, while one is due
};

} // namespace halcyra::sessions
