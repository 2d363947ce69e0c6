/*
 * Builds the terminal object graph once. Members are initialized in declaration order, so each is
 * built after everything it is handed, and the coordinator tries yabai before EWMH.
 */
#include "terminal/terminalintegration.h"

namespace halcyra::terminal {

TerminalIntegration::TerminalIntegration(platform::WindowSystem &windows,
                                         platform::AccessibilityReader &accessibility,
                                         const platform::ProcessTable &processes,
                                         platform::ProcessExecuting &runner, platform::Clock &clock)
    : m_windows(windows), m_clock(clock), m_tabs(m_runners), m_frontTmux(runner, tmuxPathFinder()),
      m_resolver(m_tabs, windows, accessibility, &processes, &m_frontTmux),
      m_detector(m_resolver, windows, processes, clock), m_tmux(runner, tmuxPathFinder(), processes),
      m_yabai(m_runners), m_ewmh(windows),
      m_coordinator(m_tabs, windows, m_tmux, processes, {&m_yabai, &m_ewmh})
{
}

TerminalIntegration::~TerminalIntegration() = default;

void TerminalIntegration::startTitleCapture(SessionTitleSink &sink)
{
    // A second call keeps the capturer that is already running and ignores the new sink.
    if (m_capturer)
        return;
    m_capturer = std::make_unique<RuntimeTitleCapturer>(m_resolver, m_windows, sink, m_clock);
    m_capturer->start();
}

} // namespace halcyra::terminal
