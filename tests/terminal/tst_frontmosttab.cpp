// Which session is in front, on a private desktop: Xvfb with openbox managing
// windows that stand for terminals (their classes, titles and process ids),
// kitty's and WezTerm's tools replaying recorded output from PATH, a private
// tmux server with one client attached on a real pseudo-terminal, and a
// process table the test writes around those windows.

#include "fakeprocesstable.h"
#include "faketools.h"
#include "fakewindowsystem.h"
#include "manualclock.h"
#include "platform/processrunner.h"
#include "privatedesktop.h"
#include "privatetmux.h"
#include "terminal/runtimetitlecapturer.h"
#include "terminal/sessionfocusdetector.h"
#include "terminalfakes.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <atomic>

#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace halcyra;
using namespace halcyra::testing;
using model::TerminalKind;

namespace {

// What the tab in front runs: a shell of its own, or the tmux client; or a
// shell on the device a tmux client started elsewhere names as its own.
enum class TabRuns { Shell, TmuxClient, ForeignClient };

struct Scene
{
    QString window; // the terminal window in front: kitty, wezterm, gnome or xterm
    TabRuns tab = TabRuns::Shell;
    QStringList sessions;  // from the catalogue in session()
    bool titled = true;    // whether the sessions know their tab titles
    QString switchTo = {}; // the window the user clicks into while each check asks tmux
};

// Runs the commands for real; before the first tmux command of each check,
// `beforeTmux` runs (the user clicking into another window just then).
class SwitchingRunner final : public platform::ProcessExecuting
{
public:
    std::function<void()> beforeTmux;
    void runWithResult(const QString &program, const QStringList &arguments, QObject *context,
                       std::function<void(platform::ProcessOutcome)> done,
                       std::chrono::milliseconds timeLimit) override
    {
        m_runner.runWithResult(program, arguments, context, std::move(done), timeLimit);
    }
    platform::ProcessOutcome runSync(const QString &program, const QStringList &arguments,
                                     std::chrono::milliseconds timeLimit) override
    {
        if (beforeTmux && program.endsWith(u"tmux"_s))
            beforeTmux();
        return m_runner.runSync(program, arguments, timeLimit);
    }

private:
    platform::ProcessRunner m_runner;
};

class Sink final : public terminal::SessionTitleSink
{
public:
    QList<Session> sessions;
    QStringList owners;
    QList<Session> sessionsForTitles() override { return sessions; }
    void updateRuntimeTabTitle(const QString &id, const QString &title) override
    {
        owners << id + u": "_s + title;
    }
};

// The terminals' tabs are made up, but the tmux server's panes and its
// client have real pseudo-terminals, which the machine numbers from pts/0 up
// among those every other program holds. A made-up tab that shared its name
// with the real client would read as the tab that shows the tmux client. So
// the made-up ones lie beyond any number a real one can get (the kernel lets
// a few thousand be open at once): tab 41 is pts/999941.
QString madeUpTty(int n)
{
    return u"pts/9999"_s + QString::number(n);
}

// A recorded answer of a terminal's tool, its ttys moved among the made-up ones.
QByteArray withMadeUpTtys(const QByteArray &recorded)
{
    static const QRegularExpression tty(u"\"/dev/pts/(\\d+)\""_s);
    return QString::fromUtf8(recorded).replace(tty, u"\"/dev/pts/9999\\1\""_s).toUtf8();
}

} // namespace

Q_DECLARE_METATYPE(Scene)

class TstFrontmostTab : public QObject
{
    Q_OBJECT

    PrivateDesktop m_desktop;
    QProcess m_client;
    QString m_display;
    xcb_connection_t *m_x = nullptr;
    xcb_window_t m_root = 0;
    QHash<QString, xcb_window_t> m_windows;
    std::unique_ptr<platform::WindowSystem> m_windowSystem;
    PrivateTmux m_tmux;
    QString m_clientTty, m_frontPaneTty, m_backPaneTty; // without "/dev/"
    qint64 m_clientPid = 0;                             // the tmux client's process
    std::unique_ptr<FakeToolDir> m_tools;

    xcb_atom_t atom(const char *name)
    {
        auto *reply =
            xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        free(reply);
        return value;
    }

    xcb_window_t mapTerminal(quint32 pid, const QByteArray &title, const QByteArray &wmClass)
    {
        const xcb_window_t w = xcb_generate_id(m_x);
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
        xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        xcb_map_window(m_x, w);
        xcb_flush(m_x);
        return w;
    }

    static bool waitFor(const std::function<bool()> &done, int ms = 15000)
    {
        for (QDeadlineTimer deadline(halcyra::testing::scaledWaitMs(ms)); !deadline.hasExpired();
             QTest::qWait(20)) {
            if (done())
                return true;
        }
        return done();
    }

    // The terminals' processes: pids the windows name, their tabs' shells and
    // the Claude Code processes of the catalogue's sessions.
    void fillProcesses(FakeProcessTable &table, const Scene &scene) const
    {
        const QString frontTab = scene.tab == TabRuns::TmuxClient ? m_clientTty : madeUpTty(44);
        // The real tmux client's process, below the terminal whose tab runs
        // it; a client started elsewhere is below none of them.
        const qint64 clientParent = scene.tab != TabRuns::TmuxClient ? 1
                                    : scene.window == u"kitty"_s     ? 100
                                                                     : 130;
        table.add(m_clientPid, clientParent, u"tmux: client"_s,
                  scene.tab == TabRuns::ForeignClient ? std::nullopt : std::optional(m_clientTty));
        table.add(100, 1, u"/usr/bin/kitty"_s);
        table.add(4211, 100, u"/bin/zsh"_s, madeUpTty(41));
        table.add(4402, 100, u"/bin/zsh"_s, madeUpTty(43));
        table.add(4420, 100, scene.tab == TabRuns::TmuxClient ? u"tmux attach"_s : u"/bin/zsh"_s, frontTab);
        table.add(5001, 4211, u"claude"_s, madeUpTty(41));
        table.add(5004, 4420, u"claude"_s, madeUpTty(44));
        table.add(110, 1, u"/usr/bin/wezterm-gui"_s);
        table.add(120, 1, u"/usr/libexec/gnome-terminal-server"_s);
        table.add(220, 120, u"bash"_s, madeUpTty(20));
        table.add(221, 120, u"bash"_s, madeUpTty(21));
        table.add(5201, 220, u"claude"_s, madeUpTty(20));
        table.add(5202, 221, u"claude"_s, madeUpTty(21));
        table.add(130, 1, u"xterm"_s, madeUpTty(1)); // started from a shell: its own tty is no tab
        table.add(131, 130, u"xterm"_s, madeUpTty(1));
        table.add(230, 130, scene.tab == TabRuns::TmuxClient ? u"tmux attach"_s : u"bash"_s,
                  scene.tab == TabRuns::Shell ? madeUpTty(30) : m_clientTty);
        table.add(5301, 230, u"claude"_s, madeUpTty(30));
    }

    // The sessions the hook script would have described, by name.
    terminal::SessionTitleSink::Session session(const QString &name, const Scene &scene,
                                                model::SessionState &state) const
    {
        model::EnrichedFocus f;
        f.sessionId = name;
        f.tabIdSource = model::IdSource::l2TtyDirect;
        auto kitty = [&](const QString &id) {
            f.terminalKind = TerminalKind::kitty;
            f.terminalBundleId = u"net.kovidgoyal.kitty"_s;
            f.kittyWindowId = id;
            f.tabIdSource = model::IdSource::l1KittyWindowId;
        };
        state =
            model::SessionState::create(name, u"/home/dana/src/"_s + name, QDateTime::currentDateTimeUtc());
        if (name == u"kitty-1"_s) {
            kitty(u"1"_s);
            f.tty = u"/dev/"_s + madeUpTty(41);
            state.pid = 5001;
        } else if (name == u"kitty-4"_s) {
            kitty(u"4"_s);
            f.tty = u"/dev/"_s + madeUpTty(44);
            state.pid = 5004;
        } else if (name.startsWith(u"wez-"_s)) {
            f.terminalKind = TerminalKind::wezterm;
            f.terminalBundleId = u"com.github.wez.wezterm"_s;
            f.weztermPane = name.mid(4);
            f.tabIdSource = model::IdSource::l1WeztermPane;
            f.tty = name == u"wez-0"_s ? u"/dev/"_s + madeUpTty(4) : u"/dev/"_s + madeUpTty(6);
        } else if (name == u"vte-login"_s || name == u"vte-docs"_s) {
            const bool login = name == u"vte-login"_s;
            f.tty = login ? u"/dev/"_s + madeUpTty(20) : u"/dev/"_s + madeUpTty(21);
            state.pid = login ? 5201 : 5202;
            if (scene.titled)
                state.conversationInfo->summary = login ? u"Fix login flow"_s : u"Update the docs"_s;
        } else if (name == u"xterm-shell"_s) {
            f.tty = u"/dev/"_s + madeUpTty(30);
            state.pid = 5301;
        } else if (name.startsWith(u"tmux-"_s)) {
            // Inside tmux the shell keeps the variables of the terminal where
            // the server started: kitty's window 4 for both panes.
            if (scene.window == u"kitty"_s)
                kitty(u"4"_s);
            f.tty = u"/dev/"_s + (name == u"tmux-front"_s ? m_frontPaneTty : m_backPaneTty);
            state.pid = name == u"tmux-front"_s ? 5402 : 5401; // below the tmux server, not a terminal
            f.tmuxClientTty = u"/dev/"_s + m_clientTty;
        }
        f.nativeTabId = f.tty;
        state.tty = f.tty.mid(5);
        state.enrichedFocus = f;
        return {name, f};
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"script"_s).isEmpty() ||
            !QFileInfo(u"/usr/bin/tmux"_s).isExecutable())
            QSKIP_ABSENT("needs script and tmux");
        START_PRIVATE_DESKTOP(m_desktop, {QSize(640, 480), true, false});
        m_display = m_desktop.displayName();
        const QByteArray name = m_display.toLatin1();
        m_x = xcb_connect(name.constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(m_x));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;

        m_windows = {
            {u"kitty"_s, mapTerminal(100, "✳ Fix login flow", QByteArray("kitty\0kitty\0", 12))},
            {u"wezterm"_s, mapTerminal(110, "✳ Fix login flow",
                                       QByteArray("org.wezfurlong.wezterm\0org.wezfurlong.wezterm\0", 46))},
            {u"gnome"_s,
             mapTerminal(120, "✳ Fix login flow", QByteArray("gnome-terminal-server\0Gnome-terminal\0", 37))},
            {u"xterm"_s, mapTerminal(130, "✳ Run the tests", QByteArray("xterm\0XTerm\0", 12))}};
        m_windowSystem = platform::createX11WindowSystem(m_display);
        QVERIFY(m_windowSystem);
        // openbox manages the four and gives the focus to each as it maps it:
        // the last one ends up in front. A map request that reaches openbox
        // while it is still starting may be passed over; asking again is harmless.
        int polls = 0;
        QVERIFY2(waitFor([&] {
                     const auto active = m_windowSystem->activeWindow();
                     if (++polls % 25 == 0 && m_windowSystem->clientWindows().size() < 4) {
                         for (xcb_window_t w : {m_windows.value(u"kitty"_s), m_windows.value(u"wezterm"_s),
                                                m_windows.value(u"gnome"_s), m_windows.value(u"xterm"_s)})
                             xcb_map_window(m_x, w);
                         xcb_flush(m_x);
                     }
                     return m_windowSystem->clientWindows().size() == 4 && active &&
                            active->id == m_windows.value(u"xterm"_s);
                 }),
                 "openbox did not manage the terminals' windows");

        // tmux: window 0 (the pane behind) and window 1 (the pane the client shows).
        const QString back = m_tmux.newSession(u"work"_s, u"sleep 600"_s);
        const QString front = m_tmux.newWindow(u"work"_s, u"sleep 600"_s);
        QVERIFY(!back.isEmpty() && !front.isEmpty());
        m_backPaneTty = m_tmux.paneFormat(back, u"#{pane_tty}"_s).mid(5);
        m_frontPaneTty = m_tmux.paneFormat(front, u"#{pane_tty}"_s).mid(5);
        QVERIFY(!m_tmux.tmux({u"select-window"_s, u"-t"_s, u"work:1"_s}).isNull());
        QProcessEnvironment clientEnv = QProcessEnvironment::systemEnvironment();
        clientEnv.insert(u"TERM"_s, u"xterm-256color"_s);
        clientEnv.remove(u"TMUX"_s);
        m_client.setProcessEnvironment(clientEnv);
        m_client.start(u"script"_s,
                       {u"-qfec"_s,
                        (u"/usr/bin/tmux "_s + m_tmux.serverArgs().join(u' ') + u" attach -t work"_s),
                        u"/dev/null"_s});
        QVERIFY(m_client.waitForStarted());
        QVERIFY2(waitFor([&] {
                     m_clientTty = m_tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_tty}"_s}).mid(5);
                     return !m_clientTty.isEmpty();
                 }),
                 "no tmux client attached");
        m_clientPid = m_tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_pid}"_s}).toLongLong();
        QVERIFY(m_clientPid > 1);

        m_tools = std::make_unique<FakeToolDir>();
        m_tools->install(u"kitten"_s, {{{u"@"_s, u"ls"_s}, readTestData(u"terminal/kitty-ls.json"_s)}});
        m_tools->install(u"wezterm"_s, {{{u"cli"_s, u"list"_s, u"--format"_s, u"json"_s},
                                         withMadeUpTtys(readTestData(u"terminal/wezterm-list.json"_s))},
                                        {{u"cli"_s, u"list-clients"_s, u"--format"_s, u"json"_s},
                                         readTestData(u"terminal/wezterm-list-clients.json"_s)}});
    }

    void cleanupTestCase()
    {
        m_tools.reset();
        m_windowSystem.reset();
        if (m_x)
            xcb_disconnect(m_x);
        for (QProcess *p : {&m_client}) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    void whichSessionIsInFront_data()
    {
        QTest::addColumn<Scene>("scene");
        QTest::addColumn<QStringList>("answers"); // "session: focused layer", in the scene's order
        QTest::addColumn<QStringList>("titles");  // what the title capture hands to the store

        QTest::newRow("kitty: two tabs, the second in front")
            << Scene{u"kitty"_s, TabRuns::Shell, {u"kitty-1"_s, u"kitty-4"_s}}
            << QStringList{u"kitty-1: no enriched_mismatch_kitty"_s,
                           u"kitty-4: yes enriched_match_l1_kitty_window_id"_s}
            << QStringList{u"kitty-4: Fix login flow"_s};
        QTest::newRow("kitty: the tab in front runs tmux, its client shows one pane")
            << Scene{u"kitty"_s, TabRuns::TmuxClient, {u"kitty-1"_s, u"tmux-back"_s, u"tmux-front"_s}}
            << QStringList{u"kitty-1: no enriched_mismatch_kitty"_s,
                           u"tmux-back: no enriched_mismatch_kitty"_s,
                           u"tmux-front: yes enriched_match_l1_kitty_window_id"_s}
            << QStringList{u"tmux-front: Fix login flow"_s};
        QTest::newRow("kitty: tmux sessions keep the id of the tab where tmux started, not shown there now")
            << Scene{u"kitty"_s, TabRuns::Shell, {u"tmux-front"_s, u"kitty-4"_s}}
            << QStringList{u"tmux-front: no enriched_mismatch_kitty"_s,
                           u"kitty-4: yes enriched_match_l1_kitty_window_id"_s}
            << QStringList{u"kitty-4: Fix login flow"_s};
        QTest::newRow("WezTerm: the pane of the client used last")
            << Scene{u"wezterm"_s, TabRuns::Shell, {u"wez-0"_s, u"wez-1"_s}}
            << QStringList{u"wez-0: no enriched_mismatch_wezterm"_s,
                           u"wez-1: yes enriched_match_l1_wezterm_pane"_s}
            << QStringList{u"wez-1: Fix login flow"_s};
        QTest::newRow("GNOME Terminal: two tabs, told apart by the window title only")
            << Scene{u"gnome"_s, TabRuns::Shell, {u"vte-login"_s, u"vte-docs"_s}}
            << QStringList{u"vte-login: yes title_match"_s, u"vte-docs: no title_mismatch"_s}
            << QStringList{};
        QTest::newRow("GNOME Terminal: two tabs and nothing that tells them apart")
            << Scene{u"gnome"_s, TabRuns::Shell, {u"vte-login"_s, u"vte-docs"_s}, false}
            << QStringList{u"vte-login: no unknown"_s, u"vte-docs: no unknown"_s} << QStringList{};
        QTest::newRow("xterm: its one tab")
            << Scene{u"xterm"_s, TabRuns::Shell, {u"xterm-shell"_s, u"vte-login"_s}}
            << QStringList{u"xterm-shell: yes enriched_match_l2_tty_direct"_s,
                           u"vte-login: no title_mismatch"_s}
            << QStringList{u"xterm-shell: Run the tests"_s};
        QTest::newRow("xterm: its one tab runs tmux")
            << Scene{u"xterm"_s, TabRuns::TmuxClient, {u"tmux-back"_s, u"tmux-front"_s}}
            << QStringList{u"tmux-back: no terminal_mismatch"_s,
                           u"tmux-front: yes enriched_match_l2_tty_direct"_s}
            << QStringList{u"tmux-front: Run the tests"_s};
        // A tmux client that names the tab's device without being the
        // terminal's own (started elsewhere, or left from a terminal that
        // had that device before) shows nothing in this window.
        QTest::newRow("xterm: a tmux client on its tab's device that it did not start")
            << Scene{u"xterm"_s, TabRuns::ForeignClient, {u"tmux-front"_s}}
            << QStringList{u"tmux-front: no terminal_mismatch"_s} << QStringList{};
        // The user types a prompt in one terminal and clicks into another at
        // once: the check that runs meanwhile reads the window in front again
        // before it says "in front".
        QTest::newRow("xterm: the user clicks into kitty while the check runs")
            << Scene{u"xterm"_s, TabRuns::TmuxClient, {u"tmux-front"_s}, true, u"kitty"_s}
            << QStringList{u"tmux-front: no stale"_s} << QStringList{u"tmux-front: Run the tests"_s};
    }

    void whichSessionIsInFront()
    {
        QFETCH(Scene, scene);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, titles);

        const xcb_window_t window = m_windows.value(scene.window);
        QVERIFY(m_windowSystem->activateWindow(window));
        int inFront = 0; // consecutive reads that saw the window in front
        QVERIFY2(waitFor([&] {
                     const auto active = m_windowSystem->activeWindow();
                     inFront = active && active->id == window ? inFront + 1 : 0;
                     return inFront >= 3;
                 }),
                 "the window manager did not bring the terminal to the front");

        FakeProcessTable processes;
        fillProcesses(processes, scene);
        FakeAccessibilityReader accessibility; // none of these windows has a tab bar to read
        FakeCommandRunners runners;            // no AppleScript here
        terminal::TabResolver tabs(runners, kPatientLimits);
        SwitchingRunner runner;
        terminal::Tmux tmux(runner, terminal::tmuxPathFinder(), m_tmux.serverArgs());
        terminal::FrontmostTabResolver resolver(tabs, *m_windowSystem, accessibility, &processes, &tmux);
        ManualClock clock;
        terminal::SessionFocusDetector detector(resolver, *m_windowSystem, processes, clock);

        Sink sink;
        QStringList got;
        for (const QString &name : scene.sessions) {
            model::SessionState state;
            sink.sessions << session(name, scene, state);
            bool switched = false;
            if (!scene.switchTo.isEmpty()) {
                runner.beforeTmux = [&] {
                    if (std::exchange(switched, true))
                        return;
                    const xcb_window_t other = m_windows.value(scene.switchTo);
                    QVERIFY(m_windowSystem->activateWindow(other));
                    QVERIFY(waitFor([&] {
                        const auto active = m_windowSystem->activeWindow();
                        return active && active->id == other;
                    }));
                };
            }
            const terminal::FocusAnswer answer = detector.check(state);
            runner.beforeTmux = {};
            got << name + (answer.focused ? u": yes "_s : u": no "_s) + answer.layer;
            if (switched) // back in front for the title capture
                QVERIFY(m_windowSystem->activateWindow(window));
        }
        QCOMPARE(got, answers);
        if (!scene.switchTo.isEmpty())
            QVERIFY(waitFor([&] {
                const auto active = m_windowSystem->activeWindow();
                return active && active->id == window;
            }));

        terminal::RuntimeTitleCapturer capturer(
            resolver, *m_windowSystem, sink, clock,
            [](QObject *, std::function<void()> work, std::function<void()> done) {
                work();
                done();
            });
        capturer.captureOnce();
        QCOMPARE(sink.owners, titles);
    }

    // Two real xterms, each showing a tmux session of its own, and the real
    // process table: the user typed a prompt in A's terminal and clicked
    // into B's a moment later; A's request then finds B's tab in front.
    void promptInOneXtermThenAnother()
    {
        if (QStandardPaths::findExecutable(u"xterm"_s).isEmpty())
            QSKIP("needs xterm");
        struct Terminal
        {
            QString session, paneTty, clientTty;
            qint64 panePid = 0;
            std::unique_ptr<QProcess> xterm;
            quint64 window = 0;
        };
        Terminal terms[2] = {{u"pa"_s, {}, {}, 0, {}, 0}, {u"pb"_s, {}, {}, 0, {}, 0}};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_display);
        env.remove(u"TMUX"_s);
        for (Terminal &t : terms) {
            const QString pane = m_tmux.newSession(t.session, u"sleep 600"_s);
            QVERIFY(!pane.isEmpty());
            t.paneTty = m_tmux.paneFormat(pane, u"#{pane_tty}"_s);
            t.panePid = m_tmux.paneFormat(pane, u"#{pane_pid}"_s).toLongLong();
            t.xterm = std::make_unique<QProcess>();
            t.xterm->setProcessEnvironment(env);
            t.xterm->start(u"xterm"_s, QStringList{u"-T"_s, t.session, u"-e"_s, u"/usr/bin/tmux"_s} +
                                           m_tmux.serverArgs() +
                                           QStringList{u"attach"_s, u"-t"_s, t.session});
            QVERIFY(t.xterm->waitForStarted());
        }
        auto cleanup = qScopeGuard([&] {
            for (Terminal &t : terms) {
                t.xterm->kill();
                t.xterm->waitForFinished(3000);
            }
        });
        QVERIFY2(waitFor([&] {
                     const QString clients =
                         m_tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{session_name} #{client_tty}"_s});
                     for (Terminal &t : terms) {
                         for (const QString &line : clients.split(u'\n'))
                             if (line.startsWith(t.session + u' '))
                                 t.clientTty = line.section(u' ', 1);
                         for (const platform::DesktopWindow &w : m_windowSystem->clientWindows())
                             if (w.pid == t.xterm->processId())
                                 t.window = w.id;
                     }
                     return !terms[0].clientTty.isEmpty() && !terms[1].clientTty.isEmpty() &&
                            terms[0].window && terms[1].window;
                 }),
                 "the xterms did not come up with their tmux clients");

        // The sessions as the hook script names them: xterm sets no
        // terminal variables; inside tmux, the pane's device and the client.
        auto state = [](const Terminal &t) {
            model::EnrichedFocus f;
            f.sessionId = t.session;
            f.tty = t.paneTty;
            f.nativeTabId = t.paneTty;
            f.tabIdSource = model::IdSource::l2TtyDirect;
            f.tmuxClientTty = t.clientTty;
            model::SessionState s = model::SessionState::create(t.session, u"/home/dana/"_s + t.session,
                                                                QDateTime::currentDateTimeUtc());
            s.pid = t.panePid;
            s.tty = t.paneTty.mid(5);
            s.enrichedFocus = f;
            return s;
        };
        FakeAccessibilityReader accessibility;
        FakeCommandRunners runners;
        terminal::TabResolver tabs(runners, kPatientLimits);
        platform::ProcessRunner runner;
        terminal::Tmux tmux(runner, terminal::tmuxPathFinder(), m_tmux.serverArgs());
        terminal::FrontmostTabResolver resolver(tabs, *m_windowSystem, accessibility,
                                                &platform::processTable(), &tmux);
        ManualClock clock;
        terminal::SessionFocusDetector detector(resolver, *m_windowSystem, platform::processTable(), clock);
        auto bringToFront = [&](const Terminal &t) {
            QVERIFY(m_windowSystem->activateWindow(t.window));
            QVERIFY(waitFor([&] {
                const auto active = m_windowSystem->activeWindow();
                return active && active->id == t.window;
            }));
        };
        auto answer = [&](const Terminal &t) -> QString {
            const terminal::FocusAnswer a = detector.check(state(t));
            return t.session + (a.focused ? u": yes "_s : u": no "_s) + a.layer;
        };

        // The prompt typed in A's terminal. openbox gives each xterm the focus
        // as it maps it, and may do so for the later one only after A already
        // showed as active: A is brought to the front again until it stays.
        QString first;
        for (const QDeadlineTimer deadline(halcyra::testing::scaledWaitMs(15000));;) {
            bringToFront(terms[0]);
            first = answer(terms[0]);
            if (first.startsWith(u"pa: yes"_s) || deadline.hasExpired())
                break;
            QTest::qWait(50);
        }
        QCOMPARE(first, u"pa: yes enriched_match_l2_tty_direct"_s);
        clock.advance(std::chrono::milliseconds(200));
        bringToFront(terms[1]); // a click into B's
        QCOMPARE(answer(terms[0]), u"pa: no terminal_mismatch"_s);
        QCOMPARE(answer(terms[1]), u"pb: yes enriched_match_l2_tty_direct"_s);
    }

    // The title capture on the real window system: openbox switching the
    // window in front and a terminal retitling its window each bring one
    // capture (at most one a second); while nothing changes, none runs and
    // the window system is not asked.
    void titleCaptureFollowsTheWindowInFront()
    {
        struct CountingSink final : terminal::SessionTitleSink
        {
            std::atomic_int captures = 0; // captures that found a titled terminal in front
            QList<Session> sessionsForTitles() override
            {
                ++captures;
                return {};
            }
            void updateRuntimeTabTitle(const QString &, const QString &) override {}
        } sink;
        const auto bringToFront = [&](const QString &name) {
            const xcb_window_t window = m_windows.value(name);
            QVERIFY(m_windowSystem->activateWindow(window));
            QVERIFY2(waitFor([&] {
                         const auto active = m_windowSystem->activeWindow();
                         return active && active->id == window;
                     }),
                     qPrintable(name + u" did not come to the front"_s));
        };
        bringToFront(u"gnome"_s);
        FakeAccessibilityReader accessibility;
        FakeCommandRunners runners;
        terminal::TabResolver tabs(runners, kPatientLimits);
        terminal::FrontmostTabResolver resolver(tabs, *m_windowSystem, accessibility);
        ManualClock clock;
        terminal::RuntimeTitleCapturer capturer(resolver, *m_windowSystem, sink, clock);
        capturer.start();
        QTRY_COMPARE(sink.captures.load(), 1);
        QTRY_COMPARE(clock.pendingCount(), 0);

        // The terminal in front retitles its window.
        const QByteArray title = "⠂ Fix login flow";
        xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, m_windows.value(u"gnome"_s), atom("_NET_WM_NAME"),
                            atom("UTF8_STRING"), 8, uint32_t(title.size()), title.constData());
        xcb_flush(m_x);
        QTRY_COMPARE(clock.pendingCount(), 1); // within the second of the last capture: when it is up
        clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(sink.captures.load(), 2);

        // Another terminal comes in front (the window manager may name no
        // window active on the way: a change of its own).
        bringToFront(u"xterm"_s);
        QTRY_COMPARE(clock.pendingCount(), 1);
        clock.advance(std::chrono::seconds(1));
        QTRY_VERIFY(sink.captures.load() >= 3);
        while (QTest::qWaitFor([&] { return clock.pendingCount() > 0; }, 500))
            clock.advance(std::chrono::seconds(1));

        // Nothing changes: nothing runs.
        const int captures = sink.captures.load();
        clock.advance(std::chrono::seconds(30));
        QCOMPARE(clock.pendingCount(), 0);
        QCOMPARE(sink.captures.load(), captures);
    }
};

QTEST_GUILESS_MAIN(TstFrontmostTab)
#include "tst_frontmosttab.moc"
