#pragma once

#include "platform/accessibilityreader.h"
#include "platform/windowsystem.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <functional>

namespace halcyra::testing {

// A desktop whose windows the test sets. Activation makes a window the active
// one and is recorded.
class FakeWindowSystem final : public platform::WindowSystem
{
public:
    std::optional<platform::DesktopWindow> activeWindow() override
    {
        QMutexLocker lock(&m_mutex);
        ++m_activeReads;
        if (m_onActiveRead)
            m_onActiveRead(m_activeReads);
        return m_active;
    }
    QList<platform::DesktopWindow> clientWindows() override
    {
        QMutexLocker lock(&m_mutex);
        return m_clients;
    }
    bool activateWindow(quint64 id) override
    {
        QMutexLocker lock(&m_mutex);
        m_activations << id;
        for (const platform::DesktopWindow &w : m_clients) {
            if (w.id == id) {
                m_active = w;
                if (m_focus)
                    m_focus = id;
            }
        }
        return true;
    }

    // The window system's own focus: none known until the test sets one
    // (a window system that cannot tell), as without an X server.
    std::optional<quint64> inputFocus() override
    {
        QMutexLocker lock(&m_mutex);
        return m_focus;
    }
    // Recorded; the window takes the keyboard when it is shown.
    bool setInputFocus(quint64 window) override
    {
        QMutexLocker lock(&m_mutex);
        m_focused << window;
        if (window != kPointerRoot && !viewable(window))
            return false;
        m_focus = window;
        return true;
    }
    bool isViewable(quint64 window) override
    {
        QMutexLocker lock(&m_mutex);
        return window == kPointerRoot || viewable(window);
    }
    quint64 clientOf(quint64 window) override
    {
        QMutexLocker lock(&m_mutex);
        for (const platform::DesktopWindow &w : std::as_const(m_clients))
            if (w.id == window)
                return window;
        return 0;
    }
    quint64 windowManagerWindow() override
    {
        QMutexLocker lock(&m_mutex);
        return m_managerWindow;
    }
    // The window manager's own window, where it parks the focus (0: none).
    void setWindowManagerWindow(quint64 window)
    {
        QMutexLocker lock(&m_mutex);
        m_managerWindow = window;
    }
    // Where the keys go now (nothing: the window system cannot tell).
    void setFocus(std::optional<quint64> focus)
    {
        QMutexLocker lock(&m_mutex);
        m_focus = focus;
    }
    // Windows shown that no window manager lists (none runs).
    void setUnmanaged(QList<quint64> windows)
    {
        QMutexLocker lock(&m_mutex);
        m_unmanaged = std::move(windows);
    }
    QList<quint64> focusedDirectly() const
    {
        QMutexLocker lock(&m_mutex);
        return m_focused;
    }

    bool watchActiveWindow(std::function<void()> changed) override
    {
        QMutexLocker lock(&m_mutex);
        m_watcher = m_reportsChanges ? std::move(changed) : std::function<void()>();
        return m_watcher != nullptr;
    }
    // Whether the fake reports changes of the window in front to a watch
    // (by default it does not, as a window system that cannot).
    void setReportsChanges(bool reports)
    {
        QMutexLocker lock(&m_mutex);
        m_reportsChanges = reports;
    }
    // Tells the watch, if any, that the window in front or its title changed.
    void reportChange()
    {
        std::function<void()> watcher;
        {
            QMutexLocker lock(&m_mutex);
            watcher = m_watcher;
        }
        if (watcher)
            watcher();
    }
    bool isWatched() const
    {
        QMutexLocker lock(&m_mutex);
        return m_watcher != nullptr;
    }

    void setActive(std::optional<platform::DesktopWindow> window)
    {
        QMutexLocker lock(&m_mutex);
        m_active = std::move(window);
    }
    void setClients(QList<platform::DesktopWindow> windows)
    {
        QMutexLocker lock(&m_mutex);
        m_clients = std::move(windows);
    }
    // Called with the running count on every read of the active window, under
    // the fake's lock: a test can switch windows in the middle of a check.
    void onActiveRead(std::function<void(int)> hook)
    {
        QMutexLocker lock(&m_mutex);
        m_onActiveRead = std::move(hook);
    }
    // For use inside an onActiveRead hook only.
    void setActiveUnlocked(std::optional<platform::DesktopWindow> window) { m_active = std::move(window); }

    QList<quint64> activations() const
    {
        QMutexLocker lock(&m_mutex);
        return m_activations;
    }

private:
    bool viewable(quint64 window) const
    {
        return m_unmanaged.contains(window) ||
               std::any_of(m_clients.cbegin(), m_clients.cend(),
                           [window](const platform::DesktopWindow &w) { return w.id == window; });
    }

    mutable QMutex m_mutex;
    std::optional<quint64> m_focus;
    quint64 m_managerWindow = 0;
    QList<quint64> m_unmanaged;
    QList<quint64> m_focused;
    std::optional<platform::DesktopWindow> m_active;
    QList<platform::DesktopWindow> m_clients;
    QList<quint64> m_activations;
    std::function<void(int)> m_onActiveRead;
    int m_activeReads = 0;
    bool m_reportsChanges = false;
    std::function<void()> m_watcher;
};

// Accessibility that answers one fixed result for every process.
class FakeAccessibilityReader final : public platform::AccessibilityReader
{
public:
    platform::FocusedText answer;
    platform::FocusedText focusedText(qint64, qsizetype) override { return answer; }
};

inline platform::DesktopWindow desktopWindow(quint64 id, qint64 pid, const QString &appClass,
                                             const QString &title = {}, bool hidden = false)
{
    platform::DesktopWindow w;
    w.id = id;
    w.pid = pid;
    w.appClass = appClass;
    w.appInstance = appClass.toLower();
    w.title = title;
    w.hidden = hidden;
    return w;
}

} // namespace halcyra::testing
