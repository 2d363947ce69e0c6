#pragma once

#include <QString>

#include <optional>

namespace halcyra::terminal {

enum class PTYProbeResult { Match, Mismatch, NoSignal, TapDenied, Inconclusive, NoSessionTTY };

// Telling the tab in front by watching which pseudo-terminal a keystroke
// reaches needs a global key tap and the terminal's pseudo-terminal offsets;
// neither is available reliably to an ordinary Linux client, so the probe
// never decides and the focus ladder goes on to its next check.
struct PTYFocusProbe
{
    static PTYProbeResult probe(const std::optional<QString> &sessionTty)
    {
        return sessionTty ? PTYProbeResult::NoSignal : PTYProbeResult::NoSessionTTY;
    }
};

} // namespace halcyra::terminal
