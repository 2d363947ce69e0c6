// Cases are written as designated initialisers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "fakeprocesstable.h"
#include "faketools.h"
#include "fakewindowsystem.h"
#include "terminal/terminalfocuscoordinator.h"
#include "terminalfakes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace halcyra;
using namespace halcyra::testing;

namespace {

// Builds a session with a fixed id and working directory, created now. Only the pid varies, so
// each test chooses a live process, an ended one, or none (nullopt).
model::SessionState session(std::optional<qint64> pid)
{
    model::SessionState s = model::SessionState::create(u"abcdef12-3456"_s, u"/home/dana/src/proj"_s,
                                                        QDateTime::currentDateTimeUtc());
    s.pid = pid;
    return s;
}

// Carries the same session id as session() and the given kind; tests then fill only the identifier
// fields that the route under test reads.
model::EnrichedFocus identity(model::TerminalKind kind)
{
    model::EnrichedFocus f;
    f.sessionId = u"abcdef12-3456"_s;
    f.terminalKind = kind;
    return f;
}

// Runs /bin/true to completion so the pid is known to have exited. If no pid was obtained it falls
// back to 999999, which is assumed not to be running.
qint64 deadPid()
{
    QProcess done;
    done.start(u"/bin/true"_s, {});
    done.waitForFinished();
    return done.processId() > 0 ? done.processId() : 999999;
}

// The test runner's own pid serves as the session pid, so any liveness check on it succeeds.
const qint64 kSelf = QCoreApplication::applicationPid();

// A coordinator over fakes: the test process itself stands for Claude Code,
// under a shell (9001) under a kitty window (9000), unless a test rewires it.
struct Rig
{
    FakeWindowSystem windows;
    FakeProcessTable processes;
    FakeCommandRunners runners;
    FakeTabResolver tabs{runners};
    FakeTmuxAccess tmux;
    FakeWindowControl control;
    // The last argument lists window controls. Rig passes its fake, while tests that build their
    // own coordinator pass an empty list.
    terminal::TerminalFocusCoordinator coordinator{tabs, windows, tmux, processes, {&control}};

    Rig()
    {
        // Parent links form the chain 9000 → 9001 → test process, so window 51 (pid 9000) is the
        // only listed window whose process is an ancestor of the session.
        processes.add(9000, 1, u"/usr/bin/kitty"_s);
        processes.add(9001, 9000, u"/bin/zsh"_s);
        processes.add(kSelf, 9001, u"claude"_s);
        windows.setClients({desktopWindow(50, 4321, u"firefox"_s),
                            desktopWindow(51, 9000, u"kitty"_s, u"zsh"_s),
                            desktopWindow(52, 8000, u"org.wezfurlong.wezterm"_s)});
        // Window control starts unavailable, so only tests that set it to true reach that path.
        control.available = false;
    }
};

} // namespace

class TstTerminalFocusCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void endedSessionsAreNotFocused()
    {
        Rig rig;
        // A pid of 0 and an exited pid both count as ended, and neither may lead to a window
        // activation or a tab focus call.
        QCOMPARE(rig.coordinator.focus(session(0)), u"session-ended"_s);
        QCOMPARE(rig.coordinator.focus(session(deadPid())), u"session-ended"_s);
        QVERIFY(rig.windows.activations().isEmpty());
        QVERIFY(rig.tabs.focusCalls.isEmpty());
    }

    void kittyWindowWithTheRealToolAndTmuxClientSwitch()
    {
        // The real TabResolver and CommandRunners below run this installed kitten, so the check
        // covers the actual command line with one call.
        FakeToolDir tools;
        tools.install(u"kitten"_s, {{{u"@"_s, u"focus-window"_s, u"--match"_s, u"id:7"_s}}});
        Rig rig;
        terminal::CommandRunners runners;
        terminal::TabResolver tabs(runners, kPatientLimits);
        terminal::TerminalFocusCoordinator coordinator(tabs, rig.windows, rig.tmux, rig.processes, {});
        model::SessionState s = session(kSelf);
        s.enrichedFocus = identity(model::TerminalKind::kitty);
        s.enrichedFocus->kittyWindowId = u"7"_s;
        s.enrichedFocus->tmuxClientTty = u"pts/9"_s;
        // After the window-id focus succeeds, the tmux client is switched, with the bare pts/9
        // given a /dev/ prefix.
        QCOMPARE(coordinator.focus(s), u"enriched=kitty window_id"_s);
        QCOMPARE(tools.calls(u"kitten"_s).size(), 1);
        QCOMPARE(rig.tmux.commands, QStringList{u"switch /dev/pts/9"_s});

        // A client tty that is not a terminal device never reaches tmux.
        rig.tmux.commands.clear();
        // Extra words after the device name make the tty unusable. The window focus still reports
        // success, but no switch command is sent.
        s.enrichedFocus->tmuxClientTty = u"pts/9 -t evil"_s;
        QCOMPARE(coordinator.focus(s), u"enriched=kitty window_id"_s);
        QVERIFY(rig.tmux.commands.isEmpty());
    }

    // Each row gives the kind, one identifier stored in both weztermPane and itermSessionId,
    // whether the fake terminal reports success, the expected route, and the exact focus calls in
    // order.
    void enrichedRoutes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("terminalAnswers");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("calls");

        using K = model::TerminalKind;
        QTest::newRow("wezterm pane") << int(K::wezterm) << u"12"_s << true << u"enriched=wezterm pane_id"_s
                                      << QStringList{u"id com.github.wez.wezterm 12"_s};
        // After the session-id call fails, the enriched tty is tried, then a tty attempt on the
        // hosting terminal. That attempt's argument is empty because the session's own tty is
        // never set in these rows.
        QTest::newRow("iterm2 session id, then its tty")
            << int(K::iterm2) << u"w0t0p0:ABC"_s << false << u"legacy=C"_s
            << QStringList{u"id com.googlecode.iterm2 w0t0p0:ABC"_s,
                           u"tty com.googlecode.iterm2 /dev/ttys002"_s, u"tty net.kovidgoyal.kitty "_s};
        // An empty field leaves both identifiers unset, so nothing kind-specific runs. The tty
        // attempt on the hosting terminal then succeeds and yields legacy=A.5.
        QTest::newRow("ghostty without a surface id runs nothing")
            << int(K::ghostty) << QString() << true << u"legacy=A.5"_s
            << QStringList{u"tty net.kovidgoyal.kitty "_s};
        QTest::newRow("unknown kind goes to the legacy chain")
            << int(K::unknown) << u"x"_s << false << u"legacy=C"_s
            << QStringList{u"tty net.kovidgoyal.kitty "_s};
    }

    void enrichedRoutes()
    {
        QFETCH(int, kind);
        QFETCH(QString, field);
        QFETCH(bool, terminalAnswers);
        QFETCH(QString, route);
        QFETCH(QStringList, calls);
        Rig rig;
        rig.tabs.focusAnswer = terminalAnswers;
        model::SessionState s = session(kSelf);
        s.enrichedFocus = identity(model::TerminalKind(kind));
        s.enrichedFocus->tty = u"/dev/ttys002"_s;
        // Setting both fields from one column lets the same row shape drive whichever kind is
        // under test.
        if (!field.isEmpty()) {
            s.enrichedFocus->weztermPane = field;
            s.enrichedFocus->itermSessionId = field;
        }
        QCOMPARE(rig.coordinator.focus(s), route);
        QCOMPARE(rig.tabs.focusCalls, calls);
    }

    void bundleOnlyTerminalsAreActivatedByTheirWindow()
    {
        Rig rig;
        model::SessionState s = session(kSelf);
        s.enrichedFocus = identity(model::TerminalKind::alacritty);
        s.enrichedFocus->terminalBundleId = u"org.alacritty"_s;
        rig.windows.setClients({desktopWindow(60, 4444, u"Alacritty"_s)});
        // With only a bundle id known, the single listed window, 60, is activated. Once no windows
        // are listed, the route falls back to the legacy chain.
        QCOMPARE(rig.coordinator.focus(s), u"enriched=alacritty bundle_only"_s);
        QCOMPARE(rig.windows.activations(), QList<quint64>{60});

        // Not running: the legacy chain takes over.
        rig.windows.setClients({});
        QCOMPARE(rig.coordinator.focus(s), u"legacy=C"_s);
    }

    void ghosttySurfaceWithoutAppleScriptIsNotReportedAsFocused()
    {
        Rig rig;
        terminal::TabResolver tabs(rig.runners, kPatientLimits);
        rig.runners.hasOsascript = false;
        terminal::TerminalFocusCoordinator coordinator(tabs, rig.windows, rig.tmux, rig.processes, {});
        model::SessionState s = session(kSelf);
        s.enrichedFocus = identity(model::TerminalKind::ghostty);
        s.enrichedFocus->ghosttySurfaceId = u"surface-3"_s;
        // With the real resolver and no osascript, the surface id cannot be acted on, so the route
        // must not claim enriched success. The legacy chain still activates window 51.
        QCOMPARE(coordinator.focus(s), u"legacy=C"_s);
        QCOMPARE(rig.windows.activations(), QList<quint64>{51}); // at least the terminal that runs it
    }

    void legacyTitleNeedlesThenTty()
    {
        Rig rig;
        rig.tabs.focusAnswer = true;
        model::SessionState s = session(kSelf);
        s.conversationInfo->summary = u"  Fix login flow  "_s;
        s.conversationInfo->firstUserMessage = QString(100, u'x');
        // The summary is trimmed into the first needle. The 100-character prompt gives an
        // 80-character second needle. The first title attempt that succeeds ends the chain.
        QCOMPARE(rig.coordinator.focus(s), u"legacy=A needle=\"Fix login flow\""_s);
        QCOMPARE(rig.tabs.focusCalls, QStringList{u"title net.kovidgoyal.kitty Fix login flow"_s});

        rig.tabs.focusAnswer = false;
        rig.tabs.focusCalls.clear();
        s.tty = u"pts/4"_s;
        // With every attempt failing, both title needles are tried before the session tty, in that
        // order.
        QCOMPARE(rig.coordinator.focus(s), u"legacy=C"_s);
        QCOMPARE(rig.tabs.focusCalls, (QStringList{u"title net.kovidgoyal.kitty Fix login flow"_s,
                                                   u"title net.kovidgoyal.kitty "_s + QString(80, u'x'),
                                                   u"tty net.kovidgoyal.kitty pts/4"_s}));
    }

    void titleNeedles_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("needles");
        // A trimmed length of 7 yields no needle, while 8 does.
        QTest::newRow("7 characters is no needle, 8 is")
            << u" 1234567 "_s << u"12345678"_s << QStringList{u"12345678"_s};
        // Duplicate needles appear once.
        QTest::newRow("the same text once")
            << u"Fix the login flow"_s << u"Fix the login flow"_s << QStringList{u"Fix the login flow"_s};
        // The cut to 80 keeps the 79 letters plus one blank, and trimming then removes the blank,
        // so the tail never appears.
        QTest::newRow("prompt cut to 80, then trimmed")
            << QString() << QString(79, u'a') + u"  tail"_s << QStringList{QString(79, u'a')};
    }

    void titleNeedles()
    {
        QFETCH(QString, summary);
        QFETCH(QString, prompt);
        QFETCH(QStringList, needles);
        // titleNeedles is static and reads only conversation info, so any pid works.
        model::SessionState s = session(1);
        s.conversationInfo->summary = summary;
        s.conversationInfo->firstUserMessage = prompt;
        QCOMPARE(terminal::TerminalFocusCoordinator::titleNeedles(s), needles);
    }

    void tmuxPaneThenTheWindowShowingIt()
    {
        Rig rig;
        rig.control.available = true;
        // The session's Claude Code runs in a tmux server, not under a terminal;
        // the tmux client (7100) runs in a WezTerm without a window of its own
        // (7050), inside a kitty that has two windows, one titled with tmux.
        rig.processes.rows.clear();
        rig.processes.add(7000, 1, u"tmux new -s work"_s);
        rig.processes.add(7001, 7000, u"/bin/zsh"_s);
        rig.processes.add(kSelf, 7001, u"claude"_s);
        rig.processes.add(7040, 1, u"/usr/bin/kitty"_s);
        rig.processes.add(7050, 7040, u"wezterm-gui"_s);
        rig.processes.add(7100, 7050, u"tmux attach"_s);
        // The pane belongs to shell 7001, the session's parent. Its client 7100 leads up through
        // 7050, which has no window, to 7040, which owns windows 1 and 2.
        rig.tmux.paneForPid = terminal::TmuxPane{u"%3"_s, 7001, u"pts/3"_s, u"work:1.0"_s};
        // The blanks around 7100 are tolerated and the non-numeric line is skipped; otherwise 7040
        // would never be reached.
        rig.tmux.clients = u" 7100 \nnot-a-pid\n"_s;
        rig.control.windows = {
            {1, 7040, u"✳ Fix login flow"_s}, {2, 7040, u"tmux: work"_s}, {3, 4321, u"web"_s}};
        QCOMPARE(rig.coordinator.focus(session(kSelf)), u"legacy=B pid"_s);
        // The command order is: look up the pane of the session pid, focus pane %3, then list its
        // clients.
        QCOMPARE(rig.tmux.commands, (QStringList{u"find %1"_s.arg(kSelf), u"focus %3"_s, u"clients %3"_s}));
        QCOMPARE(rig.control.focused, QList<qint64>{2});
    }

    void withoutPidByWorkingDirectory_data()
    {
        QTest::addColumn<bool>("managerAvailable");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QList<quint64>>("activated");
        QTest::newRow("pane found, no client: the pane is selected")
            << true << u"/home/dana/src/proj"_s << u"legacy=B cwd"_s << QList<quint64>{};
        QTest::newRow("letter case differs: any visible terminal")
            << true << u"/home/dana/src/Proj"_s << u"legacy=C"_s << QList<quint64>{51};
        QTest::newRow("no window manager: any visible terminal")
            << false << u"/home/dana/src/proj"_s << u"legacy=C"_s << QList<quint64>{51};
    }

    void withoutPidByWorkingDirectory()
    {
        QFETCH(bool, managerAvailable);
        QFETCH(QString, cwd);
        QFETCH(QString, route);
        QFETCH(QList<quint64>, activated);
        Rig rig;
        rig.control.available = managerAvailable;
        rig.processes.add(8100, 1, u"tmux"_s);
        rig.processes.add(8101, 8100, u"/bin/zsh"_s);
        // This process has the session's working directory, and its parent shell 8101 owns pane
        // %2. Pane %1 belongs to an unrelated pid.
        rig.processes.add(8102, 8101, u"node /opt/claude-code/cli.js"_s);
        rig.processes.rows[8102].cwd = u"/home/dana/src/proj"_s;
        rig.tmux.panes = QList<terminal::TmuxPane>{{u"%1"_s, 4000, u"pts/1"_s, u"a:0.0"_s},
                                                   {u"%2"_s, 8101, u"pts/2"_s, u"b:0.0"_s}};
        // With no pid, the process can only be found by working directory.
        model::SessionState s = session(std::nullopt);
        s.cwd = cwd;
        QCOMPARE(rig.coordinator.focus(s), route);
        QCOMPARE(rig.windows.activations(), activated);
        // Only the cwd route touches tmux. With no client listed, no window is activated.
        if (route == u"legacy=B cwd"_s)
            QCOMPARE(rig.tmux.commands, (QStringList{u"focus %2"_s, u"clients %2"_s}));
    }
};

QTEST_GUILESS_MAIN(TstTerminalFocusCoordinator)
#include "tst_terminalfocuscoordinator.moc"
