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
    if (front && m_isOurs(*front))
        return;
    m_remembered = front ? std::optional<quint64>(front->id) : std::nullopt;
    // Which window, never its title: that may name a file or a command.
    qCDebug(lcFocusReturn).noquote() << "Keyboard taken from"
                                     << (!front                      ? QStringLiteral("no window")
                                         : front->appClass.isEmpty() ? QStringLiteral("a window")
                                                                     : front->appClass);
}

bool FocusReturn::handBack()
{
    const std::optional<quint64> target = std::exchange(m_remembered, std::nullopt);
    if (!m_windows || !target)
        return false;
    // The user went to another window meanwhile: the keyboard stays there.
    // The remembered window itself may still be named in front: the window
    // manager can lag behind the focus ours took (under load, or when it never
    // marks ours active), and that window still wants the keyboard back.
    if (const std::optional<DesktopWindow> front = m_windows->activeWindow();
        front && front->id != *target && !m_isOurs(*front)) {
        qCInfo(lcFocusReturn) << "Another window is in front; the keyboard stays there";
        return false;
    }
    const QList<DesktopWindow> clients = m_windows->clientWindows();
    if (std::none_of(clients.cbegin(), clients.cend(),
                     [&target](const DesktopWindow &w) { return w.id == *target; })) {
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

} // namespace halcyra::platform
