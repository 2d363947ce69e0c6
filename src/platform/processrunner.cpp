#include "processrunner.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcProcessExecutor, "ProcessExecutor")

namespace halcyra::platform {

namespace {

ProcessExecutorError errorOf(ProcessExecutorError::Kind kind, const QString &command)
{
    ProcessExecutorError error;
    error.kind = kind;
    error.command = command;
    return error;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// What the log may say about a command: the program and its subcommand. Later
// arguments can carry text the user typed, so they never reach the log.
QString loggableCommand(const QString &program, const QStringList &arguments)
{
    return arguments.isEmpty() ? program : program + QLatin1Char(' ') + arguments.first();
}

// The executable is taken literally as a file path: a bare name is resolved
// against the working directory, never against PATH.
QString literalPath(const QString &program)
{
    return QFileInfo(program).absoluteFilePath();
}

// A command polled while it fails the same way (tmux asked every second after
// its server has gone) is logged once, and again only once it has worked in
// between or fails with another exit code. Shared by every runner and thread.
class FailureLog
{
public:
    // Whether this failure is news: logged as a warning, else at debug level.
    bool isNew(const QString &command, int exitCode)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_failing.constFind(command);
        if (it != m_failing.cend() && *it == exitCode)
            return false;
        m_failing.insert(command, exitCode);
        return true;
    }
    void succeeded(const QString &command)
    {
        QMutexLocker lock(&m_mutex);
        m_failing.remove(command);
    }

private:
    QMutex m_mutex;
    QHash<QString, int> m_failing; // program and subcommand: a handful of entries
};

FailureLog &failureLog()
{
    static FailureLog log;
    return log;
}

void logFailure(const char *what, const QString &program, const QStringList &arguments, int code)
{
    const QString command = loggableCommand(program, arguments);
    if (failureLog().isNew(command, code))
        qCWarning(lcProcessExecutor).noquote()
            << what << command << "- exit code" << code << "(logged again once it changes)";
    else
        qCDebug(lcProcessExecutor).noquote() << what << command << "- exit code" << code;
}

ProcessExecutorError notFound(const QString &program)
{
    qCWarning(lcProcessExecutor).noquote() << "Command not found:" << program;
    return errorOf(ProcessExecutorError::Kind::CommandNotFound, program);
}

ProcessExecutorError launchFailed(const QString &program, const QString &why, bool sync)
{
    qCWarning(lcProcessExecutor).noquote()
        << (sync ? "Sync command launch failed:" : "Failed to launch command:") << program << "-" << why;
    ProcessExecutorError error = errorOf(ProcessExecutorError::Kind::LaunchFailed, program);
    error.underlying = why;
    return error;
}

ProcessExecutorError timedOut(const QString &program, const QStringList &arguments,
                              std::chrono::milliseconds limit)
{
    qCWarning(lcProcessExecutor).noquote() << "Command timed out:" << loggableCommand(program, arguments)
                                           << "- killed after" << limit.count() << "ms";
    ProcessExecutorError error = errorOf(ProcessExecutorError::Kind::TimedOut, program);
    error.timeLimitMs = static_cast<int>(limit.count());
    return error;
}

int exitCodeOf(const QProcess &process)
{
    // A child killed by a signal has no exit status of its own.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void configure(QProcess &process, const QString &path, const QStringList &arguments)
{
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Every child here is short-lived (killed past its time limit) and waited
    // for by the thread that started it: it goes when the app goes.
    endWithThisProcess(process);
}

} // namespace

QString ProcessExecutorError::description() const
{
    switch (kind) {
    case Kind::ExecutionFailed: {
        QString text = QStringLiteral("Command '") + command + QStringLiteral("' failed with exit code ") +
                       QString::number(exitCode);
        if (stderrText)
            text += QStringLiteral(", stderr: ") + *stderrText;
        return text;
    }
    case Kind::InvalidOutput:
        return QStringLiteral("Command '") + command + QStringLiteral("' produced invalid output");
    case Kind::CommandNotFound:
        return QStringLiteral("Command not found: ") + command;
    case Kind::LaunchFailed:
        return QStringLiteral("Failed to launch '") + command + QStringLiteral("': ") + underlying;
    case Kind::TimedOut:
        return QStringLiteral("Command '") + command + QStringLiteral("' timed out after ") +
               QString::number(timeLimitMs) + QStringLiteral(" ms");
    }
    return {};
}

void ProcessExecuting::run(const QString &program, const QStringList &arguments, QObject *context,
                           std::function<void(ProcessOutput)> done, std::chrono::milliseconds timeLimit)
{
    runWithResult(
        program, arguments, context,
        [done = std::move(done)](ProcessOutcome outcome) {
            if (outcome)
                done(std::move(outcome->output));
            else
                done(std::unexpected(std::move(outcome.error())));
        },
        timeLimit);
}

ProcessRunner::ProcessRunner(Clock &clock) : m_clock(clock) {}

void ProcessRunner::runWithResult(const QString &program, const QStringList &arguments, QObject *context,
                                  std::function<void(ProcessOutcome)> done,
                                  std::chrono::milliseconds timeLimit)
{
    struct Run
    {
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void(ProcessOutcome)> done;
        bool delivered = false;
        bool timedOut = false;
        ScheduledTask limit;
    };
    auto run = std::make_shared<Run>();
    run->context = context;
    run->hadContext = context != nullptr;
    run->done = std::move(done);

    // Every outcome is delivered from the event loop, never from inside the call.
    auto deliver = [run](ProcessOutcome outcome) {
        if (run->delivered)
            return;
        run->delivered = true;
        run->limit.cancel();
        if (run->hadContext && run->context.isNull())
            return;
        run->done(std::move(outcome));
    };

    const QString path = literalPath(program);
    if (!QFileInfo(path).isFile()) {
        auto error = notFound(program);
        QMetaObject::invokeMethod(
            context ? context : QCoreApplication::instance(),
            [deliver, error] { deliver(std::unexpected(error)); }, Qt::QueuedConnection);
        return;
    }

    // Parented to the context: if the context goes first, QProcess's destructor
    // kills and reaps the child.
    auto *process = new QProcess(context);
    configure(*process, path, arguments);

    QObject::connect(process, &QProcess::errorOccurred, process, [=](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        deliver(std::unexpected(launchFailed(program, process->errorString(), false)));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [=] {
        if (run->hadContext && run->context.isNull())
            return; // killed because its context went away: nobody is waiting
        const QByteArray out = process->readAllStandardOutput();
        const QByteArray err = process->readAllStandardError();
        process->deleteLater();
        if (run->timedOut) {
            deliver(std::unexpected(timedOut(program, arguments, timeLimit)));
            return;
        }
        const int code = exitCodeOf(*process);
        if (process->exitStatus() == QProcess::NormalExit && code == 0) {
            failureLog().succeeded(loggableCommand(program, arguments));
            deliver(ProcessResult{decodeUtf8(out).value_or(QString()), 0, decodeUtf8(err)});
            return;
        }
        logFailure("Command failed:", program, arguments, code);
        ProcessExecutorError error = errorOf(ProcessExecutorError::Kind::ExecutionFailed, program);
        error.exitCode = code;
        error.stderrText = decodeUtf8(err);
        deliver(std::unexpected(error));
    });

    run->limit = m_clock.schedule(timeLimit, process, [run, process] {
        if (process->state() == QProcess::NotRunning)
            return;
        run->timedOut = true;
        process->kill(); // finished() follows once the child is reaped
    });
    process->start(QIODevice::ReadOnly);
}

ProcessOutcome ProcessExecuting::runSyncWithInput(const QString &program, const QStringList &,
                                                  const QByteArray &, std::chrono::milliseconds)
{
    return std::unexpected(launchFailed(program, QStringLiteral("standard input is not supported"), true));
}

ProcessOutcome ProcessRunner::runSync(const QString &program, const QStringList &arguments,
                                      std::chrono::milliseconds timeLimit)
{
    return runBlocking(program, arguments, nullptr, timeLimit);
}

ProcessOutcome ProcessRunner::runSyncWithInput(const QString &program, const QStringList &arguments,
                                               const QByteArray &input, std::chrono::milliseconds timeLimit)
{
    return runBlocking(program, arguments, &input, timeLimit);
}

ProcessOutcome ProcessRunner::runBlocking(const QString &program, const QStringList &arguments,
                                          const QByteArray *input, std::chrono::milliseconds timeLimit)
{
    const QString path = literalPath(program);
    if (!QFileInfo(path).isFile())
        return std::unexpected(notFound(program));

    QProcess process;
    configure(process, path, arguments);
    if (input)
        process.setStandardInputFile(QString()); // back to a pipe of our own
    process.start(input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return std::unexpected(launchFailed(program, process.errorString(), true));
    if (input) {
        // Written while waitForFinished below runs, as the pipe takes it.
        process.write(*input);
        process.closeWriteChannel();
    }

    // waitForFinished keeps draining both pipes, so a chatty child never stalls.
    if (!process.waitForFinished(static_cast<int>(timeLimit.count()))) {
        process.kill();
        process.waitForFinished(-1);
        return std::unexpected(timedOut(program, arguments, timeLimit));
    }
    const QByteArray out = process.readAllStandardOutput();
    const int code = exitCodeOf(process);
    if (process.exitStatus() == QProcess::NormalExit && code == 0) {
        failureLog().succeeded(loggableCommand(program, arguments));
        return ProcessResult{decodeUtf8(out).value_or(QString()), 0, std::nullopt};
    }
    logFailure("Sync command failed:", program, arguments, code);
    ProcessExecutorError error = errorOf(ProcessExecutorError::Kind::ExecutionFailed, program);
    error.exitCode = code;
    error.stderrText = decodeUtf8(process.readAllStandardError());
    return std::unexpected(error);
}

QStringList searchPathFolders()
{
    QStringList folders;
    for (const QString &dir : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            folders << dir;
    }
    return folders;
}

QString findProgram(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    for (const QString &dir : searchPathFolders()) {
        const QFileInfo info(QDir(dir).filePath(name));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

std::optional<QString> runForOutput(const QString &program, const QStringList &arguments,
                                    std::chrono::milliseconds timeLimit)
{
    // One deadline for the whole run: starting, reading and exiting share it.
    const QDeadlineTimer deadline(timeLimit);
    const auto remainingMs = [&deadline] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    endWithThisProcess(process);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(remainingMs())) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (!process.waitForFinished(remainingMs())) {
        // Past its limit the answer is of no use; stop the child rather than
        // leave it behind.
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(process.readAllStandardOutput());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ProcessExecuting &processRunner()
{
    static ProcessRunner runner;
    return runner;
}

void endWithThisProcess(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // this process already ended
            ::_exit(127);
    });
}

} // namespace halcyra::platform
