/*
 * Finds terminal tools on PATH, checks terminal device paths and numeric ids, and runs AppleScript
 * sources or terminal command-line tools within time limits, turning every failure into an absent
 * answer. AppleScript goes through a pool with a single thread, so scripts run one at a time in
 * submission order. Each caller waits on a shared promise only up to its own limit, while the
 * worker stops any script at a fixed hard limit. The destructor waits for running and queued
 * scripts, so no worker outlives the pool.
 */
#include "terminal/commandrunners.h"

#include "platform/logging.h"
#include "platform/processrunner.h"
#include "terminal/tmux/tmux.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <future>

HALCYRA_DEFINE_LOG(lcTabResolver, "TabResolver")

namespace halcyra::terminal {
namespace {

// A script still running after this long is stopped, so one wedged terminal
// cannot hold every later script back for ever.
constexpr std::chrono::milliseconds kScriptHardLimit{10000};

// A stateless decoder takes the whole buffer in one call; any invalid sequence sets hasError and
// answers none, so output with replacement characters never reaches a caller.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> executeAppleScript(const QString &osascript, const QString &source)
{
    QProcess process;
    // The source goes in on standard input, with no arguments. Closing the write channel after it
    // gives osascript end of input, so it can run the script.
    process.start(osascript, {});
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(source.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(int(kScriptHardLimit.count()))) {
        // Killed, then waited on briefly so the process is reaped before this function returns.
        process.kill();
        process.waitForFinished(1000);
        qCWarning(lcTabResolver) << "AppleScript failed: stopped after" << kScriptHardLimit.count() << "ms";
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // osascript reports "<range>: execution error: <message> (<number>)".
        const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        // Example: "0:5: execution error: boom (-10)" gives the message "boom" and the number -10.
        // Text of any other shape is logged whole with number 0, or as "unknown" when empty.
        static const QRegularExpression shape(
            QStringLiteral("^(?:[\\d:]+\\s*)?(?:execution error:\\s*)?(.*?)\\s*\\((-?\\d+)\\)$"));
        const QRegularExpressionMatch m = shape.match(error);
        const QString message =
            m.hasMatch() ? m.captured(1) : (error.isEmpty() ? QStringLiteral("unknown") : error);
        const long number = m.hasMatch() ? m.captured(2).toLong() : 0;
        qCWarning(lcTabResolver, "AppleScript failed: %s (error %ld)", qPrintable(message), number);
        return std::nullopt;
    }
    // Output that is not valid UTF-8, or is only whitespace, counts as no answer.
    const std::optional<QString> output = strictUtf8(process.readAllStandardOutput());
    if (!output)
        return std::nullopt;
    const QString trimmed = output->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// PATH order is kept. A folder listed twice gives the same absolute path, which is added once.
// Entries that are not regular executable files are skipped.
QStringList toolCandidates(const QString &name)
{
    QStringList found;
    for (const QString &dir : platform::searchPathFolders()) {
        const QFileInfo info(QDir(dir).filePath(name));
        if (!info.isFile() || !info.isExecutable())
            continue;
        const QString path = info.absoluteFilePath();
        if (!found.contains(path))
            found << path;
    }
    return found;
}

// Examples: "pts/3" answers "/dev/pts/3" and "ttys001" answers "/dev/ttys001". "/dev/pts/3\n" and
// "/dev/../x" are refused.
std::optional<QString> sanitizedTtyPath(const QString &tty)
{
    // \z, not $: a dollar sign also matches before a final line break.
    static const QRegularExpression form(QStringLiteral("^/dev/(?:pts/\\d+|tty[A-Za-z0-9]+)\\z"));
    const QString full = tty.startsWith(QLatin1String("/dev/")) ? tty : QStringLiteral("/dev/") + tty;
    if (!form.match(full).hasMatch())
        return std::nullopt;
    return full;
}

// Only ASCII '0' to '9' count, so digits from other scripts are refused. An empty id is refused
// too.
bool isDigitsOnly(const QString &id)
{
    if (id.isEmpty())
        return false;
    for (QChar c : id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

CommandRunners::CommandRunners() : m_scriptQueue(std::make_unique<QThreadPool>())
{
    m_scriptQueue->setMaxThreadCount(1);
    m_scriptQueue->setObjectName(QStringLiteral("applescript"));
}

CommandRunners::~CommandRunners()
{
    // Blocks until every queued script has run. Each is bounded by kScriptHardLimit, so this wait
    // ends.
    m_scriptQueue->waitForDone();
}

// The promise is held by shared pointer in the task, so the worker can still set its value after a
// caller that timed out has returned and dropped the future. A timed-out script keeps its place in
// the queue and delays later ones.
std::optional<QString> CommandRunners::runAppleScript(const QString &source, std::chrono::milliseconds limit)
{
    const QStringList osascript = toolCandidates(QStringLiteral("osascript"));
    if (osascript.isEmpty()) {
        qCDebug(lcTabResolver) << "no osascript: AppleScript is unavailable";
        return std::nullopt;
    }
    auto answer = std::make_shared<std::promise<std::optional<QString>>>();
    std::future<std::optional<QString>> future = answer->get_future();
    m_scriptQueue->start([answer, path = osascript.constFirst(), source] {
        answer->set_value(executeAppleScript(path, source));
    });
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

std::optional<QString> CommandRunners::runCLI(const QString &path, const QStringList &arguments,
                                              std::chrono::milliseconds limit)
{
    // Checked first so a missing tool answers none at once instead of waiting on a start failure.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return platform::runForOutput(path, arguments, limit);
}

} // namespace halcyra::terminal
