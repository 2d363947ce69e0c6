#pragma once

#include "model/terminalidentity.h"
#include "platform/clock.h"
#include "platform/windowsystem.h"
#include "terminal/frontmosttabresolver.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::terminal {

// The session store's side of title capture: which sessions exist with which
// terminal identity, and where a learned title goes. The store implements it;
// both calls may come from a worker thread.
class SessionTitleSink
{
public:
    struct Session
    {
        QString sessionId;
        std::optional<model::EnrichedFocus> enrichedFocus;
    };
    virtual ~SessionTitleSink() = default;
    virtual QList<Session> sessionsForTitles() = 0;
    virtual void updateRuntimeTabTitle(const QString &sessionId, const QString &title) = 0;
};

// Learns the task titles Claude Code gives its tabs: once a second it reads the
// title of the terminal tab in front, works out which session owns that tab and
// hands the title to the store. Only the tab in front is ever read.
class RuntimeTitleCapturer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds TickInterval{1000};
    // Runs one capture off the calling thread, then calls `done` on it.
    using Offload =
        std::function<void(QObject *context, std::function<void()> work, std::function<void()> done)>;

    RuntimeTitleCapturer(FrontmostTabResolver &resolver, platform::WindowSystem &windows,
                         SessionTitleSink &sink, platform::Clock &clock, Offload offload = {},
                         QObject *parent = nullptr);
    ~RuntimeTitleCapturer() override;

    // Starts the loop: a capture now, then one a second after each capture
    // ends. A second call does nothing.
    void start();
    bool isRunning() const { return m_running; }

    // One capture, blocking: call it off the main thread.
    void captureOnce();
    // Ghostty's id of its focused terminal (AppleScript), when Ghostty is in front.
    std::optional<QString> ghosttyFocusedTerminalId(const QString &appId);

private:
    void tick();

    FrontmostTabResolver &m_resolver;
    platform::WindowSystem &m_windows;
    SessionTitleSink &m_sink;
    platform::Clock &m_clock;
    Offload m_offload;
    bool m_running = false;
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace halcyra::terminal
