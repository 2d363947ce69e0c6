#pragma once

#include "approvals/keyrouter.h"
#include "approvals/ports.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <utility>

namespace halcyra::approvals {

// Works the notch from the keyboard. On the open approval queue, while the
// panel has the keyboard, Return allows and Escape denies the oldest held
// permission request (as the last published sessions show it, answered
// through the one answer path; Escape with nothing held closes it); each
// press answers one request, the auto-repeats of a held key none. A key typed
// in another application answers nothing: the desktop's keys only serve the
// left Control key's taps, whichever window has the keyboard. A double tap
// opens the closed notch; a single tap on the open one does what the keyboard's
// owner says (gives the keyboard to a decision on screen, see CardKeys::tap),
// else closes it.
//
// Keys reach it two ways: this application's own keys through the key router,
// and every desktop key through the platform key monitor. The Control-tap
// detector takes both streams, which is harmless because a repeated press or
// release of the same key changes nothing.
class HotkeyMonitor : public QObject
{
    Q_OBJECT
public:
    HotkeyMonitor(Navigation &panel, PublishedSessions &sessions, SessionAnswers &answers,
                  QObject *parent = nullptr);

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }
    // What Return does when the oldest request is a question or a plan: opens its card.
    void setCardOpener(CardOpener opener) { m_openCard = std::move(opener); }
    // What a tap on the open panel does first: gives the panel the keyboard
    // (a decision on screen it does not have it for), true when it did; the
    // panel then stays open, also through the second tap of a double tap.
    void setKeyboardTaker(std::function<bool()> taker) { m_takeKeyboard = std::move(taker); }

    // Listens to the router (local keys) and to the desktop monitor (global
    // keys), starting the latter. Once; there is no stop.
    // True when the desktop's keys are listened to.
    bool start(KeyRouter &router, platform::KeyMonitor *desktop);

    // A key of ours (the panel has the keyboard): true when it answered.
    bool handleLocalKeyDown(const platform::KeyEvent &event);
    // A key of the desktop's, typed wherever: it only spoils a Control tap.
    void handleGlobalKeyDown(const platform::KeyEvent &event);
    void handleFlagsChanged(const platform::KeyEvent &event);

    static constexpr double kLongestTap = 0.25;
    static constexpr double kDoubleTapWindow = 0.3;

private:
    bool walkthroughActive() const { return m_walkthrough && m_walkthrough->isActive(); }

    Navigation &m_panel;
    PublishedSessions &m_sessions;
    SessionAnswers &m_answers;
    Walkthrough *m_walkthrough = nullptr;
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
