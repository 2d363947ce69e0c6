// The whole application with the real Claude Code CLI, offline: Claude Code
// runs interactively in a private tmux server against a stand-in for the model
// API on loopback (standin_api.py), with a throwaway home that the real
// halcyra executable (on a private X server) installs its hooks into. Each
// scenario answers a permission request or a question, from the card or from
// Claude Code's own dialog, and checks the outcome where Claude Code keeps it
// (the marker file, the transcript, what the model API was sent next) and
// what the app showed (its log lines, a screenshot kept on failure).
#include "claudecoderig.h"

#include <QProcess>
#include <QScopeGuard>
#include <QUuid>

#include <X11/keysym.h>

#include <optional>

#include <signal.h>

using namespace halcyra::testing::claudecode;
using namespace Qt::StringLiterals;

namespace {

// Where the user answers: the card's key on the panel, or Claude Code's own
// dialog in the terminal (then the card must go).
enum class Answer { Card, Dialog };

struct AskedQuestion
{
    QString question;
    QStringList labels;
    bool multiSelect = false;
};

// An AskUserQuestion input of several questions, each with its choices.
QJsonObject questionsInput(const QList<AskedQuestion> &asked)
{
    QJsonArray questions;
    for (const AskedQuestion &q : asked) {
        QJsonArray options;
        for (const QString &label : q.labels)
            options.append(
                QJsonObject{{QStringLiteral("label"), label},
                            {QStringLiteral("description"), QString(QStringLiteral("Choose ") + label)}});
        questions.append(QJsonObject{{QStringLiteral("question"), q.question},
                                     {QStringLiteral("header"), q.question.section(u' ', 1).chopped(1)},
                                     {QStringLiteral("multiSelect"), q.multiSelect},
                                     {QStringLiteral("options"), options}});
    }
    return {{QStringLiteral("questions"), questions}};
}

// The processes of this user whose command line holds `needle` (its
// arguments joined by spaces) and whose working folder is under `under`.
QList<qint64> processesWith(const QString &needle, const QString &under)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString command = QString::fromUtf8(cmdline.readAll().replace('\0', ' '));
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        if (command.contains(needle) && cwd.startsWith(under))
            found << pid;
    }
    return found;
}

// A script that runs Claude Code for `sessionId` outside tmux, with the
// environment ClaudeCode::start() gives it in its pane, and `arguments`
// after its own (a prompt, -p).
QString plainClaudeScript(const Rig &rig, const QString &sessionId, const QStringList &arguments)
{
    const QString script = rig.root.filePath(QStringLiteral("claude-%1-plain.sh").arg(sessionId.left(8)));
    const QStringList all = QStringList{QStringLiteral("--permission-mode"), QStringLiteral("default"),
                                        QStringLiteral("--session-id"), sessionId} +
                            arguments;
    return ClaudeCode::writeLaunchScript(*rig.app, script, rig.root.filePath(QStringLiteral("project")),
                                         rig.api->baseUrl(), all, true)
               ? script
               : QString();
}

// How a held request's Claude Code goes away.
enum class Gone { Killed, PaneClosed };

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Gone)

class TstClaudeCode : public ClaudeCodeTest
{
    Q_OBJECT

public:
    TstClaudeCode() : ClaudeCodeTest(QStringLiteral("tst_claudecode")) {}

private slots:
    void answerRequest_data()
    {
        QTest::addColumn<QString>("tool"); // what the model asks to run
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("late");  // 10 s after the card showed, after Claude Code's notification
        QTest::addColumn<int>("option"); // the option pressed (its number, -1: the card's last)
        QTest::addColumn<bool>("markerWritten");
        QTest::addColumn<QString>("expectedText"); // in the tool result the model is sent next
        // A question's input (empty: the greeting question), the keys pressed
        // on its card before `option` (each a choice of a question, in turn),
        // and the answers Claude Code records: exactly the labels chosen.
        QTest::addColumn<QJsonObject>("questions");
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QJsonObject>("answers");
        const QString bash = QStringLiteral("Bash");
        const QString ask = QStringLiteral("AskUserQuestion");
        QTest::newRow("allow by key at once") << bash << Answer::Card << false << 1 << true << QString()
                                              << QJsonObject() << QList<int>() << QJsonObject();
        QTest::newRow("deny by key") << bash << Answer::Card << false << -1 << false << QString()
                                     << QJsonObject() << QList<int>() << QJsonObject();
        QTest::newRow("question answered from the card")
            << ask << Answer::Card << false << 2 << false
            << QStringLiteral("\"Which greeting should I write?\"=\"bonjour\"") << QJsonObject()
            << QList<int>()
            << QJsonObject{{QStringLiteral("Which greeting should I write?"), QStringLiteral("bonjour")}};
        QTest::newRow("two questions answered one after another")
            << ask << Answer::Card << false << 2 << false << QString()
            << questionsInput(
                   {{QStringLiteral("Which color?"), {QStringLiteral("red"), QStringLiteral("blue")}, false},
                    {QStringLiteral("Which size?"),
                     {QStringLiteral("small"), QStringLiteral("large")},
                     false}})
            << QList<int>{1}
            << QJsonObject{{QStringLiteral("Which color?"), QStringLiteral("red")},
                           {QStringLiteral("Which size?"), QStringLiteral("large")}};
        QTest::newRow("several choices ticked, then Submit")
            << ask << Answer::Card << false << 4 << false << QString()
            << questionsInput({{QStringLiteral("Which toppings?"),
                                {QStringLiteral("cheese"), QStringLiteral("ham"), QStringLiteral("olives")},
                                true}})
            << QList<int>{1, 3}
            << QJsonObject{{QStringLiteral("Which toppings?"), QStringLiteral("cheese, olives")}};
        QTest::newRow("allow by key after Claude Code's notification")
            << bash << Answer::Card << true << 1 << true << QString() << QJsonObject() << QList<int>()
            << QJsonObject();
        QTest::newRow("answered in Claude Code's dialog")
            << bash << Answer::Dialog << false << 1 << true << QString() << QJsonObject() << QList<int>()
            << QJsonObject();
        QTest::newRow("answered in Claude Code's dialog after its notification")
            << bash << Answer::Dialog << true << 1 << true << QString() << QJsonObject() << QList<int>()
            << QJsonObject();
    }

    void answerRequest()
    {
        QFETCH(QString, tool);
        QFETCH(Answer, answer);
        QFETCH(bool, late);
        QFETCH(int, option);
        QFETCH(bool, markerWritten);
        QFETCH(QString, expectedText);
        QFETCH(QJsonObject, questions);
        QFETCH(QList<int>, before);
        QFETCH(QJsonObject, answers);

        SCENARIO();

        // The model's script: say something and run the tool; then a last word.
        const QString toolUseId =
            QStringLiteral("toolu_01") + QUuid::createUuid().toString(QUuid::Id128).left(22);
        const QString marker = project + QStringLiteral("/marker");
        const QJsonObject input =
            tool == u"Bash"
                ? QJsonObject{{QStringLiteral("command"), QStringLiteral("echo written > %1")
                                                              .arg(QString::fromUtf8(shellQuoted(marker)))},
                              {QStringLiteral("description"), QStringLiteral("Write the marker file")}}
                : (questions.isEmpty() ? greetingQuestion() : questions);
        rig.api->writeScenario(
            QStringLiteral("run"),
            QJsonArray{QJsonArray{textBlock(QStringLiteral("Here goes.")), toolUse(toolUseId, tool, input)},
                       QJsonArray{textBlock(QStringLiteral("All done."))}});

        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:run")));

        // The list shows the session waiting (it takes a publication first),
        // then the card comes up; a double tap of Control gives it the
        // keyboard, at once or, late, when the user comes back to it (keys
        // given and left unused 10 s go back by themselves).
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForApproval").arg(session), 40s),
                 "the session never waited for approval");
        const auto card =
            app.waitForLog(QStringLiteral("Card: %1 for %2, options ([0-9,]+)").arg(tool, session));
        QVERIFY2(card, "no card for the request");
        QElapsedTimer cardShown;
        cardShown.start();
        if (!late)
            QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        const QStringList options = card->captured(1).split(u',');
        const int number = option < 0 ? options.last().toInt() : option;
        QVERIFY2(options.contains(QString::number(number)), "the option is not on the card");
        // Claude Code shows its own dialog meanwhile.
        QVERIFY2(
            waitUntil([&] { return claude.screen().contains(u"Esc to cancel", Qt::CaseInsensitive); }, 10s),
            "Claude Code shows no dialog");

        if (late) {
            // Claude Code's "permission_prompt" notification comes while the
            // request is held; the card stays through it and answers 10 s on.
            QVERIFY2(waitUntil([&] { return sentPermissionPrompt(sessionId); }, 20s),
                     "Claude Code sent no permission_prompt notification");
            QTest::qWait(int(qMax<qint64>(0, 10000 - cardShown.elapsed())));
            QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        }
        // Nothing took the card away or stopped the waiting while the request was held.
        const QStringList gone = app.linesSinceMatch(
            QStringLiteral("No card|Card: (?!%1 for %2)|List: (?!.*%2=waitingForApproval)")
                .arg(tool, session));
        QVERIFY2(gone.isEmpty(),
                 qPrintable(u"the card went while the request was held:\n" + gone.join(u'\n')));

        if (answer == Answer::Dialog) {
            QVERIFY(pressInClaudeCodesDialog(claude, QString::number(number)));
            // Claude Code cancels our hook: the card goes.
            QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!%1 for %2)").arg(tool, session)),
                     "the card outlived the request answered in Claude Code's dialog");
            // A late press on the panel answers nothing and types nothing.
            QTest::qWait(500);
            rig.x.pressKey(XK_0 + number);
        } else {
            // A question's earlier choices, one key each, then the answering key.
            for (const int choice : before)
                PRESS_CARD_KEY(rig.x, app, XK_0 + choice);
            PRESS_CARD_KEY(rig.x, app, XK_0 + number);
            // A second press while the answer is on its way sends nothing more.
            rig.x.pressKey(XK_0 + number);
        }

        // Claude Code goes on: the model is sent the tool's result, once.
        QList<QJsonObject> results;
        QVERIFY2(waitUntil(
                     [&] {
                         const QList<QJsonObject> requests = rig.api->conversationRequests();
                         results = requests.isEmpty() ? QList<QJsonObject>{}
                                                      : toolResults(requests.last(), toolUseId);
                         return !results.isEmpty();
                     },
                     30s),
                 "the answer never reached Claude Code: the model was not sent the tool's result");
        QCOMPARE(results.size(), 1);
        const bool denied = !markerWritten && tool == u"Bash";
        QCOMPARE(results.first().value(u"is_error").toBool(), denied);
        if (!expectedText.isEmpty())
            QVERIFY2(resultText(results.first()).contains(expectedText),
                     qPrintable(resultText(results.first())));
        QCOMPARE(QFile::exists(marker), markerWritten);

        // The card goes and the turn's end shows.
        const qsizetype answered = app.position();
        QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!%1 for %2)").arg(tool, session)),
                 "the card stayed after the answer");
        app.seek(answered);
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session)),
                 "the turn's end is not shown");

        // Claude Code keeps the one result and asked the model once more; nothing
        // was typed into its prompt.
        const QList<QJsonObject> recorded = transcriptToolResults(claude.transcript(sessionId), toolUseId);
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().value(u"is_error").toBool(), denied);
        if (tool == u"AskUserQuestion")
            QCOMPARE(recorded.first().value(u"toolUseResult").toObject().value(u"answers").toObject(),
                     answers);
        QCOMPARE(rig.api->conversationRequests().size(), 2);
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"for shortcuts"); }, 10s),
                 "Claude Code did not come back to its prompt");
        QTest::qWait(1000); // a late answer would be typed by now
        const QString typed = claude.inputLine();
        QVERIFY2(typed.isEmpty(), qPrintable(u"something was typed into Claude Code's prompt: " + typed));
    }

    // Claude Code inside a tmux server of its own name, which the app's
    // default server is not: a line typed into the chat's input bar reaches
    // Claude Code's prompt and is submitted (the model is sent it), also
    // after the app has been restarted (the session restored from its log).
    void chatLineOnANamedTmuxServer_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("running") << false;
        QTest::newRow("after the app restarted") << true;
    }
    void chatLineOnANamedTmuxServer()
    {
        QFETCH(bool, restart);
        SCENARIO(.tmuxServer = QStringLiteral("work"));
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(session), 30s),
                 "the session is not listed");
        if (restart) {
            // A turn first: Claude Code makes the session's transcript with
            // its first prompt.
            rig.api->writeScenario(QStringLiteral("hello"),
                                   QJsonArray{QJsonArray{textBlock(QStringLiteral("Hi."))}});
            QVERIFY(claude.submit(QStringLiteral("Please run scenario:hello")));
            QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session), 40s),
                     "the first turn did not end");
            QVERIFY2(waitUntil([&] { return rig.loggedPhase(sessionId) == u"waitingForInput"; }, 30s),
                     "the session's record did not reach the disk");
            QCOMPARE(app.quit(), 0);
            app.skipToEnd(); // later waits look only at what the new run logs
            const qsizetype restarted = app.position();
            app.enableDiscovery(); // with the start-up restore
            app.start();
            QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(session), 30s),
                     qPrintable(u"the running session is not listed after the restart:\n" +
                                app.linesSinceMatch(QStringLiteral("restore|Discover|List:")).join(u'\n')));
            app.seek(restarted);
            QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");
        }

        // The list, then the session's chat (a double click on its row); the
        // input bar takes the keyboard once the chat shows.
        QString why;
        QVERIFY2(rig.openChat(&why), qPrintable(why));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        QVERIFY2(app.waitForLog(QStringLiteral("Chat input focused %1").arg(sessionId), 30s),
                 "the chat's input never took the focus");

        const QString line = QStringLiteral("hello from the chat bar 42");
        QVERIFY(rig.x.typeText(line));
        QVERIFY(rig.x.pressKey(XK_Return));

        // Claude Code took it as one prompt and submitted it: the model is sent it.
        QVERIFY2(waitUntil([&] { return modelWasSent(*rig.api, line); }, 30s),
                 qPrintable(QStringLiteral("the line never reached the model; Claude Code shows:\n") +
                            claude.screen()));
        QVERIFY2(claude.inputLine().isEmpty(),
                 qPrintable(QStringLiteral("left at the prompt: ") + claude.inputLine()));
    }

    // The app is quit while Claude Code works on a turn, and the turn ends
    // while it is stopped: its Stop and the hooks before it reach no one.
    // Started again, the app lists the session as the transcript left it,
    // waiting for the user, at once (not as working until Claude Code's idle
    // notification a minute later, or the user's next prompt).
    void turnEndedWhileTheAppWasStopped()
    {
        SCENARIO();
        rig.api->writeScenario(
            QStringLiteral("away"),
            QJsonArray{QJsonObject{{QStringLiteral("pause"), 15},
                                   {QStringLiteral("blocks"), QJsonArray{textBlock(QStringLiteral(
                                                                  "Finished while you were away."))}}}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:away")));
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=processing").arg(session), 40s),
                 "the turn was not listed as working");
        QVERIFY2(waitUntil([&] { return rig.loggedPhase(sessionId) == u"processing"; }, 30s),
                 "the session's record did not reach the disk");
        QVERIFY2(!transcriptHolds(sessionId, QStringLiteral("Finished while you were away.")),
                 "the turn ended before the app was quit");
        QCOMPARE(app.quit(), 0);
        app.skipToEnd(); // later waits look only at what the new run logs
        QVERIFY2(
            waitUntil([&] { return transcriptHolds(sessionId, QStringLiteral("stop_hook_summary")); }, 60s),
            "the turn did not end");

        app.enableDiscovery(); // with the start-up restore
        app.start();
        const auto listed = app.waitForLog(QStringLiteral("List: .*%1=(\\w+)").arg(session), 30s);
        QVERIFY2(listed, "the session is not listed after the restart");
        QCOMPARE(listed->captured(1), QStringLiteral("waitingForInput"));
    }

    // A turn as the chat shows it, read from the app's own account of its
    // rows: the prompt, the model's text, a Bash call answered from its card,
    // a Read, an Edit answered from its card, the final text, in that order at
    // every change; the Edit's card lists the Bash and the Read as run.
    void chatShowsTheTurnInOrder()
    {
        SCENARIO();
        const QString file = project + QStringLiteral("/out.txt");
        rig.api->writeScenario(
            QStringLiteral("order"),
            QJsonArray{
                QJsonArray{
                    textBlock(QStringLiteral("I'll create the file first.")),
                    toolUse(QStringLiteral("toolu_01OrderBash000000000001"), QStringLiteral("Bash"),
                            QJsonObject{
                                {QStringLiteral("command"), QStringLiteral("printf 'hello\\n' > %1")
                                                                .arg(QString::fromUtf8(shellQuoted(file)))},
                                {QStringLiteral("description"), QStringLiteral("Write the greeting")}})},
                QJsonArray{toolUse(QStringLiteral("toolu_01OrderRead000000000001"), QStringLiteral("Read"),
                                   QJsonObject{{QStringLiteral("file_path"), file}})},
                QJsonArray{
                    textBlock(QStringLiteral("Now I'll extend the greeting.")),
                    toolUse(QStringLiteral("toolu_01OrderEdit000000000001"), QStringLiteral("Edit"),
                            QJsonObject{{QStringLiteral("file_path"), file},
                                        {QStringLiteral("old_string"), QStringLiteral("hello")},
                                        {QStringLiteral("new_string"), QStringLiteral("hello world")}})},
                QJsonArray{textBlock(QStringLiteral("All done: out.txt says hello world."))}});

        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        const qsizetype submitted = app.position();
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:order")));
        for (const QString &tool : {QStringLiteral("Bash"), QStringLiteral("Edit")}) {
            const qsizetype beforeCard = app.position();
            QVERIFY2(app.waitForLog(QStringLiteral("Card: %1 for %2").arg(tool, session), 40s),
                     qPrintable(u"no card for the " + tool));
            // The card's recent tools are logged as the card is built, which
            // may come before or after the line that names the card.
            if (tool == u"Edit")
                app.seek(beforeCard);
            if (tool == u"Edit")
                QVERIFY2(app.waitForLog(
                             QStringLiteral("Card recent tools %1 Edit: Bash succeeded, Read succeeded$")
                                 .arg(sessionId),
                             10s),
                         "the Edit's card does not list the Bash and the Read as run");
            QVERIFY2(giveKeyboard(rig.x, app), "no keyboard");
            PRESS_CARD_KEY(rig.x, app, XK_1);
        }
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session), 40s),
                 "the turn did not end");
        QCOMPARE(QFile::exists(file), true);

        const QString rows = QStringLiteral("Chat rows %1: ").arg(sessionId);
        app.seek(submitted);
        QVERIFY2(app.waitForLog(QRegularExpression::escape(rows) +
                                    said(u"user"_s, u"Please run scenario:order"_s) + u" \\| "_s +
                                    said(u"assistant"_s, u"I'll create the file first."_s) +
                                    u" \\| tool:Bash success \\d+ \\| tool:Read success \\d+ \\| "_s +
                                    said(u"assistant"_s, u"Now I'll extend the greeting."_s) +
                                    u" \\| tool:Edit success \\d+ \\| "_s +
                                    said(u"assistant"_s, u"All done: out.txt says hello world."_s) + u'$',
                                10s),
                 qPrintable(u"the chat's rows are not the turn in order: " +
                            app.lastMatch(rows + u".*").captured()));
        // At no time did a call stand above the prompt that caused it (before
        // the first read the chat holds only the call the hook announced).
        app.rewind();
        for (const QString &line : app.linesSinceMatch(QRegularExpression::escape(rows) + u".+")) {
            const QString shown = line.section(rows, 1);
            QVERIFY2(!shown.contains(u"user:") ||
                         shown.startsWith(said(u"user"_s, u"Please run scenario:order"_s)),
                     qPrintable(line));
        }
        shootChat(QStringLiteral("order"));
    }

    // A prompt that starts with a file mention, as users type them: the
    // chat's first row is the user's own text (the mention is not taken for
    // a directive and drawn as nothing), the answer after it.
    void promptWithAFileMentionShowsItsText()
    {
        SCENARIO();
        QFile readme(project + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::WriteOnly));
        readme.write("# Demo\n\nA small demo project.\n");
        readme.close();
        rig.api->writeScenario(
            QStringLiteral("mention"),
            QJsonArray{QJsonArray{textBlock(QStringLiteral("It is a small demo project."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        const qsizetype submitted = app.position();
        QVERIFY(claude.submit(QStringLiteral("@README.md what is this? scenario:mention")));
        const QString rows = QRegularExpression::escape(QStringLiteral("Chat rows %1: ").arg(sessionId));
        app.seek(submitted);
        QVERIFY2(app.waitForLog(rows + said(u"user"_s, u"@README.md what is this? scenario:mention"_s) +
                                    u" \\| (.* \\| )?"_s +
                                    said(u"assistant"_s, u"It is a small demo project."_s) + u'$',
                                40s),
                 qPrintable(u"the prompt is not shown as typed: " + app.lastMatch(rows + u".*").captured()));
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(sessionId.left(8)), 40s),
                 "the turn did not end");
        shootChat(QStringLiteral("mention"));
    }

    // A subagent's run as the chat shows it: the Agent row with its
    // description, "(2 tools)" and the two calls under it (and not at the top
    // level); in the background, its completion as a quiet line.
    void subagentRowsShowTheirCalls_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("foreground") << false;
        QTest::newRow("background") << true;
    }
    void subagentRowsShowTheirCalls()
    {
        QFETCH(bool, background);
        SCENARIO();
        QFile greeting(project + QStringLiteral("/out.txt"));
        QVERIFY(greeting.open(QIODevice::WriteOnly));
        greeting.write("hello\n");
        greeting.close();
        rig.api->writeScenario(
            QStringLiteral("agent"),
            QJsonArray{
                QJsonArray{
                    textBlock(QStringLiteral("I'll hand this to a subagent.")),
                    toolUse(
                        QStringLiteral("toolu_01AgentCall00000000000001"), QStringLiteral("Agent"),
                        QJsonObject{{QStringLiteral("description"), QStringLiteral("Inspect project files")},
                                    {QStringLiteral("prompt"),
                                     QStringLiteral("scenario:inner list the project and read out.txt")},
                                    {QStringLiteral("subagent_type"), QStringLiteral("general-purpose")},
                                    {QStringLiteral("run_in_background"), background}})},
                QJsonArray{textBlock(QStringLiteral("The subagent is on it."))},
                QJsonArray{textBlock(QStringLiteral("Subagent report: the project holds out.txt."))}});
        rig.api->writeScenario(
            QStringLiteral("inner"),
            QJsonArray{
                QJsonArray{toolUse(QStringLiteral("toolu_01InnerGlob00000000000001"), QStringLiteral("Glob"),
                                   QJsonObject{{QStringLiteral("pattern"), QStringLiteral("*")}})},
                QJsonArray{toolUse(QStringLiteral("toolu_01InnerRead00000000000001"), QStringLiteral("Read"),
                                   QJsonObject{{QStringLiteral("file_path"),
                                                QString(project + QStringLiteral("/out.txt"))}})},
                QJsonArray{textBlock(QStringLiteral("The project holds out.txt, which says hello."))}});

        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        const qsizetype submitted = app.position();
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:agent")));
        const QString rows = QRegularExpression::escape(QStringLiteral("Chat rows %1: ").arg(sessionId));
        QVERIFY2(
            app.waitForLog(rows + said(u"user"_s, u"Please run scenario:agent"_s) + u" \\| "_s +
                               said(u"assistant"_s, u"I'll hand this to a subagent."_s) +
                               u" \\| agent:Agent \\w+ "_s +
                               QString::number(QStringLiteral("Inspect project files (2 tools)").size()) +
                               u" \\| agent-tool:Glob[^|]* \\| agent-tool:Read( |$)"_s,
                           60s),
            qPrintable(u"no Agent row with its two calls: " + app.lastMatch(rows + u".*").captured()));
        app.seek(submitted);
        if (background)
            QVERIFY2(
                app.waitForLog(rows + u".* \\| line:\\d+ \\| "_s +
                                   said(u"assistant"_s, u"Subagent report: the project holds out.txt."_s),
                               60s),
                qPrintable(u"no line for the agent's completion: " + app.lastMatch(rows + u".*").captured()));
        app.seek(submitted);
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(sessionId.left(8)), 60s),
                 "the turn did not end");
        // The chat has read the transcript to the turn's end.
        QString last;
        QVERIFY2(waitUntil(
                     [&] {
                         last = app.lastMatch(rows + u".*").captured();
                         return last.contains(said(u"assistant"_s, u"The subagent is on it."_s)) &&
                                (!background ||
                                 last.contains(
                                     said(u"assistant"_s, u"Subagent report: the project holds out.txt."_s)));
                     },
                     30s),
                 qPrintable(last));
        QVERIFY2(!QRegularExpression(QStringLiteral("(: |\\| )tool:(Glob|Read)")).match(last).hasMatch(),
                 qPrintable(last));
        QVERIFY2(!QRegularExpression(QStringLiteral("user:0( \\||$)")).match(last).hasMatch(),
                 qPrintable(last));
        shootChat(background ? QStringLiteral("agent-background") : QStringLiteral("agent-foreground"));
    }

    // A session that ran a turn before the app started: found by the
    // start-up discovery (before any hook of it comes), its chat showing
    // that turn in order.
    void sessionRunningBeforeTheAppStarts()
    {
        SCENARIO(.startApp = false);
        QFile greeting(project + QStringLiteral("/out.txt"));
        QVERIFY(greeting.open(QIODevice::WriteOnly));
        greeting.write("hello\n");
        greeting.close();
        rig.api->writeScenario(
            QStringLiteral("early"),
            QJsonArray{
                QJsonArray{textBlock(QStringLiteral("Let me look.")),
                           toolUse(QStringLiteral("toolu_01EarlyRead00000000000001"), QStringLiteral("Read"),
                                   QJsonObject{{QStringLiteral("file_path"),
                                                QString(project + QStringLiteral("/out.txt"))}})},
                QJsonArray{textBlock(QStringLiteral("It says hello."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:early")));
        QVERIFY2(waitUntil(
                     [&] {
                         const QList<QJsonObject> records = claude.transcript(sessionId);
                         return std::any_of(records.cbegin(), records.cend(), [](const QJsonObject &r) {
                             return QJsonDocument(r).toJson().contains("It says hello.");
                         });
                     },
                     40s),
                 "the turn before the start did not end");
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"for shortcuts"); }, 10s),
                 "Claude Code did not come back to its prompt");

        app.start();
        // Found at start-up, idle (the list's completed group until it works again).
        QVERIFY2(app.waitForLog(QStringLiteral("Discovered session %1").arg(sessionId.left(8)), 60s),
                 "the running session was not found");
        const QString rows = QRegularExpression::escape(QStringLiteral("Chat rows %1: ").arg(sessionId));
        QVERIFY2(
            app.waitForLog(rows + said(u"user"_s, u"Please run scenario:early"_s) + u" \\| "_s +
                               said(u"assistant"_s, u"Let me look."_s) +
                               u" \\| tool:Read success \\d+ \\| "_s +
                               said(u"assistant"_s, u"It says hello."_s) + u'$',
                           15s),
            qPrintable(u"the earlier turn is not shown in order: " + app.lastMatch(rows + u".*").captured()));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed"), 20s), "the launch flash stayed open");
        // The next prompt brings it into the list's working group, its chat
        // the earlier turn and the new one.
        const qsizetype again = app.position();
        QVERIFY(claude.submit(QStringLiteral("Once more")));
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(sessionId.left(8)), 40s),
                 "the next turn of the found session is not listed");
        app.seek(again);
        QVERIFY2(app.waitForLog(rows + said(u"user"_s, u"Please run scenario:early"_s) + u" \\| "_s +
                                    said(u"assistant"_s, u"Let me look."_s) +
                                    u" \\| tool:Read success \\d+ \\| "_s +
                                    said(u"assistant"_s, u"It says hello."_s) + u" \\| "_s +
                                    said(u"user"_s, u"Once more"_s),
                                15s),
                 qPrintable(u"the next turn is not after the earlier one: " +
                            app.lastMatch(rows + u".*").captured()));
        shootChat(QStringLiteral("discovered"));
    }

    // Edits at a file's line 1, 3 and 5-6: refused on their cards, applied,
    // with replace_all, and in a file with CRLF line ends. The chat shows each
    // call by its outcome; with HALCYRA_RECORD_FIXTURES the run is kept as
    // the recorded case "edit-line-numbers" (the chat's numbers are checked
    // over it in tests/toolresults).
    void editsAcrossAFileAreShown()
    {
        SCENARIO();
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(project + u'/' + name);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        QVERIFY(write(u"refused.txt"_s, "one\ntwo\nthree\nfour\nfive\nsix\n"));
        QVERIFY(write(u"applied.txt"_s, "one\ntwo\nthree\nfour\nfive\nsix\n"));
        QVERIFY(write(u"all1.txt"_s, "TODO a\nb\nc\nd\nTODO e\nf\n"));
        QVERIFY(write(u"all3.txt"_s, "a\nb\nTODO c\nd\nTODO e\nf\n"));
        QVERIFY(write(u"all56.txt"_s, "a\nb\nc\nd\ne\nf\ng\ne\nf\n"));
        QVERIFY(write(u"crlf.txt"_s, "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n"));
        struct Step
        {
            QString file, oldText, newText;
            bool all = false;
            bool refused = false;
        };
        const QList<Step> steps = {
            {u"refused.txt"_s, u"one"_s, u"ONE"_s, false, true},
            {u"refused.txt"_s, u"three"_s, u"THREE"_s, false, true},
            {u"refused.txt"_s, u"five\nsix"_s, u"FIVE\nSIX"_s, false, true},
            {u"applied.txt"_s, u"one"_s, u"ONE"_s},
            {u"applied.txt"_s, u"three"_s, u"THREE"_s},
            {u"applied.txt"_s, u"five\nsix"_s, u"FIVE\nSIX"_s},
            {u"all1.txt"_s, u"TODO"_s, u"DONE"_s, true},
            {u"all3.txt"_s, u"TODO"_s, u"DONE"_s, true},
            {u"all56.txt"_s, u"e\nf"_s, u"E\nF"_s, true},
            {u"crlf.txt"_s, u"one"_s, u"ONE"_s},
            {u"crlf.txt"_s, u"three"_s, u"THREE"_s},
            {u"crlf.txt"_s, u"five\nsix"_s, u"FIVE\nSIX"_s},
        };
        const auto toolId = [](qsizetype i) {
            return u"toolu_01EditLines%1"_s.arg(i, 13, 10, QLatin1Char('0'));
        };
        QJsonArray turns;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps.at(i);
            QJsonObject input{{u"file_path"_s, QString(project + u'/' + step.file)},
                              {u"old_string"_s, step.oldText},
                              {u"new_string"_s, step.newText}};
            if (step.all)
                input.insert(u"replace_all"_s, true);
            turns.append(QJsonArray{toolUse(toolId(i), u"Edit"_s, input)});
        }
        turns.append(QJsonArray{textBlock(u"Edited."_s)});
        rig.api->writeScenario(u"edits"_s, turns);

        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        const qsizetype submitted = app.position();
        QVERIFY(claude.submit(u"Please run scenario:edits"_s));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const auto card =
                app.waitForLog(QStringLiteral("Card: Edit for %1, options ([0-9,]+)").arg(session), 60s);
            QVERIFY2(card, qPrintable(u"no card for edit %1:\n"_s.arg(i) + app.tail()));
            QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
            // Refused with the card's last option, else allowed once.
            PRESS_CARD_KEY(rig.x, app,
                           steps.at(i).refused ? XK_0 + card->captured(1).split(u',').last().toInt() : XK_1);
            QVERIFY2(
                waitUntil(
                    [&] { return !transcriptToolResults(claude.transcript(sessionId), toolId(i)).isEmpty(); },
                    60s),
                qPrintable(u"Claude Code did not take the answer to edit %1:\n"_s.arg(i) + claude.screen()));
        }
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session), 60s),
                 "the turn did not end");
        const auto text = [&](const QString &name) {
            QFile file(project + u'/' + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QCOMPARE(text(u"refused.txt"_s), QByteArray("one\ntwo\nthree\nfour\nfive\nsix\n"));
        QCOMPARE(text(u"applied.txt"_s), QByteArray("ONE\ntwo\nTHREE\nfour\nFIVE\nSIX\n"));
        QCOMPARE(text(u"all56.txt"_s), QByteArray("a\nb\nc\nd\nE\nF\ng\nE\nF\n"));
        QCOMPARE(text(u"crlf.txt"_s), QByteArray("ONE\r\ntwo\r\nTHREE\r\nfour\r\nFIVE\r\nSIX\r\n"));
        const QString rows = QRegularExpression::escape(QStringLiteral("Chat rows %1: ").arg(sessionId));
        app.seek(submitted);
        QVERIFY2(app.waitForLog(rows + said(u"user"_s, u"Please run scenario:edits"_s) +
                                    u"( \\| tool:Edit error \\d+){3}( \\| tool:Edit success \\d+){9} \\| "_s +
                                    said(u"assistant"_s, u"Edited."_s) + u'$',
                                30s),
                 qPrintable(u"the chat does not show the edits: " + app.lastMatch(rows + u".*").captured()));
        rig.recordFixture(u"edit-line-numbers"_s);
        shootChat(u"edits"_s);
    }

    // A turn that ends in a numbered list (a summary), or one whose question
    // was answered from its card, then a plain turn: the card the session's
    // wait brings up after the plain turn offers nothing from the earlier
    // turn (only "Go to terminal"), and Return on it types nothing into
    // Claude Code.
    void plainTurnAfterAListOrAnAnswer_data()
    {
        QTest::addColumn<bool>("question"); // else a summary list
        QTest::newRow("summary list") << false;
        QTest::newRow("answered question") << true;
    }
    void plainTurnAfterAListOrAnAnswer()
    {
        QFETCH(bool, question);
        SCENARIO();
        const QJsonObject ask = greetingQuestion();
        const QJsonArray plain{textBlock(QStringLiteral("Glad to help."))};
        rig.api->writeScenario(
            QStringLiteral("stale"),
            question
                ? QJsonArray{QJsonArray{textBlock(QStringLiteral("Let me ask first.")),
                                        toolUse(QStringLiteral("toolu_01StaleAsk0000000000001"),
                                                QStringLiteral("AskUserQuestion"), ask)},
                             QJsonArray{textBlock(QStringLiteral("You chose bonjour, so I wrote bonjour."))},
                             plain}
                : QJsonArray{QJsonArray{textBlock(QStringLiteral(
                                 "I wrote both files.\n\nSummary:\n\n1. wrote a.txt\n2. wrote b.txt"))},
                             plain});

        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:stale")));
        if (question) {
            QVERIFY2(app.waitForLog(QStringLiteral("Card: AskUserQuestion for %1").arg(session), 40s),
                     "no card for the question");
            QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
            PRESS_CARD_KEY(rig.x, app, XK_2);
        }
        const QString ended =
            question ? QStringLiteral("You chose bonjour") : QStringLiteral("2. wrote b.txt");
        QVERIFY2(waitUntil([&] { return transcriptHolds(sessionId, ended); }, 40s),
                 "the first turn did not end");
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"for shortcuts"); }, 30s),
                 "Claude Code did not come back to its prompt");
        // The first turn's end brings its card.
        QVERIFY2(app.waitForLog(QStringLiteral("Card: prompt for %1").arg(session), 30s),
                 qPrintable(u"no card for the first turn's end:\n" + app.tail()));

        // The plain turn.
        app.skipToEnd();
        const qsizetype second = app.position();
        const int requestsBefore = int(rig.api->conversationRequests().size());
        QVERIFY(claude.submit(QStringLiteral("Thanks, that is all")));
        QVERIFY2(waitUntil([&] { return transcriptHolds(sessionId, QStringLiteral("Glad to help.")); }, 40s),
                 "the plain turn did not end");
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"for shortcuts"); }, 10s),
                 "Claude Code did not come back to its prompt");
        rig.recordFixture(question ? QStringLiteral("answered-question-then-plain-turn")
                                   : QStringLiteral("summary-list-then-plain-turn"));
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session), 30s),
                 "the plain turn's end is not shown");
        // The card for the wait (the first turn's card went with the prompt).
        app.seek(second);
        QVERIFY2(app.waitForLog(QStringLiteral("Card: prompt for %1").arg(session), 30s),
                 qPrintable(u"no card for the plain turn's end:\n" + app.tail()));

        // No card since the plain prompt offered a choice (the plain card's
        // one way on, "Go to terminal", is not among its numbered options).
        app.seek(second);
        const QStringList stale =
            app.linesSinceMatch(QStringLiteral("Card: prompt for %1, options [0-9]").arg(session));
        QVERIFY2(stale.isEmpty(),
                 qPrintable(u"a card offered the earlier turn's choices after the plain turn:\n" +
                            stale.join(u'\n')));
        // Return on whatever is on the panel now sends Claude Code nothing.
        QVERIFY(rig.x.pressKey(XK_Return));
        QTest::qWait(3000);
        QVERIFY2(rig.api->conversationRequests().size() == requestsBefore + 1,
                 qPrintable(u"Claude Code was sent another prompt:\n" + claude.screen()));
        QVERIFY2(claude.inputLine().isEmpty(),
                 qPrintable(u"something was typed into Claude Code's prompt: " + claude.inputLine()));
    }

    // A background agent whose inner Bash needs approval, the main turn
    // ending between the command's PreToolUse and its PermissionRequest:
    // its card shows, is answered from the panel, and the agent's command
    // runs. A PreToolUse hook of the user's own that takes 3 s for Bash (a
    // command checker, say) holds the request back while the main turn,
    // its answer 1 s late, ends.
    void backgroundAgentApprovalFromThePanel()
    {
        SCENARIO();
        const QString marker = project + QStringLiteral("/from-agent");
        const QString bashId = QStringLiteral("toolu_01BgAgentBash0000000001");
        rig.api->writeScenario(
            QStringLiteral("bgmain"),
            QJsonArray{
                QJsonArray{
                    textBlock(QStringLiteral("I'll have a background agent write it.")),
                    toolUse(QStringLiteral("toolu_01BgAgentCall0000000001"), QStringLiteral("Agent"),
                            QJsonObject{{QStringLiteral("description"), QStringLiteral("Write the marker")},
                                        {QStringLiteral("prompt"),
                                         QStringLiteral("scenario:bginner write the marker file")},
                                        {QStringLiteral("subagent_type"), QStringLiteral("general-purpose")},
                                        {QStringLiteral("run_in_background"), true}})},
                // The main turn ends while the agent's command waits.
                QJsonObject{
                    {QStringLiteral("pause"), 1},
                    {QStringLiteral("blocks"), QJsonArray{textBlock(QStringLiteral("The agent is on it."))}}},
                QJsonArray{textBlock(QStringLiteral("The agent wrote the marker."))}});
        rig.api->writeScenario(
            QStringLiteral("bginner"),
            QJsonArray{QJsonArray{markerBash(bashId, marker, QStringLiteral("Write the marker"))},
                       QJsonArray{textBlock(QStringLiteral("Wrote the marker."))}});

        claude.addUserHook(QStringLiteral("PreToolUse"), QStringLiteral("Bash"), QStringLiteral("sleep 3"));
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:bgmain")));
        const auto card = app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 60s);
        if (!card) {
            // Answered in Claude Code's own dialog, so the run (and its
            // recording) completes; the scenario has failed all the same.
            if (waitUntil([&] { return claude.screen().contains(u"Do you want to proceed?"); }, 5s)) {
                claude.sendKeys({QStringLiteral("1")});
                waitUntil([&] { return transcriptHolds(sessionId, QStringLiteral("The agent wrote")); }, 30s);
                rig.recordFixture(QStringLiteral("background-agent-inner-approval"));
            }
            QFAIL(qPrintable(u"no card for the background agent's Bash; the list shows: " +
                             app.lastMatch(QStringLiteral("List: .*")).captured()));
        }
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(marker); }, 30s), "the agent's command did not run");
        QVERIFY2(
            waitUntil([&] { return transcriptHolds(sessionId, QStringLiteral("The agent wrote")); }, 60s),
            "the main conversation never heard the agent's result");
        rig.recordFixture(QStringLiteral("background-agent-inner-approval"));
        QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!Bash for %1)").arg(session), 20s),
                 "the card stayed after the answer");
        // The agent's transcript keeps its command's result, not an error.
        QList<QJsonObject> results;
        QDirIterator agents(rig.root.filePath(QStringLiteral("home/.claude/projects")),
                            {QStringLiteral("agent-*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
        while (agents.hasNext())
            results += transcriptToolResults(readJsonLines(agents.next()), bashId);
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.first().value(u"is_error").toBool(), qPrintable(resultText(results.first())));
    }

    // The same background agent's Bash, held when the app quits: Claude Code
    // asks it in its own dialog, after the main turn ended and long after it
    // closed the Agent call that launched the agent. Started again, the app
    // names the agent's call on a card with the dialog's options, which opens
    // the panel and answers in the dialog: the agent's command runs.
    void backgroundAgentsRequestAcrossARestart()
    {
        SCENARIO();
        const QString marker = project + QStringLiteral("/from-agent");
        const QString bashId = QStringLiteral("toolu_01BgAgentBash0000000002");
        rig.api->writeScenario(
            QStringLiteral("bgmain"),
            QJsonArray{QJsonArray{toolUse(
                           QStringLiteral("toolu_01BgAgentCall0000000002"), QStringLiteral("Agent"),
                           QJsonObject{{QStringLiteral("description"), QStringLiteral("Write the marker")},
                                       {QStringLiteral("prompt"),
                                        QStringLiteral("scenario:bginner write the marker file")},
                                       {QStringLiteral("subagent_type"), QStringLiteral("general-purpose")},
                                       {QStringLiteral("run_in_background"), true}})},
                       QJsonObject{{QStringLiteral("pause"), 1},
                                   {QStringLiteral("blocks"),
                                    QJsonArray{textBlock(QStringLiteral("The agent is on it."))}}},
                       QJsonArray{textBlock(QStringLiteral("The agent wrote the marker."))}});
        rig.api->writeScenario(
            QStringLiteral("bginner"),
            QJsonArray{QJsonArray{markerBash(bashId, marker, QStringLiteral("Write the marker"))},
                       QJsonArray{textBlock(QStringLiteral("Wrote the marker."))}});
        claude.addUserHook(QStringLiteral("PreToolUse"), QStringLiteral("Bash"), QStringLiteral("sleep 3"));
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:bgmain")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 60s),
                 qPrintable(u"no card for the agent's Bash:\n" + app.tail()));
        QStringList options;
        restartOnAHeldBash(session, options);
        if (QTest::currentTestFailed())
            return;
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(marker); }, 30s),
                 qPrintable(u"the agent's command did not run:\n" + claude.screen()));
    }

    // A command held when the app quits, asked again in Claude Code's own
    // dialog, refused from the restored card: no hook event comes for that
    // turn, and the session waits for the user's next word, as Claude Code
    // does after the refusal it records, not working for good.
    void requestRefusedAcrossARestart()
    {
        SCENARIO();
        const QString callId = QStringLiteral("toolu_01RefusedAcrossRestart0001");
        rig.api->writeScenario(
            QStringLiteral("refuse"),
            QJsonArray{
                QJsonArray{toolUse(callId, QStringLiteral("Bash"),
                                   QJsonObject{{QStringLiteral("command"), QStringLiteral("touch refused")},
                                               {QStringLiteral("description"), QStringLiteral("Refuse")}})},
                QJsonArray{textBlock(QStringLiteral("Done."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:refuse")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 40s),
                 qPrintable(u"no card for the call:\n" + app.tail()));
        QStringList options;
        restartOnAHeldBash(session, options);
        if (QTest::currentTestFailed())
            return;
        // Its last option refuses.
        PRESS_CARD_KEY(rig.x, app, XK_0 + options.last().toInt());
        QList<QJsonObject> results;
        QVERIFY2(waitUntil(
                     [&] {
                         results = transcriptToolResults(claude.transcript(sessionId), callId);
                         return !results.isEmpty();
                     },
                     30s),
                 qPrintable(u"Claude Code recorded no answer:\n" + claude.screen()));
        QVERIFY2(results.first().value(u"is_error").toBool(), qPrintable(resultText(results.first())));
        QVERIFY(!QFile::exists(project + QStringLiteral("/refused")));
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(session), 30s),
                 qPrintable(u"the session does not wait for input:\n" + app.tail()));
    }

    // The card's "1" picked in Claude Code's own numbered dialog (asked
    // again after a restart), and the user's "1" typed in that terminal
    // right after the app's press: Claude Code takes the app's key as its
    // Yes and runs the command once, and the user's "1" stands in its
    // prompt as typed. The record agrees with the card: its answer counted,
    // no Backspace of the app's, and no word of a key that answered first.
    void usersKeyRightAfterTheCardsPick()
    {
        SCENARIO();
        const QString callId = QStringLiteral("toolu_01UsersKeyAfterThePick01");
        rig.api->writeScenario(QStringLiteral("once"),
                               QJsonArray{QJsonArray{markerBash(callId, QStringLiteral("ran-once.txt"),
                                                                QStringLiteral("Mark it"))},
                                          QJsonArray{textBlock(QStringLiteral("Done."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:once")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 40s),
                 qPrintable(u"no card for the call:\n" + app.tail()));
        QStringList options;
        restartOnAHeldBash(session, options);
        if (QTest::currentTestFailed())
            return;
        const qsizetype picked = app.position();
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(app.waitForLog(QStringLiteral("Pressed 1 in Claude Code's dialog"), 60s),
                 qPrintable(u"the app pressed nothing:\n" + app.tail()));
        QVERIFY(claude.sendKeys({QStringLiteral("1")}));

        QVERIFY2(waitUntil([&] { return QFile::exists(project + QStringLiteral("/ran-once.txt")); }, 30s),
                 qPrintable(u"the command did not run:\n" + claude.screen()));
        QVERIFY2(
            app.waitForLog(
                QStringLiteral("The card's answer in Claude Code's dialog for %1 counted").arg(session), 60s),
            qPrintable(u"the card's answer did not count:\n" + app.tail()));
        QCOMPARE(transcriptToolResults(claude.transcript(sessionId), callId).size(), 1);
        QVERIFY2(waitUntil([&] { return claude.inputLine() == u"1"; }, 30s),
                 qPrintable(u"the prompt does not hold the user's 1:\n" + claude.screen()));
        app.seek(picked);
        const QString since = app.linesSinceMatch(QStringLiteral(".")).join(u'\n');
        QVERIFY2(!since.contains(u"Took the pick's keys back"), qPrintable(since));
        QVERIFY2(!since.contains(u"answered in its terminal"), qPrintable(since));
        QVERIFY2(!since.contains(u"did not count"), qPrintable(since));
        QCOMPARE(since.count(u"Pressed"_s), 1);
        QCOMPARE(claude.inputLine(), u"1"_s);
    }

    // Claude Code started and left alone longer than the interrupt watcher
    // waits for its transcript (shortened here through
    // HALCYRA_INTERRUPT_WATCH_GIVEUP_MS, the same rule), then a prompt, and
    // Escape while the model answers: the interrupt watcher sees it and the
    // session is idle.
    void escapeAfterALateFirstPrompt()
    {
        // The app watches for interrupts only where it looks for sessions.
        SCENARIO(.startApp = false,
                 .env = {{QStringLiteral("HALCYRA_INTERRUPT_WATCH_GIVEUP_MS"), QStringLiteral("2000")}});
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Hooks installed")), "the hooks were not installed");
        app.rewind();
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed"), 30s), "the launch flash stayed open");
        rig.api->writeScenario(
            QStringLiteral("slow"),
            QJsonArray{
                QJsonObject{{QStringLiteral("pause"), 60},
                            {QStringLiteral("blocks"),
                             QJsonArray{textBlock(QStringLiteral("Let me think this through at length.")),
                                        textBlock(QStringLiteral("Too late."))}}},
                QJsonArray{textBlock(QStringLiteral("OK."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(session), 30s),
                 "the session is not listed");
        // The watcher gives up on the transcript Claude Code has not made yet
        // (30 s unless shortened); the prompt comes after that.
        QVERIFY2(app.waitForLog(QStringLiteral("Giving up on file .*%1").arg(sessionId), 45s),
                 "the interrupt watcher never gave up waiting for the transcript");
        const int before = int(rig.api->conversationRequests().size());
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:slow")));
        QVERIFY2(waitUntil([&] { return rig.api->conversationRequests().size() > before; }, 30s),
                 "the prompt never reached the model");
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=processing").arg(session), 20s),
                 "the session is not shown working");
        // The answer has begun: Claude Code offers to interrupt it.
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"esc to interrupt", Qt::CaseInsensitive); },
                           30s),
                 qPrintable(u"Claude Code is not at work:\n" + claude.screen()));
        app.skipToEnd();
        QVERIFY(claude.sendKeys({QStringLiteral("Escape")}));
        QVERIFY2(
            waitUntil(
                [&] { return transcriptHolds(sessionId, QStringLiteral("[Request interrupted by user")); },
                30s),
            qPrintable(u"Claude Code did not take the Escape:\n" + claude.screen()));
        // The interrupt watcher sees the Escape in the transcript it looked for
        // again (one that had given up for good never would)...
        QVERIFY2(app.waitForLog(QStringLiteral("Detected interrupt in session: \"?%1").arg(session), 30s),
                 qPrintable(u"the interrupt watcher did not see the Escape:\n" + app.tail()));
        // ...and the idle session leaves the list's working rows (a finished
        // one is in the completed group, out of sight until the list is opened).
        const auto idle = app.waitForLog(QStringLiteral("List: (?!.*%1=processing)").arg(session), 30s);
        QVERIFY2(idle, qPrintable(QStringLiteral("not idle after the Escape; the list shows: ") +
                                  app.lastMatch(QStringLiteral("List: .*")).captured()));
    }

    // Claude Code in a plain xterm, no tmux anywhere, the user elsewhere (the
    // xterm iconified: a terminal in front only bounces the notch): its
    // question is still answered from the card, through the hook, with the
    // label chosen there.
    void questionWithoutATmuxPane()
    {
        SCENARIO();
        const QString toolUseId = QStringLiteral("toolu_01PlainXtermQuestion0001");
        rig.api->writeScenario(
            QStringLiteral("ask"),
            QJsonArray{QJsonArray{toolUse(toolUseId, QStringLiteral("AskUserQuestion"), greetingQuestion())},
                       QJsonArray{textBlock(QStringLiteral("All done."))}});
        const QString script = plainClaudeScript(rig, sessionId, {QStringLiteral("Please run scenario:ask")});
        QVERIFY(!script.isEmpty());
        QProcess xterm;
        QProcessEnvironment env = app.userEnvironment();
        env.insert(QStringLiteral("DISPLAY"), rig.x.displayName());
        xterm.setProcessEnvironment(env);
        xterm.start(QStringLiteral("xterm"),
                    {QStringLiteral("-iconic"), QStringLiteral("-geometry"), QStringLiteral("120x40"),
                     QStringLiteral("-e"), QStringLiteral("/bin/sh"), script});
        QVERIFY2(xterm.waitForStarted(10000), "xterm did not start");
        const auto endClaude = qScopeGuard([&] {
            const QList<qint64> claude = processesWith(sessionId, rig.root.path());
            xterm.terminate();
            xterm.waitForFinished(5000);
            for (qint64 pid : claude)
                waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, 5s);
        });

        const auto card = app.waitForLog(
            QStringLiteral("Card: AskUserQuestion for %1, options ([0-9,]+)").arg(session), 60s);
        QVERIFY2(card, qPrintable(u"no card for the question:\n" + app.tail()));
        QCOMPARE(card->captured(1), QStringLiteral("1,2"));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_2);
        QList<QJsonObject> recorded;
        QVERIFY2(waitUntil(
                     [&] {
                         recorded = transcriptToolResults(rig.claude->transcript(sessionId), toolUseId);
                         return !recorded.isEmpty();
                     },
                     30s),
                 "the answer never reached Claude Code");
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(
            recorded.first().value(u"toolUseResult").toObject().value(u"answers").toObject(),
            (QJsonObject{{QStringLiteral("Which greeting should I write?"), QStringLiteral("bonjour")}}));
        QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!AskUserQuestion for %1)").arg(session)),
                 "the card stayed after the answer");
    }

    // A held request whose Claude Code goes away (killed outright, or its
    // pane closed): its card and its row go within 3 s, a key pressed then
    // sends nothing, and the hook that held the request is gone.
    void requestOfAGoneProcess_data()
    {
        QTest::addColumn<Gone>("gone");
        QTest::newRow("kill -9 of claude") << Gone::Killed;
        QTest::newRow("its tmux pane closed") << Gone::PaneClosed;
    }
    void requestOfAGoneProcess()
    {
        QFETCH(Gone, gone);
        SCENARIO();
        rig.api->writeScenario(
            QStringLiteral("run"),
            QJsonArray{
                QJsonArray{toolUse(QStringLiteral("toolu_01GoneProcessBash00000001"), QStringLiteral("Bash"),
                                   QJsonObject{{QStringLiteral("command"), QStringLiteral("touch marker")},
                                               {QStringLiteral("description"), QStringLiteral("Mark")}})},
                QJsonArray{textBlock(QStringLiteral("All done."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:run")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 40s),
                 "no card for the request");
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        // The hook holds the request meanwhile.
        const QString hook = QStringLiteral("halcyra-state.py");
        QVERIFY2(waitUntil([&] { return !processesWith(hook, project).isEmpty(); }, 10s),
                 "no hook holds the request");
        const QList<qint64> claudes = processesWith(sessionId, project);
        QVERIFY2(!claudes.isEmpty(), "Claude Code's process is not found");

        app.skipToEnd();
        const qsizetype before = app.position();
        if (gone == Gone::Killed) {
            for (qint64 pid : claudes)
                ::kill(pid_t(pid), SIGKILL);
        } else {
            QStringList command = claude.attachCommand();
            command.replace(command.indexOf(QStringLiteral("attach-session")), QStringLiteral("kill-pane"));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMUX_TMPDIR"), app.path(QStringLiteral("tmux")));
            env.remove(QStringLiteral("TMUX"));
            QVERIFY(!run(command.takeFirst(), command, env).isNull());
        }
        QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!Bash for %1)").arg(session), 3s),
                 qPrintable(u"the card outlived its process by 3 s:\n" + app.tail()));
        app.seek(before);
        QVERIFY2(app.waitForLog(QStringLiteral("List: (?!.*%1=)").arg(session), 3s),
                 qPrintable(u"the row outlived its process by 3 s:\n" + app.tail()));
        QVERIFY2(waitUntil([&] { return processesWith(hook, project).isEmpty(); }, 3s),
                 "the hook still holds the request of a gone process");
        // A key where the card was answers nothing.
        rig.x.pressKey(XK_1);
        QTest::qWait(1000);
        app.seek(before);
        const QStringList sent = app.linesSinceMatch(QStringLiteral("Sending response"));
        QVERIFY2(sent.isEmpty(), qPrintable(sent.join(u'\n')));
        QVERIFY(!QFile::exists(project + QStringLiteral("/marker")));
    }

    // `claude -p` asks for a permission and no one answers: nothing holds
    // it, so the run ends by itself (Claude Code refuses the call as it does
    // without the app) long before the hook's five minutes, and no card or
    // panel pops for a process that takes no input.
    void printModeRunLeftUnanswered()
    {
        SCENARIO();
        const QString toolUseId = QStringLiteral("toolu_01PrintModeBash000000001");
        rig.api->writeScenario(
            QStringLiteral("run"),
            QJsonArray{
                QJsonArray{toolUse(toolUseId, QStringLiteral("Bash"),
                                   QJsonObject{{QStringLiteral("command"), QStringLiteral("touch marker")},
                                               {QStringLiteral("description"), QStringLiteral("Mark")}})},
                QJsonArray{textBlock(QStringLiteral("All done."))}});
        const QString script = plainClaudeScript(
            rig, sessionId, {QStringLiteral("-p"), QStringLiteral("Please run scenario:run")});
        QVERIFY(!script.isEmpty());
        app.skipToEnd();
        QProcess printRun;
        printRun.start(QStringLiteral("/bin/sh"), {script});
        QVERIFY2(printRun.waitForStarted(10000), "claude -p did not start");
        printRun.closeWriteChannel();
        const auto endClaude = qScopeGuard([&] {
            if (printRun.state() != QProcess::NotRunning) {
                printRun.kill();
                printRun.waitForFinished(5000);
            }
        });
        // The hook's hold would last 300 s; a run not held ends in seconds
        // (60 s leaves room for a loaded machine).
        QVERIFY2(waitUntil([&] { return printRun.state() == QProcess::NotRunning; }, 60s),
                 qPrintable(u"claude -p still runs after 60 s:\n" + app.tail()));
        QList<QJsonObject> recorded = transcriptToolResults(claude.transcript(sessionId), toolUseId);
        QCOMPARE(recorded.size(), 1);
        QVERIFY(recorded.first().value(u"is_error").toBool());
        QVERIFY(!QFile::exists(project + QStringLiteral("/marker")));
        QTest::qWait(1000); // a card for the run's end would be up by now
        const QStringList popped =
            app.linesSinceMatch(QStringLiteral("Card: .* for %1|Panel opened").arg(session));
        QVERIFY2(popped.isEmpty(), qPrintable(popped.join(u'\n')));
    }

    // "Yes, and don't ask again" (option 2) on the first of two identical
    // calls: the second runs without a request.
    void alwaysAllowStopsTheAsking_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<QString>("file");     // in the project, after both calls
        QTest::addColumn<QString>("contents"); // what it holds then
        const auto bash = [](const char *command) {
            return QJsonObject{{QStringLiteral("command"), QLatin1String(command)},
                               {QStringLiteral("description"), QStringLiteral("Run it")}};
        };
        QTest::newRow("touch x") << QStringLiteral("Bash") << bash("touch x") << bash("touch x")
                                 << QStringLiteral("x") << QString();
        QTest::newRow("echo x >> f") << QStringLiteral("Bash") << bash("echo x >> f") << bash("echo x >> f")
                                     << QStringLiteral("f") << QStringLiteral("x\nx\n");
        const auto edit = [](const char *from, const char *to) {
            return QJsonObject{{QStringLiteral("file_path"), QStringLiteral("notes.txt")},
                               {QStringLiteral("old_string"), QLatin1String(from)},
                               {QStringLiteral("new_string"), QLatin1String(to)}};
        };
        QTest::newRow("an Edit of one file, twice")
            << QStringLiteral("Edit") << edit("one", "two") << edit("two", "three")
            << QStringLiteral("notes.txt") << QStringLiteral("three\n");
    }
    void alwaysAllowStopsTheAsking()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(QString, file);
        QFETCH(QString, contents);
        SCENARIO();
        const QString firstId = QStringLiteral("toolu_01AlwaysAllowFirst000001");
        const QString secondId = QStringLiteral("toolu_01AlwaysAllowSecond00001");
        QJsonArray turns;
        if (tool == u"Edit") {
            // Claude Code edits only a file it has read.
            QFile notes(project + QStringLiteral("/notes.txt"));
            QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("one\n") == 4);
            notes.close();
            first.insert(QStringLiteral("file_path"), notes.fileName());
            second.insert(QStringLiteral("file_path"), notes.fileName());
            turns.append(
                QJsonArray{toolUse(QStringLiteral("toolu_01AlwaysAllowRead0000001"), QStringLiteral("Read"),
                                   QJsonObject{{QStringLiteral("file_path"), notes.fileName()}})});
        }
        turns.append(QJsonArray{toolUse(firstId, tool, first)});
        turns.append(QJsonArray{toolUse(secondId, tool, second)});
        turns.append(QJsonArray{textBlock(QStringLiteral("All done."))});
        rig.api->writeScenario(QStringLiteral("run"), turns);
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:run")));

        const auto card =
            app.waitForLog(QStringLiteral("Card: %1 for %2, options ([0-9,]+)").arg(tool, session), 40s);
        QVERIFY2(card, qPrintable(u"no card for the first call:\n" + app.tail()));
        QVERIFY2(card->captured(1).split(u',').contains(u"2"), "the card offers no option 2");
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        const qsizetype answered = app.position();
        PRESS_CARD_KEY(rig.x, app, XK_2);

        // The second call runs with no one answering it, and the turn ends.
        QList<QJsonObject> results;
        QVERIFY2(
            waitUntil(
                [&] {
                    results = transcriptToolResults(claude.transcript(sessionId), secondId);
                    return !results.isEmpty();
                },
                30s),
            qPrintable(u"the identical call did not run by itself; Claude Code shows:\n" + claude.screen()));
        QVERIFY2(!results.first().value(u"is_error").toBool(), qPrintable(resultText(results.first())));
        QVERIFY2(waitUntil([&] { return transcriptHolds(sessionId, QStringLiteral("All done.")); }, 30s),
                 "the turn did not end");
        app.seek(answered);
        const QStringList asked = app.linesSinceMatch(QStringLiteral("Card: %1 for %2").arg(tool, session));
        QVERIFY2(asked.isEmpty(), qPrintable(u"asked again:\n" + asked.join(u'\n')));
        QFile made(project + u'/' + file);
        QVERIFY2(made.open(QIODevice::ReadOnly), qPrintable(file));
        QCOMPARE(QString::fromUtf8(made.readAll()), contents);
    }

    // A session's main turn and its background agent both wait for a
    // permission at once: two cards, the counter counts them, and each
    // card's key answers its own call: both run, each with its result.
    // (Claude Code asks for two calls of one message one after the other.)
    void requestsOfOneSessionAreCardsOfTheirOwn()
    {
        SCENARIO();
        const QString mainId = QStringLiteral("toolu_01BothMainBash000000001");
        const QString agentId = QStringLiteral("toolu_01BothAgentBash00000001");
        const auto touch = [](const QString &file) {
            return QJsonObject{{QStringLiteral("command"), QString(u"touch " + file)},
                               {QStringLiteral("description"), QString(u"Make " + file)}};
        };
        rig.api->writeScenario(
            QStringLiteral("bothmain"),
            QJsonArray{QJsonArray{toolUse(
                           QStringLiteral("toolu_01BothAgentCall00000001"), QStringLiteral("Agent"),
                           QJsonObject{{QStringLiteral("description"), QStringLiteral("Make a file")},
                                       {QStringLiteral("prompt"),
                                        QStringLiteral("scenario:bothinner make the agent's file")},
                                       {QStringLiteral("subagent_type"), QStringLiteral("general-purpose")},
                                       {QStringLiteral("run_in_background"), true}})},
                       QJsonArray{toolUse(mainId, QStringLiteral("Bash"), touch(QStringLiteral("main.txt")))},
                       QJsonArray{textBlock(QStringLiteral("Main done."))}});
        rig.api->writeScenario(QStringLiteral("bothinner"),
                               QJsonArray{QJsonArray{toolUse(agentId, QStringLiteral("Bash"),
                                                             touch(QStringLiteral("agent.txt")))},
                                          QJsonArray{textBlock(QStringLiteral("Agent done."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:bothmain")));

        const auto both = app.waitForLog(
            QStringLiteral("Card: Bash for %1, options [0-9,]+ \\(1 of 2\\)").arg(session), 60s);
        QVERIFY2(both, qPrintable(u"not two cards for the two requests:\n" + app.tail()));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(app.waitForLog(
                     QStringLiteral("Card: Bash for %1, options [0-9,]+ \\(1 of 1\\)").arg(session), 20s),
                 qPrintable(u"the other request's card did not stay:\n" + app.tail()));
        // Each answer takes its own gesture.
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard for the second request");
        PRESS_CARD_KEY(rig.x, app, XK_1);

        QVERIFY2(waitUntil(
                     [&] {
                         return QFile::exists(project + QStringLiteral("/main.txt")) &&
                                QFile::exists(project + QStringLiteral("/agent.txt"));
                     },
                     30s),
                 qPrintable(u"not both calls ran; Claude Code shows:\n" + claude.screen()));
        QList<QJsonObject> results;
        QVERIFY2(waitUntil(
                     [&] {
                         results = transcriptToolResults(claude.transcript(sessionId), mainId);
                         QDirIterator files(rig.root.filePath(QStringLiteral("home/.claude/projects")),
                                            {QStringLiteral("agent-*.jsonl")}, QDir::Files,
                                            QDirIterator::Subdirectories);
                         while (files.hasNext())
                             results += transcriptToolResults(readJsonLines(files.next()), agentId);
                         return results.size() == 2;
                     },
                     30s),
                 "the two calls' results are not in the transcripts");
        for (const QJsonObject &result : std::as_const(results))
            QVERIFY2(!result.value(u"is_error").toBool(), qPrintable(resultText(result)));
    }

    // The app quit while it held a request: Claude Code asks in its own
    // dialog. Started again, the app lists the session as waiting for
    // approval with a card that offers the dialog's options: a permission's
    // as its tmux pane shows them (the card lets go once the dialog was
    // answered in the terminal), a plan's, or a question's choices. A plan's
    // or a question's card opens the panel by itself and answers by key in
    // the dialog: the dialog goes and Claude Code records the plan approved,
    // or exactly the choice made.
    void requestHeldAcrossARestart_data()
    {
        QTest::addColumn<QString>("mode"); // Claude Code's permission mode
        QTest::addColumn<QString>("tool"); // what the model calls
        QTest::addColumn<QString>("asks"); // what Claude Code's own dialog shows
        QTest::addColumn<QString>("card"); // the restored card's log line, %1 the session
        QTest::addColumn<int>("key");      // pressed on the card; 0: answered in the terminal
        QTest::newRow("permission request")
            << QStringLiteral("default") << QStringLiteral("Bash")
            << QStringLiteral("Do you want to proceed?") << QStringLiteral("Bash for %1, options 1,2") << 0;
        // Its second choice, "bonjour". The dialog is known by its footer:
        // the question stays on screen with the answer.
        QTest::newRow("question") << QStringLiteral("default") << QStringLiteral("AskUserQuestion")
                                  << QStringLiteral("enter to select")
                                  << QStringLiteral("AskUserQuestion for %1, options 1,2 \\(") << 2;
        // "Yes, manually approve edits".
        QTest::newRow("plan") << QStringLiteral("plan") << QStringLiteral("ExitPlanMode")
                              << QStringLiteral("Would you like to proceed?")
                              << QStringLiteral("ExitPlanMode for %1, options 1,2,3 \\(") << 2;
    }
    void requestHeldAcrossARestart()
    {
        QFETCH(QString, mode);
        QFETCH(QString, tool);
        QFETCH(QString, asks);
        QFETCH(QString, card);
        QFETCH(int, key);
        SCENARIO();
        const QString callId = QStringLiteral("toolu_01HeldAcrossRestart000001");
        const QString plan = QStringLiteral("# Plan: greet\n\n1. Write hello to greeting.txt\n");
        QJsonArray turns;
        if (tool == u"Bash") {
            turns.append(
                QJsonArray{toolUse(callId, tool,
                                   QJsonObject{{QStringLiteral("command"), QStringLiteral("touch kept")},
                                               {QStringLiteral("description"), QStringLiteral("Keep")}})});
        } else if (tool == u"AskUserQuestion") {
            turns.append(QJsonArray{toolUse(callId, tool, greetingQuestion())});
        } else {
            // The plan is written to its file first, as Claude Code asks.
            turns.append(
                QJsonArray{toolUse(QStringLiteral("toolu_01HeldPlanWrite0000000001"), QStringLiteral("Write"),
                                   QJsonObject{{QStringLiteral("file_path"), QStringLiteral("{{plan_file}}")},
                                               {QStringLiteral("content"), plan}})});
            turns.append(QJsonArray{toolUse(callId, tool, QJsonObject{{QStringLiteral("plan"), plan}})});
        }
        turns.append(QJsonArray{textBlock(QStringLiteral("Kept it."))});
        rig.api->writeScenario(QStringLiteral("restart"), turns);
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl(), mode), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:restart")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: %1 for %2").arg(tool, session), 40s),
                 qPrintable(u"no card for the call:\n" + app.tail()));
        QCOMPARE(app.quit(), 0);
        app.skipToEnd();
        QVERIFY2(waitUntil([&] { return claude.screen().contains(asks); }, 30s),
                 qPrintable(u"Claude Code did not ask in its own dialog:\n" + claude.screen()));

        app.enableDiscovery(); // with the start-up restore
        const qsizetype restarted = app.position();
        app.start();
        const auto listed = app.waitForLog(QStringLiteral("List: .*%1=(\\w+)").arg(session), 30s);
        QVERIFY2(listed, "the session is not listed after the restart");
        QCOMPARE(listed->captured(1), QStringLiteral("waitingForApproval"));
        // Its card offers the dialog's options.
        const auto restored = app.waitForLog(QStringLiteral("Card: ") + card.arg(session), 30s);
        QVERIFY2(restored, qPrintable(u"no card with the dialog's options:\n" + app.tail()));
        QVERIFY(transcriptToolResults(claude.transcript(sessionId), callId).isEmpty());

        if (key > 0) {
            // A decision: its card opens the panel by itself, and its keys
            // count once the panel has the keyboard (a key pressed before
            // reaches no card, and the app says nothing of it).
            app.seek(restarted);
            QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on inputRequest \\(notification\\)"), 30s),
                     qPrintable(u"the card did not open the panel:\n" + app.tail()));
            QVERIFY2(waitForCardKeys(rig.x, app, restarted),
                     qPrintable(u"the panel never got the keyboard:\n" + app.tail()));
            // Answered from the card: Claude Code takes it in its dialog.
            PRESS_CARD_KEY(rig.x, app, XK_0 + key);
            QVERIFY2(waitUntil([&] { return !claude.screen().contains(asks); }, 30s),
                     qPrintable(u"Claude Code's dialog stayed up:\n" + claude.screen()));
            QList<QJsonObject> results;
            QVERIFY2(waitUntil(
                         [&] {
                             results = transcriptToolResults(claude.transcript(sessionId), callId);
                             return !results.isEmpty();
                         },
                         30s),
                     qPrintable(u"Claude Code recorded no answer:\n" + claude.screen()));
            QCOMPARE(results.size(), 1);
            QVERIFY2(!results.first().value(u"is_error").toBool(), qPrintable(resultText(results.first())));
            if (tool == u"AskUserQuestion")
                QCOMPARE(results.first().value(u"toolUseResult").toObject().value(u"answers").toObject(),
                         (QJsonObject{
                             {QStringLiteral("Which greeting should I write?"), QStringLiteral("bonjour")}}));
            QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!%1)").arg(card.arg(session)), 30s),
                     qPrintable(u"the card stayed after the answer:\n" + app.tail()));
            return;
        }

        // Claude Code's reminder that it asks (its "permission_prompt"
        // notification) leaves the session waiting for approval.
        QVERIFY2(waitUntil([&] { return sentPermissionPrompt(sessionId); }, 30s),
                 "Claude Code sent no permission_prompt notification");

        // Answered in the terminal, the session moves on and the card goes.
        QVERIFY(pressInClaudeCodesDialog(claude, QStringLiteral("1")));
        QVERIFY2(waitUntil([&] { return QFile::exists(project + QStringLiteral("/kept")); }, 30s),
                 "the call did not run");
        const QString moved = QStringLiteral("List: .*%1=processing").arg(session);
        QVERIFY2(waitUntil([&] { return !app.linesSinceMatch(moved).isEmpty(); }, 30s),
                 qPrintable(u"the session did not move on:\n" + app.tail()));
        // Until then it was listed as waiting for approval, nothing else.
        const QStringList rows = app.linesSinceMatch(QStringLiteral("List: .*%1=").arg(session));
        for (const QString &line : rows) {
            if (line.contains(QStringLiteral("%1=processing").arg(session)))
                break;
            QVERIFY2(line.contains(QStringLiteral("%1=waitingForApproval").arg(session)),
                     qPrintable(u"listed after the restart's card:\n" + rows.join(u'\n')));
        }
        QVERIFY2(app.waitForLog(QStringLiteral("No card|Card: (?!Bash for %1)").arg(session), 30s),
                 qPrintable(u"the card stayed:\n" + app.tail()));
    }

    // A plan approved by Return on its card keeps Claude Code asking: the
    // card shows as the hook holds the plan, its options land once Claude
    // Code's dialog is read from the pane, and Return then picks "Yes,
    // manually approve edits", never the dialog's first row (auto mode):
    // the Bash call the plan goes on with is asked, not run.
    void planApprovedByReturnKeepsAsking()
    {
        SCENARIO();
        const QString planId = QStringLiteral("toolu_01PlanByReturn000000000001");
        const QString bashId = QStringLiteral("toolu_01BashAfterPlan00000000001");
        const QString plan = QStringLiteral("# Plan: greet\n\n1. Write hello to greeting.txt\n");
        const QString marker = project + QStringLiteral("/after-plan");
        QJsonArray turns;
        turns.append(
            QJsonArray{toolUse(QStringLiteral("toolu_01PlanByReturnWrite0000001"), QStringLiteral("Write"),
                               QJsonObject{{QStringLiteral("file_path"), QStringLiteral("{{plan_file}}")},
                                           {QStringLiteral("content"), plan}})});
        turns.append(QJsonArray{
            toolUse(planId, QStringLiteral("ExitPlanMode"), QJsonObject{{QStringLiteral("plan"), plan}})});
        turns.append(QJsonArray{
            toolUse(bashId, QStringLiteral("Bash"),
                    QJsonObject{{QStringLiteral("command"),
                                 QStringLiteral("touch %1").arg(QString::fromUtf8(shellQuoted(marker)))},
                                {QStringLiteral("description"), QStringLiteral("Mark the plan done")}})});
        turns.append(QJsonArray{textBlock(QStringLiteral("Done."))});
        rig.api->writeScenario(QStringLiteral("planreturn"), turns);
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl(), QStringLiteral("plan")),
                 "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:planreturn")));

        QVERIFY2(
            app.waitForLog(QStringLiteral("Card: ExitPlanMode for %1, options 1,2,3 \\(").arg(session), 60s),
            qPrintable(u"the plan's card never got the dialog's options:\n" + app.tail()));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_Return);
        QVERIFY2(waitUntil([&] { return !claude.screen().contains(u"Would you like to proceed?"); }, 30s),
                 qPrintable(u"Claude Code's plan dialog stayed up:\n" + claude.screen()));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(session), 60s),
                 qPrintable(u"the Bash call after the plan was not asked:\n" + app.tail()));
        QVERIFY(!QFile::exists(marker));
        QVERIFY(transcriptToolResults(claude.transcript(sessionId), bashId).isEmpty());
    }

    // The card on screen answered in its own terminal (a key in Claude
    // Code's dialog, or Escape there): the card goes and the panel closes,
    // not left open on "No pending requests" (where the session's next
    // request would open nothing, "a decision is already shown").
    void cardAnsweredInItsPaneClosesThePanel_data()
    {
        QTest::addColumn<QString>("key"); // pressed in Claude Code's dialog
        QTest::newRow("1 in its pane") << QStringLiteral("1");
        QTest::newRow("Escape in its pane") << QStringLiteral("Escape");
    }
    void cardAnsweredInItsPaneClosesThePanel()
    {
        QFETCH(QString, key);
        SCENARIO();
        const auto bash = [&](const char *id, const char *file) {
            return toolUse(QString::fromLatin1(id), QStringLiteral("Bash"),
                           QJsonObject{{QStringLiteral("command"),
                                        QStringLiteral("touch %1")
                                            .arg(QString::fromUtf8(
                                                shellQuoted(project + u'/' + QString::fromLatin1(file))))},
                                       {QStringLiteral("description"), QStringLiteral("Mark it")}});
        };
        rig.api->writeScenario(QStringLiteral("first"),
                               QJsonArray{QJsonArray{bash("toolu_01AnsweredInPaneFirst0000001", "first")},
                                          QJsonArray{textBlock(QStringLiteral("Done."))}});
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY(claude.submit(QStringLiteral("Please run scenario:first")));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on inputRequest \\(notification\\)"), 40s),
                 qPrintable(u"the request did not pop:\n" + app.tail()));
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"Do you want to proceed?"); }, 20s),
                 "Claude Code shows no dialog");

        QVERIFY(pressInClaudeCodesDialog(claude, key));
        QVERIFY2(
            app.waitForLog(QStringLiteral("Panel closed"), 30s),
            qPrintable(u"the panel stayed open after its card was answered in the terminal:\n" + app.tail()));
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"for shortcuts"); }, 30s),
                 qPrintable(u"Claude Code did not come back to its prompt:\n" + claude.screen()));
    }

private:
    // Quits the app while Claude Code holds a Bash call of `session` for
    // approval, sees Claude Code ask in its own dialog, and starts the app
    // again with the start-up restore: the call's card, with the dialog's
    // options (`options`, their numbers), opens the panel and gets the
    // keyboard.
    void restartOnAHeldBash(const QString &session, QStringList &options)
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        ClaudeCode &claude = *rig.claude;
        QCOMPARE(app.quit(), 0);
        app.skipToEnd();
        QVERIFY2(waitUntil([&] { return claude.screen().contains(u"Do you want to proceed?"); }, 30s),
                 qPrintable(u"Claude Code did not ask in its own dialog:\n" + claude.screen()));

        app.enableDiscovery(); // with the start-up restore
        const qsizetype restarted = app.position();
        app.start();
        const auto card =
            app.waitForLog(QStringLiteral("Card: Bash for %1, options ([0-9,]+)").arg(session), 30s);
        QVERIFY2(card, qPrintable(u"no card with the dialog's options:\n" + app.tail()));
        options = card->captured(1).split(u',');
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on inputRequest \\(notification\\)"), 30s),
                 qPrintable(u"the card did not open the panel:\n" + app.tail()));
        QVERIFY2(waitForCardKeys(rig.x, app, restarted),
                 qPrintable(u"the panel never got the keyboard:\n" + app.tail()));
    }

    // Presses `key` in Claude Code's own permission dialog, and again if the
    // dialog is still there 3 s on: a key that arrives while Claude Code is
    // still drawing it is lost, and a user would press it again.
    static bool pressInClaudeCodesDialog(ClaudeCode &claude, const QString &key)
    {
        if (!claude.sendKeys({key}))
            return false;
        return waitUntil([&] { return !claude.screen().contains(u"Do you want to proceed?"); }, 3s) ||
               claude.sendKeys({key});
    }

    // Whether Claude Code has sent its "permission_prompt" notification for
    // `sessionId` (the rig's Notification hook records every one).
    bool sentPermissionPrompt(const QString &sessionId) const
    {
        const QList<QJsonObject> sent =
            readJsonLines(m_rig->root.filePath(QStringLiteral("notifications.jsonl")));
        return std::any_of(sent.cbegin(), sent.cend(), [&](const QJsonObject &n) {
            return n.value(u"notification_type").toString() == u"permission_prompt" &&
                   n.value(u"session_id").toString() == sessionId;
        });
    }

    // Whether Claude Code's transcript of `sessionId` holds `text` anywhere.
    bool transcriptHolds(const QString &sessionId, const QString &text) const
    {
        const QList<QJsonObject> records = m_rig->claude->transcript(sessionId);
        return std::any_of(records.cbegin(), records.cend(), [&](const QJsonObject &r) {
            return QJsonDocument(r).toJson(QJsonDocument::Compact).contains(text.toUtf8());
        });
    }

    // Opens the chat of the list's first session and keeps a screenshot of it
    // in the build's tests/app/tst_claudecode-shots/NAME.png.
    void shootChat(const QString &name)
    {
        Rig &rig = *m_rig;
        QString why;
        QVERIFY2(rig.openChat(&why), qPrintable(why));
        QTest::qWait(1500); // the list's and the bar's entrance
        const QString dir = QStringLiteral(HALCYRA_BINARY_ROOT "/tests/app/tst_claudecode-shots");
        QDir().mkpath(dir);
        QVERIFY(rig.x.screenshot(dir + u'/' + name + QStringLiteral(".png")));
    }
};

QTEST_GUILESS_MAIN(TstClaudeCode)
#include "tst_claudecode.moc"
