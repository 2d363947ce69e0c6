/*
 * Holds start-up tasks until a followed window swaps its first frame, or until a single-shot timer
 * runs out, then runs them once in the order given. The deferred bridge start-up sends its shell
 * snippet and sound preference through this gate and passes everything else straight to the
 * bridge.
 */
#include "afterfirstframe.h"

#include "platform/logging.h"

#include <QQuickWindow>

HALCYRA_DEFINE_LOG(lcAfterFirstFrame, "AfterFirstFrame")

namespace halcyra::app {

AfterFirstFrame::AfterFirstFrame(std::chrono::milliseconds longestWait, QObject *parent) : QObject(parent)
{
    m_longestWait.setSingleShot(true);
    m_longestWait.setInterval(longestWait);
    connect(&m_longestWait, &QTimer::timeout, this, [this] {
        qCInfo(lcAfterFirstFrame) << "No first frame yet: the work left for after it runs now";
        release();
    });
}

void AfterFirstFrame::defer(std::function<void()> task)
{
    if (m_released)
        task();
    else
        m_tasks.push_back(std::move(task));
}

void AfterFirstFrame::follow(QQuickWindow *window)
{
    // Once released, a later window is not followed and the timer is not started again.
    if (m_released)
        return;
    // Emitted on the thread that renders; the tasks run here, after the frame.
    connect(window, &QQuickWindow::frameSwapped, this, &AfterFirstFrame::release,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    m_longestWait.start();
}

void AfterFirstFrame::release()
{
    // A later frame, or a timeout after the release, finds the gate open and does nothing.
    if (m_released)
        return;
    m_released = true;
    m_longestWait.stop();
    // A task may defer another: it runs at once, since this is released.
    std::vector<std::function<void()>> tasks;
    // Moving the queue out first leaves m_tasks empty for good once released.
    tasks.swap(m_tasks);
    for (const auto &task : tasks)
        task();
}

QString DeferredHookBridgeStartup::installShellSnippet(const QProcessEnvironment &env)
{
    m_gate.defer([this, env] {
        qCInfo(lcAfterFirstFrame).noquote()
            << QStringLiteral("[ShellRcManager] install result: %1").arg(m_bridge.installShellSnippet(env));
    });
    // The caller gets this note at once; the real install result only reaches the log when the
    // gate releases.
    return QStringLiteral("after the first frame");
}

void DeferredHookBridgeStartup::writeSoundPreference(hooks::NotificationSound sound)
{
    m_gate.defer([this, sound] { m_bridge.writeSoundPreference(sound); });
}

} // namespace halcyra::app
