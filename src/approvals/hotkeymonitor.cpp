#include "hotkeymonitor.h"

#include "platform/logging.h"

#include <cmath>
#include <utility>

HALCYRA_DEFINE_LOG(lcHotkey, "Hotkey")

namespace halcyra::approvals {

namespace {
// Event times come in whole milliseconds; keep their differences exact.
constexpr double kTimeEpsilon = 1e-6;

// Seconds from `earlier` to `later`, two times of the window system's clock
// (32-bit milliseconds, as seconds), also across its wrap every 49.7 days.
double gapSeconds(double later, double earlier)
{
    constexpr qint64 kWrap = qint64(1) << 32;
    const qint64 d = (std::llround(later * 1000.0) - std::llround(earlier * 1000.0)) & (kWrap - 1);
    return double(d >= kWrap / 2 ? d - kWrap : d) / 1000.0;
}
} // namespace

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
        connect(desktop, &platform::KeyMonitor::keyEvent, this, [this](const KeyEvent &e) {
            if (m_desktopListened)
                handleTapKey(e);
        });
        connect(desktop, &platform::KeyMonitor::buttonPressed, this, [this] {
            if (m_desktopListened)
                handleButtonPress();
        });
        connect(desktop, &platform::KeyMonitor::buttonReleased, this, [this] {
            if (m_desktopListened)
                handleButtonPress();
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
    // Control held for a click or the wheel (a zoom): no tap.
    if (m_ctrlIsHeld)
        m_sawOtherKeyWhileCtrlHeld = true;
}

void HotkeyMonitor::handleTapKey(const KeyEvent &event)
{
    if (event.key == KeyId::LeftControl && event.kind == KeyEvent::Kind::ModifierChange) {
        if (event.modifiers.testFlag(platform::KeyModifier::Control)) {
            controlPressed(event);
        } else {
            // With sticky keys a Control pressed and let go alone latches,
            // locks or unlocks Control; slow and bounce keys may have held
            // it back or dropped it: whether the user made a plain tap
            // cannot be told, so it is none (a click gives the keys then).
            if (event.accessFiltered && m_ctrlIsHeld)
                m_sawOtherKeyWhileCtrlHeld = true;
            controlReleased(event.timestamp);
        }
        return;
    }
    // Any other key going down, repeating or up, another modifier changing.
    if (m_ctrlIsHeld)
        m_sawOtherKeyWhileCtrlHeld = true;
    if (event.timestamp > 0)
        m_lastOtherKeyTime = event.timestamp;
}

void HotkeyMonitor::controlPressed(const KeyEvent &event)
{
    if (m_ctrlIsHeld)
        return;
    const double t = event.timestamp;
    m_ctrlIsHeld = true;
    m_ctrlPressTime = t;
    // A key or another modifier already down (a shortcut begun, or given
    // up), or the user typing an instant ago: the Control is theirs.
    // A button held (a drag, a pan, a gesture) makes it no tap alike, and
    // so do the keyboard's accessibility filters (see handleTapKey).
    const bool othersDown = event.othersHeld || event.accessFiltered ||
                            (event.modifiers & ~platform::KeyModifiers(platform::KeyModifier::Control));
    const bool typing =
        m_lastOtherKeyTime > 0 && gapSeconds(t, m_lastOtherKeyTime) < kTypingPause - kTimeEpsilon;
    m_sawOtherKeyWhileCtrlHeld = othersDown || typing;
}

void HotkeyMonitor::controlReleased(double t)
{
    if (!m_ctrlIsHeld)
        return;
    m_ctrlIsHeld = false;
    if (m_sawOtherKeyWhileCtrlHeld || gapSeconds(t, m_ctrlPressTime) > kLongestTap + kTimeEpsilon) {
        m_lastPureCtrlReleaseTime = 0;
        return;
    }
    tapped(t);
}

void HotkeyMonitor::tapped(double t)
{
    if (walkthroughActive() && m_walkthrough->isGated() && !m_walkthrough->allowsHotkey()) {
        m_walkthrough->nudge();
        m_lastPureCtrlReleaseTime = 0;
        m_awaitingSecondTap = false;
        m_singleTap.cancel();
        return;
    }
    const bool second = m_lastPureCtrlReleaseTime > 0 &&
                        gapSeconds(t, m_lastPureCtrlReleaseTime) < kDoubleTapWindow - kTimeEpsilon;
    if (!second) {
        // The first tap: on the open notch, a single tap once the double
        // tap's time has passed without a second one.
        m_lastPureCtrlReleaseTime = t;
        m_singleTap.cancel();
        m_awaitingSecondTap = m_panel.isOpen();
        if (m_awaitingSecondTap) {
            platform::Clock &clock = m_clock ? *m_clock : platform::systemClock();
            m_singleTap = clock.schedule(std::chrono::milliseconds(qint64(kDoubleTapWindow * 1000)), this,
                                         [this] { singleTapOnOpenNotch(); });
        }
        return;
    }
    m_lastPureCtrlReleaseTime = 0;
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
