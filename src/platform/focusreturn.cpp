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

void FocusReturn::remember()
{
    if (!m_windows)
        return;
    const std::optional<DesktopWindow> front = m_windows->activeWindow();
    if (front && !m_isOurs(*front)) {
        // Another window came in front: that is the one to hand back to.
        m_remembered = m_lastWindow = front->id;
        // Which window, never its title: that may name a file or a command.
        qCDebug(lcFocusReturn).noquote()
            << "Keyboard taken from"
            << (front->appClass.isEmpty() ? QStringLiteral("a window") : front->appClass);
        return;
    }
    // Ours in front, or none for a moment (the window manager between two
    // windows): the last other window that had the keyboard is the one. It
    // is the one remembered, unless the user went to another window since
    // (the window manager named it active) and came back to ours: a click on
    // the panel lets the window manager activate ours before it asks, or
    // ours handed the keyboard on an instant ago and the window manager has
    // not caught up yet.
    if (m_lastWindow)
        m_remembered = m_lastWindow;
    if (!m_remembered)
        qCDebug(lcFocusReturn) << "Keyboard taken from no window";
}

bool FocusReturn::handBack()
{
    const std::optional<quint64> target = std::exchange(m_remembered, std::nullopt);
    if (!m_windows)
        return false;
    if (!target) {
        qCInfo(lcFocusReturn) << "Nothing to hand the keyboard back to";
        return false;
    }
    // The user went to another window meanwhile: the keyboard stays there.
    // The remembered window itself may still be named in front: the window
    // manager can lag behind the focus ours took (under load, or when it never
    // marks ours active), and that window still wants the keyboard back.
    if (const std::optional<DesktopWindow> front = m_windows->activeWindow();
        front && front->id != *target && !m_isOurs(*front)) {
        m_lastWindow = front->id;
        qCInfo(lcFocusReturn) << "Another window is in front; the keyboard stays there";
        return false;
    }
    const QList<DesktopWindow> clients = m_windows->clientWindows();
    if (std::none_of(clients.cbegin(), clients.cend(),
                     [&target](const DesktopWindow &w) { return w.id == *target; })) {
        m_lastWindow.reset();
        qCInfo(lcFocusReturn) << "The window that had the keyboard has gone";
        return false;
    }
    if (!m_windows->activateWindow(*target)) {
        qCWarning(lcFocusReturn) << "The keyboard could not be handed back";
        return false;
    }
    qCInfo(lcFocusReturn) << "Keyboard handed back";
    return true;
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
        m_lastWindow = window.id;
}

bool FocusReturn::giveUp(bool stillHeld)
{
    if (stillHeld)
        return handBack();
    // Ours lost the keyboard: to another window, which keeps it, or to
    // nothing (a click on the bare desktop), and then the remembered window
    // gets it as if ours still had it.
    if (m_windows && m_remembered) {
        const std::optional<DesktopWindow> front = m_windows->activeWindow();
        if (!front || m_isOurs(*front))
            return handBack();
    }
    forget();
    return false;
}

} // namespace halcyra::platform
