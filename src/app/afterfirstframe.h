#pragma once

#include "hooks/hookbridge.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QQuickWindow;

namespace halcyra::app {

// Work start-up leaves until the panel's first frame is on screen: what the
// first frame does not show and nothing waits for (files written for later
// shells, monitors of keys and titles, the plan usage). Tasks run in the
// order given, on this object's thread; once released, a task runs at once.
class AfterFirstFrame final : public QObject
{
    Q_OBJECT
public:
    // Released this long after follow() when no frame came (a panel never exposed).
    static constexpr std::chrono::milliseconds kLongestWait{3000};

    explicit AfterFirstFrame(std::chrono::milliseconds longestWait = kLongestWait, QObject *parent = nullptr);

    void defer(std::function<void()> task);
    // Released on the window's first frame swapped.
    void follow(QQuickWindow *window);
    // Runs what waits; later tasks run at once.
    void release();
    bool isReleased() const { return m_released; }

private:
    std::vector<std::function<void()>> m_tasks;
    bool m_released = false;
    QTimer m_longestWait;
};

// The hook bridge's start-up part with the shell snippet and the sound
// preference written after the first frame; the hooks' installation (the
// socket first) and the health checks go straight through.
class DeferredHookBridgeStartup final : public hooks::HookBridgeStartup
{
public:
    DeferredHookBridgeStartup(hooks::HookBridgeStartup &bridge, AfterFirstFrame &gate)
        : m_bridge(bridge), m_gate(gate)
    {
    }
    QStringList installHooks() override { return m_bridge.installHooks(); }
    QString installShellSnippet(const QProcessEnvironment &env) override;
    void writeSoundPreference(hooks::NotificationSound sound) override;
    void startHealthChecks(std::chrono::seconds interval) override { m_bridge.startHealthChecks(interval); }
    void checkHealth() override { m_bridge.checkHealth(); }
    void observeHealthReports(std::function<void(const QVariant &)> onReport) override
    {
        m_bridge.observeHealthReports(std::move(onReport));
    }

private:
    hooks::HookBridgeStartup &m_bridge;
    AfterFirstFrame &m_gate;
};

} // namespace halcyra::app
