#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "privatetmux.h"
#include "sessions/calloutcome.h"
#include "terminal/tmux/dialogpick.h"
#include "texts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace halcyra;
using namespace Qt::StringLiterals;
using halcyra::testing::readText;
using Reason = terminal::PickFailure::Reason;
using Where = terminal::PickLanding::Where;

Q_DECLARE_METATYPE(terminal::PickFailure::Reason)

namespace {

QString recorded(const QString &name)
{
    return readText(QStringLiteral(HALCYRA_TEST_DATA "/terminal/dialogs/") + name + QStringLiteral(".txt"));
}

// The command that runs the pane stand-in for Claude Code (under the
// pane's shell, which ends with it) showing the recorded dialog `screen`,
// writing what it is answered to `out`; `mode` as terminaldialog.py takes it.
QString dialogStandIn(const QString &screen, const QString &out, const QString &mode = {})
{
    return QStringLiteral("/usr/bin/python3 '" HALCYRA_SOURCE_ROOT
                          "/tests/sessions/terminaldialog.py' '" HALCYRA_TEST_DATA
                          "/terminal/dialogs/%1.txt' '%2'%3; exit")
        .arg(screen, out, mode.isEmpty() ? QString() : u' ' + mode);
}

// A user at a terminal: a tmux client of 120 columns on `session`, run
// through `script` (a terminal of its own), whose keyboard is a pipe: what
// is written to `keys` (from any thread) is typed there.
struct UserTerminal
{
    QTemporaryDir dir;
    QProcess client;
    int keys = -1;

    bool attach(const testing::PrivateTmux &tmux, const QString &session)
    {
        const QByteArray fifo = QFile::encodeName(dir.filePath(u"keyboard"_s));
        if (::mkfifo(fifo.constData(), 0600) != 0)
            return false;
        keys = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TERM"_s, u"xterm-256color"_s);
        environment.remove(u"TMUX"_s);
        client.setProcessEnvironment(environment);
        client.setStandardInputFile(QFile::decodeName(fifo));
        client.start(u"script"_s, {u"-qfec"_s,
                                   u"stty cols 120 rows 30; exec /usr/bin/tmux "_s +
                                       tmux.serverArgs().join(u' ') + u" attach -t "_s + session,
                                   u"/dev/null"_s});
        return keys >= 0 && client.waitForStarted();
    }
    void type(const QByteArray &bytes) const
    {
        (void)!::write(keys, bytes.constData(), size_t(bytes.size()));
    }
    ~UserTerminal()
    {
        client.kill();
        client.waitForFinished();
        if (keys >= 0)
            ::close(keys);
    }
};

// What Claude Code's record says of the call, from what the stand-in took
// first: a Yes runs it, a No or Escape refuses it.
sessions::CallOutcome recordOf(const QString &chosen)
{
    const QString first = chosen.section(u'\n', 0, 0);
    if (first.isEmpty())
        return sessions::CallOutcome::Open;
    return first.startsWith(u"Yes") ? sessions::CallOutcome::Ran : sessions::CallOutcome::Refused;
}

} // namespace

class TestDialogPick : public QObject
{
    Q_OBJECT

    platform::ProcessRunner m_runner;
    terminal::TmuxPathFinder m_finder{{QStringLiteral("/usr/bin/tmux")}};
    testing::PrivateTmux m_rowsServer;
    int m_rows = 0;

private slots:
    // The rows' server keeps a session of its own: a row that ends kills
    // its session, and a server left with none exits, under the next row's
    // new session when it connects just then.
    void initTestCase() { QVERIFY(!m_rowsServer.newSession(u"keep"_s, u"exec sleep 100000"_s).isEmpty()); }

    // The keys a pick sends, worked out from the dialog read for the card
    // and the pointer the pane shows: a digit only for the first nine of a
    // numbered dialog and never onto a text field, else the moves and
    // Enter; a refusal is Escape where the footer says it cancels.
    void keysFollowTheDialog_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("pointer"); // where the pane shows it now
        QTest::addColumn<int>("option");  // -1: a refusal
        QTest::addColumn<int>("noOption");
        QTest::addColumn<QStringList>("keys");

        QTest::newRow("numbered, the second")
            << recorded(u"numbered-long-path"_s) << 0 << 1 << -1 << QStringList{u"2"_s};
        // A refusal is the dialog's own numbered No: where Claude Code took
        // another answer first, a digit only types a character, where
        // Escape would stop the command the user let run.
        QTest::newRow("numbered, refused")
            << recorded(u"numbered-long-path"_s) << 0 << -1 << 3 << QStringList{u"4"_s};
        QTest::newRow("numbered without a No, refused")
            << recorded(u"numbered-plan"_s) << 0 << -1 << -1 << QStringList{u"Escape"_s};
        QTest::newRow("without numbers, Yes")
            << recorded(u"plain-bash"_s) << 0 << 1 << -1 << QStringList{u"Down"_s, u"Enter"_s};
        QTest::newRow("without numbers, No under the pointer")
            << recorded(u"plain-bash"_s) << 0 << 0 << -1 << QStringList{u"Enter"_s};
        QTest::newRow("without numbers, No, the pointer moved")
            << recorded(u"plain-bash"_s) << 1 << 0 << -1 << QStringList{u"Up"_s, u"Enter"_s};
        QTest::newRow("without numbers, refused")
            << recorded(u"plain-bash"_s) << 1 << -1 << 0 << QStringList{u"Escape"_s};
        QTest::newRow("an agent call, Yes")
            << recorded(u"plain-agent"_s) << 0 << 1 << -1 << QStringList{u"Down"_s, u"Enter"_s};
        QTest::newRow("Exit plan mode?, Yes")
            << recorded(u"numbered-exit-plan"_s) << 0 << 0 << -1 << QStringList{u"1"_s};
        QTest::newRow("Exit plan mode?, refused")
            << recorded(u"numbered-exit-plan"_s) << 0 << -1 << 1 << QStringList{u"2"_s};
        QTest::newRow("a plan, the pointer on its field")
            << recorded(u"numbered-plan"_s) << 2 << 1 << -1 << QStringList{u"Up"_s, u"Enter"_s};
        QTest::newRow("a question, the pointer on its field")
            << recorded(u"numbered-question-on-field"_s) << 2 << 0 << -1
            << QStringList{u"Up"_s, u"Up"_s, u"Enter"_s};
        QTest::newRow("a question's field itself")
            << recorded(u"numbered-question"_s) << 0 << 2 << -1 << QStringList{};
        QTest::newRow("a subagent's Bash, Yes")
            << recorded(u"numbered-subagent-bash"_s) << 0 << 0 << -1 << QStringList{u"1"_s};

        QString twelve = u"────\n  Which one?\n"_s;
        for (int i = 1; i <= 12; ++i)
            twelve += (i == 1 ? u"  ❯ "_s : u"    "_s) + QString::number(i) + u". Option %1\n"_s.arg(i);
        twelve += u"\n  enter to select · esc to cancel"_s;
        QTest::newRow("the ninth of twelve") << twelve << 0 << 8 << -1 << QStringList{u"9"_s};
        QTest::newRow("the twelfth of twelve")
            << twelve << 0 << 11 << -1 << QStringList(11, u"Down"_s) + QStringList{u"Enter"_s};
        QTest::newRow("the tenth, the pointer on the twelfth")
            << twelve << 11 << 9 << -1 << QStringList{u"Up"_s, u"Up"_s, u"Enter"_s};

        // Without Escape in the footer a refusal is the option that says no.
        QString noEscape = recorded(u"plain-bash"_s);
        noEscape.replace(u"tab to amend · esc to cancel"_s, u"tab to amend"_s);
        QTest::newRow("refused without Escape")
            << noEscape << 1 << -1 << 0 << QStringList{u"Up"_s, u"Enter"_s};
        QTest::newRow("refused without Escape or No") << noEscape << 1 << -1 << -1 << QStringList{};
    }
    void keysFollowTheDialog()
    {
        QFETCH(QString, screen);
        QFETCH(int, pointer);
        QFETCH(int, option);
        QFETCH(int, noOption);
        QFETCH(QStringList, keys);
        const auto read = terminal::readTerminalDialog(screen);
        QVERIFY(read);
        terminal::TerminalDialog now = *read;
        now.pointer = pointer;
        QCOMPARE(option < 0 ? terminal::keysToRefuse(*read, now, noOption)
                            : terminal::keysToChoose(*read, now, option),
                 keys);
    }

    // The check tmux makes with the keys reads the very row it names: a line
    // of every character a format or a pattern could take for its own, on
    // its row, and not on another, nor once it changed.
    void conditionReadsTheLineOnItsRow()
    {
        testing::PrivateTmux server;
        const QString line = u"  ❯ 1. a#{b},c}[d]^e$f\\g.h*i+j?k(l)m|n\"o\'p  "_s;
        QTemporaryDir dir;
        const QString file = dir.filePath(u"screen"_s);
        QFile screen(file);
        QVERIFY(screen.open(QIODevice::WriteOnly));
        screen.write((u"first\n"_s + line + u"\nlast\n"_s).toUtf8());
        screen.close();
        const QString paneId = server.newSession(u"d"_s, u"cat '%1'; exec sleep 600"_s.arg(file));
        QTRY_VERIFY(server.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}).contains(u"last"_s));
        const auto reads = [&](qsizetype row, const QString &text) {
            return server.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
                                terminal::linesShownCondition({{row, text}})});
        };
        QCOMPARE(reads(2, line), u"1"_s);
        QCOMPARE(reads(3, line), u"0"_s);
        QCOMPARE(reads(2, line.left(line.size() - 3)), u"0"_s);
        QCOMPARE(server.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
                              terminal::linesShownCondition({{1, u"first"_s}, {2, line}})}),
                 u"1"_s);
        QCOMPARE(server.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
                              terminal::linesShownCondition({{1, u"first"_s}, {3, line}})}),
                 u"0"_s);
    }

    // The pick against the pane stand-in, which takes keys as Claude Code's
    // dialog does and records what it took. A key of the user's arriving
    // between the check and the pick's keys cannot turn a refusal into a
    // run; a copy mode or a stopped Claude Code gets no key, and says so; a
    // pick that the dialog does not take leaves nothing behind.
    void picksOnlyIntoTheDialogRead_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("mode"); // the stand-in's
        QTest::addColumn<int>("option");   // -1: a refusal
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("chosen"); // what the dialog took; empty: nothing
        QTest::addColumn<int>("reason");     // -1: the dialog went

        const auto yesNo = [](const char *what, const QString &meanwhile, const QString &yes,
                              const QString &no, int reason) {
            QTest::addRow("Yes, %s", what) << u"plain-bash"_s << QString() << 1 << meanwhile << yes << reason;
            QTest::addRow("No, %s", what) << u"plain-bash"_s << QString() << -1 << meanwhile << no << reason;
        };
        yesNo("nothing typed", QString(), u"Yes"_s, u"Escape"_s, -1);
        yesNo("a letter typed meanwhile", u"letter"_s, u"Yes"_s, u"Escape"_s, -1);
        yesNo("an arrow pressed meanwhile", u"arrow"_s, u"Yes"_s, u"Escape"_s, -1);
        yesNo("Claude Code stopped", u"stopped"_s, QString(), QString(), int(Reason::Stopped));
        yesNo("copy mode", u"copy-mode"_s, QString(), QString(), int(Reason::CopyMode));
        // Entered between the check and the keys: tmux's check with the keys
        // refuses the pane in a mode, and the pick says why.
        yesNo("copy mode entered meanwhile", u"copy-mode-meanwhile"_s, QString(), QString(),
              int(Reason::CopyMode));
        // Stopped after the check: the keys wait in its terminal, and are
        // dropped there.
        QTest::newRow("Yes, Claude Code stopped meanwhile")
            << u"plain-bash"_s << QString() << 1 << u"stopped-meanwhile"_s << QString()
            << int(Reason::Stopped);
        // The pointer on a text field: moved off it, never a digit into it.
        QTest::newRow("Yes, the pointer on a plan's field")
            << u"numbered-plan"_s << u"field"_s << 1 << QString() << u"Yes, manually approve edits"_s << -1;
        QTest::newRow("No, the pointer on a plan's field")
            << u"numbered-plan"_s << u"field"_s << -1 << QString() << u"Escape"_s << -1;
        QTest::newRow("Yes, the pointer on a question's field")
            << u"numbered-question"_s << u"field"_s << 1 << QString() << u"bonjour"_s << -1;
        // Moved onto the field meanwhile: tmux's check with the keys sees
        // the pointer moved, and the keys are worked out again (moves, never
        // a digit into the field).
        QTest::newRow("the pointer moved onto a field meanwhile")
            << u"numbered-question"_s << u"field-below"_s << 1 << u"onto-field"_s << u"bonjour"_s << -1;
        QTest::newRow("a dialog that stays")
            << u"plain-bash"_s << u"stuck"_s << 1 << QString() << QString() << int(Reason::NotTaken);
    }
    void picksOnlyIntoTheDialogRead()
    {
        QFETCH(QString, screen);
        QFETCH(QString, mode);
        QFETCH(int, option);
        QFETCH(QString, meanwhile);
        QFETCH(QString, chosen);
        QFETCH(int, reason);

        testing::PrivateTmux server;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId = server.newSession(QStringLiteral("d"), dialogStandIn(screen, out, mode));
        // The stand-in runs under the pane's shell, as Claude Code does (tmux
        // lets no process of its own stay stopped).
        const qint64 shell = server.paneFormat(paneId, QStringLiteral("#{pane_pid}")).toLongLong();
        qint64 pid = 0;
        QTRY_VERIFY([&] {
            const platform::ProcessSnapshot all = platform::processSnapshot();
            for (const platform::ProcessInfo &process : all)
                if (process.ppid == shell && process.command.contains(u"terminaldialog.py"))
                    pid = process.pid;
            return pid > 0;
        }());
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        const auto capture = [&] { return tmux.capturePane(paneId).value_or(QString()); };
        QTRY_VERIFY_WITH_TIMEOUT(terminal::readTerminalDialog(capture()).has_value(), 30000);
        const terminal::TerminalDialog read = *terminal::readTerminalDialog(capture());

        terminal::DialogPicker picker(tmux, platform::processTable(), paneId, pid);
        if (mode == u"stuck" || meanwhile == u"stopped-meanwhile")
            picker.setGoneWait(std::chrono::milliseconds(testing::scaledWaitMs(2000)));
        if (meanwhile == u"stopped") {
            ::kill(pid_t(pid), SIGSTOP);
            QTRY_VERIFY(platform::processTable().lineage(pid, 1).value(pid).stopped);
        } else if (meanwhile == u"copy-mode") {
            server.tmux({u"copy-mode"_s, u"-t"_s, paneId});
            QTRY_COMPARE(server.paneFormat(paneId, u"#{pane_in_mode}"_s), u"1"_s);
        }
        picker.setBeforeKeys([&] {
            if (meanwhile == u"stopped-meanwhile") {
                ::kill(pid_t(pid), SIGSTOP);
                QTRY_VERIFY(platform::processTable().lineage(pid, 1).value(pid).stopped);
            } else if (meanwhile == u"copy-mode-meanwhile") {
                server.tmux({u"copy-mode"_s, u"-t"_s, paneId});
            } else if (meanwhile == u"letter") {
                server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-l"_s, u"x"_s});
            } else if (meanwhile == u"arrow" || meanwhile == u"onto-field") {
                const int target = meanwhile == u"arrow" ? 1 : int(read.options.size()) - 1;
                server.tmux(QStringList{u"send-keys"_s, u"-t"_s, paneId} +
                            QStringList(target - read.pointer, u"Down"_s));
                QTRY_COMPARE(terminal::readTerminalDialog(capture()).value_or(read).pointer, target);
            }
        });

        const terminal::PickOutcome outcome = option < 0 ? picker.refuse(read) : picker.choose(read, option);
        if (reason < 0) {
            QVERIFY2(outcome.has_value(), qPrintable(outcome ? QString() : outcome.error().message));
            QCOMPARE(outcome->where, Where::Dialog);
        } else {
            QVERIFY(!outcome.has_value());
            QCOMPARE(int(outcome.error().reason), reason);
            QVERIFY(!outcome.error().message.isEmpty());
        }

        if (meanwhile.startsWith(u"stopped"))
            ::kill(pid_t(pid), SIGCONT);
        else if (meanwhile.startsWith(u"copy-mode"))
            server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-X"_s, u"cancel"_s});
        if (reason >= 0) {
            // Nothing left behind: the dialog as it was read, its pointer
            // where it was, nothing in its field, and nothing taken once
            // Claude Code reads its terminal again. A key that comes later
            // (a final Escape of the user's) is still taken as the first.
            QTRY_COMPARE(server.paneFormat(paneId, u"#{pane_in_mode}"_s), u"0"_s);
            QTRY_COMPARE(platform::processTable().lineage(pid, 1).value(pid).stopped, false);
            QTRY_COMPARE(terminal::readTerminalDialog(capture()), std::optional(read));
            if (mode != u"stuck") {
                server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"Escape"_s});
                QTRY_VERIFY_WITH_TIMEOUT(!readText(out).isEmpty(), testing::scaledWaitMs(10000));
            }
            QCOMPARE(readText(out), mode == u"stuck" ? QString() : u"Escape\n"_s);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!readText(out).isEmpty(), testing::scaledWaitMs(10000));
            QCOMPARE(readText(out), chosen + u'\n');
        }
    }

    // Where the pick's key went, as the pane tells right after it, against
    // a user at the terminal: the dialog takes the app's key, or the user's
    // own key answers it first (agreeing, or refusing), with Claude Code
    // drawing late, so the app's digit reaches the prompt; the prompt empty
    // before, or holding text (then Claude Code 2.1.346 shows its dialog
    // without a pointer, "Send or clear your message to answer", and keys go
    // to the prompt); and the user typing on at once, 100 or 300 ms after the
    // app's key. Whatever the timing, the prompt ends as the user left it:
    // the app's digit is in it only where the pick says it may be, and a
    // character of the user's is never taken out.
    void keyGoesWhereThePaneShows_data()
    {
        QTest::addColumn<QString>("userKey"); // answering the dialog before the app's key; empty: none
        QTest::addColumn<QString>("userChoice");
        QTest::addColumn<QString>("before"); // in the prompt as the dialog asks
        QTest::addColumn<QString>("typing"); // the user's, after the app's key
        QTest::addColumn<int>("afterMs");

        const QList<std::tuple<const char *, QString, QString>> answers{
            {"dialog takes the app's key", QString(), QString()},
            {"user's key first, agreeing", u"1"_s, u"Yes"_s},
            {"user's key first, refusing", u"4"_s, u"No"_s}};
        for (const auto &[answer, key, choice] : answers) {
            for (const QString &before : {QString(), u"abc"_s}) {
                const QString holding = before.isEmpty() ? u"prompt empty"_s : u"prompt holding text"_s;
                QTest::addRow("%s, %s, nothing typed", answer, qPrintable(holding))
                    << key << choice << before << QString() << 0;
                for (const QString &typing : {u"v1"_s, u"x1"_s}) {
                    for (const int ms : {0, 100, 300})
                        QTest::addRow("%s, %s, %s at %d ms", answer, qPrintable(holding), qPrintable(typing),
                                      ms)
                            << key << choice << before << typing << ms;
                }
            }
        }
    }
    void keyGoesWhereThePaneShows()
    {
        QFETCH(QString, userKey);
        QFETCH(QString, userChoice);
        QFETCH(QString, before);
        QFETCH(QString, typing);
        QFETCH(int, afterMs);
        // One server for the rows (each a session of its own): a row is a few
        // hundred milliseconds of keys, and a server's start costs more.
        testing::PrivateTmux &server = m_rowsServer;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        QString mode = u"drafts"_s;
        if (!userKey.isEmpty())
            mode += u",late"_s;
        if (!before.isEmpty())
            mode += u",prompt="_s + before;
        const QString session = u"row%1"_s.arg(++m_rows);
        const QString paneId = server.newSession(session, dialogStandIn(u"numbered-long-path"_s, out, mode));
        QVERIFY(!paneId.isEmpty());
        auto endRow = qScopeGuard([&] { server.tmux({u"kill-session"_s, u"-t"_s, session}); });
        const qint64 shell = server.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        const auto capture = [&] { return tmux.capturePane(paneId).value_or(QString()); };
        const auto prompt = [&] { return terminal::readPromptInput(capture()); };
        // The dialog as the card read it (the prompt empty then).
        const terminal::TerminalDialog read =
            *terminal::readTerminalDialog(recorded(u"numbered-long-path"_s));
        QTRY_VERIFY_WITH_TIMEOUT(before.isEmpty() ? terminal::readTerminalDialog(capture()).has_value()
                                                  : prompt() == std::optional(before),
                                 testing::scaledWaitMs(30000));

        terminal::DialogPicker picker(tmux, platform::processTable(), paneId, shell);
        picker.setGoneWait(std::chrono::milliseconds(testing::scaledWaitMs(3000)));
        const auto sendUserKey = [&] {
            server.tmux({u"send-keys"_s, u"-t"_s, paneId, userKey});
            // Taken: as an answer by the dialog, or typed into the prompt.
            QTRY_VERIFY_WITH_TIMEOUT(!readText(out).isEmpty() || prompt() == std::optional(before + userKey),
                                     testing::scaledWaitMs(10000));
        };
        const auto type = [&] { server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-l"_s, typing}); };
        std::thread typist;
        bool typed = false;
        if (!userKey.isEmpty())
            picker.setBeforeKeys(sendUserKey);
        picker.setAfterKeys([&] {
            typed = true;
            if (typing.isEmpty())
                return;
            if (afterMs == 0)
                type();
            else
                typist = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                    type();
                });
        });
        const terminal::PickOutcome outcome = picker.choose(read, 0);
        if (typist.joinable())
            typist.join();
        if (!typed) {
            // No key of the app's went in: the user's keys come all the same.
            if (!userKey.isEmpty() && readText(out).isEmpty() && prompt() != std::optional(before + userKey))
                sendUserKey();
            if (!typing.isEmpty())
                type();
        }

        // What the user's keys did: an answer where the dialog asked, else
        // typing into the prompt.
        const bool asked = before.isEmpty();
        const QString users = before + (asked ? QString() : userKey) + typing;
        const auto ends = [&](const QString &expected) {
            QTRY_COMPARE_WITH_TIMEOUT(prompt(), std::optional(expected), testing::scaledWaitMs(10000));
        };
        if (!outcome) {
            // Nothing pressed: the dialog was gone (the user's key answered
            // it) or shown without its pointer (the prompt holds text).
            QVERIFY2(!userKey.isEmpty() || !asked, qPrintable(outcome.error().message));
            QVERIFY(outcome.error().reason == Reason::Gone || outcome.error().reason == Reason::NotShown);
            ends(users);
            QCOMPARE(readText(out), asked ? userChoice + u'\n' : QString());
            return;
        }
        QVERIFY2(asked, "a key went into a dialog that showed no pointer");
        QCOMPARE(outcome->typed, u"1"_s);
        // Claude Code drew the user's answer late: the app's digit went on
        // to the prompt, and the pick says so.
        if (!userKey.isEmpty())
            QCOMPARE(outcome->where, Where::Prompt);
        switch (outcome->where) {
        case Where::Dialog:
            QVERIFY2(userKey.isEmpty(), "the user's key answered, yet the pick counts");
            QCOMPARE(readText(out), u"Yes\n"_s);
            ends(users);
            break;
        case Where::Prompt:
            QVERIFY2(!userKey.isEmpty(), "the dialog took the app's key, yet it is said to be in the prompt");
            QCOMPARE(readText(out), userChoice + u'\n');
            ends(outcome->takenBack ? users : before + u"1"_s + typing);
            break;
        case Where::Unclear: {
            // The app's digit may be in the prompt: if it is, nowhere but
            // among what the user typed.
            QTRY_VERIFY(prompt().has_value() && prompt()->size() >= users.size());
            const QString now = *prompt();
            bool asTyped = now == users;
            for (qsizetype at = 0; at < now.size() && !asTyped; ++at)
                asTyped = now.at(at) == u'1' && QString(now).remove(at, 1) == users;
            QVERIFY2(asTyped, qPrintable(u"the prompt reads \"%1\""_s.arg(now)));
            QCOMPARE(readText(out), userKey.isEmpty() ? u"Yes\n"_s : userChoice + u'\n');
            break;
        }
        }
    }

    // The user at Claude Code's terminal (a tmux client) and the card's
    // answer at once: the user's key (its "1", Enter on Yes, its No or
    // Escape, or typing "1. fix it" or "use v1" into the prompt) 100 ms
    // before the app's press, with it, or 20, 60 and 200 ms after, Claude
    // Code drawing what a key did at once or 300 ms late. A key from a
    // client before the press holds it back (the hands were not still);
    // one after it is the user's next input. Whatever the timing: the app
    // never stops a run the user chose (its refusal is the dialog's
    // numbered No, never Escape), no character of the user's is deleted,
    // the card's answer counts exactly where the record agrees, and a digit
    // of the app's left in the prompt is told, where it stands.
    void userAtTheTerminalAroundThePress_data()
    {
        QTest::addColumn<bool>("refuse");     // the card's answer: its No, else its Yes
        QTest::addColumn<QByteArray>("user"); // the user's keys, as the terminal sends them
        QTest::addColumn<int>("offsetMs");    // from the app's press
        QTest::addColumn<int>("lateMs");      // Claude Code drawing what a key did

        const QList<std::pair<const char *, QByteArray>> users{
            {"1", "1"},          {"Enter", "\r"}, {"No", "4"}, {"Escape", "\x1b"}, {"1. fix it", "1. fix it"},
            {"use v1", "use v1"}};
        for (const bool refuse : {false, true})
            for (const auto &[name, keys] : users)
                for (const int offset : {-100, 0, 20, 60, 200})
                    for (const int late : {0, 300})
                        QTest::addRow("card %s, user's %s at %d ms, drawn %d ms late", refuse ? "No" : "Yes",
                                      name, offset, late)
                            << refuse << keys << offset << late;
    }
    void userAtTheTerminalAroundThePress()
    {
        QFETCH(bool, refuse);
        QFETCH(QByteArray, user);
        QFETCH(int, offsetMs);
        QFETCH(int, lateMs);
        if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
            QSKIP_ABSENT("needs script");
        testing::PrivateTmux &server = m_rowsServer;
        QTemporaryDir dir;
        const QString out = dir.filePath(u"chosen"_s);
        const QString session = u"row%1"_s.arg(++m_rows);
        QString mode = u"drafts"_s;
        if (lateMs > 0)
            mode += u",delay="_s + QString::number(lateMs);
        const QString paneId = server.newSession(session, dialogStandIn(u"numbered-long-path"_s, out, mode));
        QVERIFY(!paneId.isEmpty());
        auto endRow = qScopeGuard([&] { server.tmux({u"kill-session"_s, u"-t"_s, session}); });
        server.tmux({u"set-option"_s, u"-t"_s, session, u"status"_s, u"off"_s});
        // The user's Escape reaches the pane at once, not after tmux's wait
        // for a key it may begin.
        server.tmux({u"set-option"_s, u"-s"_s, u"escape-time"_s, u"0"_s});
        const qint64 shell = server.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        const auto capture = [&] { return tmux.capturePane(paneId).value_or(QString()); };
        const terminal::TerminalDialog read =
            *terminal::readTerminalDialog(recorded(u"numbered-long-path"_s));
        QTRY_VERIFY_WITH_TIMEOUT(terminal::readTerminalDialog(capture()).has_value(),
                                 testing::scaledWaitMs(30000));
        UserTerminal terminal;
        QVERIFY(terminal.attach(server, session));
        QTRY_VERIFY_WITH_TIMEOUT(!server.tmux({u"list-clients"_s, u"-t"_s, session}).isEmpty(),
                                 testing::scaledWaitMs(10000));
        // The client's attach is no key: its hands are still until it types.
        QTRY_VERIFY_WITH_TIMEOUT(terminal::readTerminalDialog(capture()) == std::optional(read),
                                 testing::scaledWaitMs(10000));

        terminal::DialogPicker picker(tmux, platform::processTable(), paneId, shell);
        picker.setGoneWait(std::chrono::milliseconds(testing::scaledWaitMs(3000)));
        picker.setStillWait(std::chrono::milliseconds(testing::scaledWaitMs(5000)));
        std::thread typist;
        const auto typeAfter = [&](int ms) {
            typist = std::thread([&terminal, user, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                // Typed as a hand types: a key at a time.
                for (const char key : user) {
                    terminal.type(QByteArray(1, key));
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                }
            });
        };
        picker.setBeforeKeys([&] {
            if (offsetMs > 0)
                return;
            typeAfter(0);
            typist.join();
            if (offsetMs == 0)
                return;
            // Before the press: taken by then (as an answer, or typed into
            // the prompt while the dialog asks).
            QElapsedTimer waited;
            waited.start();
            while (readText(out).isEmpty() &&
                   !terminal::readPromptInput(capture()).value_or(QString()).size() &&
                   waited.elapsed() < testing::scaledWaitMs(10000))
                QThread::msleep(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(-offsetMs));
        });
        picker.setAfterKeys([&] {
            if (offsetMs > 0)
                typeAfter(offsetMs);
        });
        const terminal::PickOutcome outcome = refuse ? picker.refuse(read, 3) : picker.choose(read, 0);
        if (typist.joinable())
            typist.join();
        QVERIFY2(outcome || outcome.error().reason == Reason::Gone,
                 qPrintable(outcome ? QString() : outcome.error().message));

        // Everything typed is taken and drawn.
        const auto settled = [&] {
            const QString before = capture();
            QThread::msleep(lateMs + 250);
            return capture() == before;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), testing::scaledWaitMs(20000));
        const QString chosen = readText(out);
        const sessions::CallOutcome record = recordOf(chosen);
        std::optional<terminal::PickLanding> landing = outcome ? std::optional(*outcome) : std::nullopt;
        const sessions::PickVerdict verdict =
            sessions::judgePick(refuse, landing ? &*landing : nullptr, record);
        if (verdict.takeBack)
            landing->takenBack = picker.takeBack(*landing);
        const QString notice =
            sessions::pickNotice(verdict, refuse, record, u"Bash"_s, landing ? &*landing : nullptr);

        // No run the user chose stopped by the app: only the user's own
        // Escape stops one.
        if (user != "\x1b")
            QVERIFY2(!chosen.contains(u"Interrupted"_s), qPrintable(chosen));
        // Counted exactly where the record has the card's answer.
        const bool agrees = (record == sessions::CallOutcome::Refused) == refuse;
        QCOMPARE(verdict.counted, landing.has_value() && agrees);
        // No character of the user's deleted, none of the app's left unsaid.
        QTRY_VERIFY(terminal::readPromptInput(capture()).has_value());
        const QString prompt = *terminal::readPromptInput(capture());
        const QString typed = QString::fromLatin1(user).remove(u'\r').remove(u'\x1b');
        const QStringList users{typed, typed.mid(1)};
        if (!users.contains(prompt)) {
            QVERIFY2(landing && !landing->typed.isEmpty() && !landing->takenBack,
                     qPrintable(u"the prompt reads \"%1\""_s.arg(prompt)));
            bool appsDigit = false;
            for (qsizetype at = 0; at < prompt.size() && !appsDigit; ++at)
                appsDigit =
                    prompt.mid(at, 1) == landing->typed && users.contains(QString(prompt).remove(at, 1));
            QVERIFY2(appsDigit, qPrintable(u"the prompt reads \"%1\""_s.arg(prompt)));
            QVERIFY2(notice.contains(u"prompt"_s), qPrintable(notice));
        }
        if (landing && landing->takenBack)
            QVERIFY(notice.contains(u"taken back out"_s));
    }

    // The desktop's keys: the card's own answering key lets the pick go;
    // another key in the settle time before the answer holds it until the
    // hands were still that long; keys all along leave the answer to the
    // terminal after the still wait, nothing pressed.
    void waitsForStillHandsOnTheDesktop_data()
    {
        QTest::addColumn<int>("keyBeforeMs"); // a desktop key before the answer; -1: none
        QTest::addColumn<bool>("typingOn");   // keys all along
        QTest::newRow("only the answering key") << 20 << false;
        QTest::newRow("another key 200 ms before") << 200 << false;
        QTest::newRow("another key 280 ms before, and the answering key") << 280 << false;
        QTest::newRow("keys all along") << -1 << true;
    }
    void waitsForStillHandsOnTheDesktop()
    {
        QFETCH(int, keyBeforeMs);
        QFETCH(bool, typingOn);
        testing::PrivateTmux server;
        QTemporaryDir dir;
        const QString out = dir.filePath(u"chosen"_s);
        const QString paneId = server.newSession(u"d"_s, dialogStandIn(u"numbered-long-path"_s, out));
        const qint64 shell = server.paneFormat(paneId, u"#{pane_pid}"_s).toLongLong();
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        const auto capture = [&] { return tmux.capturePane(paneId).value_or(QString()); };
        QTRY_VERIFY_WITH_TIMEOUT(terminal::readTerminalDialog(capture()).has_value(),
                                 testing::scaledWaitMs(30000));
        const terminal::TerminalDialog read = *terminal::readTerminalDialog(capture());

        auto keys = std::make_shared<terminal::KeyTimes>();
        const qint64 answeredAt = terminal::KeyTimes::nowMs();
        if (keyBeforeMs >= 0)
            keys->notePress(answeredAt - keyBeforeMs);
        if (keyBeforeMs > 150)
            keys->notePress(answeredAt - 10); // the answering key
        std::atomic<bool> typing = typingOn;
        std::thread typist([&] {
            while (typing) {
                keys->notePress();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        auto stopTyping = qScopeGuard([&] {
            typing = false;
            typist.join();
        });
        terminal::DialogPicker picker(tmux, platform::processTable(), paneId, shell);
        picker.setHands(terminal::Hands{keys, answeredAt});
        picker.setStillWait(std::chrono::milliseconds(typingOn ? 1000 : testing::scaledWaitMs(10000)));
        qint64 pressedAt = 0;
        picker.setAfterKeys([&] { pressedAt = terminal::KeyTimes::nowMs(); });
        const terminal::PickOutcome outcome = picker.choose(read, 0);
        if (typingOn) {
            QVERIFY(!outcome);
            QCOMPARE(outcome.error().reason, Reason::Busy);
            QVERIFY(!outcome.error().message.isEmpty());
            QCOMPARE(pressedAt, 0);
            QCOMPARE(terminal::readTerminalDialog(capture()), std::optional(read));
            QCOMPARE(readText(out), QString());
            return;
        }
        QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.error().message));
        QCOMPARE(outcome->where, Where::Dialog);
        QTRY_COMPARE(readText(out), u"Yes\n"_s);
        // Another key held the keys until the hands were still the settle
        // time after it.
        if (keyBeforeMs > 150)
            QVERIFY2(pressedAt - (answeredAt - 10) >= terminal::DialogPicker::QuietBefore.count(),
                     qPrintable(u"pressed %1 ms after the last key"_s.arg(pressedAt - (answeredAt - 10))));
    }

    // Whether the card's answer counted is Claude Code's record of the
    // call: its decision the card's (a stop while the command ran agrees
    // with a Yes), whatever the pane showed; nothing recorded within the
    // wait, only keys the dialog was seen to take count. A digit may be
    // taken back only where the record disagrees and the pane saw it go to
    // the prompt.
    void verdictFollowsTheRecord_data()
    {
        using Outcome = sessions::CallOutcome;
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("where"); // -1: nothing pressed
        QTest::addColumn<bool>("counted");
        QTest::addColumn<bool>("refusedPhase"); // the phase as after a refusal; settled
        QTest::addColumn<bool>("takeBack");
        const int none = -1, dialog = int(Where::Dialog), prompt = int(Where::Prompt),
                  unclear = int(Where::Unclear);
        QTest::newRow("Yes, ran") << false << int(Outcome::Ran) << prompt << true << false << false;
        QTest::newRow("Yes, stopped while it ran")
            << false << int(Outcome::Interrupted) << dialog << true << true << false;
        QTest::newRow("Yes, refused") << false << int(Outcome::Refused) << prompt << false << true << true;
        QTest::newRow("Yes, refused, unclear")
            << false << int(Outcome::Refused) << unclear << false << true << false;
        QTest::newRow("Yes, refused, taken by the dialog as the screen saw it")
            << false << int(Outcome::Refused) << dialog << false << true << false;
        QTest::newRow("No, refused") << true << int(Outcome::Refused) << prompt << true << true << false;
        QTest::newRow("No, ran") << true << int(Outcome::Ran) << prompt << false << false << true;
        QTest::newRow("No, stopped while it ran")
            << true << int(Outcome::Interrupted) << prompt << false << true << true;
        QTest::newRow("nothing recorded, taken by the dialog")
            << false << int(Outcome::Open) << dialog << true << false << false;
        QTest::newRow("nothing recorded, in the prompt")
            << false << int(Outcome::Open) << prompt << false << false << false;
        QTest::newRow("nothing pressed, answered alike")
            << false << int(Outcome::Ran) << none << false << false << false;
        QTest::newRow("nothing pressed, answered otherwise")
            << true << int(Outcome::Ran) << none << false << false << false;
    }
    void verdictFollowsTheRecord()
    {
        QFETCH(bool, refuse);
        QFETCH(int, outcome);
        QFETCH(int, where);
        terminal::PickLanding landing;
        landing.where = Where(std::max(where, 0));
        landing.typed = refuse ? u"4"_s : u"1"_s;
        landing.promptAfter = landing.where == Where::Prompt ? landing.typed : QString();
        const auto record = sessions::CallOutcome(outcome);
        const sessions::PickVerdict verdict =
            sessions::judgePick(refuse, where < 0 ? nullptr : &landing, record);
        QTEST(verdict.counted, "counted");
        QTEST(verdict.takeBack, "takeBack");
        QCOMPARE(verdict.settled, record != sessions::CallOutcome::Open || verdict.counted);
        if (verdict.settled)
            QTEST(verdict.refused, "refusedPhase");
        // Told where it did not count as given; never where it did.
        const QString notice =
            sessions::pickNotice(verdict, refuse, record, u"Bash"_s, where < 0 ? nullptr : &landing);
        QCOMPARE(notice.isEmpty(), verdict.counted);
        if (where == int(Where::Prompt) && !verdict.counted)
            QVERIFY2(notice.contains(u"at the start of your prompt"_s), qPrintable(notice));
    }
};

QTEST_GUILESS_MAIN(TestDialogPick)
#include "tst_dialogpick.moc"
