/*
 * Runs four blocking checks of the hook bridge and gathers them into a HealthReport. The checks
 * cover the installed script and where it sends events, whether the socket path accepts a
 * connection, the interpreter named by our hook command, and whether every hook event in
 * settings.json holds a command of ours. HealthMonitor queues each run onto a QObject that lives
 * on its own worker thread, so the caller never blocks. Results go out through reportChanged() on
 * that thread and, for check(), through a callback queued to the monitor's own thread. m_lock
 * guards what both threads touch: the latest report, the cached Python result and the own-server
 * query.
 */
#include "hooks/healthmonitor.h"

#include "hooks/claudesettings.h"
#include "hooks/hookinstaller.h"
#include "hooks/settingsjson.h"
#include "hooks/socketio.h"
#include "hooks/socketpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <unistd.h>

namespace halcyra::hooks {

namespace {

// The fix text shared by most failures. The Python check's interpreter and read failures and the
// second-copy failure carry other text or none.
const QString restartFix = QStringLiteral("Restart Halcyra");

// An empty argument falls back to QDir::homePath(); every path below is built from this.
QString home(const QString &homeDirectory)
{
    return homeDirectory.isEmpty() ? QDir::homePath() : homeDirectory;
}

QString settingsFile(const QString &homeDirectory)
{
    return home(homeDirectory) + QStringLiteral("/.claude/settings.json");
}

// Commands of one event's entries, in order; non-arrays and odd shapes give
// none, a hook without a command string gives an empty one.
QStringList commandsOf(const SettingsJson *eventValue)
{
    QStringList commands;
    if (!eventValue || !eventValue->isArray())
        return commands;
    for (const SettingsJson &entry : eventValue->array) {
        const SettingsJson *hooks = entry.isObject() ? entry.find(QStringLiteral("hooks")) : nullptr;
        if (!hooks || !hooks->isArray())
            continue;
        for (const SettingsJson &hook : hooks->array) {
            const SettingsJson *command = hook.isObject() ? hook.find(QStringLiteral("command")) : nullptr;
            // An empty string is still appended so each hook object yields one item; it never
            // contains the script name, so callers pass over it.
            commands << (command && command->isString() ? command->string : QString());
        }
    }
    return commands;
}

// `problem` says which step of the read failed; `hooks` holds the section's object only when
// `problem` is none.
struct SettingsRead
{
    enum class Problem { none, unreadable, invalidJson, noHooks } problem = Problem::none;
    SettingsJson hooks;
};

SettingsRead readHooks(const QString &homeDirectory)
{
    // Never blocks: a FIFO or device at the path counts as unreadable.
    const auto bytes = ClaudeSettings::readSettingsBytes(settingsFile(homeDirectory));
    // Any error text, "missing" included, lands here alike; checkSettingsIntegrity reports every
    // such case as not found.
    if (!bytes)
        return {SettingsRead::Problem::unreadable, {}};
    // The installer's own reader: what it keeps (1e400, a duplicate key), the
    // check reads the same way.
    auto document = SettingsJson::parse(*bytes);
    // A top-level array or scalar is as unusable as broken JSON.
    if (!document || !document->isObject())
        return {SettingsRead::Problem::invalidJson, {}};
    const SettingsJson *hooks = document->find(QStringLiteral("hooks"));
    // A "hooks" key that is not an object counts the same as no key at all.
    if (!hooks || !hooks->isObject())
        return {SettingsRead::Problem::noHooks, {}};
    return {SettingsRead::Problem::none, *hooks};
}

} // namespace

// Walks the statuses in the declared order, so a failing script hides a failing socket. A degraded
// status counts as an issue too and gives its reason with no fix.
std::optional<std::pair<QString, std::optional<QString>>> HealthReport::primaryIssue() const
{
    for (const HealthStatus *status :
         {&hookInstallation, &socketServer, &pythonAvailability, &settingsIntegrity}) {
        if (!status->isHealthy())
            return std::pair{status->reason, status->fix};
    }
    return std::nullopt;
}

namespace HealthChecks {

HealthStatus checkHookInstallation(const QString &homeDirectory, const QString &socketPath)
{
    const QFileInfo script(home(homeDirectory) + QStringLiteral("/.claude/hooks/halcyra-state.py"));
    // Absence and a wrong target fail, while a present, correct script that is not executable only
    // degrades.
    if (!script.exists())
        return HealthStatus::failed(QStringLiteral("Hook script not installed"), restartFix);
    // A script rewritten by another copy of the app (or left without a path)
    // sends nothing here, whatever else looks right.
    const auto text = ClaudeSettings::readSettingsBytes(script.filePath());
    // A script that cannot be read (not a regular file, for instance) fails the same way as one
    // pointing elsewhere.
    if (!text || !hookScriptPointsAt(QString::fromUtf8(*text), socketPath))
        return HealthStatus::failed(QStringLiteral("Hook script does not send its events to this app"),
                                    restartFix);
    if (!script.isExecutable())
        return HealthStatus::degraded(QStringLiteral("Hook script not executable"));
    return HealthStatus::healthy();
}

HealthStatus checkSocketServer(const QString &socketPath, std::optional<bool> ownServerListening)
{
    // The same test the server makes before it listens: a folder others could
    // have prepared is refused, and the hook script would not talk there either.
    if (auto folder = checkSocketFolder(QFileInfo(socketPath).absolutePath()); !folder)
        return HealthStatus::failed(QStringLiteral("Socket refused: ") + folder.error(), restartFix);
    // A missing path gets its own message before a connect is tried.
    if (!QFileInfo::exists(socketPath))
        return HealthStatus::failed(QStringLiteral("Socket not listening"), restartFix);
    const int fd = socketio::connectTo(socketPath);
    // The connection only proves that something accepts; nothing is sent and it is closed at once.
    if (fd < 0)
        return HealthStatus::failed(QStringLiteral("Socket not accepting connections"), restartFix);
    ::close(fd);
    // Compared with false so that an unknown state (nullopt) passes. Only when this app's server
    // is known not to listen is the listener taken for another copy.
    if (ownServerListening == false)
        return HealthStatus::failed(QStringLiteral("Another copy of Halcyra receives the hook events"),
                                    QStringLiteral("Quit the other copy of Halcyra"));
    return HealthStatus::healthy();
}

HealthStatus checkPythonAvailability(const QString &homeDirectory)
{
    const SettingsRead read = readHooks(homeDirectory);
    if (read.problem != SettingsRead::Problem::none)
        return HealthStatus::failed(QStringLiteral("Cannot read settings.json"));
    // The first command of ours found, in the file's event order, decides alone; later commands of
    // ours are not looked at.
    for (const auto &[event, eventValue] : read.hooks.members) {
        for (const QString &command : commandsOf(&eventValue)) {
            if (!command.contains(ClaudeSettings::scriptFileName))
                continue;
            // For example, a quoted first word '/usr/bin/python3' resolves to /usr/bin/python3,
            // which must be an executable regular file.
            const QString interpreter = ClaudeSettings::firstShellWord(command);
            const QFileInfo info(interpreter);
            if (info.isFile() && info.isExecutable())
                return HealthStatus::healthy();
            return HealthStatus::failed(QStringLiteral("Python not found at ") + interpreter,
                                        QStringLiteral("Install python3 with your package manager"));
        }
    }
    // Reached when the settings read fine but no command contains the script name.
    return HealthStatus::failed(QStringLiteral("Hook command not found in settings"), restartFix);
}

HealthStatus checkSettingsIntegrity(const QString &homeDirectory)
{
    const SettingsRead read = readHooks(homeDirectory);
    switch (read.problem) {
    case SettingsRead::Problem::unreadable:
        // Every read failure of readHooks, including a present file that is not regular, is
        // reported as not found.
        return HealthStatus::failed(QStringLiteral("settings.json not found"), restartFix);
    case SettingsRead::Problem::invalidJson:
        return HealthStatus::failed(QStringLiteral("settings.json is not valid JSON"), restartFix);
    case SettingsRead::Problem::noHooks:
        return HealthStatus::failed(QStringLiteral("No hooks section in settings.json"), restartFix);
    case SettingsRead::Problem::none:
        break;
    }
    // An event is covered when any of its commands contains the script name. Uncovered events are
    // listed in hookEventNames() order.
    QStringList missing;
    for (const QString &event : ClaudeSettings::hookEventNames()) {
        const QStringList commands = commandsOf(read.hooks.find(event));
        if (std::none_of(commands.begin(), commands.end(),
                         [](const QString &c) { return c.contains(ClaudeSettings::scriptFileName); }))
            missing << event;
    }
    if (missing.isEmpty())
        return HealthStatus::healthy();
    // Missing events degrade rather than fail; for example, two uncovered events give "Missing
    // hooks: A, B".
    return HealthStatus::degraded(QStringLiteral("Missing hooks: ") + missing.join(QStringLiteral(", ")));
}

} // namespace HealthChecks

// Quits the event loop and waits for a running check before deleting the thread. The finished
// signal sent on quitting triggers the executor's deleteLater, wired up in the constructor.
void HealthMonitor::ThreadStopper::operator()(QThread *thread) const
{
    thread->quit();
    thread->wait();
    delete thread;
}

HealthMonitor::HealthMonitor(platform::Clock &clock, QString homeDirectory, QObject *parent)
    : QObject(parent), m_clock(clock), m_home(std::move(homeDirectory)), m_thread(new QThread)
{
    // Registration lets reportChanged carry a HealthReport across queued connections.
    qRegisterMetaType<HealthReport>();
    m_thread->setObjectName(QStringLiteral("HealthMonitor"));
    // Created without a parent so it can be moved to the worker thread; it is deleted there once
    // the loop ends.
    m_executor = new QObject;
    m_executor->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_executor, &QObject::deleteLater);
    m_thread->start();
}

HealthMonitor::~HealthMonitor()
{
    // Cancels the timer so no new check is queued. m_thread is declared after the members a check
    // uses, so it is destroyed first and waits while they are still alive.
    m_timer.cancel();
}

void HealthMonitor::check(std::function<void(const HealthReport &)> done)
{
    run(true, std::move(done));
}

void HealthMonitor::periodicCheck()
{
    run(false, {});
}

void HealthMonitor::run(bool full, std::function<void(const HealthReport &)> done)
{
    // The socket path is read on the calling thread and copied into the task.
    const QString path = socketPath();
    // `self`, not `this`, is the target of the final callback, which is queued to the thread the
    // monitor lives on.
    QPointer<HealthMonitor> self = this;
    QMetaObject::invokeMethod(
        m_executor,
        [this, full, path, done = std::move(done), self] {
            HealthReport report;
            std::optional<bool> ownServerListening;
            {
                // The query runs under the lock so setOwnServer cannot swap it midway; it runs on
                // the worker thread.
                QMutexLocker locker(&m_lock);
                if (m_ownServerListening)
                    ownServerListening = m_ownServerListening();
            }
            report.hookInstallation = HealthChecks::checkHookInstallation(m_home, path);
            report.socketServer = HealthChecks::checkSocketServer(path, ownServerListening);
            // A full check always runs the Python check. A periodic one reuses the cached result
            // unless that result failed, so a repaired interpreter shows at the next period.
            // Before any Python check has run, the cached value is the default healthy status.
            bool runPython = full;
            {
                QMutexLocker locker(&m_lock);
                runPython = runPython || m_lastPythonCheckFailed;
                report.pythonAvailability = m_lastPythonCheck;
            }
            if (runPython)
                report.pythonAvailability = HealthChecks::checkPythonAvailability(m_home);
            report.settingsIntegrity = HealthChecks::checkSettingsIntegrity(m_home);
            report.timestamp = m_clock.now();
            {
                QMutexLocker locker(&m_lock);
                // Only a freshly run check updates the cache.
                if (runPython) {
                    m_lastPythonCheck = report.pythonAvailability;
                    m_lastPythonCheckFailed = !report.pythonAvailability.isHealthy();
                }
                // m_latest is written before the signal, so a listener reading latestReport() sees
                // this same report.
                m_latest = report;
            }
            // Emitted from the worker thread. The report is copied into the queued callback, so
            // `done` sees the same value.
            emit reportChanged(report);
            if (done)
                QMetaObject::invokeMethod(
                    self, [done, report] { done(report); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void HealthMonitor::startPeriodicChecks(std::chrono::milliseconds interval)
{
    m_interval = interval;
    schedulePeriodic();
}

void HealthMonitor::schedulePeriodic()
{
    // Cancelling first makes a repeated startPeriodicChecks replace the timer rather than add one.
    m_timer.cancel();
    // Each firing queues a check and then schedules the next, so periods are counted from firings,
    // not from the end of checks. Checks slower than the interval pile up on the worker.
    m_timer = m_clock.schedule(m_interval, this, [this] {
        periodicCheck();
        schedulePeriodic();
    });
}

void HealthMonitor::setOwnServer(std::function<bool()> listening)
{
    // Stored under the lock because the worker reads it during each run.
    QMutexLocker locker(&m_lock);
    m_ownServerListening = std::move(listening);
}

std::optional<HealthReport> HealthMonitor::latestReport() const
{
    QMutexLocker locker(&m_lock);
    // Empty until the first run has finished.
    return m_latest;
}

} // namespace halcyra::hooks
