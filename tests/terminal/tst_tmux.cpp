#include "privatetmux.h"
#include "terminal/tmux.h"
#include "terminal/tmuxjobs.h"
#include "texts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using terminal::TmuxPane;

using halcyra::testing::readText;

class TestTmux : public QObject
{
    Q_OBJECT

    platform::ProcessRunner m_runner;
    terminal::TmuxPathFinder m_finder{{QStringLiteral("/usr/bin/tmux")}};

private slots:
    void pathFinderRemembersOnlyHits()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("a/tmux"));
        const QString second = dir.filePath(QStringLiteral("b/tmux"));
        terminal::TmuxPathFinder finder({first, second});
        QCOMPARE(finder.findTmuxPath(), std::nullopt);

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), second));
        QCOMPARE(finder.findTmuxPath(), std::optional(second)); // a failed search is not remembered

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
        QFile plain(first);
        QVERIFY(plain.open(QIODevice::WriteOnly)); // not executable: passed over
        plain.close();
        QVERIFY(QFile::remove(second));
        QCOMPARE(finder.findTmuxPath(), std::optional(second)); // the hit stays cached
    }

    void findsPaneByTtyAndByProcess()
    {
        testing::PrivateTmux server;
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        QCOMPARE(tmux.listPanes(), std::nullopt); // no server yet: absent, not empty

        server.newSession(QStringLiteral("main work"), QStringLiteral("sleep 300"));
        const QString paneId = server.newWindow(QStringLiteral("main work"), QStringLiteral("sleep 300"));
        QVERIFY(paneId.startsWith(QLatin1Char('%')));
        const QString tty = server.paneFormat(paneId, QStringLiteral("#{pane_tty}"));
        QVERIFY(tty.startsWith(QStringLiteral("/dev/")));

        const auto byDevice = tmux.findPaneForTty(tty);
        QVERIFY(byDevice);
        QCOMPARE(byDevice->paneId, paneId);
        QCOMPARE(byDevice->target, QStringLiteral("main work:1.0")); // blanks in names survive
        QCOMPARE(tmux.findPaneForTty(tty.mid(5)), byDevice);
        QCOMPARE(tmux.findPaneForTty(QStringLiteral("pts/999")), std::nullopt);
        QCOMPARE(tmux.findPaneForTty(QString()), std::nullopt);

        // The real process table agrees with tmux on the pane's terminal.
        const auto snapshot = platform::processSnapshot();
        QCOMPARE(snapshot.value(byDevice->panePid).tty, std::optional(tty.mid(5)));
        const auto byPid = tmux.findPaneForClaudePid(byDevice->panePid, platform::processTable());
        QCOMPARE(byPid, byDevice);
        QCOMPARE(tmux.findPaneForClaudePid(0, platform::processTable()), std::nullopt);

        QVERIFY(tmux.focusPane(paneId));
        QCOMPARE(server.paneFormat(paneId, QStringLiteral("#{window_active}#{pane_active}")),
                 QStringLiteral("11"));
        QVERIFY(!tmux.focusPane(QStringLiteral("%999")));
    }

    void typesTextVerbatim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("option-like") << QStringLiteral("-R");
        QTest::newRow("double dash") << QStringLiteral("--");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\" 'there'");
        QTest::newRow("command substitution") << QStringLiteral("$(touch /tmp/halcyra-pwned) `id`");
        QTest::newRow("a key name") << QStringLiteral("Enter");
        QTest::newRow("shell operators") << QStringLiteral("a; b && c | d > e");
        QTest::newRow("unicode") << QStringLiteral("grüße ✓");
        QTest::newRow("empty") << QString();
    }
    void typesTextVerbatim()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        testing::PrivateTmux server;
        const QString paneId =
            server.newSession(QStringLiteral("s"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());

        QVERIFY(tmux.sendText(paneId, text, true));
        QTRY_COMPARE(readText(out), text + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/halcyra-pwned")));

        QVERIFY(!tmux.sendText(QStringLiteral("%999"), text, true));
    }

    void replacedPaneGetsNothing()
    {
        QTemporaryDir dir;
        testing::PrivateTmux server;
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        server.newSession(QStringLiteral("s"), QStringLiteral("sleep 300"));
        const QString firstId = server.newWindow(QStringLiteral("s"), QStringLiteral("sleep 300"));
        const QString tty = server.paneFormat(firstId, QStringLiteral("#{pane_tty}"));
        const qint64 claudePid = server.paneFormat(firstId, QStringLiteral("#{pane_pid}")).toLongLong();

        const auto found =
            tmux.verifiedPaneForSession(tty, claudePid, std::nullopt, platform::processTable());
        QVERIFY(found);
        QCOMPARE(found->paneId, firstId);
        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, found, platform::processTable()), found);

        // The session's pane closes and a new one takes over the freed terminal.
        server.tmux({QStringLiteral("kill-pane"), QStringLiteral("-t"), firstId});
        const QString out = dir.filePath(QStringLiteral("typed"));
        const QString secondId =
            server.newWindow(QStringLiteral("s"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        QTRY_VERIFY(!platform::processSnapshot().contains(claudePid));
        const QString newTty = server.paneFormat(secondId, QStringLiteral("#{pane_tty}"));

        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, found, platform::processTable()), std::nullopt);
        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, std::nullopt, platform::processTable()),
                 std::nullopt);
        if (newTty == tty) {
            // Without a pid to check, the terminal alone still finds the new pane.
            const auto byTty =
                tmux.verifiedPaneForSession(tty, std::nullopt, found, platform::processTable());
            QVERIFY(byTty);
            QCOMPARE(byTty->paneId, secondId);
        }
        QCOMPARE(readText(out), QString());
    }

    void jobsRunInOrderOffTheCallingThread()
    {
        terminal::TmuxJobs jobs;
        QObject context;
        QList<int> results;
        QThread *worker = nullptr;
        for (int i = 0; i < 5; ++i) {
            jobs.post<int>(
                &context,
                [i, &worker] {
                    worker = QThread::currentThread();
                    return i;
                },
                [&](int value) { results.append(value); });
        }
        QTRY_COMPARE(results.size(), 5);
        QCOMPARE(results, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY(worker != QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestTmux)
#include "tst_tmux.moc"
