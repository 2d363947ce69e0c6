#pragma once

#include "approvals/keyrouter.h"
#include "approvals/ports.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <utility>

namespace halcyra::approvals {

// Works the notch from the keyboard from any application: Return allows and
// Escape denies the oldest held permission request (as the last published
// sessions show it, answered through the one answer path) while the notch is open on
// the approval queue (Escape with nothing held closes it); each press answers
// one request, the auto-repeats of a held key none; a double tap of the
// left Control key opens the closed notch and a single tap closes the open
// one, or gives it the keyboard when it opened without it.
//
// Keys reach it two ways: this application's own keys through the key router,
// and every desktop key through the platform key monitor. The desktop monitor
// also sees the keys typed into our own windows, so its key presses count
// only while the application is not active; the Control-tap detector takes
// both streams, which is harmless because a repeated press or release of the
// same key changes nothing.
class HotkeyMonitor : public QObject
{
    Q_OBJECT
public:
    HotkeyMonitor(Navigation &panel, PublishedSessions &sessions, SessionAnswers &answers,
                  QObject *parent = nullptr);

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }
    // Whether one of our windows has the keyboard; defaults to Qt's focus window.
    void setApplicationActiveProbe(std::function<bool()> probe) { m_applicationActive = std::move(probe); }
    // What Return does when the oldest request is a question or a plan: opens its card.
    void setCardOpener(CardOpener opener) { m_openCard = std::move(opener); }
    // What a tap does on a panel that opened without the keyboard (the user
    // was typing): gives the panel the keyboard, true when it did; the panel
    // then stays open, also through the second tap of a double tap.
    void setKeyboardTaker(std::function<bool()> taker) { m_takeKeyboard = std::move(taker); }

    // Listens to the router (local keys) and to the desktop monitor (global
    // keys), starting the latter. Once; there is no stop.
    // True when the desktop's keys are listened to.
    bool start(KeyRouter &router, platform::KeyMonitor *desktop);

    bool handleLocalKeyDown(const platform::KeyEvent &event);
    void handleGlobalKeyDown(const platform::KeyEvent &event);
    void handleFlagsChanged(const platform::KeyEvent &event);

    static constexpr double kLongestTap = 0.25;
    static constexpr double kDoubleTapWindow = 0.3;

private:
    bool handleKeyDown(const platform::KeyEvent &event, bool global);
    bool walkthroughActive() const { return m_walkthrough && m_walkthrough->isActive(); }

    Navigation &m_panel;
    PublishedSessions &m_sessions;
    SessionAnswers &m_answers;
    Walkthrough *m_walkthrough = nullptr;
    std::function<bool()> m_applicationActive;
    CardOpener m_openCard;
    std::function<bool()> m_takeKeyboard;
    bool m_started = false;
    bool m_desktopListened = false;

    bool m_ctrlIsHeld = false;
    double m_ctrlPressTime = 0;
    bool m_sawOtherKeyWhileCtrlHeld = false;
    double m_lastPureCtrlReleaseTime = 0;
    double m_keyboardTakenTime = 0; // the tap that gave the panel the keyboard
    // The last left-Control changes handled: (event time, pressed).
    std::array<std::pair<double, bool>, 4> m_recentControl{};
};

} // namespace halcyra::approvals
