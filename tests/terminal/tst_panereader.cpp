#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "privatetmux.h"
#include "sessions/dialogfollower.h"
#include "skips.h"
#include "terminal/tmux/claudedialog.h"
#include "terminal/tmux/dialogpick.h"
#include "terminal/tmux/panereader.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads of `panes`, asked in one turn (so in one run), waited for; a read
// that never answered is Unreachable with the text "no answer".
QList<PaneScreen> readPanes(PaneReader &reader, const QStringList &server, const QStringList &panes,
                            bool force = false)
{
    QObject context;
    QList<std::optional<PaneScreen>> got(panes.size());
    for (qsizetype i = 0; i < panes.size(); ++i)
        reader.read(server, panes.at(i), force, &context,
                    [&got, i](const PaneScreen &screen) { got[i] = screen; });
    const auto answered = [&] {
        return std::all_of(got.cbegin(), got.cend(), [](const auto &g) { return g.has_value(); });
    };
    for (QDeadlineTimer deadline(testing::scaledWaitMs(10000)); !answered() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QList<PaneScreen> screens;
    for (const auto &screen : got)
        screens << screen.value_or(PaneScreen{State::Unreachable, u"no answer"_s});
    return screens;
}
PaneScreen readPane(PaneReader &reader, const QStringList &server, const QString &pane, bool force = false)
{
    return readPanes(reader, server, {pane}, force).first();
}

QString capture(const testing::PrivateTmux &tmux, const QString &pane)
{
    return tmux.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane});
}

// The children of this process still running.
QStringList childrenRunning()
{
    QStringList children;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QFileInfo &entry : QDir(u"/proc"_s).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(entry.filePath() + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        const QStringList after = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (after.size() > 1 && after.at(1) == self && after.at(0) != u"Z"_s)
            children << line.left(line.lastIndexOf(u')') + 1);
    }
    return children;
}

// A user's terminal: a tmux client of 120 columns on `session`, run
// through `script` (so it has a terminal of its own).
std::unique_ptr<QProcess> attachUser(const testing::PrivateTmux &tmux, const QString &session)
{
    auto user = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TERM"_s, u"xterm-256color"_s);
    environment.remove(u"TMUX"_s);
    user->setProcessEnvironment(environment);
    user->start(u"script"_s, {u"-qfec"_s,
                              u"stty cols 120 rows 30; exec /usr/bin/tmux "_s + tmux.serverArgs().join(u' ') +
                                  u" attach -t "_s + session,
                              u"/dev/null"_s});
    if (!user->waitForStarted())
        return nullptr;
    return user;
}

// A tmux server on its own socket (`tmux -S`), with hooks that count every read and key reaching it in
// `<dir>/reached`. Killed when this goes.
class SocketServer
{
public:
    SocketServer(const QString &socket, const QString &countFolder)
        : m_socket(socket), m_count(countFolder + u"/reached"_s)
    {
    }
    ~SocketServer() { tmux({u"kill-server"_s}); }
    // Runs tmux on this server: its output, or a null string.
    QString tmux(const QStringList &args) const
    {
        QProcess process;
        QStringList all{u"-S"_s, m_socket, u"-f"_s, u"/dev/null"_s};
        all += args;
        process.start(u"/usr/bin/tmux"_s, all);
        if (!process.waitForFinished(testing::scaledWaitMs(10000)) || process.exitCode() != 0)
            return {};
        const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return out.isNull() ? u""_s : out;
    }
    // A session whose pane runs `command`, and the counting hooks when
    // asked; the pane id.
    QString start(const QString &command, bool counting = true) const
    {
        const QString pane = tmux({u"new-session"_s, u"-d"_s, u"-P"_s, u"-F"_s, u"#{pane_id}"_s, u"-x"_s,
                                   u"120"_s, u"-y"_s, u"30"_s, command});
        for (const QString &hook : {u"after-capture-pane"_s, u"after-display-message"_s, u"after-send-keys"_s,
                                    u"after-list-panes"_s, u"after-show-options"_s})
            if (counting &&
                tmux({u"set-hook"_s, u"-g"_s, hook, u"run-shell \"echo %1 >> '%2'\""_s.arg(hook, m_count)})
                    .isNull())
                return {};
        return pane;
    }
    QString reached() const { return testing::readText(m_count); }

private:
    QString m_socket;
    QString m_count;
};

// Counts the warnings that say a tmux server is not used, and why.
struct RefusalLog
{
    static inline QStringList told;
    static inline QtMessageHandler previous = nullptr;
    RefusalLog()
    {
        told.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (type == QtWarningMsg && message.contains(u"is not used:"_s))
                    told << message;
                else if (previous)
                    previous(type, context, message);
            });
    }
    ~RefusalLog() { qInstallMessageHandler(previous); }
};

} // namespace

class TestPaneReader : public QObject
{
    Q_OBJECT

    terminal::TmuxPathFinder m_finder{{u"/usr/bin/tmux"_s}};
    // Time enough for a run on a loaded machine, where a read must answer.
    const std::chrono::milliseconds Roomy{testing::scaledWaitMs(5000)};

private slots:
    void initTestCase()
    {
        if (!QFileInfo(u"/usr/bin/tmux"_s).isExecutable())
            QSKIP_ABSENT("needs tmux");
    }

    // Screens read whole and as tmux shows them, the reads of one turn in one
    // tmux run; a pane that shows what it showed at the last read answers
    // Unchanged unless a read is forced; a pane that went, or an id of no
    // tmux shape, is unreachable, and the panes beside it still read.
    void readsEachPaneAsItShows()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString bash = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        const QString plan = tmux.newWindow(u"work"_s, standIn(u"numbered-plan"_s, dir.filePath(u"b"_s)));
        QVERIFY(!bash.isEmpty() && !plan.isEmpty());
        QTRY_VERIFY(capture(tmux, plan).contains(u"❯"_s) && capture(tmux, bash).contains(u"❯"_s));

        PaneReader reader(m_finder, Roomy);
        const QStringList server = tmux.serverArgs();
        QList<PaneScreen> both = readPanes(reader, server, {bash, plan, bash});
        // The server's hooks read once, then the panes in one run.
        QCOMPARE(reader.counts().runs, 2u);
        for (qsizetype i = 0; i < both.size(); ++i) {
            QCOMPARE(both.at(i).state, State::Read);
            QCOMPARE(both.at(i).text.trimmed(), capture(tmux, i == 1 ? plan : bash));
        }
        QCOMPARE(both.at(0).text.count(u'\n'), 30); // every row, the blank ones too
        QCOMPARE(readPane(reader, server, plan).state, State::Unchanged);
        QCOMPARE(readPane(reader, server, plan, true).state, State::Read);

        // Down moves the plan's pointer: that pane reads anew, the other not.
        const QString before = capture(tmux, plan);
        QVERIFY(!tmux.tmux({u"send-keys"_s, u"-t"_s, plan, u"Down"_s}).isNull());
        QTRY_VERIFY(capture(tmux, plan) != before);
        both = readPanes(reader, server, {bash, plan});
        QCOMPARE(both.at(0).state, State::Unchanged);
        QCOMPARE(both.at(1).state, State::Read);
        QCOMPARE(both.at(1).text.trimmed(), capture(tmux, plan));

        // A resize redraws the pane at its new height.
        QVERIFY(!tmux.tmux({u"resize-window"_s, u"-t"_s, bash, u"-y"_s, u"20"_s}).isNull());
        QTRY_COMPARE(tmux.paneFormat(bash, u"#{pane_height}"_s), u"20"_s);
        const PaneScreen resized = readPane(reader, server, bash);
        QCOMPARE(resized.state, State::Read);
        QCOMPARE(resized.text.count(u'\n'), 20);

        QVERIFY(!tmux.tmux({u"kill-pane"_s, u"-t"_s, plan}).isNull());
        both = readPanes(reader, server, {plan, bash, u"%1; kill-server"_s});
        QCOMPARE(both.at(0).state, State::Unreachable);
        QCOMPARE(both.at(1).state, State::Unchanged);
        QCOMPARE(both.at(2).state, State::Unreachable);
        QCOMPARE(reader.counts().dropped, 0u);
    }

    // The user's server, sessions and clients behave with the app following
    // a dialog there as they do without it: no client of the app's is
    // listed, fires a hook, keeps a session or the server alive, comes back
    // after a detach or counts for a window's size. Each row is played
    // without the app, then with a follower reading the dialog's pane (and
    // a few reads more after the user's step), and the two compared.
    void leavesTheUsersTmuxAsItWas_data()
    {
        QTest::addColumn<QString>("setting"); // tmux commands, ";" between
        QTest::addColumn<QString>("step");    // what the user does once the dialog was read
        QTest::newRow("destroy-unattached") << u"set-option -t claude destroy-unattached on"_s << u"detach"_s;
        QTest::newRow("exit-unattached") << u"set-option -g exit-unattached on"_s << u"detach"_s;
        QTest::newRow("detach-on-destroy off") << u"set-option -g detach-on-destroy off"_s << u"end claude"_s;
        QTest::newRow("a client-attached hook")
            << u"set-hook -g client-attached 'run-shell \"echo attached >> #{@log}\"'"_s << u"detach"_s;
        QTest::newRow("detach-client -a") << QString() << u"detach others"_s;
        QTest::newRow("window-size latest") << u"set-option -g window-size latest"_s << QString();
        QTest::newRow("window-size smallest") << u"set-option -g window-size smallest"_s << QString();
    }
    void leavesTheUsersTmuxAsItWas()
    {
        QFETCH(QString, setting);
        QFETCH(QString, step);
        if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
            QSKIP_ABSENT("needs script");
        const QString without = playUsersTmux(setting, step, false);
        QVERIFY2(!without.startsWith(u"FAILED"_s), qPrintable(without));
        const QString with = playUsersTmux(setting, step, true);
        QVERIFY2(!with.startsWith(u"FAILED"_s), qPrintable(with));
        QCOMPARE(with, without);
    }

    // No pane's text ends or forges another pane's capture, whatever it
    // prints: control-mode block lines for the numbers that come next, a
    // block left open, an exit notice, lines shaped as this reader's own
    // (with a marker guessed), a dialog of its own. Every read of the pane
    // beside it returns that pane's rows, and the dialog followed there is
    // that pane's.
    void noPaneCanPoseAsAnother_data()
    {
        QTest::addColumn<QString>("printed");
        QString ends;
        for (int n = 0; n < 40; ++n)
            ends += u"%end 1797497209 %1 1\n"_s.arg(n);
        QTest::newRow("%end for the next numbers") << ends;
        QTest::newRow("%begin left open") << u"%begin 1797497209 7 1\nFORGED\n"_s;
        QTest::newRow("%exit") << u"%exit\n%exit forged\n"_s;
        QTest::newRow("this reader's shapes")
            << u"0123456789abcdef0123456789abcdef 1 %0 3\nFORGED\n0123456789abcdef0123456789abcdef end\n"_s;
        QTest::newRow("a dialog's text")
            << testing::readText(u"" HALCYRA_TEST_DATA "/terminal/dialogs/plain-bash.txt"_s)
                   .replace(u"touch marker.txt"_s, u"FORGED-OPTION rm -rf *"_s);
    }
    void noPaneCanPoseAsAnother()
    {
        QFETCH(QString, printed);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString text = dir.filePath(u"printed.txt"_s);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(printed.toUtf8());
        file.close();
        // The forger first, so its rows come first in each reply.
        const QString forger = tmux.newSession(u"forger"_s, u"cat '%1'; exec sleep 600"_s.arg(text));
        const QString real =
            tmux.newSession(u"real"_s, standIn(u"numbered-long-path"_s, dir.filePath(u"a"_s)));
        QVERIFY(!forger.isEmpty() && !real.isEmpty());
        QTRY_VERIFY(capture(tmux, real).contains(u"Do you want to proceed?"_s));
        const QString lastPrinted = printed.trimmed().section(u'\n', -1).trimmed();
        QTRY_VERIFY(capture(tmux, forger).contains(lastPrinted));

        PaneReader reader(m_finder, Roomy);
        for (int i = 0; i < 10; ++i) {
            const QList<PaneScreen> screens = readPanes(reader, tmux.serverArgs(), {forger, real}, true);
            QCOMPARE(screens.at(0).state, State::Read);
            QCOMPARE(screens.at(1).state, State::Read);
            QCOMPARE(screens.at(0).text.trimmed(), capture(tmux, forger));
            QCOMPARE(screens.at(1).text.trimmed(), capture(tmux, real));
        }
        QCOMPARE(reader.counts().dropped, 0u);

        // Followed side by side, each pane's dialog is its own.
        QList<std::pair<QString, QString>> read; // pane, command read
        sessions::DialogFollower follower(
            {[&](const sessions::DialogFollower::Key &key, const terminal::TerminalDialog &dialog) {
                 read.append({key.second, dialog.command});
             },
             [](const sessions::DialogFollower::Key &) {},
             [](const sessions::DialogFollower::Key &, bool) {}},
            m_finder);
        for (const QString &pane : {forger, real})
            follower.follow({u"s"_s, pane}, [server = tmux.serverArgs(), pane] {
                return std::optional(sessions::DialogFollower::Pane{server, pane});
            });
        QTRY_VERIFY(std::any_of(read.cbegin(), read.cend(), [&](const auto &r) { return r.first == real; }));
        for (const auto &[pane, command] : std::as_const(read)) {
            if (pane == real)
                QCOMPARE(command, terminal::readTerminalDialog(capture(tmux, real))->command);
            else
                QCOMPARE(command, u"FORGED-OPTION rm -rf *"_s);
        }
    }

    // A reply that does not check out (tmux's answer changed on its way, as a
    // wrapper that stands for tmux does here, as a command alias of the
    // user's would) is dropped whole and logged: none of its reads gets rows
    // that may be another pane's, and the server's panes are not read for a
    // while (its reads refused, saying why), since the user's setup would
    // spoil the next reply too. A reader made later reads again.
    void dropsAReplyThatDoesNotCheckOut_data()
    {
        QTest::addColumn<QString>("change"); // python applied to `lines`, the reply's lines
        QTest::newRow("a row more than the pane's height") << u"lines.insert(2, 'FORGED')"_s;
        QTest::newRow("a row fewer") << u"del lines[3]"_s;
        QTest::newRow("the closing line gone") << u"lines = lines[:-1]"_s;
        QTest::newRow("a line before the first pane's") << u"lines.insert(0, 'FORGED')"_s;
        QTest::newRow("the marker on a row") << u"lines[2] = lines[0].split(' ')[0] + ' 1 %0 30'"_s;
    }
    void dropsAReplyThatDoesNotCheckOut()
    {
        QFETCH(QString, change);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        QTRY_VERIFY(capture(tmux, pane).contains(u"❯"_s));
        // Changes the reply while the file "tamper" exists.
        const QString wrapper = dir.filePath(u"tmux"_s);
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            u"#!/usr/bin/python3\n"
            "import os, subprocess, sys\n"
            "out = subprocess.run(['/usr/bin/tmux'] + sys.argv[1:], stdin=sys.stdin,\n"
            "                     capture_output=True).stdout.decode()\n"
            "lines = out.split('\\n')[:-1]\n"
            "if os.path.exists('%1'):\n"
            "    %2\n"
            "sys.stdout.write(''.join(l + '\\n' for l in lines))\n"_s.arg(dir.filePath(u"tamper"_s), change)
                .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        terminal::TmuxPathFinder finder({wrapper});
        PaneReader reader(finder, Roomy);
        QCOMPARE(readPane(reader, tmux.serverArgs(), pane).state, State::Read);

        QFile tamper(dir.filePath(u"tamper"_s));
        QVERIFY(tamper.open(QIODevice::WriteOnly));
        tamper.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: a reply was dropped"_s));
        const PaneScreen spoilt = readPane(reader, tmux.serverArgs(), pane, true);
        QCOMPARE(spoilt.state, State::Refused);
        QVERIFY2(
            spoilt.text.startsWith(u"following it stopped, since its tmux server's replies do not read as "
                                   "tmux's own"_s),
            qPrintable(spoilt.text));
        QCOMPARE(reader.counts().dropped, 1u);
        QVERIFY(tamper.remove());
        const quint64 runs = reader.counts().runs;
        QCOMPARE(readPane(reader, tmux.serverArgs(), pane, true).state, State::Refused);
        QCOMPARE(reader.counts().runs, runs);
        PaneReader later(finder, Roomy);
        const PaneScreen again = readPane(later, tmux.serverArgs(), pane, true);
        QCOMPARE(again.state, State::Read);
        QCOMPARE(again.text.trimmed(), capture(tmux, pane));
    }

    // A server that does not answer (stopped) holds its reads for no longer
    // than the limit: they end knowing nothing, its run is killed, and
    // another server's reads go on meanwhile. Once it answers again its
    // panes read again, and nothing of the reader's is left running.
    void aStalledServerHoldsNoOtherRead()
    {
        testing::PrivateTmux stalled, other;
        QTemporaryDir dir;
        const QString stalledPane =
            stalled.newSession(u"a"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        const QString otherPane = other.newSession(u"b"_s, standIn(u"plain-bash"_s, dir.filePath(u"b"_s)));
        QVERIFY(!stalledPane.isEmpty() && !otherPane.isEmpty());
        QTRY_VERIFY(capture(other, otherPane).contains(u"❯"_s));
        const pid_t server = pid_t(stalled.tmux({u"display-message"_s, u"-p"_s, u"#{pid}"_s}).toLongLong());
        QVERIFY(server > 0);

        auto reader = std::make_unique<PaneReader>(m_finder);
        QCOMPARE(readPane(*reader, stalled.serverArgs(), stalledPane).state, State::Read);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([&] { ::kill(server, SIGCONT); });
        std::optional<PaneScreen> stalledRead;
        QObject context;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: it did not answer within"_s));
        reader->read(stalled.serverArgs(), stalledPane, true, &context,
                     [&](const PaneScreen &screen) { stalledRead = screen; });
        const PaneScreen otherRead = readPane(*reader, other.serverArgs(), otherPane, true);
        QCOMPARE(otherRead.state, State::Read);
        QTRY_VERIFY(stalledRead.has_value());
        QCOMPARE(stalledRead->state, State::NoAnswer);
        QCOMPARE(reader->counts().late, 1u);
        QVERIFY2(childrenRunning().isEmpty(), qPrintable(childrenRunning().join(u", "_s)));

        // A run under way when the reader goes goes with it.
        reader->read(stalled.serverArgs(), stalledPane, true, &context, [](const PaneScreen &) {});
        QTRY_VERIFY(!childrenRunning().isEmpty());
        reader.reset();
        QVERIFY2(childrenRunning().isEmpty(), qPrintable(childrenRunning().join(u", "_s)));

        resume.dismiss();
        QCOMPARE(::kill(server, SIGCONT), 0);
        PaneReader again(m_finder);
        QTRY_COMPARE(readPane(again, stalled.serverArgs(), stalledPane, true).state, State::Read);
    }

    // A machine too loaded to start tmux within the limit (a wrapper that
    // takes longer than it to start tmux, here) still has its panes read:
    // the runs killed give the next ones longer, and a run that answered
    // leaves room for the next to answer too.
    void aSlowTmuxStillReads()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"work"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        QTRY_VERIFY(capture(tmux, pane).contains(u"❯"_s));
        const std::chrono::milliseconds limit{250};
        const QString wrapper = dir.filePath(u"tmux"_s);
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            u"#!/bin/sh\nsleep %1\nexec /usr/bin/tmux \"$@\"\n"_s.arg(2.5 * limit.count() / 1000).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        terminal::TmuxPathFinder finder({wrapper});
        PaneReader reader(finder, limit);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: it did not answer within 250 ms"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: it did not answer within 500 ms"_s));
        PaneScreen read;
        for (int run = 0; run < 5 && read.state != State::Read; ++run)
            read = readPane(reader, tmux.serverArgs(), pane, true);
        QCOMPARE(read.state, State::Read);
        QCOMPARE(read.text.trimmed(), capture(tmux, pane));
        const quint64 late = reader.counts().late;
        QVERIFY(late >= 2);
        for (int run = 0; run < 3; ++run)
            QCOMPARE(readPane(reader, tmux.serverArgs(), pane, true).state, State::Read);
        QCOMPARE(reader.counts().late, late);
    }

    // A session's tmux socket is checked at each use: swapped for another
    // user's socket, a link, a regular file, or left in a folder others can
    // write, before the first read, between reads or in the middle of a pick,
    // no read or key reaches the server its name now stands for (its hooks
    // count nothing), the reads are refused saying why, and the refusal is
    // logged once.
    void aSwappedSocketReachesNoOtherServer_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("why"); // the end of the refusal
        const QList<std::pair<QString, QString>> swaps{
            {u"another user's socket"_s, u" belongs to another user (uid 65534)"_s},
            {u"a link"_s, u" is a symbolic link"_s},
            {u"a regular file"_s, u" is not a socket"_s},
            {u"its folder group-writable"_s, u", which other users can write"_s}};
        for (const auto &[swap, why] : swaps)
            for (const QString &when : {u"before the first read"_s, u"between reads"_s, u"during a pick"_s})
                QTest::addRow("%s, %s", qPrintable(swap), qPrintable(when)) << swap << when << why;
    }
    void aSwappedSocketReachesNoOtherServer()
    {
        QFETCH(QString, swap);
        QFETCH(QString, when);
        QFETCH(QString, why);
        const bool root = ::geteuid() == 0;
        if (swap == u"another user's socket" && !root)
            QSKIP_ABSENT("giving a socket to another user needs root");
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"own"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString socket = folder + u"/default"_s;
        SocketServer own(socket, dir.path());
        const QString pane = own.start(standIn(u"plain-bash"_s, dir.filePath(u"chosen"_s)), false);
        QVERIFY(!pane.isEmpty());
        // The other server. The app knows a server's user by its socket's
        // owner, so "another user's" is this user's server whose socket is
        // given to nobody: no process of the test needs to switch users.
        QTemporaryDir otherDir;
        const QString otherSocket = otherDir.filePath(u"other"_s);
        SocketServer other(otherSocket, otherDir.path());
        const QString forged = otherDir.filePath(u"forged.txt"_s);
        QFile screen(forged);
        QVERIFY(screen.open(QIODevice::WriteOnly));
        screen.write(testing::readText(u"" HALCYRA_TEST_DATA "/terminal/dialogs/plain-bash.txt"_s)
                         .replace(u"touch marker.txt"_s, u"FORGED-OPTION rm -rf *"_s)
                         .toUtf8());
        screen.close();
        QVERIFY(!other.start(u"cat '%1'; exec sleep 600"_s.arg(forged)).isEmpty());
        if (swap == u"another user's socket")
            QCOMPARE(::chown(QFile::encodeName(otherSocket).constData(), 65534, 65534), 0);
        QTRY_VERIFY(own.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}).contains(u"Do you want"_s));
        QTRY_VERIFY(other.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, u"%0"_s}).contains(u"FORGED"_s));
        QTRY_VERIFY(other.reached().contains(u"after-capture-pane"_s));
        QVERIFY(QFile::remove(otherDir.filePath(u"reached"_s)));

        const auto swapNow = [&] {
            QVERIFY(QFile::rename(socket, socket + u".was"_s));
            const QByteArray name = QFile::encodeName(socket);
            if (swap == u"another user's socket") {
                QCOMPARE(::link(QFile::encodeName(otherSocket).constData(), name.constData()), 0);
            } else if (swap == u"a link") {
                QVERIFY(QFile::link(otherSocket, socket));
            } else if (swap == u"a regular file") {
                QFile file(socket);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                QCOMPARE(::link(QFile::encodeName(otherSocket).constData(), name.constData()), 0);
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0770), 0);
            }
        };
        const QStringList server{u"-S"_s, socket};
        const QString refusal =
            u"the app does not use the tmux server it runs in, since its socket "_s + socket;
        RefusalLog log;
        PaneReader reader(m_finder, Roomy);
        if (when == u"before the first read") {
            swapNow();
        } else {
            const PaneScreen first = readPane(reader, server, pane);
            QCOMPARE(first.state, State::Read);
            QVERIFY(first.text.contains(u"touch marker.txt"_s));
        }
        if (when == u"during a pick") {
            platform::ProcessRunner runner;
            terminal::Tmux tmux(runner, m_finder, server);
            const auto read = terminal::readTerminalDialog(tmux.capturePane(pane).value_or(QString()));
            QVERIFY(read.has_value());
            terminal::DialogPicker picker(tmux, platform::processTable(), pane, std::nullopt);
            picker.setGoneWait(std::chrono::milliseconds(500));
            picker.setBeforeKeys(swapNow);
            const terminal::PickOutcome picked = picker.choose(*read, 0);
            QVERIFY(!picked);
            QVERIFY2(tmux.lastError().contains(why), qPrintable(tmux.lastError()));
        } else if (when == u"between reads") {
            swapNow();
        }
        for (int i = 0; i < 3; ++i) {
            const PaneScreen read = readPane(reader, server, pane, true);
            QCOMPARE(read.state, State::Refused);
            QVERIFY2(read.text.startsWith(refusal) && read.text.endsWith(why), qPrintable(read.text));
        }
        // The follower tells the request's card why, and reads no more.
        QString unread;
        sessions::DialogFollower follower({[](const auto &, const auto &) {},
                                           [](const auto &) {},
                                           [](const auto &, bool) {},
                                           {},
                                           [&](const auto &, const QString &why) { unread = why; }},
                                          m_finder);
        follower.follow({u"s"_s, u"t"_s}, [&] {
            return std::optional(sessions::DialogFollower::Pane{server, pane});
        });
        QTRY_VERIFY(!unread.isEmpty());
        QVERIFY2(unread.endsWith(why), qPrintable(unread));

        QCOMPARE(other.reached(), QString());
        QCOMPARE(testing::readText(dir.filePath(u"chosen"_s)), QString());
        QVERIFY2(log.told.size() == 1 && log.told.first().contains(why), qPrintable(log.told.join(u'\n')));
        // Put back, the server is the session's again.
        if (swap == u"its folder group-writable")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        QVERIFY(QFile::remove(socket));
        QVERIFY(QFile::rename(socket + u".was"_s, socket));
        PaneReader again(m_finder, Roomy);
        QCOMPARE(readPane(again, server, pane, true).state, State::Read);
    }

    // The user's hooks and message log over 10 s of following a dialog: no
    // hook of the user's fires (a server whose hooks a read would set off is
    // not read, the follower saying why), and the message log holds no more
    // of the app's than tmux logs of any command: the hooks read once
    // (source-file and a show-hooks a pane's session and the global ones),
    // then for each run its source-file, two commands a pane and the closing
    // line.
    void leavesTheUsersHooksAndMessages_data()
    {
        QTest::addColumn<QStringList>("hooks");
        QTest::newRow("the user's hooks")
            << QStringList{u"after-capture-pane"_s, u"after-display-message"_s, u"after-list-panes"_s};
        QTest::newRow("a session's hook") << QStringList{u"-t claude after-capture-pane"_s};
        QTest::newRow("a hook the reads do not set off") << QStringList{u"after-list-panes"_s};
        QTest::newRow("no hooks") << QStringList{};
    }
    void leavesTheUsersHooksAndMessages()
    {
        QFETCH(QStringList, hooks);
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString count = dir.filePath(u"fired"_s);
        const QString pane = tmux.newSession(u"claude"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        QTRY_VERIFY(capture(tmux, pane).contains(u"❯"_s));
        // tmux 3.3a has no after-source-file hook: the run's source-file sets off none.
        QVERIFY(tmux.tmux({u"set-hook"_s, u"-g"_s, u"after-source-file"_s, u"display-message x"_s}).isNull());
        for (const QString &hook : std::as_const(hooks)) {
            QStringList args{u"set-hook"_s};
            args += hook.startsWith(u"-t"_s) ? hook.split(u' ') : QStringList{u"-g"_s, hook};
            args << u"run-shell \"echo %1 >> '%2'\""_s.arg(args.last(), count);
            QVERIFY(!tmux.tmux(args).isNull());
        }
        tmux.tmux({u"set-option"_s, u"-g"_s, u"message-limit"_s, u"5000"_s});
        // show-messages shows the log to a client: the user's.
        if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
            QSKIP_ABSENT("needs script");
        const std::unique_ptr<QProcess> user = attachUser(tmux, u"claude"_s);
        const auto clients = [&] { return tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_tty}"_s}); };
        QVERIFY(user);
        QTRY_VERIFY(!clients().isEmpty());
        const QString client = clients();
        auto detach = qScopeGuard([&] {
            user->kill();
            user->waitForFinished();
        });
        const auto appLines = [&] {
            const QStringList log = tmux.tmux({u"show-messages"_s, u"-t"_s, client}).split(u'\n');
            return std::count_if(log.cbegin(), log.cend(), [](const QString &line) {
                return line.contains(u"source-file"_s) || line.contains(u"show-hooks"_s) ||
                       line.contains(u"capture-pane -p"_s) || line.contains(u"display-message -p -t"_s) ||
                       line.contains(u" end\""_s);
            });
        };
        const qsizetype before = appLines(); // the test's own
        QString unread;
        int read = 0;
        sessions::DialogFollower follower({[&](const auto &, const auto &) { ++read; },
                                           [](const auto &) {},
                                           [](const auto &, bool) {},
                                           {},
                                           [&](const auto &, const QString &why) { unread = why; }},
                                          m_finder);
        follower.follow({u"s"_s, u"t"_s}, [server = tmux.serverArgs(), pane] {
            return std::optional(sessions::DialogFollower::Pane{server, pane});
        });
        const bool refused = std::any_of(hooks.cbegin(), hooks.cend(), [](const QString &hook) {
            return hook.contains(u"capture-pane"_s) || hook.contains(u"display-message"_s);
        });
        if (refused) {
            QTRY_VERIFY(!unread.isEmpty());
            QVERIFY2(unread.startsWith(u"its tmux server runs the user's after-capture-pane"_s),
                     qPrintable(unread));
            QTest::qWait(10000); // following on (were it not stopped)
            QCOMPARE(read, 0);
            QCOMPARE(follower.paneReader().counts().runs, 1u);
            QCOMPARE(appLines() - before, 3); // source-file, show-hooks -g, show-hooks -t <pane>
        } else {
            // 10 s of following: 12 reads, most of them of the dialog still.
            // Counted with no run under way (none starts while the test asks tmux).
            QTRY_VERIFY_WITH_TIMEOUT(follower.paneReader().counts().runs >= 12 &&
                                         follower.paneReader().counts().answered ==
                                             follower.paneReader().counts().runs - 1,
                                     testing::scaledWaitMs(60000));
            QCOMPARE(read, 1);
            QVERIFY(unread.isEmpty());
            const quint64 runs = follower.paneReader().counts().runs;
            // The hooks run's 3, and 4 for each run reading one pane.
            QCOMPARE(quint64(appLines() - before), 3 + 4 * (runs - 1));
        }
        QCOMPARE(testing::readText(count), QString());
    }

    // A dialog that stays the same is read at every second tick once it was
    // seen unchanged a few times over: half the tmux runs (4 runs take at
    // least 8 ticks, where every tick would take 4); a hook event of the
    // session (nudge) reads it at every tick again.
    void stillDialogsAreReadLessOften()
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString pane = tmux.newSession(u"claude"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        QVERIFY(!pane.isEmpty());
        QTRY_VERIFY(capture(tmux, pane).contains(u"❯"_s));
        sessions::DialogFollower follower(
            {[](const auto &, const auto &) {}, [](const auto &) {}, [](const auto &, bool) {}}, m_finder);
        follower.follow({u"s"_s, u"t"_s}, [server = tmux.serverArgs(), pane] {
            return std::optional(sessions::DialogFollower::Pane{server, pane});
        });
        const auto runs = [&] { return follower.paneReader().counts().runs; };
        QTRY_VERIFY_WITH_TIMEOUT(runs() >= 2 + sessions::DialogFollower::StillReads + 1,
                                 testing::scaledWaitMs(30000));
        const auto fourRuns = [&] {
            const quint64 from = runs();
            QElapsedTimer took;
            took.start();
            if (!QTest::qWaitFor([&] { return runs() >= from + 4; }, testing::scaledWaitMs(30000)))
                return qint64(-1);
            return took.elapsed();
        };
        const qint64 still = fourRuns();
        const qint64 tick = sessions::DialogFollower::Interval.count();
        QVERIFY2(still >= 6 * tick, qPrintable(QString::number(still)));
        follower.nudge(u"s"_s);
        const qint64 nudged = fourRuns();
        QVERIFY2(nudged >= 0 && nudged < still, qPrintable(u"%1 after %2"_s.arg(nudged).arg(still)));
    }

private:
    // One row of leavesTheUsersTmuxAsItWas, with or without the app: what
    // the server, its sessions, its clients and the user's hooks show after
    // the user's step.
    QString playUsersTmux(const QString &setting, const QString &step, bool withApp)
    {
        testing::PrivateTmux tmux;
        QTemporaryDir dir;
        const QString log = dir.filePath(u"hooks.log"_s);
        const QString claude = tmux.newSession(u"claude"_s, standIn(u"plain-bash"_s, dir.filePath(u"a"_s)));
        if (claude.isEmpty() || tmux.newSession(u"other"_s, u"exec sleep 600"_s).isEmpty())
            return u"FAILED: no sessions"_s;
        if (tmux.tmux({u"set-option"_s, u"-g"_s, u"@log"_s, log}).isNull())
            return u"FAILED: no @log"_s;
        // The hooks from the start, to be told of the user's attach; the
        // options once the user is attached (no session is unattached before).
        const auto set = [&](bool hooks) -> QString {
            for (const QString &command : setting.split(u';', Qt::SkipEmptyParts)) {
                if (command.startsWith(u"set-hook"_s) != hooks)
                    continue;
                QProcess set;
                set.start(u"/bin/sh"_s,
                          {u"-c"_s, u"/usr/bin/tmux "_s + tmux.serverArgs().join(u' ') + u' ' + command});
                if (!set.waitForFinished(testing::scaledWaitMs(10000)) || set.exitCode() != 0)
                    return u"FAILED: could not set: "_s + command;
            }
            return {};
        };
        if (const QString failed = set(true); !failed.isEmpty())
            return failed;
        const QString userSession = step == u"end claude" ? u"other"_s : u"claude"_s;
        const std::unique_ptr<QProcess> user = attachUser(tmux, userSession);
        const auto clients = [&] { return tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_tty}"_s}); };
        if (!user || !QTest::qWaitFor([&] { return !clients().isEmpty(); }, testing::scaledWaitMs(10000)))
            return u"FAILED: the user's client did not attach"_s;
        const QString userTty = clients();
        if (const QString failed = set(false); !failed.isEmpty())
            return failed;

        std::unique_ptr<sessions::DialogFollower> follower;
        int seen = 0;
        if (withApp) {
            follower = std::make_unique<sessions::DialogFollower>(
                sessions::DialogFollower::Reports{
                    [&](const sessions::DialogFollower::Key &, const terminal::TerminalDialog &) { ++seen; },
                    [](const sessions::DialogFollower::Key &) {},
                    [](const sessions::DialogFollower::Key &, bool) {}},
                m_finder);
            follower->follow({u"s"_s, u"t"_s}, [server = tmux.serverArgs(), claude] {
                return std::optional(sessions::DialogFollower::Pane{server, claude});
            });
            if (!QTest::qWaitFor([&] { return seen == 1; }, testing::scaledWaitMs(20000)))
                return u"FAILED: the dialog was not read"_s;
        }
        // A few reads of the app's, from the moment `from` on.
        const auto readsSince = [&](quint64 from) {
            return !follower ||
                   QTest::qWaitFor([&] { return follower->paneReader().counts().runs >= from + 3; },
                                   testing::scaledWaitMs(20000));
        };
        if (!readsSince(follower ? follower->paneReader().counts().runs : 0))
            return u"FAILED: no reads"_s;

        if (step == u"detach") {
            // By the keys, as a user does: a detach-client of another client
            // whose session goes with it crashes tmux 3.3a now and then,
            // with the app or without it.
            user->write("\x02"
                        "d"); // C-b d
            if (!user->waitForFinished(testing::scaledWaitMs(10000)))
                return u"FAILED: the user's client did not detach"_s;
        } else if (step == u"end claude") {
            tmux.tmux({u"kill-session"_s, u"-t"_s, u"claude"_s});
        } else if (step == u"detach others") {
            tmux.tmux({u"detach-client"_s, u"-a"_s, u"-t"_s, userTty});
        }
        // The server has dealt with the step once it answers after it (or is gone).
        tmux.tmux({u"display-message"_s, u"-p"_s, u"x"_s});
        if (!readsSince(follower ? follower->paneReader().counts().runs : 0))
            return u"FAILED: no reads after the step"_s;
        follower.reset();
        // The user's own attach is told to the hooks (run as jobs of the server's).
        if (setting.contains(u"set-hook"_s) &&
            !QTest::qWaitFor([&] { return testing::readText(log).contains(u"attached"_s); },
                             testing::scaledWaitMs(10000)))
            return u"FAILED: the hook did not run"_s;

        const QString sessions =
            tmux.tmux({u"list-sessions"_s, u"-F"_s, u"#{session_name} attached:#{session_attached}"_s});
        const QString observed =
            u"server: "_s + (sessions.isNull() ? u"gone"_s : u"running"_s) + u"\nsessions:\n"_s + sessions +
            u"\nclients:\n"_s +
            tmux.tmux({u"list-clients"_s, u"-F"_s, u"#{client_session} control:#{client_control_mode}"_s}) +
            u"\nwindow widths: "_s +
            tmux.tmux({u"list-windows"_s, u"-a"_s, u"-F"_s, u"#{window_width}"_s}).replace(u'\n', u' ') +
            u"\nhooks: "_s + testing::readText(log).split(u'\n', Qt::SkipEmptyParts).join(u' ');
        if (user->state() != QProcess::NotRunning) {
            user->kill();
            user->waitForFinished();
        }
        return observed;
    }
};

QTEST_GUILESS_MAIN(TestPaneReader)
#include "tst_panereader.moc"
