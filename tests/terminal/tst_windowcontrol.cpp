// Cases are written as designated initialisers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "fakeprocesstable.h"
#include "faketools.h"
#include "fakewindowsystem.h"
#include "privatetmux.h"
#include "terminal/windowcontrol.h"
#include "terminalfakes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace halcyra;
using namespace halcyra::testing;
using terminal::ManagedWindow;

namespace {
// The app's limit on a window-control command, set by the test: the fake
// commands are scripts, which a loaded machine starts late.
std::chrono::milliseconds commandLimit()
{
    // The 30 second base goes through scaledWaitMs before it becomes the command limit.
    return std::chrono::milliseconds(scaledWaitMs(30000));
}
} // namespace

// These metatypes let an optional pid and a window list serve as QTest data columns.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(QList<halcyra::terminal::ManagedWindow>)

class TstWindowControl : public QObject
{
    Q_OBJECT

private slots:
    void yabaiListsAndFocusesWindows()
    {
        FakeToolDir tools;
        // The fake answers only these argument lists: the query with the recorded JSON, and a
        // focus on window 2620 with no output.
        tools.install(u"yabai"_s, {{{u"-m"_s, u"query"_s, u"--windows"_s},
                                    readTestData(u"terminal/yabai-windows.json"_s)},
                                   {{u"-m"_s, u"window"_s, u"--focus"_s, u"2620"_s}}});
        terminal::CommandRunners runners;
        terminal::YabaiWindowControl yabai(runners, commandLimit());
        QVERIFY(yabai.isAvailable());
        // Windows without a numeric id or pid are dropped; missing keys take defaults.
        const QList<ManagedWindow> windows = yabai.queryWindows();
        QCOMPARE(windows, (QList<ManagedWindow>{{2617, 74210, u"✳ Fix login flow"_s, 2, true, true},
                                                {2620, 74210, QString(), 3, false, false}}));
        // The fake accepts focusing only on 2620, so window 1 fails.
        QVERIFY(yabai.focusWindow(2620));
        QVERIFY(!yabai.focusWindow(1));
        // Three recorded calls: the query and both focus attempts, the refused one included.
        QCOMPARE(tools.calls(u"yabai"_s).size(), 3);
    }

    void withoutYabaiNothingRuns()
    {
        FakeToolDir tools;
        terminal::CommandRunners runners;
        terminal::YabaiWindowControl yabai(runners, commandLimit());
        QVERIFY(!yabai.isAvailable());
        // Availability is decided once: a later install is not noticed.
        tools.install(u"yabai"_s, {{{u"-m"_s, u"query"_s, u"--windows"_s}, "[]"}});
        // Yabai was missing when yabai was constructed, and installing it afterwards changes
        // nothing.
        QVERIFY(!yabai.isAvailable());
        QVERIFY(yabai.queryWindows().isEmpty());
        // Neither the availability check nor the query ran the fake.
        QVERIFY(tools.calls(u"yabai"_s).isEmpty());
    }

    void ewmhListsClientsAndActivates()
    {
        FakeWindowSystem desktop;
        desktop.setClients(
            {desktopWindow(5, 40, u"kitty"_s, u"tmux"_s), desktopWindow(6, 41, u"XTerm"_s, {}, true)});
        desktop.setActive(desktopWindow(5, 40, u"kitty"_s, u"tmux"_s));
        terminal::EwmhWindowControl ewmh(desktop);
        QVERIFY(ewmh.isAvailable());
        QCOMPARE(ewmh.queryWindows(),
                 (QList<ManagedWindow>{{5, 40, u"tmux"_s, 0, true, true}, {6, 41, {}, 0, false, false}}));
        QVERIFY(ewmh.focusWindow(6));
        // Focusing sends exactly one activation, for window 6.
        QCOMPARE(desktop.activations(), QList<quint64>{6});
    }

    void terminalWindow_data()
    {
        QTest::addColumn<QList<ManagedWindow>>("windows");
        QTest::addColumn<std::optional<qint64>>("chosen");
        // Both windows share pid 9, and the one whose title names tmux is chosen.
        QTest::newRow("the tmux window wins")
            << QList<ManagedWindow>{{1, 9, u"notes"_s}, {2, 9, u"TMUX main"_s}} << std::optional<qint64>(2);
        // Window 2 belongs to pid 8 and is not considered; window 1 carries the ✳ mark, which
        // leaves window 3.
        QTest::newRow("else one without Claude's mark")
            << QList<ManagedWindow>{{1, 9, u"✳ Task"_s}, {2, 8, u"x"_s}, {3, 9, u"zsh"_s}}
            << std::optional<qint64>(3);
        // When every window of the pid is marked, none is chosen.
        QTest::newRow("all marked: none")
            << QList<ManagedWindow>{{1, 9, u"✳ a"_s}, {2, 9, u"✳ b"_s}} << std::optional<qint64>();
    }

    void terminalWindow()
    {
        QFETCH(QList<ManagedWindow>, windows);
        QFETCH(std::optional<qint64>, chosen);
        // The first argument is the pid whose windows are looked at.
        const auto window = terminal::TerminalWindowController::terminalWindow(9, windows);
        QCOMPARE(window ? std::optional(window->id) : std::nullopt, chosen);
    }

    void clientWalkPassesTerminalsWithoutWindows()
    {
        FakeProcessTable processes;
        // The chain runs from the tmux client 123 through parent 20 to 10, and only pid 10 has a
        // window.
        processes.add(10, 1, u"/Applications/Terminal.app/Contents/MacOS/Terminal"_s);
        processes.add(20, 10, u"/Applications/WezTerm.app/Contents/MacOS/wezterm-gui"_s);
        processes.add(123, 20, u"tmux attach"_s);
        FakeTmuxAccess tmux;
        // The client list has a non-numeric line and a pid padded with blanks; the expected result
        // shows 123 is still taken.
        tmux.clients = u"abc\n 123 \n"_s;
        FakeWindowControl control;
        terminal::TerminalWindowController controller(control, tmux, processes);
        // The walk passes 20, which has no window, and stops at 10.
        QCOMPARE(controller.terminalPid(u"work"_s, processes.rows, {{1, 10, u"zsh"_s}}),
                 std::optional<qint64>(10));
        // With an empty process table the client's parents cannot be followed.
        QCOMPARE(controller.terminalPid(u"work"_s, {}, {{1, 10, u"zsh"_s}}), std::nullopt);
    }

    // Real tmux, a real client in a stand-in terminal process, the real process
    // table: the pane is selected and the stand-in's window focused.
    void tmuxPaneAndTheTerminalWindowShowingIt()
    {
        PrivateTmux tmux;
        const QString first = tmux.newSession(u"work"_s, u"sleep 600"_s);
        const QString target = tmux.newWindow(u"work"_s, u"sleep 600"_s);
        QVERIFY(!first.isEmpty() && !target.isEmpty());
        // The target pane's process id is what focusWindow starts from.
        const qint64 panePid = tmux.paneFormat(target, u"#{pane_pid}"_s).toLongLong();

        QTemporaryDir dir;
        const QString kitty = dir.filePath(u"kitty"_s);
        QFile script(kitty);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // script gives tmux attach a pseudo-terminal, so the tmux client runs as a descendant of
        // the process started below.
        script.write("#!/bin/sh\nscript -qfec \"/usr/bin/tmux " + tmux.serverArgs().join(u' ').toUtf8() +
                     " attach -t work\" /dev/null\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        QProcess terminal;
        terminal.start(kitty, {});
        QVERIFY(terminal.waitForStarted());
        // Waits until the client has attached before walking from it.
        QTRY_VERIFY(!tmux.tmux({u"list-clients"_s}).isEmpty());

        platform::ProcProcessTable processes;
        platform::ProcessRunner runner;
        terminal::TmuxPathFinder finder;
        terminal::TmuxCommandAccess access(runner, finder, processes, tmux.serverArgs(), commandLimit());
        FakeWindowControl control;
        // Both windows belong to the started process; 77 carries the ✳ mark, so 78 is the one
        // expected to be focused.
        const QList<ManagedWindow> windows{{77, terminal.processId(), u"✳ Task"_s},
                                           {78, terminal.processId(), u"zsh"_s}};
        terminal::TerminalWindowController controller(control, access, processes);
        // Focusing selects the target pane in tmux and then asks the window control to focus the
        // terminal's window.
        QVERIFY(controller.focusWindow(panePid, processes.snapshot(), windows));
        QCOMPARE(control.focused, QList<qint64>{78});
        // The session's current pane is now the target, not the first window's pane.
        QCOMPARE(tmux.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, u"work"_s, u"#{pane_id}"_s}), target);

        // Killing the started process ends the attached client along with it.
        terminal.kill();
        terminal.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TstWindowControl)
#include "tst_windowcontrol.moc"
