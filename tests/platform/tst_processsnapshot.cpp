/*
 * Tests reading the process table and the walks built on it. processSnapshot and ProcProcessTable
 * turn live processes into ProcessSnapshot maps keyed by pid, and isDescendant, isInTmux,
 * terminalApplicationName and claudeProcesses walk or filter those maps through ppid links. Real
 * children started with QProcess check live rows, command text, working directory and lineage
 * reads against the whole table. The chain and deepChain helpers build synthetic maps to probe
 * depth limits, unknown pids and parent cycles. isClaudeCommand and isTerminalAppName are checked
 * as plain string matchers through data rows.
 */
#include "platform/processsnapshot.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace halcyra;
using platform::ProcessInfo;
using platform::ProcessSnapshot;
// Lets ProcessSnapshot serve as a QTest data column in walks_data.
Q_DECLARE_METATYPE(halcyra::platform::ProcessSnapshot)

namespace {

// A chain of processes: each pid's parent is the next pid; the last one's parent is 1.
ProcessSnapshot chain(const QList<std::pair<qint64, QString>> &rows)
{
    // Rows go child first: {{5,a},{4,b},{3,c}} gives 5→4, 4→3 and 3→1. The two trailing
    // ProcessInfo fields are left default-constructed.
    ProcessSnapshot snapshot;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qint64 parent = i + 1 < rows.size() ? rows.at(i + 1).first : 1;
        snapshot.insert(rows.at(i).first, ProcessInfo{rows.at(i).first, parent, rows.at(i).second, {}, {}});
    }
    return snapshot;
}

// pid 1000 + i for depth i; `special` is the command at depth `at`.
ProcessSnapshot deepChain(int length, int at, const QString &special)
{
    // pid 1000 is the deepest child and 1000+length-1 the topmost, whose parent is 1. Passing at =
    // -1 leaves every row "/bin/bash".
    QList<std::pair<qint64, QString>> rows;
    for (int i = 0; i < length; ++i)
        rows.append({1000 + i, i == at ? special : QStringLiteral("/bin/bash")});
    return chain(rows);
}

} // namespace

class TestProcessSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void realChildIsInTheTable()
    {
        QTemporaryDir dir;
        QProcess child;
        child.setWorkingDirectory(dir.path());
        // The third argument becomes $0 of the script. The expected command below shows its
        // leading, trailing and repeated spaces collapsed to single separators.
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30; true"),
                                                QStringLiteral("  spaced   name ")});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();

        // Right after exec the kernel may not have placed the arguments yet.
        ProcessSnapshot snapshot;
        // The table is re-read on each retry until the row's command starts with '/'. The
        // assignment keeps the last read for the checks below.
        QTRY_VERIFY((snapshot = platform::processSnapshot()).value(pid).command.startsWith(QLatin1Char('/')));
        const ProcessInfo &row = snapshot.value(pid);
        QCOMPARE(row.ppid, QCoreApplication::applicationPid());
        QCOMPARE(row.command, QStringLiteral("/bin/sh -c sleep 30; true spaced name"));
        // The working directory is compared in canonical form, so a temporary path reached through
        // a symlink still matches.
        QCOMPARE(row.cwd, std::optional(QFileInfo(dir.path()).canonicalFilePath()));
        QCOMPARE(platform::cwdOfProcess(pid), row.cwd);
        // The first argument is the descendant and the second the ancestor; the reverse question
        // is false.
        QVERIFY(platform::isDescendant(pid, QCoreApplication::applicationPid(), snapshot));
        QVERIFY(!platform::isDescendant(QCoreApplication::applicationPid(), pid, snapshot));
        QVERIFY(snapshot.contains(1)); // kernel threads and init are rows too

        child.kill();
        child.waitForFinished();
        // After kill and waitForFinished the child is reaped: its row is gone and cwdOfProcess
        // gives nullopt, as it does for 0 and -1.
        QVERIFY(!platform::processSnapshot().contains(pid));
        QCOMPARE(platform::cwdOfProcess(pid), std::nullopt);
        QCOMPARE(platform::cwdOfProcess(0), std::nullopt);
        QCOMPARE(platform::cwdOfProcess(-1), std::nullopt);
    }

    // One process and its ancestors read on their own give the rows and the
    // answers of the whole table: a shell under a "tmux" named process, under
    // this test, up to init.
    void lineageMatchesTheWholeTable()
    {
        QTemporaryDir dir;
        QProcess child;
        child.setWorkingDirectory(dir.path());
        // exec -a names the outer shell "tmux"; its child is the session's process.
        child.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-c"), QStringLiteral("exec -a tmux /bin/bash -c 'sleep 30; true'")});
        QVERIFY(child.waitForStarted());
        const qint64 shell = child.processId();
        const platform::ProcProcessTable table;
        qint64 sleeper = 0;
        // Re-evaluated on each retry: finds the sleep child by its ppid and waits until the
        // shell's own row shows the "tmux" name set by exec -a.
        QTRY_VERIFY([&] {
            const ProcessSnapshot whole = table.snapshot();
            for (const ProcessInfo &row : whole) {
                if (row.ppid == shell && row.command.startsWith(QLatin1String("sleep")))
                    sleeper = row.pid;
            }
            return sleeper && whole.value(shell).command.startsWith(QLatin1String("tmux"));
        }());

        const ProcessSnapshot whole = table.snapshot();
        // Reads only the sleeper and its ancestors, not the whole table.
        const ProcessSnapshot rows = table.lineage(sleeper);
        QCOMPARE(rows.value(sleeper), whole.value(sleeper));
        QCOMPARE(rows.value(shell), whole.value(shell));
        const qint64 self = QCoreApplication::applicationPid();
        QCOMPARE(rows.value(self), whole.value(self));
        // Every ancestor up to init's child, nothing else. Above this test,
        // the processes that started it are not ours: one may change its
        // title or folder between two reads, so only the chain itself is
        // compared there.
        const auto sameLineage = [&](const ProcessSnapshot &got, const ProcessSnapshot &expected) {
            qint64 count = 0;
            bool above = false;
            // Climbs from the sleeper through the expected ppids while the pid is at least 2, so
            // init itself is neither compared nor counted.
            for (qint64 pid = sleeper; pid >= 2; pid = expected.value(pid).ppid, ++count) {
                QVERIFY(expected.contains(pid));
                if (above)
                    QCOMPARE(got.value(pid).ppid, expected.value(pid).ppid);
                else
                    QCOMPARE(got.value(pid), expected.value(pid));
                // Set after comparing self, so self is compared in full and only its ancestors are
                // reduced to the ppid check.
                above = above || pid == self;
            }
            // An equal size proves the lineage holds no row outside the chain.
            QCOMPARE(got.size(), count);
        };
        sameLineage(rows, whole);
        // QCOMPARE inside the lambda returns only from the lambda, so the slot checks for a
        // failure itself and stops.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(platform::isInTmux(sleeper, rows), platform::isInTmux(sleeper, whole));
        QVERIFY(platform::isInTmux(sleeper, rows));
        QCOMPARE(platform::terminalApplicationName(sleeper, rows),
                 platform::terminalApplicationName(sleeper, whole));
        QVERIFY(platform::isDescendant(sleeper, self, rows));
        // A limit of 2 keeps just the sleeper and its parent shell.
        QCOMPARE(table.lineage(sleeper, 2).keys().size(), 2);
        // The default over a whole snapshot gives the same rows.
        struct WholeOnly final : platform::ProcessTable
        {
            // Overriding only snapshot and cwdOfProcess leaves lineage to the ProcessTable
            // default, which must give the same rows as ProcProcessTable.
            platform::ProcessSnapshot snapshot() const override { return platform::processSnapshot(); }
            std::optional<QString> cwdOfProcess(qint64) const override { return std::nullopt; }
        } wholeOnly;
        sameLineage(wholeOnly.lineage(sleeper), rows);
        if (QTest::currentTestFailed())
            return;

        ::kill(pid_t(sleeper), SIGKILL);
        child.kill();
        child.waitForFinished();
        // The shell is reaped, so its lineage is empty; pid 0 and negative pids give empty results
        // too.
        QVERIFY(table.lineage(shell).isEmpty()); // gone and reaped
        QVERIFY(table.lineage(0).isEmpty());
        QVERIFY(table.lineage(-5).isEmpty());
    }

    void claudeCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("claude");
        QTest::newRow("bare") << QStringLiteral("claude") << true;
        QTest::newRow("absolute path") << QStringLiteral("/usr/local/bin/claude --resume x") << true;
        QTest::newRow("node on the package")
            << QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js") << true;
        // The bare name matches only in lower case, while the Claude-Code row below matches in any
        // case.
        QTest::newRow("capital C is not the binary") << QStringLiteral("Claude") << false;
        QTest::newRow("Claude-Code in any case") << QStringLiteral("/opt/Claude-Code/run") << true;
        // The word appears only as an argument of another executable, which is not a match; the
        // later "prompt" row differs because there it is the executable.
        QTest::newRow("this application") << QStringLiteral("/usr/bin/Halcyra claude") << false;
        QTest::newRow("the hook script")
            << QStringLiteral("python3 /home/u/.claude/hooks/halcyra-state.py") << false;
        // A name that merely begins with the word does not match.
        QTest::newRow("claudette") << QStringLiteral("/usr/bin/claudette") << false;
        // Naming this application is no sign of it where Claude Code runs.
        QTest::newRow("installed in a folder named after this application")
            << QStringLiteral("/home/u/halcyra/build/claude-code/node_modules/.bin/claude --session-id x")
            << true;
        QTest::newRow("a prompt about this application")
            << QStringLiteral("claude fix the halcyra build") << true;
    }
    void claudeCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, claude);
        QCOMPARE(platform::isClaudeCommand(command), claude);
    }

    void terminalNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("gnome terminal server")
            << QStringLiteral("/usr/libexec/gnome-terminal-server") << true;
        QTest::newRow("kitty with arguments") << QStringLiteral("/usr/bin/kitty --single-instance") << true;
        QTest::newRow("application name") << QStringLiteral("Alacritty") << true;
        QTest::newRow("editor") << QStringLiteral("/usr/share/code/code --type=renderer") << true;
        QTest::newRow("claude code is not its own terminal")
            << QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js") << false;
        QTest::newRow("claude-code executable") << QStringLiteral("/opt/claude-code/bin/claude") << false;
        // Containing a short terminal name inside a longer one is not a match.
        QTest::newRow("postgres is not st") << QStringLiteral("/usr/lib/postgresql/15/bin/postgres") << false;
        QTest::newRow("horizon is not rio") << QStringLiteral("/usr/bin/horizon") << false;
        // The leading dash of a login shell does not make it a terminal.
        QTest::newRow("zsh") << QStringLiteral("-zsh") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void terminalNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, terminal);
        QCOMPARE(platform::isTerminalAppName(text), terminal);
    }

    void terminalApplicationFromClaudeUpwards()
    {
        const ProcessSnapshot snapshot =
            chain({{500, QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js")},
                   {400, QStringLiteral("/bin/bash")},
                   {300, QStringLiteral("/usr/libexec/gnome-terminal-server")},
                   {200, QStringLiteral("/lib/systemd/systemd --user")}});
        // Climbs from 500 past the shell to the first ancestor with a terminal name and returns
        // its name without the directory.
        QCOMPARE(platform::terminalApplicationName(500, snapshot), QStringLiteral("gnome-terminal-server"));
        // Neither 200 nor any of its ancestors has a terminal name; unknown pids and pid 0 give
        // the same "unknown" answer.
        QCOMPARE(platform::terminalApplicationName(200, snapshot), QStringLiteral("unknown"));
        QCOMPARE(platform::terminalApplicationName(999, snapshot), QStringLiteral("unknown"));
        QCOMPARE(platform::terminalApplicationName(0, snapshot), QStringLiteral("unknown"));
    }

    void walks_data()
    {
        QTest::addColumn<ProcessSnapshot>("snapshot");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("ancestor"); // 0: ask isInTmux instead
        QTest::addColumn<bool>("expected");

        const QString tmux = QStringLiteral("tmux new -s work");
        // The starting pid itself is checked.
        QTest::newRow("tmux itself") << deepChain(3, 0, tmux) << qint64(1000) << qint64(0) << true;
        // At depth 19 tmux is the 20th process checked counting the start, and it is found; one
        // deeper, in the next row, it is not, so the walk stops after 20 processes.
        QTest::newRow("tmux as the 20th process")
            << deepChain(25, 19, tmux) << qint64(1000) << qint64(0) << true;
        QTest::newRow("tmux as the 21st process")
            << deepChain(25, 20, tmux) << qint64(1000) << qint64(0) << false;
        QTest::newRow("tmux unknown pid") << deepChain(3, 0, tmux) << qint64(7) << qint64(0) << false;
        // pid 1 is not examined even when its command is tmux.
        QTest::newRow("tmux pid 1") << chain({{1, tmux}}) << qint64(1) << qint64(0) << false;
        QTest::newRow("tmux empty table") << ProcessSnapshot{} << qint64(1000) << qint64(0) << false;

        // A pid counts as its own descendant even with an empty table, except pid 1 in the next
        // row.
        QTest::newRow("self is its own descendant") << ProcessSnapshot{} << qint64(42) << qint64(42) << true;
        QTest::newRow("pid 1 never") << ProcessSnapshot{} << qint64(1) << qint64(1) << false;
        // 1049 sits 49 steps up and is found; 1050, 50 steps up, is not.
        QTest::newRow("49 ancestors away") << deepChain(60, -1, {}) << qint64(1000) << qint64(1049) << true;
        QTest::newRow("50 ancestors away") << deepChain(60, -1, {}) << qint64(1000) << qint64(1050) << false;
        QTest::newRow("not in the chain") << deepChain(5, -1, {}) << qint64(1000) << qint64(77) << false;

        // 10 and 11 are each other's parent; each walk below must end anyway, with an answer only
        // when the target is in the loop.
        ProcessSnapshot cycle;
        cycle.insert(10, ProcessInfo{10, 11, QStringLiteral("a"), {}, {}});
        cycle.insert(11, ProcessInfo{11, 10, QStringLiteral("b"), {}, {}});
        QTest::newRow("parent cycle, descendant") << cycle << qint64(10) << qint64(99) << false;
        QTest::newRow("parent cycle, tmux") << cycle << qint64(10) << qint64(0) << false;
        QTest::newRow("parent cycle, found") << cycle << qint64(10) << qint64(11) << true;
    }
    void walks()
    {
        QFETCH(ProcessSnapshot, snapshot);
        QFETCH(qint64, pid);
        QFETCH(qint64, ancestor);
        QFETCH(bool, expected);
        // An ancestor of 0 switches the row to the isInTmux check.
        if (ancestor == 0)
            QCOMPARE(platform::isInTmux(pid, snapshot), expected);
        else
            QCOMPARE(platform::isDescendant(pid, ancestor, snapshot), expected);
    }

    void claudeProcessesFilters()
    {
        const ProcessSnapshot snapshot = chain({{5, QStringLiteral("claude")},
                                                {4, QStringLiteral("bash")},
                                                {3, QStringLiteral("python3 halcyra-state.py")}});
        // Only pid 5 is kept; the bash row and the hook-script row are filtered out.
        const ProcessSnapshot claude = platform::claudeProcesses(snapshot);
        QCOMPARE(claude.keys(), QList<qint64>{5});
    }
};

QTEST_GUILESS_MAIN(TestProcessSnapshot)
#include "tst_processsnapshot.moc"
