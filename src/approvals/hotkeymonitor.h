#pragma once

#include "approvals/keyrouter.h"
#include "approvals/ports.h"
#include "platform/clock.h"
#include "platform/controltaps.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace halcyra::approvals {

// Works the notch from the keyboard. On the open approval queue, while the
// panel has the keyboard, Return allows and Escape denies the oldest held
// permission request (as the last published sessions show it, answered
// through the one answer path; Escape with nothing held closes it); each
// press answers one request, the auto-repeats of a held key none, and none
// within the answer guard of the keyboard's gift. A key typed in another
// application answers nothing: the desktop's keys only serve the left
// Control key's taps, whichever window has the keyboard. A double tap opens
// the closed notch; on the open one it gives the keyboard to a decision on
// screen (see CardKeys::tap), else closes it as a single tap does. Whether
// a tap on the open notch is single is known only once the double tap's time
// has passed without a second one: it closes the notch then, so a double tap
// never closes and reopens it.
//
// A tap is the left Control key pressed and let go on its own
// (platform::ControlTaps): Control held for a zoom or a click, an abandoned
// shortcut, a Control pressed between two words, or one XKB's accessibility
// filters may have changed gives nothing.
//
// The taps come whole from the desktop's key monitor, which sees every key
// and button in the order the user made them, whichever window has the
// keyboard; without one, they are read here from this application's own
// keys and clicks (the router).
class HotkeyMonitor : public QObject
{
    Q_OBJECT
public:
    HotkeyMonitor(Navigation &panel, PublishedSessions &sessions, SessionAnswers &answers,
                  QObject *parent = nullptr);

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }
    // The clock that times the wait for a second tap (the system's by default).
    void setClock(platform::Clock &clock) { m_clock = &clock; }
    // What Return does when the oldest request is a question or a plan: opens its card.
    void setCardOpener(CardOpener opener) { m_openCard = std::move(opener); }
    // What a double tap on the open panel does first: gives the panel the
    // keyboard (a decision on screen it does not have it for), true when it
    // did; the panel then stays open. It is told the time of the second
    // tap's release (as KeyEvent::timestamp): the gift is complete then.
    void setKeyboardTaker(std::function<bool(double)> taker) { m_takeKeyboard = std::move(taker); }
    // Whether an answering key pressed now may answer on the queue: not
    // within the answer guard after the panel was given the keyboard. None:
    // it may.
    void setAnswerGuard(std::function<bool(const platform::KeyEvent &)> guard)
    {
        m_answerGuard = std::move(guard);
    }

    // Listens to the router (local keys) and to the desktop monitor (global
    // keys), starting the latter. Once; there is no stop.
    // True when the desktop's keys are listened to.
    bool start(KeyRouter &router, platform::KeyMonitor *desktop);

    // A key of ours (the panel has the keyboard): true when it answered.
    bool handleLocalKeyDown(const platform::KeyEvent &event);
    // A key event of ours, for the Control taps where the desktop's taps
    // are not told (see platform::ControlTaps).
    void handleTapKey(const platform::KeyEvent &event);
    // A press on our window, alike.
    void handleButtonPress();

    static constexpr double kLongestTap = platform::ControlTaps::kLongestTap;
    static constexpr double kDoubleTapWindow = platform::ControlTaps::kDoubleTapWindow;
    static constexpr double kTypingPause = platform::ControlTaps::kTypingPause;

private:
    bool walkthroughActive() const { return m_walkthrough && m_walkthrough->isActive(); }
    // A whole tap, let go at `t`; `second`: it completes a double tap.
    void tapped(double t, bool second);
    // The next tap is a first one.
    void forgetTap();
    // The double tap's time passed after a single tap on the open notch.
    void singleTapOnOpenNotch();

    Navigation &m_panel;
    PublishedSessions &m_sessions;
    SessionAnswers &m_answers;
    Walkthrough *m_walkthrough = nullptr;
    CardOpener m_openCard;
    std::function<bool(double)> m_takeKeyboard;
    std::function<bool(const platform::KeyEvent &)> m_answerGuard;
    bool m_started = false;
    bool m_desktopListened = false;

    // The taps of our own keys and clicks, without the desktop's.
    platform::ControlTaps m_localTaps;
    platform::Clock *m_clock = nullptr;
    QPointer<platform::KeyMonitor> m_desktop;
    // A single tap on the open notch waits this long for its second tap.
    platform::ScheduledTask m_singleTap;
    bool m_awaitingSecondTap = false;
};

} // namespace halcyra::approvals
