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

// Learns the task titles Claude Code gives its tabs: it reads the title of the
// terminal tab in front, works out which session owns that tab and hands the
// title to the store. Only the tab in front is ever read. Where the window
// system reports changes of the window in front and of its title, a capture
// follows each change (at most one a second, the last change always
// captured) and nothing runs while nothing changes; elsewhere it captures
// once a second.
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

    // Starts the loop: a capture now, then one after each change the window
    // system reports (or one a second after each capture ends, where it
    // reports none). A second call does nothing.
    void start();
    bool isRunning() const { return m_running; }

    // One capture, blocking: call it off the main thread.
    void captureOnce();
    // Ghostty's id of its focused terminal (AppleScript), when Ghostty is in front.
    std::optional<QString> ghosttyFocusedTerminalId(const QString &appId);

private:
    void tick();
    void captureEnded();
    void scheduleCapture(std::chrono::milliseconds delay);
    // On this object's thread: the window in front or its title changed.
    void frontChanged();

    FrontmostTabResolver &m_resolver;
    platform::WindowSystem &m_windows;
    SessionTitleSink &m_sink;
    platform::Clock &m_clock;
    Offload m_offload;
    bool m_running = false;
    bool m_watching = false;  // the window system reports changes
    bool m_capturing = false; // a capture runs on the worker
    bool m_changedMeanwhile = false;
    bool m_captureDue = false; // m_next will run a capture
    std::optional<qint64> m_lastCaptureEndMs;
    platform::ScheduledTask m_next;
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace halcyra::terminal
