#pragma once

#include "platform/accessibilityreader.h"
#include "platform/clock.h"
#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "platform/windowsystem.h"
#include "terminal/commandrunners.h"
#include "terminal/frontmosttabresolver.h"
#include "terminal/runtimetitlecapturer.h"
#include "terminal/sessionfocusdetector.h"
#include "terminal/tabresolver.h"
#include "terminal/terminalfocuscoordinator.h"
#include "terminal/windowcontrol.h"

#include <memory>

namespace halcyra::terminal {

// The terminal integration as one object graph, built once by main():
//   - focusDetector(): "is this session's tab in front?" for the new-card gate;
//   - coordinator().focusInBackground(session): "Go to terminal";
//   - startTitleCapture(sink): learn tab titles into the session store.
// Everything it is given must outlive it.
class TerminalIntegration
{
public:
    TerminalIntegration(platform::WindowSystem &windows, platform::AccessibilityReader &accessibility,
                        const platform::ProcessTable &processes, platform::ProcessExecuting &runner,
                        platform::Clock &clock);
    ~TerminalIntegration();

    FocusDetecting &focusDetector() { return m_detector; }
    SessionFocusDetector &detector() { return m_detector; }
    TerminalFocusCoordinator &coordinator() { return m_coordinator; }

    // Starts the once-a-second title capture into `sink` (the session store's side).
    void startTitleCapture(SessionTitleSink &sink);

private:
    platform::WindowSystem &m_windows;
    platform::Clock &m_clock;
    CommandRunners m_runners;
    TabResolver m_tabs;
    Tmux m_frontTmux; // the user's default tmux server, for the pane in front
    FrontmostTabResolver m_resolver;
    SessionFocusDetector m_detector;
    TmuxCommandAccess m_tmux;
    YabaiWindowControl m_yabai;
    EwmhWindowControl m_ewmh;
    TerminalFocusCoordinator m_coordinator;
    std::unique_ptr<RuntimeTitleCapturer> m_capturer;
};

} // namespace halcyra::terminal
