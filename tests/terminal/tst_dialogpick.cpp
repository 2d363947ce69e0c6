#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "privatetmux.h"
#include "terminal/dialogpick.h"
#include "texts.h"

#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace halcyra;
using namespace Qt::StringLiterals;
using halcyra::testing::readText;
using Reason = terminal::PickFailure::Reason;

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
    return QStringLiteral("python3 '" HALCYRA_SOURCE_ROOT
                          "/tests/sessions/terminaldialog.py' '" HALCYRA_TEST_DATA
                          "/terminal/dialogs/%1.txt' '%2'%3; exit")
        .arg(screen, out, mode.isEmpty() ? QString() : u' ' + mode);
}

} // namespace

class TestDialogPick : public QObject
{
    Q_OBJECT

    platform::ProcessRunner m_runner;
    terminal::TmuxPathFinder m_finder{{QStringLiteral("/usr/bin/tmux")}};

private slots:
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
        QTest::newRow("numbered, refused")
            << recorded(u"numbered-long-path"_s) << 0 << -1 << 3 << QStringList{u"Escape"_s};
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
            << recorded(u"numbered-exit-plan"_s) << 0 << -1 << 1 << QStringList{u"Escape"_s};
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
        // Moved onto the field meanwhile, the digit goes into it: taken
        // back out, and the pointer put back.
        QTest::newRow("a digit into a field the pointer moved to")
            << u"numbered-question"_s << u"field-below"_s << 1 << u"onto-field"_s << QString()
            << int(Reason::NotTaken);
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
        if (mode == u"stuck" || meanwhile == u"onto-field" || meanwhile == u"stopped-meanwhile")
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
        } else {
            QVERIFY(!outcome.has_value());
            QCOMPARE(int(outcome.error().reason), reason);
            QVERIFY(!outcome.error().message.isEmpty());
        }

        if (meanwhile.startsWith(u"stopped"))
            ::kill(pid_t(pid), SIGCONT);
        else if (meanwhile == u"copy-mode")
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
                QTRY_VERIFY(!readText(out).isEmpty());
            }
            QCOMPARE(readText(out), mode == u"stuck" ? QString() : u"Escape\n"_s);
        } else {
            QTRY_VERIFY(!readText(out).isEmpty());
            QCOMPARE(readText(out), chosen + u'\n');
        }
    }

    // The user answers in the terminal between the pick's check and its
    // keys: the dialog goes with the user's answer, and the pick's digit
    // lands in Claude Code's prompt. Taken back out, the prompt's input is
    // as it was; what the user typed after it is left alone.
    void pickThatLostTheRaceLeavesThePromptAsItWas_data()
    {
        QTest::addColumn<QString>("after"); // typed by the user after the pick's digit
        QTest::addColumn<bool>("takenBack");
        QTest::addColumn<QString>("input"); // the prompt's input at the end
        QTest::newRow("the digit alone") << QString() << true << QString();
        QTest::newRow("the user typed after it") << u"ab"_s << false << u"1ab"_s;
    }
    void pickThatLostTheRaceLeavesThePromptAsItWas()
    {
        QFETCH(QString, after);
        QFETCH(bool, takenBack);
        QFETCH(QString, input);
        testing::PrivateTmux server;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("chosen"));
        const QString paneId =
            server.newSession(QStringLiteral("d"), dialogStandIn(u"numbered-long-path"_s, out));
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        const auto capture = [&] { return tmux.capturePane(paneId).value_or(QString()); };
        QTRY_VERIFY_WITH_TIMEOUT(terminal::readTerminalDialog(capture()).has_value(), 30000);
        const terminal::TerminalDialog read = *terminal::readTerminalDialog(capture());
        QCOMPARE(terminal::readPromptInput(capture()), std::nullopt);

        terminal::DialogPicker picker(tmux, platform::processTable(), paneId, std::nullopt);
        picker.setBeforeKeys([&] {
            server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"4"_s});
            QTRY_COMPARE(terminal::readPromptInput(capture()), std::optional(QString()));
        });
        // The dialog went: the pick counts as made until Claude Code's record says otherwise.
        QVERIFY(picker.choose(read, 0).has_value());
        QCOMPARE(picker.typed(), u"1"_s);
        QTRY_COMPARE(terminal::readPromptInput(capture()), std::optional(u"1"_s));
        if (!after.isEmpty()) {
            server.tmux({u"send-keys"_s, u"-t"_s, paneId, u"-l"_s, after});
            QTRY_COMPARE(terminal::readPromptInput(capture()), std::optional(u"1"_s + after));
        }
        QCOMPARE(terminal::takeBackFromPrompt(tmux, paneId, picker.typed()), takenBack);
        QTRY_COMPARE(terminal::readPromptInput(capture()), std::optional(input));
        QCOMPARE(readText(out), u"No\n"_s); // the user's answer, not the pick's
    }
};

QTEST_GUILESS_MAIN(TestDialogPick)
#include "tst_dialogpick.moc"
