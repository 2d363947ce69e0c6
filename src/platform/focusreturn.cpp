#include "platform/focusreturn.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <utility>

HALCYRA_DEFINE_LOG(lcFocusReturn, "FocusReturn")

namespace halcyra::platform {

namespace {
bool isOwnWindow(const DesktopWindow &window)
{
    if (window.pid != 0 && window.pid == QCoreApplication::applicationPid())
        return true;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [&window](const QWindow *w) {
        return w->handle() && quint64(w->winId()) == window.id;
    });
}
} // namespace

FocusReturn::FocusReturn(WindowSystem *windows, std::function<bool(const DesktopWindow &)> isOurs)
    : m_windows(windows), m_isOurs(isOurs ? std::move(isOurs) : isOwnWindow)
{
}

bool FocusReturn::isOurWindow(quint64 id) const
{
    DesktopWindow window;
    window.id = id;
    return m_isOurs(window);
}

void FocusReturn::remember()
{
    if (!m_windows)
        return;
    // The window the keys go to, and the window manager's client it is in;
    // without the window system's focus, the one the window manager names.
    Target now;
    if (const std::optional<quint64> focus = m_windows->inputFocus()) {
        // The window manager's own window holds the focus it gives no
        // window (it parks it there): no window of the user's has it.
        if (*focus != 0 && !isOurWindow(*focus) && *focus != m_windows->windowManagerWindow()) {
            now.focus = *focus;
            now.client = *focus == WindowSystem::kPointerRoot ? 0 : m_windows->clientOf(*focus);
        }
    } else if (const std::optional<DesktopWindow> front = m_windows->activeWindow();
               front && !m_isOurs(*front)) {
        now.client = front->id;
    }
    if (now != Target{}) {
        // Another window has the keyboard: that is the one to hand back to.
        m_remembered = m_last = now;
        m_fromNoWindow = false;
        qCDebug(lcFocusReturn) << "Keyboard taken from window" << Qt::hex
                               << (now.focus ? now.focus : now.client);
        return;
    }
    // Ours has it, or none for a moment (the window manager between two
    // windows): the last other window that had the keyboard is the one. It
    // is the one remembered, unless the user went to another window since
    // (the window manager named it active) and came back to ours: a click on
    // the panel lets the window manager focus ours before it asks, or ours
    // handed the keyboard on an instant ago and the window manager has not
    // caught up yet.
    if (m_last)
        m_remembered = m_last;
    m_fromNoWindow = !m_remembered;
    if (!m_remembered)
        qCDebug(lcFocusReturn) << "Keyboard taken from no window";
}

bool FocusReturn::movedOnFrom(const Target &target, quint64 focus) const
{
    // Ours still has it, or no window (ours closed), or the keys follow the
    // pointer: the user has not gone anywhere. The remembered window itself
    // may have it again already (a window manager that gave it back before).
    if (focus == 0 || focus == WindowSystem::kPointerRoot || isOurWindow(focus))
        return false;
    // The window manager gave the focus to no window (a click on the bare
    // desktop) and parked it on a window of its own.
    if (focus == m_windows->windowManagerWindow())
        return false;
    return focus != target.focus && focus != target.client;
}

bool FocusReturn::handBack()
{
    const std::optional<Target> target = std::exchange(m_remembered, std::nullopt);
    if (!m_windows)
        return false;
    if (!target) {
        // Taken from no window (nothing had the focus, or the window that had
        // it went before ours took it): the keyboard still never stays on
        // ours. It goes where the desktop puts it when the window in front
        // closes; once only, so a later ask (before a window manager has
        // caught up with the hand-on) moves nothing.
        const bool fromNoWindow = std::exchange(m_fromNoWindow, false);
        const std::optional<quint64> focus = m_windows->inputFocus();
        const std::optional<DesktopWindow> front = focus ? std::nullopt : m_windows->activeWindow();
        if (fromNoWindow && (focus ? isOurWindow(*focus) : (front && m_isOurs(*front)))) {
            qCInfo(lcFocusReturn) << "The keyboard came from no window: it goes on from ours";
            return handToAnother(focus.has_value());
        }
        qCInfo(lcFocusReturn) << "Nothing to hand the keyboard back to";
        return false;
    }
    // The user went to another window meanwhile: the keyboard stays there.
    // Without the window system's focus, the window manager tells; the
    // remembered window itself may still be named in front (the window
    // manager can lag behind the focus ours took, under load, or when it
    // never marks ours active), and that window still wants the keyboard back.
    const std::optional<quint64> focus = m_windows->inputFocus();
    if (focus && movedOnFrom(*target, *focus)) {
        m_last = Target{*focus, 0};
        qCInfo(lcFocusReturn) << "Another window has the keyboard; it stays there";
        return false;
    }
    if (!focus) {
        if (const std::optional<DesktopWindow> front = m_windows->activeWindow();
            front && front->id != target->client && !m_isOurs(*front)) {
            m_last = Target{0, front->id};
            qCInfo(lcFocusReturn) << "Another window is in front; the keyboard stays there";
            return false;
        }
    }
    const quint64 window = target->focus ? target->focus : target->client;
    bool gone = false;
    if (focus) {
        gone = !m_windows->isViewable(window);
    } else {
        const QList<DesktopWindow> clients = m_windows->clientWindows();
        gone = std::none_of(clients.cbegin(), clients.cend(),
                            [&target](const DesktopWindow &w) { return w.id == target->client; });
    }
    if (gone) {
        m_last.reset();
        qCInfo(lcFocusReturn) << "The window that had the keyboard has gone";
        return handToAnother(focus.has_value());
    }
    // At once and directly: keys typed from now on go there, whatever the
    // window manager makes of it; and through the window manager, so that it
    // knows that window active again.
    const bool focused = focus && m_windows->setInputFocus(window);
    const bool activated = target->client && m_windows->activateWindow(target->client);
    if (!focused && !activated) {
        qCWarning(lcFocusReturn) << "The keyboard could not be handed back";
        return false;
    }
    qCInfo(lcFocusReturn) << "Keyboard handed back";
    return true;
}

bool FocusReturn::handToAnother(bool focusKnown)
{
    // No window manager: the keys follow the pointer, as such a desktop has
    // them when no window holds the focus.
    if (m_windows->windowManagerWindow() == 0) {
        if (focusKnown && m_windows->setInputFocus(WindowSystem::kPointerRoot)) {
            qCInfo(lcFocusReturn) << "Keyboard handed on: it follows the pointer";
            return true;
        }
        return false;
    }
    // The window manager makes active the newest other window it shows, as
    // it does when the window in front closes.
    const QList<DesktopWindow> clients = m_windows->clientWindows();
    for (auto it = clients.crbegin(); it != clients.crend(); ++it) {
        if (it->hidden || m_isOurs(*it))
            continue;
        if (m_windows->activateWindow(it->id)) {
            m_last = Target{0, it->id};
            qCInfo(lcFocusReturn) << "Keyboard handed on to the newest window in front";
            return true;
        }
    }
    return false;
}

void FocusReturn::noteActiveWindow(quint64 window)
{
    if (!m_windows || window == 0)
        return;
    const QList<DesktopWindow> clients = m_windows->clientWindows();
    const auto it = std::find_if(clients.cbegin(), clients.cend(),
                                 [window](const DesktopWindow &w) { return w.id == window; });
    if (it != clients.cend())
        noteActiveWindow(*it);
}

void FocusReturn::noteActiveWindow(const DesktopWindow &window)
{
    if (!m_isOurs(window))
        m_last = Target{0, window.id};
}

bool FocusReturn::giveUp(bool stillHeld)
{
    if (stillHeld)
        return handBack();
    // Ours lost the keyboard: to another window, which keeps it, or to
    // nothing (a click on the bare desktop), and then the remembered window
    // gets it as if ours still had it.
    if (m_windows && m_remembered) {
        if (const std::optional<quint64> focus = m_windows->inputFocus()) {
            if (!movedOnFrom(*m_remembered, *focus))
                return handBack();
        } else if (const std::optional<DesktopWindow> front = m_windows->activeWindow();
                   !front || m_isOurs(*front)) {
            return handBack();
        }
    }
    forget();
    return false;
}

} // namespace halcyra::platform
