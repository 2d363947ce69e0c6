#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace halcyra::platform {

// The outcome of a command that exited with status 0.
struct ProcessResult
{
    QString output;                    // stdout as UTF-8; empty when it is not valid UTF-8
    int exitCode = 0;                  // always 0 in a returned result
    std::optional<QString> stderrText; // absent when not valid UTF-8; runSync never sets it

    bool operator==(const ProcessResult &) const = default;
};

// Why a command gave no result. `command` is always the executable path alone,
// never its arguments (they may carry text the user typed).
struct ProcessExecutorError
{
    enum class Kind { ExecutionFailed, InvalidOutput, CommandNotFound, LaunchFailed, TimedOut };

    Kind kind = Kind::LaunchFailed;
    QString command;
    int exitCode = 0;                  // ExecutionFailed
    std::optional<QString> stderrText; // ExecutionFailed
    QString underlying;                // LaunchFailed: the launcher's own message
    int timeLimitMs = 0;               // TimedOut

    QString description() const;
    bool operator==(const ProcessExecutorError &) const = default;
};

using ProcessOutcome = std::expected<ProcessResult, ProcessExecutorError>;
using ProcessOutput = std::expected<QString, ProcessExecutorError>;

// Runs outside tools by absolute path: no shell, no PATH search, every argument
// passed unchanged. A child that outlives its time limit is killed and reaped;
// a child of ProcessRunner also ends with the app, however the app ends.
class ProcessExecuting
{
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit{10000};

    virtual ~ProcessExecuting() = default;

    // Asynchronous: starts the child on the calling thread (which must run an
    // event loop) and calls `done` there once, unless `context` is gone first.
    virtual void runWithResult(const QString &program, const QStringList &arguments, QObject *context,
                               std::function<void(ProcessOutcome)> done,
                               std::chrono::milliseconds timeLimit = DefaultTimeLimit) = 0;
    // Blocking: for worker threads (the session store, tmux jobs); never call it
    // on the main thread.
    virtual ProcessOutcome runSync(const QString &program, const QStringList &arguments,
                                   std::chrono::milliseconds timeLimit = DefaultTimeLimit) = 0;
    // runSync with `input` written to the child's standard input, which is
    // closed after it. A runner that cannot feed a child fails to launch it.
    virtual ProcessOutcome runSyncWithInput(const QString &program, const QStringList &arguments,
                                            const QByteArray &input,
                                            std::chrono::milliseconds timeLimit = DefaultTimeLimit);

    // runWithResult with the success unwrapped to its output.
    void run(const QString &program, const QStringList &arguments, QObject *context,
             std::function<void(ProcessOutput)> done, std::chrono::milliseconds timeLimit = DefaultTimeLimit);
};

// The QProcess implementation. Stateless apart from the clock it uses for the
// time limit of asynchronous runs.
class ProcessRunner final : public ProcessExecuting
{
public:
    explicit ProcessRunner(Clock &clock = systemClock());

    void runWithResult(const QString &program, const QStringList &arguments, QObject *context,
                       std::function<void(ProcessOutcome)> done,
                       std::chrono::milliseconds timeLimit = DefaultTimeLimit) override;
    ProcessOutcome runSync(const QString &program, const QStringList &arguments,
                           std::chrono::milliseconds timeLimit = DefaultTimeLimit) override;
    ProcessOutcome runSyncWithInput(const QString &program, const QStringList &arguments,
                                    const QByteArray &input,
                                    std::chrono::milliseconds timeLimit = DefaultTimeLimit) override;

private:
    ProcessOutcome runBlocking(const QString &program, const QStringList &arguments, const QByteArray *input,
                               std::chrono::milliseconds timeLimit);

    Clock &m_clock;
};

// The process-wide runner, for production wiring.
ProcessExecuting &processRunner();

// The folders of PATH a program is looked for in, in order: only absolute
// ones, since a relative folder would let the working directory choose the
// program. The one rule for every program the app starts by name (tmux, the
// terminals' tools, paplay, xdg-open, a desktop's settings program).
QStringList searchPathFolders();

// The first executable file named `name` in searchPathFolders(), as an
// absolute path; empty when there is none.
QString findProgram(const QString &name);

// Runs `program` (no shell; a bare name is looked up on PATH) and waits up to
// `timeLimit` in all, from the start to its exit. Answers its standard output
// when it exits with status 0 and the output is valid UTF-8, none otherwise;
// standard error is discarded. A child past its limit is killed and reaped.
// Blocks the calling thread: for worker threads and start-up probes only.
std::optional<QString> runForOutput(const QString &program, const QStringList &arguments,
                                    std::chrono::milliseconds timeLimit);

// Makes the child `process` starts end with this process, however this one
// ends (killed with SIGKILL too): the kernel kills it as the thread that
// started it ends, so start it on a thread that lives as long as the child
// (the main thread, or one that waits for the child).
void endWithThisProcess(QProcess &process);

} // namespace halcyra::platform
