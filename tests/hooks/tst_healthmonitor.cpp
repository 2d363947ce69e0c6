/*
 * Tests the hook health checks against real files and sockets in a temporary home. The data-driven
 * test lays out a hook script, a settings.json and a Unix socket in one of several states. It then
 * runs the four checks directly and compares each status, flattened to one string, with the
 * expected row. The expected row also fixes which problem the report names first. A second test
 * drives HealthMonitor with a manual clock to show that a periodic tick runs the Python check
 * again only after it last failed, while an explicit check always runs it again.
 */
#include "hooktestsupport.h"
#include "manualclock.h"

#include "hooks/claudesettings.h"
#include "hooks/healthmonitor.h"
#include "hooks/hookinstaller.h"
#include "hooks/socketio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using halcyra::hooks::HealthMonitor;
using halcyra::hooks::HealthReport;
using halcyra::hooks::HealthStatus;
namespace HealthChecks = halcyra::hooks::HealthChecks;
namespace ClaudeSettings = halcyra::hooks::ClaudeSettings;

namespace {

// Flattens a status into one comparable string: the kind, then the reason, and for failures the
// fix after " | ". For example, failed with reason "Socket not listening" and fix "Restart
// Halcyra" becomes "failed: Socket not listening | Restart Halcyra". A failure without a fix shows
// no separator.
QString describe(const HealthStatus &status)
{
    switch (status.kind) {
    case HealthStatus::Kind::healthy:
        return QStringLiteral("healthy");
    case HealthStatus::Kind::degraded:
        return QStringLiteral("degraded: ") + status.reason;
    case HealthStatus::Kind::failed:
        return QStringLiteral("failed: ") + status.reason +
               (status.fix ? QStringLiteral(" | ") + *status.fix : QString());
    }
    // Reached only if kind holds a value outside the three enumerators.
    return {};
}

// settings.json whose hook command runs `interpreter`, for the events given.
QByteArray settingsFor(const QString &command, const QStringList &events)
{
    // Every listed event gets one matcher entry holding a single command hook, and all of them
    // share the same command string. Leaving an event out of the list is how the missing-hooks
    // rows are built.
    QJsonObject hooks;
    for (const QString &event : events)
        hooks.insert(event, QJsonArray{QJsonObject{
                                {QStringLiteral("hooks"),
                                 QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("command")},
                                                        {QStringLiteral("command"), command}}}}}});
    return QJsonDocument(QJsonObject{{QStringLiteral("hooks"), hooks}}).toJson();
}

// Creates parent folders, then truncates and writes the file. It sets the mode with chmod
// afterwards, so the file ends up with exactly the given mode rather than one reduced by the
// process umask.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Binds a stream socket at the path. With listening false, the socket file exists but connections
// are refused, which gives the "dead" case. The caller owns the returned descriptor and must close
// it.
int bindSocket(const QString &path, bool listening)
{
    sockaddr_un address{};
    halcyra::hooks::socketio::makeAddress(path, address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (listening)
        ::listen(fd, 4);
    return fd;
}

} // namespace

class TstHealthMonitor : public QObject
{
    Q_OBJECT

private slots:
    void checks_data()
    {
        QTest::addColumn<QString>(
            "settings"); // "all", "no SessionStart/PreCompact", "other tools", "missing", "invalid", "no
                         // hooks", "space in interpreter", "fifo"
        QTest::addColumn<int>("scriptMode"); // 0: no script; -1: one sending elsewhere, -2: nowhere
        QTest::addColumn<QString>("socket"); // "live", "dead", "none", "other copy"
        QTest::addColumn<QStringList>("expected");
        // Appended to every expected failure whose fix is to restart the app.
        const QString restart = QStringLiteral(" | Restart Halcyra");
        QTest::newRow("everything in order")
            << QStringLiteral("all") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("healthy")};
        // Mode 0644 makes the script only degraded. With "none", no socket file exists at all.
        QTest::newRow("script not executable, socket not listening")
            << QStringLiteral("all") << 0644 << QStringLiteral("none")
            << QStringList{QStringLiteral("degraded: Hook script not executable"),
                           QStringLiteral("failed: Socket not listening") + restart,
                           QStringLiteral("healthy"), QStringLiteral("healthy")};
        QTest::newRow("no script, nobody answering")
            << QStringLiteral("all") << 0 << QStringLiteral("dead")
            << QStringList{QStringLiteral("failed: Hook script not installed") + restart,
                           QStringLiteral("failed: Socket not accepting connections") + restart,
                           QStringLiteral("healthy"), QStringLiteral("healthy")};
        // The missing events are listed in the order of hookEventNames(), not in the order they
        // appear in the file.
        QTest::newRow("missing events in event order")
            << QStringLiteral("no SessionStart/PreCompact") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("degraded: Missing hooks: SessionStart, PreCompact")};
        // No entry in settings carries this app's command. The Python check therefore fails, while
        // the script check still passes.
        QTest::newRow("only other tools' hooks")
            << QStringLiteral("other tools") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("failed: Hook command not found in settings") + restart,
                           QStringLiteral("degraded: Missing hooks: UserPromptSubmit, PreToolUse, "
                                          "PostToolUse, PermissionRequest, Notification, Stop, "
                                          "SubagentStop, SessionStart, SessionEnd, PreCompact")};
        // The interpreter is written unquoted, so the Python check takes only the text up to the
        // first blank, "/opt/my", as its path.
        QTest::newRow("unquoted interpreter with a space")
            << QStringLiteral("space in interpreter") << 0755 << QStringLiteral("live")
            << QStringList{
                   QStringLiteral("healthy"), QStringLiteral("healthy"),
                   QStringLiteral(
                       "failed: Python not found at /opt/my | Install python3 with your package manager"),
                   QStringLiteral("healthy")};
        // The same missing file is reported differently by each check: the Python check cannot
        // read it, and the integrity check says it is absent.
        QTest::newRow("missing settings")
            << QStringLiteral("missing") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("failed: Cannot read settings.json"),
                           QStringLiteral("failed: settings.json not found") + restart};
        QTest::newRow("invalid settings")
            << QStringLiteral("invalid") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("failed: Cannot read settings.json"),
                           QStringLiteral("failed: settings.json is not valid JSON") + restart};
        // Never opened for reading, so the check cannot hang on it.
        QTest::newRow("a FIFO for settings")
            << QStringLiteral("fifo") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("failed: Cannot read settings.json"),
                           QStringLiteral("failed: settings.json not found") + restart};
        // Valid JSON the installer keeps as written: the check reads it the same way.
        QTest::newRow("a number beyond double range")
            << QStringLiteral("huge number") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("healthy")};
        // Rewritten by another copy of the app, or left without a path: it sends nothing here.
        QTest::newRow("script sending elsewhere")
            << QStringLiteral("all") << -1 << QStringLiteral("live")
            << QStringList{QStringLiteral("failed: Hook script does not send its events to this app") +
                               restart,
                           QStringLiteral("healthy"), QStringLiteral("healthy"), QStringLiteral("healthy")};
        QTest::newRow("script sending nowhere")
            << QStringLiteral("all") << -2 << QStringLiteral("live")
            << QStringList{QStringLiteral("failed: Hook script does not send its events to this app") +
                               restart,
                           QStringLiteral("healthy"), QStringLiteral("healthy"), QStringLiteral("healthy")};
        // Another copy answers on the path while this app's own server does not listen.
        QTest::newRow("another copy answers")
            << QStringLiteral("all") << 0755 << QStringLiteral("other copy")
            << QStringList{
                   QStringLiteral("healthy"),
                   QStringLiteral("failed: Another copy of Halcyra receives the hook events | Quit the "
                                  "other copy of Halcyra"),
                   QStringLiteral("healthy"), QStringLiteral("healthy")};
        // Valid JSON without a "hooks" key.
        QTest::newRow("no hooks section")
            << QStringLiteral("no hooks") << 0755 << QStringLiteral("live")
            << QStringList{QStringLiteral("healthy"), QStringLiteral("healthy"),
                           QStringLiteral("failed: Cannot read settings.json"),
                           QStringLiteral("failed: No hooks section in settings.json") + restart};
    }
    void checks()
    {
        QFETCH(QString, settings);
        QFETCH(int, scriptMode);
        QFETCH(QString, socket);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        // This is where the installation check looks for the script, under the temporary home.
        const QString script = home + QStringLiteral("/.claude/hooks/halcyra-state.py");
        const QString socketPath = dir.filePath(QStringLiteral("h.sock"));
        // The installed script's head, as the installer fills it in.
        auto scriptFor = [](const QString &path) {
            // Fills the socket placeholder in a minimal script head with the given path. An empty
            // path gives the "sending nowhere" case.
            return halcyra::hooks::templateHookScript(
                       QStringLiteral(
                           "#!/usr/bin/env python3\nimport os\n\nSOCKET_PATH = \"__HALCYRA_SOCKET__\"\n"),
                       path)
                ->toUtf8();
        };
        // A scriptMode of 0 writes no script, which is what the not-installed row expects.
        if (scriptMode > 0)
            writeFile(script, scriptFor(socketPath), mode_t(scriptMode));
        else if (scriptMode == -1)
            writeFile(script, scriptFor(dir.filePath(QStringLiteral("other.sock"))), 0755);
        else if (scriptMode == -2)
            writeFile(script, scriptFor(QString()), 0755);
        // An interpreter in a folder with a blank, quoted in the command as the installer writes it.
        const QString interpreter = dir.filePath(QStringLiteral("py bin/python3"));
        // An executable shell stub that does nothing, enough for the Python check to find and run
        // an interpreter there.
        writeFile(interpreter, "#!/bin/sh\n", 0755);
        // Quotes the interpreter path because it holds a blank. This is the counterpart of the
        // unquoted row.
        const QString command = ClaudeSettings::hookCommand(interpreter, script);
        const QString settingsPath = home + QStringLiteral("/.claude/settings.json");
        QStringList events = ClaudeSettings::hookEventNames();
        if (settings == QLatin1String("all"))
            writeFile(settingsPath, settingsFor(command, events));
        else if (settings == QLatin1String("no SessionStart/PreCompact")) {
            events.removeAll(QStringLiteral("SessionStart"));
            events.removeAll(QStringLiteral("PreCompact"));
            writeFile(settingsPath, settingsFor(command, events));
        } else if (settings == QLatin1String("other tools"))
            writeFile(settingsPath, settingsFor(QStringLiteral("say hi"), events));
        else if (settings == QLatin1String("space in interpreter"))
            writeFile(settingsPath, settingsFor(QStringLiteral("/opt/my python/python3 ") + script, events));
        else if (settings == QLatin1String("huge number")) {
            QByteArray text = settingsFor(command, events);
            // Inserts a top-level key just after the first brace. The row expects the integrity
            // check to stay healthy even though 1e400 overflows a double.
            text.insert(text.indexOf('{') + 1, "\n    \"cleanupPeriodDays\": 1e400,");
            QVERIFY(text.contains("1e400"));
            writeFile(settingsPath, text);
        } else if (settings == QLatin1String("invalid"))
            writeFile(settingsPath, "{ nope");
        else if (settings == QLatin1String("no hooks"))
            writeFile(settingsPath, "{\"theme\": \"dark\"}");
        else if (settings == QLatin1String("fifo")) {
            QVERIFY(QDir().mkpath(QFileInfo(settingsPath).absolutePath()));
            // A FIFO at the settings path. Opening it for reading would block until a writer
            // appears.
            QCOMPARE(::mkfifo(QFile::encodeName(settingsPath).constData(), 0600), 0);
        }

        int fd = -1;
        // "none" binds nothing and "dead" binds without listening. "live" and "other copy" both
        // listen on the path.
        if (socket != QLatin1String("none"))
            fd = bindSocket(socketPath, socket != QLatin1String("dead"));
        // For "other copy", something answers on the path while the app's own server reports not
        // listening. The socket check reads that combination as another running copy.
        const bool ownListening = socket != QLatin1String("other copy");

        // The socket stays open through all four checks and is closed only after them. The
        // timestamp is left null because nothing here reads it.
        const HealthReport report{HealthChecks::checkHookInstallation(home, socketPath),
                                  HealthChecks::checkSocketServer(socketPath, ownListening),
                                  HealthChecks::checkPythonAvailability(home),
                                  HealthChecks::checkSettingsIntegrity(home), QDateTime()};
        if (fd >= 0)
            ::close(fd);
        QCOMPARE((QStringList{describe(report.hookInstallation), describe(report.socketServer),
                              describe(report.pythonAvailability), describe(report.settingsIntegrity)}),
                 expected);
        // The first problem in check order is the one the panel shows.
        const auto issue = report.primaryIssue();
        // The first non-healthy expected entry. primaryIssue must exist exactly when one exists,
        // and its text must appear in that entry. For example, in "no script, nobody answering"
        // the hook-script failure comes before the socket failure, so it is the one the report
        // names.
        const auto first = std::find_if(expected.begin(), expected.end(),
                                        [](const QString &e) { return e != QLatin1String("healthy"); });
        QCOMPARE(issue.has_value(), first != expected.end());
        if (issue)
            QVERIFY(first->contains(issue->first));
    }

    void pythonIsRecheckedPeriodicallyOnlyWhileFailing()
    {
        hooktest::TempHome home;
        halcyra::testing::ManualClock clock;
        // The interpreter file does not exist yet, so the first check fails.
        const QString interpreter = home.root() + QStringLiteral("/python3");
        writeFile(home.path() + QStringLiteral("/.claude/settings.json"),
                  settingsFor(interpreter + QStringLiteral(" /x/halcyra-state.py"),
                              ClaudeSettings::hookEventNames()));
        HealthMonitor monitor(clock);
        // With full set, the helper advances the clock one second and runs check() itself.
        // Otherwise it advances 300 s so the periodic timer fires. Either way it waits for a
        // report newer than the stamp and returns its Python status.
        auto pythonNow = [&](bool full) {
            if (full)
                clock.advance(1s); // tells this report from the one before
            const QDateTime stamp = clock.now();
            if (full)
                monitor.check();
            else
                clock.advance(300s); // the periodic timer fires
            // The report after `stamp`: the tick's check reads the clock on its
            // own thread, maybe while advance() still stands at the tick's due time.
            const bool arrived = QTest::qWaitFor(
                [&] {
                    const auto latest = monitor.latestReport();
                    // An explicit check may stamp its report at exactly the captured time, hence
                    // >=. The tick's report must be strictly later, or the previous report would
                    // be mistaken for it.
                    return latest && (full ? latest->timestamp >= stamp : latest->timestamp > stamp);
                },
                20000); // generous: the check runs a process, slow on a loaded machine
            return arrived ? describe(monitor.latestReport()->pythonAvailability)
                           : QStringLiteral("no report");
        };
        // Starting twice must leave a single pending timer on the manual clock.
        monitor.startPeriodicChecks(300s);
        monitor.startPeriodicChecks(300s);
        QCOMPARE(clock.pendingCount(), 1); // a second start replaces the timer

        // No interpreter exists yet, so the full check fails on Python.
        QVERIFY(pythonNow(true).startsWith(QStringLiteral("failed: Python not found at ")));
        writeFile(interpreter, "#!/bin/sh\n", 0755);
        // The last Python result failed, so the tick runs the check again and finds the
        // interpreter now present.
        QCOMPARE(pythonNow(false), QStringLiteral("healthy")); // failing: checked again
        QFile::remove(interpreter);
        // The interpreter is gone, but the last result was healthy, so the tick reuses it without
        // looking.
        QCOMPARE(pythonNow(false), QStringLiteral("healthy"));           // healthy: the cached result
        // An explicit check runs the Python check regardless of the cached result and sees the
        // removal.
        QVERIFY(pythonNow(true).startsWith(QStringLiteral("failed: "))); // a full check looks again
    }
};

QTEST_GUILESS_MAIN(TstHealthMonitor)
#include "tst_healthmonitor.moc"
