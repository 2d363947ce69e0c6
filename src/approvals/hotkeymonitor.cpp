#include "hotkeymonitor.h"

#include "platform/logging.h"

#include <utility>

HALCYRA_DEFINE_LOG(lcHotkey, "Hotkey")

namespace halcyra::approvals {

using platform::KeyEvent;
using platform::KeyId;

HotkeyMonitor::HotkeyMonitor(Navigation &panel, PublishedSessions &sessions, SessionAnswers &answers,
                             QObject *parent)
    : QObject(parent), m_panel(panel), m_sessions(sessions), m_answers(answers)
{
}

bool HotkeyMonitor::start(KeyRouter &router, platform::KeyMonitor *desktop)
{
    if (m_started)
        return m_desktopListened;
    m_started = true;
    // The taps come from one stream: the desktop's, which has every key and
    // button in order, or, without it, our own keys and clicks (which are
    // also the desktop's while the panel has the keyboard).
    if (desktop) {
        m_desktop = desktop;
        connect(desktop, &platform::KeyMonitor::leftControlTapped, this, [this](double t, bool second) {
            if (m_desktopListened)
                tapped(t, second);
        });
        m_desktopListened = desktop->start();
        if (!m_desktopListened)
            qCInfo(lcHotkey) << "No desktop key monitor: hotkeys work only while the panel has the keyboard";
    }
    // The observer sees every key of ours, also those a card or the list consumes.
    router.addObserver(this, [this](const KeyEvent &e) {
        if (!m_desktopListened)
            handleTapKey(e);
    });
    connect(&router, &KeyRouter::pointerPressed, this, [this] {
        if (!m_desktopListened)
            handleButtonPress();
    });
    router.addHandler(KeyRouter::Priority::ApprovalQueue, this,
                      [this](const KeyEvent &e) { return handleLocalKeyDown(e); });
    qCInfo(lcHotkey) << "Hotkey monitor started";
    return m_desktopListened;
}

bool HotkeyMonitor::handleLocalKeyDown(const KeyEvent &event)
{
    if (walkthroughActive() || !m_panel.isShowing(NotchContentKind::ApprovalQueue))
        return false;
    const bool isReturn = event.key == KeyId::Return && !event.hasCommand();
    const bool isEscape = event.key == KeyId::Escape;
    if (!isReturn && !isEscape)
        return false;
    // One press answers one request: a held key's repeats answer nothing.
    if (event.isRepeat)
        return true;
    // A key pressed just after the keyboard came to the panel was meant for
    // the window it came from.
    if (m_answerGuard && !m_answerGuard(event)) {
        qCInfo(lcHotkey) << "Queue key held back: the panel was given the keyboard an instant before";
        return true;
    }

    const QList<HeldRequest> held = heldRequests(m_sessions.sessions());
    if (held.isEmpty()) {
        // Escape on the panel's own empty queue is the panel's close.
        if (isEscape && m_panel.exists())
            m_panel.close(NotchCloseReason::Explicit);
        return true;
    }
    const HeldRequest &oldest = held.first();
    if (isReturn && !model::takesPlainAllow(oldest.context.toolName)) {
        // Its answer is chosen on its card: the panel shows it.
        qCInfo(lcHotkey).nospace() << "Enter: " << oldest.context.toolName << " is answered on its card";
        if (!m_openCard || !m_openCard(oldest.sessionId, oldest.context.toolUseId))
            m_panel.open(NotchOpenReason::Click);
    } else if (isReturn) {
        qCInfo(lcHotkey).nospace() << "Enter: approving " << oldest.context.toolName;
        m_answers.answer(PermissionReply::allow(oldest.sessionId, oldest.context.toolUseId), this, {});
    } else {
        qCInfo(lcHotkey).nospace() << "Esc: denying " << oldest.context.toolName;
        m_answers.answer(PermissionReply::deny(oldest.sessionId, oldest.context.toolUseId,
                                               QStringLiteral("Denied via keyboard")),
                         this, {});
    }
    return true;
}

void HotkeyMonitor::handleButtonPress()
{
    m_localTaps.button();
}

void HotkeyMonitor::handleTapKey(const KeyEvent &event)
{
    if (const std::optional<platform::ControlTaps::Tap> tap = m_localTaps.key(event))
        tapped(tap->releasedAt, tap->second);
}

void HotkeyMonitor::forgetTap()
{
    m_localTaps.forget();
    if (m_desktop)
        m_desktop->forgetControlTap();
}

void HotkeyMonitor::tapped(double t, bool second)
{
    if (walkthroughActive() && m_walkthrough->isGated() && !m_walkthrough->allowsHotkey()) {
        m_walkthrough->nudge();
        forgetTap();
        m_awaitingSecondTap = false;
        m_singleTap.cancel();
        return;
    }
    if (!second) {
        // The first tap: on the open notch, a single tap once the double
        // tap's time has passed without a second one.
        m_singleTap.cancel();
        m_awaitingSecondTap = m_panel.isOpen();
        if (m_awaitingSecondTap) {
            platform::Clock &clock = m_clock ? *m_clock : platform::systemClock();
            m_singleTap = clock.schedule(std::chrono::milliseconds(qint64(kDoubleTapWindow * 1000)), this,
                                         [this] { singleTapOnOpenNotch(); });
        }
        return;
    }
    m_awaitingSecondTap = false;
    m_singleTap.cancel();
    if (m_panel.isOpen()) {
        if (m_takeKeyboard && m_takeKeyboard(t)) {
            qCInfo(lcHotkey) << "Double-tap ⌃: the panel takes the keyboard";
            return;
        }
        qCInfo(lcHotkey) << "Double-tap ⌃ on the open notch: closing notch";
        m_panel.close(NotchCloseReason::Hotkey);
        return;
    }
    qCInfo(lcHotkey) << "Double-tap ⌃: opening notch";
    m_panel.open(NotchOpenReason::Click);
}

void HotkeyMonitor::singleTapOnOpenNotch()
{
    // The second tap may be among the keys sent and not yet read.
    if (m_desktop && m_desktopListened)
        m_desktop->readPending();
    if (!std::exchange(m_awaitingSecondTap, false))
        return; // it came: a double tap
    if (!m_panel.isOpen())
        return;
    // The walkthrough's demo card waits for the double tap: a single tap
    // there is a gesture to try again, not a close.
    if (walkthroughActive() && m_walkthrough->waitsForCardKeys()) {
        m_walkthrough->nudge();
        return;
    }
    qCInfo(lcHotkey) << "Single-tap ⌃: closing notch";
    m_panel.close(NotchCloseReason::Hotkey);
}

} // namespace halcyra::approvals
