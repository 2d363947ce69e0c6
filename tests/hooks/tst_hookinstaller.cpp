/*
 * Tests HookInstaller in temporary homes. It covers templating the socket path into the hook
 * script as a Python literal, finding python3, and writing the script and the settings.json
 * entries. It also runs the installed command against a live HookSocketServer and checks that
 * uninstalling restores the original settings. Several tests start a HookSocketServer first and
 * pass its lastStartError to installHooks, so a refused or already-served socket decides whether
 * the path is written, left empty, or the install skipped. HealthChecks and HealthMonitor must
 * then report the same outcome. fakeProgram writes small shell scripts used as python candidates
 * and as which.
 */
#include "hooktestsupport.h"
#include "manualclock.h"

#include "hooks/claudesettings.h"
#include "hooks/healthmonitor.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hookinstaller.h"
#include "hooks/hooksocketserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using halcyra::hooks::HealthMonitor;
using halcyra::hooks::HealthReport;
using halcyra::hooks::HealthStatus;
namespace HealthChecks = halcyra::hooks::HealthChecks;
using halcyra::hooks::HookInstaller;
using halcyra::hooks::HookInstallerOptions;
using halcyra::hooks::HookInstallError;
using halcyra::hooks::HookInstallResult;
using Kind = halcyra::hooks::HookInstallError::Kind;
using Outcome = halcyra::hooks::HookInstallResult::Outcome;

namespace {

// A small executable script in `dir`.
QString fakeProgram(const QString &dir, const QString &name, const QString &body)
{
    // An empty path is returned when the file cannot be opened.
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The shebang makes /bin/sh run the file, with the body as its script.
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

} // namespace

class TstHookInstaller : public QObject
{
    Q_OBJECT

private slots:
    // Paths that break naive quoting: a double quote, a backslash and a single quote; text that
    // would close the literal and run code if pasted in raw; a newline, and characters outside the
    // basic plane.
    void socketPathBecomesAPythonLiteral_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/home/u/.cache/com.halcyra/halcyra.sock");
        QTest::newRow("quote and backslash") << QStringLiteral("/tmp/a\"b\\c'd/h.sock");
        QTest::newRow("code in the path")
            << QStringLiteral("/tmp/\"; import os; os.system('touch /tmp/pwned'); \"");
        QTest::newRow("newline and non-ASCII") << QStringLiteral("/tmp/\nzürich \u2603 \U0001F600/h.sock");
    }
    // The script is templated with the row's path, loaded by runpy, and its SOCKET_PATH is written
    // back as UTF-8 bytes. Any quoting slip shows up as a different string or as a Python error
    // with no output.
    void socketPathBecomesAPythonLiteral()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString script = hooktest::writeHookScript(dir.path(), path);
        QProcess python;
        python.start(
            hooktest::python3(),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import runpy,sys; "
                 "sys.stdout.buffer.write(runpy.run_path(sys.argv[1])['SOCKET_PATH'].encode('utf-8'))"),
             script});
        // Waits up to 20 seconds for python to finish.
        QVERIFY(python.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()), path);
    }

    // templateHookScript needs the placeholder in the text; without it, the result is an error
    // with exactly this description.
    void scriptWithoutPlaceholderIsRefused()
    {
        const auto templated =
            halcyra::hooks::templateHookScript(QStringLiteral("print('hi')\n"), QStringLiteral("/x"));
        QVERIFY(!templated);
        QCOMPARE(templated.error().description(),
                 QStringLiteral("Failed to template socket path into hook script"));
    }

    // Each row pairs a fake python3 candidate with a fake which, and found says which one
    // findPython must return, or none.
    void findPythonAcceptsOnlyPython3OnStandardOutput_data()
    {
        QTest::addColumn<QString>("candidateBody");
        QTest::addColumn<QString>("whichBody");
        QTest::addColumn<QString>("found"); // "candidate", "which" or empty
        QTest::newRow("candidate reports Python 3")
            << QStringLiteral("echo 'Python 3.11.2'") << QStringLiteral("exit 1")
            << QStringLiteral("candidate");
        // The version text goes only to standard error, which must not count.
        QTest::newRow("version on standard error only")
            << QStringLiteral("echo 'Python 3.11.2' >&2") << QStringLiteral("exit 1") << QString();
        // The right version text but a non-zero exit code, which must not count either.
        QTest::newRow("non-zero exit")
            << QStringLiteral("echo 'Python 3.11.2'; exit 3") << QStringLiteral("exit 1") << QString();
        QTest::newRow("Python 2") << QStringLiteral("echo 'Python 2.7.18'") << QStringLiteral("exit 1")
                                  << QString();
        // which prints the good program's path followed by echo's newline, and the result must be
        // the bare path.
        QTest::newRow("which with a line break")
            << QStringLiteral("exit 1") << QStringLiteral("echo \"$GOOD_PYTHON\"") << QStringLiteral("which");
    }
    void findPythonAcceptsOnlyPython3OnStandardOutput()
    {
        QFETCH(QString, candidateBody);
        QFETCH(QString, whichBody);
        QFETCH(QString, found);
        QTemporaryDir dir;
        const QString candidate = fakeProgram(dir.path(), QStringLiteral("python3"), candidateBody);
        const QString good =
            fakeProgram(dir.path(), QStringLiteral("good-python"), QStringLiteral("echo 'Python 3.12.1'"));
        hooktest::ScopedEnv env("GOOD_PYTHON", good);
        HookInstallerOptions options;
        // The first candidate does not exist, so findPython has to pass over it and try the fake
        // python3.
        options.pythonCandidates = {dir.filePath(QStringLiteral("missing")), candidate};
        // which is only reached once no candidate qualifies, as in the last row.
        options.whichProgram = fakeProgram(dir.path(), QStringLiteral("which"), whichBody);
        const auto python = HookInstaller(options).findPython();
        if (found.isEmpty())
            QVERIFY(!python.has_value());
        else
            QCOMPARE(python, std::optional<QString>(found == QLatin1String("candidate") ? candidate : good));
    }

    void installRunUninstallInAHomeWithABlankAndAQuote()
    {
        // A home folder name with a blank and a single quote, which the command written to
        // settings.json must survive under /bin/sh.
        hooktest::TempHome home(QStringLiteral("o'neil home"));
        const QString socket = home.root() + QStringLiteral("/h.sock");
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", socket);
        const QString claude = home.path() + QStringLiteral("/.claude");
        QVERIFY(QDir().mkpath(claude));
        const QString settingsPath = claude + QStringLiteral("/settings.json");
        // Settings that already hold the user's own hooks and keys; the uninstall at the end must
        // restore this exact object.
        QVERIFY(QFile::copy(QStringLiteral(HALCYRA_TEST_DATA "/hooks/settings/user-hooks-and-keys.json"),
                            settingsPath));
        const QJsonObject original = QJsonDocument::fromJson(hooktest::readBytes(settingsPath)).object();

        const HookInstaller installer;
        QCOMPARE(installer.installedScriptPath(), claude + QStringLiteral("/hooks/halcyra-state.py"));
        // A clean install: outcome installed with an empty error list.
        QCOMPARE(installer.installHooks(), (HookInstallResult{Outcome::installed, {}}));
        QVERIFY(installer.areHooksInstalled());
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(installer.installedScriptPath()).constData(), &st), 0);
        // Only the permission bits are compared, and they must be exactly 0755.
        QCOMPARE(st.st_mode & 0777, 0755u);

        // The command exactly as Claude Code will run it.
        const QJsonObject settings = QJsonDocument::fromJson(hooktest::readBytes(settingsPath)).object();
        // The command of the first hook in the first SessionStart group.
        const QString command = settings.value(QStringLiteral("hooks"))
                                    .toObject()
                                    .value(QStringLiteral("SessionStart"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("hooks"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("command"))
                                    .toString();
        // Single-quote shell escaping: the quote in the folder name is written as quote,
        // backslash, quote, quote.
        QVERIFY(command.contains(QStringLiteral("o'\\''neil home")));

        halcyra::testing::ManualClock clock;
        halcyra::hooks::HookActivityTracker tracker;
        halcyra::hooks::HookSocketServer server(clock, tracker);
        // The server's callback may run on another thread, so the list is only touched under this
        // mutex.
        QMutex mutex;
        QStringList sessions;
        server.start([&](const halcyra::model::HookEvent &e) {
            QMutexLocker locker(&mutex);
            sessions << e.sessionId;
        });
        // The server starts listening asynchronously, hence the polling check.
        QTRY_VERIFY(server.isListening());

        const QJsonObject payload = hooktest::fixturePayloads(QStringLiteral("SessionStart")).at(0);
        QProcess sh;
        // Runs the stored command through /bin/sh -c with the fixture payload on stdin, and
        // closing the write channel ends that input.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        QVERIFY(sh.waitForStarted());
        sh.write(hooktest::toJson(payload));
        sh.closeWriteChannel();
        QVERIFY(sh.waitForFinished(20000));
        QCOMPARE(sh.exitCode(), 0);
        // The script must print nothing at all to standard error.
        QCOMPARE(sh.readAllStandardError(), QByteArray());
        // The lambda copies the list under the lock each time the check polls it.
        QTRY_COMPARE(([&] {
                         QMutexLocker locker(&mutex);
                         return sessions;
                     })(),
                     QStringList{payload.value(QStringLiteral("session_id")).toString()});

        // With the hooks installed and the server listening, the health report must have no
        // primary issue; if there is one, its first text is shown.
        HealthMonitor monitor(clock);
        std::optional<HealthReport> report;
        monitor.check([&](const HealthReport &r) { report = r; });
        QTRY_VERIFY(report.has_value());
        QVERIFY2(
            !report->primaryIssue(),
            qPrintable(report->primaryIssue().value_or(std::pair<QString, std::optional<QString>>()).first));

        // The uninstall removes the script and its entries, leaving settings.json equal to the
        // object read at the start.
        QVERIFY(installer.uninstallHooks().has_value());
        QVERIFY(!QFile::exists(installer.installedScriptPath()));
        QVERIFY(!installer.areHooksInstalled());
        QCOMPARE(QJsonDocument::fromJson(hooktest::readBytes(settingsPath)).object(), original);
    }

    // A socket path the app would not listen on (a folder others can read, or
    // another user's) never reaches the script, and the health check says why.
    void refusedSocketPathIsNeverInstalled()
    {
        hooktest::TempHome home;
        const QString folder = home.root() + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(folder));
        // 0755 lets other users read and enter the folder, which makes the server refuse the
        // socket path.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        const QString socket = folder + QStringLiteral("/halcyra.sock");
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", socket);

        halcyra::testing::ManualClock clock;
        halcyra::hooks::HookActivityTracker tracker;
        halcyra::hooks::HookSocketServer server(clock, tracker);
        QSignalSpy finished(&server, &halcyra::hooks::HookSocketServer::startFinished);
        server.start([](const halcyra::model::HookEvent &) {});
        // startFinished fires once even when the start fails.
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!server.isListening());
        QVERIFY(server.lastStartError().contains(QStringLiteral("open to other users")));

        const HookInstaller installer;
        // With the start error passed in, the script is still written but with an empty
        // SOCKET_PATH. The result is partiallyInstalled with a socketRefused error quoting that
        // start error, and the hooks still count as installed.
        const HookInstallResult result = installer.installHooks(server.lastStartError());
        QCOMPARE(result.outcome, Outcome::partiallyInstalled);
        QCOMPARE(result.errors.value(0).kind, Kind::socketRefused);
        QVERIFY(result.errors.value(0).description().contains(server.lastStartError()));
        const QByteArray script = hooktest::readBytes(installer.installedScriptPath());
        QVERIFY(script.contains("SOCKET_PATH = \"\"\n"));
        QVERIFY(!script.contains(QFile::encodeName(socket)));
        QVERIFY(installer.areHooksInstalled());

        // The health check fails with a reason that starts with Socket refused and names the
        // folder.
        const HealthStatus status = HealthChecks::checkSocketServer(socket, server.isListening());
        QCOMPARE(status.kind, HealthStatus::Kind::failed);
        QVERIFY2(status.reason.startsWith(QStringLiteral("Socket refused: ")) &&
                     status.reason.contains(folder),
                 qPrintable(status.reason));
    }

    // Two copies of the app for one user (an installed one and a development
    // build with another app id) share the socket path, the hook script and
    // settings.json. The second finds the path served and leaves all three to
    // the first, which keeps receiving events; it says why it did not install.
    void aSecondCopyLeavesTheFirstItsHooks()
    {
        hooktest::TempHome home;
        const QString socket = home.root() + QStringLiteral("/run/halcyra.sock");
        QVERIFY(QDir().mkpath(QFileInfo(socket).absolutePath()));
        // 0700 makes the folder the user's alone, so the server accepts the path and both copies
        // get to try it.
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(socket).absolutePath()).constData(), 0700), 0);
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", socket);
        halcyra::testing::ManualClock clock;

        // One running copy of the app: its own tracker and server, and the event names it
        // received, guarded because the callback may run on another thread.
        struct Copy
        {
            halcyra::hooks::HookActivityTracker tracker;
            std::unique_ptr<halcyra::hooks::HookSocketServer> server;
            QMutex mutex;
            QStringList events;
        };
        // Creates and starts a server and waits up to 10 seconds for startFinished, spying on it
        // before start so the signal cannot be missed. It returns whether the signal came, not
        // whether the server listens.
        auto startCopy = [&](Copy &copy) {
            copy.server = std::make_unique<halcyra::hooks::HookSocketServer>(clock, copy.tracker);
            QSignalSpy finished(copy.server.get(), &halcyra::hooks::HookSocketServer::startFinished);
            copy.server->start([&copy](const halcyra::model::HookEvent &e) {
                QMutexLocker locker(&copy.mutex);
                copy.events << e.event;
            });
            return QTest::qWaitFor([&] { return finished.size() == 1; }, 10000);
        };
        auto received = [](Copy &copy) {
            QMutexLocker locker(&copy.mutex);
            return copy.events;
        };

        Copy first, second;
        QVERIFY(startCopy(first));
        QVERIFY(first.server->isListening());
        const HookInstaller installer;
        // The first copy installs normally, and its script and settings bytes are kept so the
        // second copy's attempt can be compared against them.
        QCOMPARE(installer.installHooks().outcome, Outcome::installed);
        const QByteArray script = hooktest::readBytes(installer.installedScriptPath());
        const QByteArray settings = hooktest::readBytes(installer.settingsPath());

        // The second copy's start finishes, but it does not listen, because the first already
        // serves the path.
        QVERIFY(startCopy(second));
        QVERIFY(!second.server->isListening());
        // The capture is made before the call so the warning logged by installHooks is caught.
        hooktest::LogCapture log;
        const HookInstallResult result = installer.installHooks(second.server->lastStartError());
        // The install fails with exactly one anotherAppServing error, and both files stay byte for
        // byte as the first copy wrote them.
        QCOMPARE(result.outcome, Outcome::failed);
        QCOMPARE(result.errors.size(), 1);
        QCOMPARE(result.errors.at(0).kind, Kind::anotherAppServing);
        QVERIFY2(result.errors.at(0).description().startsWith(QStringLiteral("Another copy of Halcyra")),
                 qPrintable(result.errors.at(0).description()));
        QVERIFY(log.contains(QStringLiteral("Not installing the hooks: another running Halcyra answers on")));
        QCOMPARE(hooktest::readBytes(installer.installedScriptPath()), script);
        QCOMPARE(hooktest::readBytes(installer.settingsPath()), settings);

        // The first copy still receives what Claude Code runs: the installed command.
        const QJsonObject payload = hooktest::fixturePayloads(QStringLiteral("SessionStart")).at(0);
        // Runs the installed script with python on the payload; only the first copy may record the
        // SessionStart.
        auto run = hooktest::startPython({installer.installedScriptPath()}, hooktest::toJson(payload));
        hooktest::finish(*run);
        QTRY_COMPARE(received(first), QStringList{QStringLiteral("SessionStart")});
        QVERIFY(received(second).isEmpty());

        // Each copy's health check tells its own story.
        QVERIFY(HealthChecks::checkHookInstallation(home.path(), socket).isHealthy());
        QVERIFY(HealthChecks::checkSocketServer(socket, first.server->isListening()).isHealthy());
        const HealthStatus secondSocket =
            HealthChecks::checkSocketServer(socket, second.server->isListening());
        QCOMPARE(secondSocket.kind, HealthStatus::Kind::failed);
        QCOMPARE(secondSocket.reason, QStringLiteral("Another copy of Halcyra receives the hook events"));
        // Both servers are destroyed here, the second before the first, ahead of the Copy objects.
        second.server.reset();
        first.server.reset();
    }

    // Switching the hooks off never leaves an entry that runs a missing
    // script (Claude Code takes its exit code 2 as a blocking error and drops
    // the tool call or the prompt): where the entries cannot be removed, the
    // script stays and every hook still runs and lets Claude Code go on.
    void hooksOffNeverBlocksClaudeCode_data()
    {
        // The state the settings file is put in before uninstalling, and whether the entries can
        // then be removed.
        QTest::addColumn<QString>("settingsState");
        QTest::addColumn<bool>("removed");
        QTest::newRow("entries removed") << QStringLiteral("writable") << true;
        QTest::newRow("settings file read-only") << QStringLiteral("read-only") << false;
        QTest::newRow("settings file no longer JSON") << QStringLiteral("broken") << false;
    }
    void hooksOffNeverBlocksClaudeCode()
    {
        QFETCH(QString, settingsState);
        QFETCH(bool, removed);
        hooktest::TempHome home;
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", home.root() + QStringLiteral("/h.sock"));
        const HookInstaller installer;
        QCOMPARE(installer.installHooks().outcome, Outcome::installed);
        const QString settingsPath = installer.settingsPath();
        QByteArray settings = hooktest::readBytes(settingsPath);
        // The command of the first hook in the first PreToolUse group, kept so it can be run after
        // the uninstall.
        const QString command = QJsonDocument::fromJson(settings)
                                    .object()
                                    .value(QStringLiteral("hooks"))
                                    .toObject()
                                    .value(QStringLiteral("PreToolUse"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("hooks"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("command"))
                                    .toString();
        QVERIFY(command.contains(QStringLiteral("halcyra-state.py")));
        if (settingsState == u"read-only") {
            // 0444 makes settings.json read-only, so the entries cannot be written out.
            QCOMPARE(::chmod(QFile::encodeName(settingsPath).constData(), 0444), 0);
        } else if (settingsState == u"broken") {
            QFile file(settingsPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Removing the quotes around the hooks key makes the file invalid JSON.
            file.write(settings.replace("\"hooks\"", "hooks")); // the hand edit that broke it
            file.close();
        }

        // uninstallHooks succeeds only when the entries were removed, and the script remains
        // exactly when they were not.
        QCOMPARE(installer.uninstallHooks().has_value(), removed);
        QCOMPARE(QFile::exists(installer.installedScriptPath()), !removed);
        if (removed) {
            QVERIFY(!installer.areHooksInstalled());
            return;
        }
        // The entry Claude Code still runs: the script is there and lets it go on.
        const QJsonObject payload = hooktest::fixturePayloads(QStringLiteral("PreToolUse")).at(0);
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        QVERIFY(sh.waitForStarted());
        sh.write(hooktest::toJson(payload));
        sh.closeWriteChannel();
        QVERIFY(sh.waitForFinished(20000));
        // Checking for a normal exit rules out a crash or a signal; code 0 is the result that lets
        // the tool call go on.
        QCOMPARE(sh.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sh.exitCode(), 0);
    }

    // Switching the hooks off takes ~/.claude/hooks away with the script when
    // an install made the folder (also an install of an earlier start) and
    // nothing else is in it; a folder the user had stays.
    void hooksFolderGoesWithTheScriptWhenTheInstallMadeIt_data()
    {
        // Whether the hooks folder exists before the install, a file put in it afterwards, and
        // whether the folder must still exist after the uninstall.
        QTest::addColumn<bool>("folderBefore");
        QTest::addColumn<QString>("userFile"); // put into the folder after the install
        QTest::addColumn<bool>("folderAfter");
        QTest::newRow("made by the install") << false << QString() << false;
        QTest::newRow("the user's folder") << true << QString() << true;
        QTest::newRow("made, then used for another hook") << false << QStringLiteral("mine.sh") << true;
    }
    void hooksFolderGoesWithTheScriptWhenTheInstallMadeIt()
    {
        QFETCH(bool, folderBefore);
        QFETCH(QString, userFile);
        QFETCH(bool, folderAfter);
        hooktest::TempHome home;
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", home.root() + QStringLiteral("/h.sock"));
        const HookInstaller installer;
        const QString folder = QFileInfo(installer.installedScriptPath()).absolutePath();
        // Only the user's-folder row makes the folder before any install.
        if (folderBefore)
            QVERIFY(QDir().mkpath(folder));
        // Two starts: the second finds the folder there already.
        QCOMPARE(installer.installHooks().outcome, Outcome::installed);
        // Both installs must report installed; installing over its own earlier script is not an
        // error.
        QCOMPARE(installer.installHooks().outcome, Outcome::installed);
        if (!userFile.isEmpty()) {
            // The user's file is created empty, after both installs.
            QFile f(folder + u'/' + userFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(installer.uninstallHooks().has_value());
        QVERIFY(!QFile::exists(installer.installedScriptPath()));
        // The folder goes only when the install made it and nothing else is left in it.
        QCOMPARE(QFileInfo(folder).isDir(), folderAfter);
        if (!userFile.isEmpty())
            QVERIFY(QFile::exists(folder + u'/' + userFile));
        // The .claude folder stays in every row.
        QVERIFY(QFileInfo(installer.claudeDirectory()).isDir());
    }

    void installWithoutPythonLeavesSettingsAlone()
    {
        hooktest::TempHome home;
        hooktest::ScopedEnv env("HALCYRA_SOCKET_PATH", home.root() + QStringLiteral("/h.sock"));
        QTemporaryDir tools;
        HookInstallerOptions options;
        // With no candidates and a which that fails, no python3 can be found.
        options.pythonCandidates = {};
        options.whichProgram = fakeProgram(tools.path(), QStringLiteral("which"), QStringLiteral("exit 1"));
        const HookInstaller installer(options);
        // The script is still written, but settings.json is never created, so no hook entry is
        // written.
        const HookInstallResult result = installer.installHooks();
        QCOMPARE(result.outcome, Outcome::partiallyInstalled);
        // pythonNotFound is the last error in the list.
        QCOMPARE(result.errors.last().kind, Kind::pythonNotFound);
        QVERIFY(QFile::exists(installer.installedScriptPath()));
        QVERIFY(!QFile::exists(installer.settingsPath()));
    }

    void fatalStepsStopTheInstall_data()
    {
        // A script resource path that does not exist, or a real script without the socket
        // placeholder.
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("kind");
        QTest::newRow("resource missing")
            << QStringLiteral("/nonexistent/halcyra-state.py") << int(Kind::bundleResourceMissing);
        QTest::newRow("no placeholder") << QStringLiteral("plain") << int(Kind::socketPathTemplateFailed);
    }
    void fatalStepsStopTheInstall()
    {
        QFETCH(QString, resource);
        QFETCH(int, kind);
        hooktest::TempHome home;
        QTemporaryDir tools;
        HookInstallerOptions options;
        // The plain row writes a real file without the placeholder; the other row passes its path
        // as is.
        options.scriptResource =
            resource == QLatin1String("plain")
                ? fakeProgram(tools.path(), QStringLiteral("plain.py"), QStringLiteral("print('no socket')"))
                : resource;
        const HookInstaller installer(options);
        // A script from an earlier install stays in place.
        QVERIFY(QDir().mkpath(QFileInfo(installer.installedScriptPath()).absolutePath()));
        QFile old(installer.installedScriptPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("# earlier script\n");
        old.close();

        // Both rows end failed with the row's kind as the first error, the earlier script
        // untouched, and no settings.json written.
        const HookInstallResult result = installer.installHooks();
        QCOMPARE(result.outcome, Outcome::failed);
        QCOMPARE(int(result.errors.value(0).kind), kind);
        QCOMPARE(hooktest::readBytes(installer.installedScriptPath()), QByteArray("# earlier script\n"));
        QVERIFY(!QFile::exists(installer.settingsPath()));
    }
};

QTEST_GUILESS_MAIN(TstHookInstaller)
#include "tst_hookinstaller.moc"
