#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QThreadPool;

namespace halcyra::terminal {

// Every executable named `name` in the absolute folders of PATH
// (platform::searchPathFolders(), as for tmux), in PATH order, as absolute paths.
// Terminal tools live in different places on every distribution, so they are
// found where the user's shell would find them and then run by that path.
QStringList toolCandidates(const QString &name);

// Accepts a terminal device only as /dev/pts/N or /dev/ttyX (X letters or
// digits), given with or without "/dev/"; answers the full path. Anything
// else never reaches a script or a command.
std::optional<QString> sanitizedTtyPath(const QString &tty);
// Whether `id` is a non-empty run of ASCII digits (kitty window ids, WezTerm pane ids).
bool isDigitsOnly(const QString &id);

// The two ways of talking to terminal applications, each bounded in time:
// AppleScript through `osascript`, and the terminals' own command-line tools.
// Neither ever fails loudly: every failure is an absent answer.
class CommandRunners
{
public:
    CommandRunners();
    virtual ~CommandRunners();
    CommandRunners(const CommandRunners &) = delete;
    CommandRunners &operator=(const CommandRunners &) = delete;

    // Runs an AppleScript source through the first `osascript` on PATH. Scripts
    // run one at a time in submission order; a caller waits at most `limit`, and
    // a script that outlives it finishes unobserved. Without `osascript` (every
    // Linux desktop) the answer is none at once. The answer is the script's
    // output trimmed, none when empty.
    // Whether an `osascript` is on PATH at all.
    virtual bool appleScriptAvailable() const
    {
        return !toolCandidates(QStringLiteral("osascript")).isEmpty();
    }

    virtual std::optional<QString> runAppleScript(const QString &source, std::chrono::milliseconds limit);

    // Runs the tool at `path` with `arguments` (no shell) and answers its
    // standard output (possibly empty) when it exits with status 0 within
    // `limit`. A missing file answers none at once; output that is not UTF-8,
    // a failure status or a time-out answer none.
    virtual std::optional<QString> runCLI(const QString &path, const QStringList &arguments,
                                          std::chrono::milliseconds limit);

private:
    std::unique_ptr<QThreadPool> m_scriptQueue; // one thread: scripts run in order
};

} // namespace halcyra::terminal
