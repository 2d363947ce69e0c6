#include "platform/processrunner.h"
#include "privatetmux.h"
#include "skips.h"
#include "terminal/panereader.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace halcyra;
using namespace Qt::StringLiterals;
using terminal::PaneReader;
using terminal::PaneScreen;
using State = terminal::PaneScreen::State;

namespace {

// The pane stand-in for Claude Code showing the recorded dialog `screen`.
QString standIn(const QString &screen, const QString &out)
{
    return u"python3 '" HALCYRA_SOURCE_ROOT "/tests/sessions/terminaldialog.py' '" HALCYRA_TEST_DATA
           "/terminal/dialogs/"_s +
           screen + u".txt' '"_s + out + u'\'';
}

// One read, waited for; Unreachable with "no answer" when none came.
PaneScreen readPane(PaneReader &reader, const QStringList &server, const QString &pane, bool force = false)
{
    QObject context;
    std::optional<PaneScreen> got;
    reader.read(server, pane, force, &context, [&](const PaneScreen &screen) { got = screen; });
    for (QDeadlineTimer deadline(testing::scaledWaitMs(10000)); !got && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return got.value_or(PaneScreen{State::Unreachable, u"no answer"_s});
}

// The control-mode clients attached to the server, by pid.
QList<qint64> controlClients(const testing::PrivateTmux &tmux)
{
    QList<qint64> pids;
    const QString listed = tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_control_mode} #{client_pid}"_s});
    for (const QString &line : listed.split(u'\n', Qt::SkipEmptyParts))
        if (line.startsWith(u"1 "_s))
            pids << line.sliced(2).toLongLong();
    return pids;
}

} // namespace

class TestPaneReader : public QObject
{
    Q_OBJECT

    platform::ProcessRunner m_runner;
    terminal::TmuxPathFinder m_finder{{u"/usr/bin/tmux"_s}};

private slots:
    void initTestCase()
    {
        if (!QFileInfo(u"/usr/bin/tmux"_s).isExecutable())
            QSKIP_ABSENT("needs tmux");
    }

    // Screens read whole and as tmux shows them; a pane is captured again
    // only once something happened in its window or it was resized, and
    // every read goes through one client, no process of its own.
    void readsAPaneAgainOnlyOnceItChanged()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString bash = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        const QString plan = tmux.newWindow(u"work"_s, standIn(u"numbered-plan"_s, dir.filePath(u"b"_s)));
        QVERIFY(!bash.isEmpty() && !plan.isEmpty());
        QTRY_VERIFY(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, plan}).contains(u"❯"_s));
        QTRY_VERIFY(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, bash}).contains(u"❯"_s));

        PaneReader reader(m_runner, m_finder);
        const QStringList server = tmux.serverArgs();
        for (const QString &pane : {bash, plan}) {
            const PaneScreen first = readPane(reader, server, pane);
            QCOMPARE(first.state, State::Read);
            QCOMPARE(first.text.trimmed(), tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}));
        }
        // tmux counts activity in seconds: a pane read within the second of
        // its last output is read once more, then no longer.
        QTRY_COMPARE(readPane(reader, server, bash).state, State::Unchanged);
        QTRY_COMPARE(readPane(reader, server, plan).state, State::Unchanged);
        QCOMPARE(readPane(reader, server, plan, true).state, State::Read); // asked for

        // Down moves the plan's pointer: that pane is read again, the other not.
        const QString before = readPane(reader, server, plan, true).text;
        QVERIFY(!tmux.tmux({u"send-keys"_s, u"-t"_s, plan, u"Down"_s}).isNull());
        QTRY_VERIFY(tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, plan}) != before.trimmed());
        const PaneScreen moved = readPane(reader, server, plan);
        QCOMPARE(moved.state, State::Read);
        QCOMPARE(moved.text.trimmed(), tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, plan}));
        QCOMPARE(readPane(reader, server, bash).state, State::Unchanged);

        // A resize changes what a pane shows with no output of its program.
        QTRY_COMPARE(readPane(reader, server, bash).state, State::Unchanged);
        QVERIFY(!tmux.tmux({u"resize-window"_s, u"-t"_s, bash, u"-x"_s, u"90"_s}).isNull());
        QCOMPARE(readPane(reader, server, bash).state, State::Read);

        // A pane that closed is unreachable, and so is one of no tmux shape.
        QVERIFY(!tmux.tmux({u"kill-pane"_s, u"-t"_s, plan}).isNull());
        QCOMPARE(readPane(reader, server, plan).state, State::Unreachable);
        QCOMPARE(readPane(reader, server, u"%1; kill-server"_s).state, State::Unreachable);

        QCOMPARE(reader.counts().clientsStarted, 1u);
        QCOMPARE(reader.counts().captureProcesses, 0u);
        QCOMPARE(controlClients(tmux).size(), 1);
    }

    // The client goes (its server killed and started again, detached by
    // someone, killed): reads go on, through a client started anew.
    void readsOnOnceItsClientWent_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("server killed, started again") << u"restart"_s;
        QTest::newRow("client detached") << u"detach"_s;
        QTest::newRow("client killed") << u"kill"_s;
    }
    void readsOnOnceItsClientWent()
    {
        QFETCH(QString, how);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        PaneReader reader(m_runner, m_finder);
        const QStringList server = tmux.serverArgs();
        QCOMPARE(readPane(reader, server, pane).state, State::Read);
        const QList<qint64> clients = controlClients(tmux);
        QCOMPARE(clients.size(), 1);

        if (how == u"restart") {
            QVERIFY(!tmux.tmux({u"kill-server"_s}).isNull());
            QTRY_COMPARE(readPane(reader, server, pane).state, State::Unreachable);
            pane = tmux.newSession(u"again"_s, standIn(u"plain-bash"_s, dir.filePath(u"b"_s)));
            QVERIFY(!pane.isEmpty());
        } else if (how == u"detach") {
            QVERIFY(!tmux.tmux({u"detach-client"_s, u"-s"_s, u"work"_s}).isNull());
        } else {
            QCOMPARE(::kill(pid_t(clients.first()), SIGKILL), 0);
        }
        // A read starts the client again.
        QTRY_VERIFY(readPane(reader, server, pane, true).state == State::Read &&
                    controlClients(tmux).size() == 1 && !controlClients(tmux).contains(clients.first()));
        const PaneScreen screen = readPane(reader, server, pane, true);
        QCOMPARE(screen.text.trimmed(), tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}));
        QVERIFY(reader.counts().clientsStarted >= 2u);
    }

    // A user's client of 100 columns keeps its window at 100 columns however
    // tmux sizes windows, while the reader reads; a window no one shows keeps
    // its own size.
    void neverResizesAWindow_data()
    {
        QTest::addColumn<QString>("windowSize");
        QTest::addColumn<bool>("userClient");
        QTest::addColumn<int>("width");
        QTest::newRow("latest") << u"latest"_s << true << 100;
        QTest::newRow("smallest") << u"smallest"_s << true << 100;
        QTest::newRow("largest") << u"largest"_s << true << 100;
        QTest::newRow("latest, no one attached") << u"latest"_s << false << 120;
        QTest::newRow("smallest, no one attached") << u"smallest"_s << false << 120;
    }
    void neverResizesAWindow()
    {
        QFETCH(QString, windowSize);
        QFETCH(bool, userClient);
        QFETCH(int, width);
        if (userClient && QStandardPaths::findExecutable(u"script"_s).isEmpty())
            QSKIP_ABSENT("needs script");
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        QVERIFY(!tmux.tmux({u"set-option"_s, u"-g"_s, u"window-size"_s, windowSize}).isNull());
        const auto windowWidth = [&] { return tmux.paneFormat(pane, u"#{window_width}"_s).toInt(); };
        QProcess user;
        if (userClient) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"TERM"_s, u"xterm-256color"_s);
            environment.remove(u"TMUX"_s);
            user.setProcessEnvironment(environment);
            user.start(u"script"_s, {u"-qfec"_s,
                                     u"stty cols 100 rows 30; exec /usr/bin/tmux "_s +
                                         tmux.serverArgs().join(u' ') + u" attach -t work"_s,
                                     u"/dev/null"_s});
            QVERIFY(user.waitForStarted());
            QTRY_COMPARE(windowWidth(), 100);
        }
        QCOMPARE(windowWidth(), width);

        PaneReader reader(m_runner, m_finder);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(readPane(reader, tmux.serverArgs(), pane, true).state, State::Read);
        QCOMPARE(controlClients(tmux).size(), 1);
        QCOMPARE(windowWidth(), width);
        if (userClient) {
            // The user's client pressing a key stays what "latest" follows.
            QVERIFY(user.write("\x02") == 1); // the prefix alone does nothing
            QCOMPARE(readPane(reader, tmux.serverArgs(), pane, true).state, State::Read);
            QCOMPARE(windowWidth(), width);
        }
        user.kill();
        user.waitForFinished();
    }

    // Nothing of the reader's stays behind it: its client leaves the server
    // and its process is gone.
    void leavesNothingRunning()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        auto reader = std::make_unique<PaneReader>(m_runner, m_finder);
        QCOMPARE(readPane(*reader, tmux.serverArgs(), pane).state, State::Read);
        const QList<qint64> clients = controlClients(tmux);
        QCOMPARE(clients.size(), 1);
        reader.reset();
        QVERIFY(!QFileInfo::exists(u"/proc/%1"_s.arg(clients.first())));
        QTRY_COMPARE(controlClients(tmux).size(), 0);
    }

    // A tmux whose control mode cannot attach: each read is a capture of its
    // own, and the client is not tried again at every read.
    void capturesOneByOneWithoutAControlClient()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        const QString wrapper = dir.filePath(u"tmux"_s);
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "for a in \"$@\"; do [ \"$a\" = -C ] && { echo 'unknown flag -C' >&2; exit 1; }; done\n"
                     "exec /usr/bin/tmux \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        terminal::TmuxPathFinder finder({wrapper});
        PaneReader reader(m_runner, finder);
        for (int i = 0; i < 3; ++i) {
            const PaneScreen screen = readPane(reader, tmux.serverArgs(), pane);
            QCOMPARE(screen.state, State::Read);
            QCOMPARE(screen.text.trimmed(), tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}));
        }
        QCOMPARE(reader.counts().captureProcesses, 3u);
        QCOMPARE(reader.counts().clientsStarted, 1u);
    }
};

QTEST_GUILESS_MAIN(TestPaneReader)
#include "tst_panereader.moc"
