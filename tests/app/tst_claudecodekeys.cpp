// The keyboard between the real Claude Code CLI, the app and the user's
// terminal on a private desktop: a key held down while requests wait (X
// auto-repeat on) answers one of them; a card that pops while an xterm
// running Claude Code in tmux has the focus, answered by key, leaves the
// keyboard with the xterm (also with a plain wait left in the queue), so the
// next line the user types reaches Claude Code's prompt; a line being typed
// in a terminal or in a chat is never taken as an answer; and after an
// answer the oldest request left is the card shown.
#include "claudecoderig.h"

#include <QStandardPaths>
#include <QUuid>

#include <X11/keysym.h>

using namespace halcyra::testing::claudecode;

namespace {

// The asking session's scenario `name`: a Bash call that writes `marker`,
// then a minute's work before its turn ends, so no card for the turn's end
// comes while the test goes on.
void writeAskingScenario(Rig &rig, const QString &name, const QString &toolId, const QString &marker)
{
    rig.api->writeScenario(
        name,
        QJsonArray{QJsonArray{textBlock(QStringLiteral("Here goes.")),
                              markerBash(toolId, marker, QStringLiteral("Write it"))},
                   QJsonObject{{QStringLiteral("pause"), 60},
                               {QStringLiteral("blocks"), QJsonArray{textBlock(QStringLiteral("Done."))}}}});
}

} // namespace

class TstClaudeCodeKeys : public ClaudeCodeTest
{
    Q_OBJECT

public:
    TstClaudeCodeKeys() : ClaudeCodeTest(QStringLiteral("tst_claudecodekeys")) {}

private:
    // The user's terminal for `typing` once both sessions' starts are in:
    // an xterm attached to its tmux session, clicked into, its prompt line
    // cleared. Its window, or 0 with `why` saying what went wrong.
    quint64 clickIntoTypingXterm(ClaudeCode &typing, QString &why)
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        QList<quint64> windowsBefore;
        if (!rig.attachXterm(typing, windowsBefore, why))
            return 0;
        if (!app.waitForLog(QStringLiteral("Card: prompt for \\w+, options .*\\(\\d of 2\\)"), 60s)) {
            why = u"the sessions' starts did not come:\n" + app.tail();
            return 0;
        }
        const quint64 terminal = clickIntoNewWindow(rig, windowsBefore, QPoint(300, 500), why);
        if (!terminal) {
            why = u"the xterm did not take the focus: " + why + u'\n' + app.tail();
            return 0;
        }
        if (!typing.inputLine().isEmpty() && !typing.sendKeys({QStringLiteral("C-u")})) {
            why = QStringLiteral("Ctrl+U did not reach the typing session's prompt");
            return 0;
        }
        return terminal;
    }

private slots:
    // Three sessions each wait for a Bash command's approval; Return held
    // down for 1.5 s with the keyboard repeating answers exactly one of them,
    // and the keyboard goes back at its release. Held at once after the tap
    // that gives the keys, the card holds the hold back (pressed within its
    // guard): it and its repeats answer nothing, and the user's next hold,
    // once the key is let go, answers. Held after reading the card, the
    // first hold answers.
    void heldReturnAnswersOneRequest_data()
    {
        QTest::addColumn<int>("readMs");
        QTest::newRow("held at once") << 0;
        QTest::newRow("held after reading") << 800; // twice the guard
    }
    void heldReturnAnswersOneRequest()
    {
        QFETCH(int, readMs);
        SCENARIO();
        QStringList markers;
        QList<ClaudeCode *> claudes{rig.claude.get()};
        for (int i = 1; i < 3; ++i) {
            rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
            claudes << rig.others.back().get();
        }
        for (int i = 0; i < 3; ++i) {
            const QString marker = project + QStringLiteral("/held-%1").arg(i + 1);
            markers << marker;
            rig.api->writeScenario(
                QStringLiteral("held%1").arg(i + 1),
                QJsonArray{QJsonArray{textBlock(QStringLiteral("Writing marker %1.").arg(i + 1)),
                                      markerBash(QStringLiteral("toolu_01HeldBash000000000000%1").arg(i + 1),
                                                 marker, QStringLiteral("Write marker %1").arg(i + 1))},
                           QJsonArray{textBlock(QStringLiteral("Done."))}});
            QVERIFY2(
                claudes[i]->start(QUuid::createUuid().toString(QUuid::WithoutBraces), rig.api->baseUrl()),
                "Claude Code did not come up");
            QVERIFY(claudes[i]->submit(QStringLiteral("Please run scenario:held%1").arg(i + 1)));
        }
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for \\w+, options .* \\(\\d of 3\\)"), 60s),
                 qPrintable(u"the three requests are not held together:\n" + app.tail()));
        for (ClaudeCode *claude : claudes)
            QVERIFY2(waitUntil([&] { return claude->screen().contains(u"Do you want to proceed?"); }, 20s),
                     "Claude Code does not ask");
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");

        QVERIFY2(rig.x.setKeyRepeat(300, 30), "the private X server does not repeat keys");
        // A hold whose press comes before the card answers keys (the app holds
        // it back, and its repeats) answers nothing: the key is held again,
        // a hand's lift after its release. The first hold comes `readMs`
        // after the keys were given, by the X server's clock.
        qsizetype held = app.position();
        int heldBack = 0;
        for (int hold = 1;; ++hold) {
            held = app.position();
            QVERIFY(hold == 1 ? rig.x.holdKey(XK_Return, 1500ms, std::chrono::milliseconds(readMs))
                              : rig.x.holdKey(XK_Return, 1500ms));
            const auto said = app.waitForLog(QStringLiteral("Card key (taken|held back|passed on)"), 30s);
            QVERIFY2(said, qPrintable(QStringLiteral("the app said nothing of hold %1 of the key:\n%2")
                                          .arg(hold)
                                          .arg(app.tail())));
            if (said->captured(1) == u"taken")
                break;
            heldBack += said->captured(1) == u"held back" ? 1 : 0;
            QVERIFY2(hold < 20, qPrintable(u"the card never took the held key:\n" + app.tail()));
        }
        // Pressed after the guard by the server's clock, the first hold answers.
        QVERIFY2(readMs == 0 || heldBack == 0,
                 qPrintable(u"a hold after reading was held back:\n" + app.tail()));
        if (readMs == 0 && heldBack == 0)
            qInfo("The first hold came after the card's guard on this machine: none was held back");
        // Taken while held: the keyboard goes back at the key's release (it
        // was let go before the hold returned), not at the answer nor at a
        // time.
        const auto back =
            app.waitForLog(QStringLiteral("The keyboard goes back to the window it came from: (.*)"), 30s);
        QVERIFY2(back, qPrintable(u"the keyboard did not go back after the answer:\n" + app.tail()));
        QVERIFY2(back->captured(1) == u"its answering key is up" ||
                     back->captured(1) == u"the card is answered and its key is up",
                 qPrintable(back->captured(0)));
        const auto answeredCount = [&] {
            int count = 0;
            for (const QString &marker : markers)
                count += QFile::exists(marker) ? 1 : 0;
            return count;
        };
        // What the key answered reaches Claude Code; a second answer would
        // follow it at once.
        waitUntil([&] { return answeredCount() > 0; }, 30s);
        QTest::qWait(1500);
        app.seek(held);
        const QStringList downs = app.linesSinceMatch(QStringLiteral("Key down: Return"));
        const int answered = answeredCount();
        QVERIFY2(answered == 1,
                 qPrintable(QStringLiteral("%1 of 3 requests answered by one held key (%2 key downs "
                                           "logged)")
                                .arg(answered)
                                .arg(downs.size())));
        int asking = 0;
        for (ClaudeCode *claude : claudes)
            asking += claude->screen().contains(u"Do you want to proceed?") ? 1 : 0;
        QCOMPARE(asking, 2);
    }

    // An xterm attached to Claude Code's tmux session has the focus: the
    // user types a prompt there and Claude Code works on it. Meanwhile
    // another session, in a tmux session that no terminal shows, asks to run
    // a command: its card pops, a tap of Control gives it the keyboard and
    // a key answers it;
    // the panel closes, also with a third session's plain wait at its prompt
    // left in the queue, and hands the keyboard back to the xterm: the line
    // the user types next goes to Claude Code's prompt (where it waits for
    // the answer under way).
    void lineTypedAfterACardReachesTheTerminal_data()
    {
        QTest::addColumn<bool>("plainWait");
        QTest::newRow("nothing else waits") << false;
        QTest::newRow("a plain wait queued") << true;
    }
    void lineTypedAfterACardReachesTheTerminal()
    {
        QFETCH(bool, plainWait);
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            QSKIP_ABSENT("xterm is not installed (scripts/install-deps)");
        SCENARIO();
        rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
        ClaudeCode &asking = *rig.others.back();
        const int sessions = plainWait ? 3 : 2;
        const QString marker = project + QStringLiteral("/marker");
        const QString askingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        rig.api->writeScenario(
            QStringLiteral("chat"),
            QJsonArray{QJsonObject{
                {QStringLiteral("pause"), 60},
                {QStringLiteral("blocks"), QJsonArray{textBlock(QStringLiteral("Thinking it over.")),
                                                      textBlock(QStringLiteral("Hello there."))}}}});
        rig.api->writeScenario(
            QStringLiteral("ask"),
            QJsonArray{
                QJsonArray{textBlock(QStringLiteral("Here goes.")),
                           markerBash(QStringLiteral("toolu_01FocusBash00000000001"), marker,
                                      QStringLiteral("Write the marker"))},
                // Still at work afterwards: no card for its turn's end meanwhile.
                QJsonObject{{QStringLiteral("pause"), 60},
                            {QStringLiteral("blocks"), QJsonArray{textBlock(QStringLiteral("Checking it.")),
                                                                  textBlock(QStringLiteral("All done."))}}}});
        // First a third session's turn ends: it waits at its prompt, a plain
        // "waiting for your input" card in the queue.
        const QString waitingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (plainWait) {
            rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
            ClaudeCode &waiting = *rig.others.back();
            rig.api->writeScenario(QStringLiteral("hello"),
                                   QJsonArray{QJsonArray{textBlock(QStringLiteral("Hi."))}});
            QVERIFY2(waiting.start(waitingId, rig.api->baseUrl()), "the third Claude Code did not come up");
            QVERIFY(waiting.submit(QStringLiteral("Please run scenario:hello")));
            QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=waitingForInput").arg(waitingId.left(8)), 60s),
                     qPrintable(u"the third session's turn did not end:\n" + app.tail()));
        }
        const QString typingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY2(claude.start(typingId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY2(asking.start(askingId, rig.api->baseUrl()), "the other Claude Code did not come up");

        // The user's terminal: an xterm below the notch, attached to the first session.
        QList<quint64> windowsBefore;
        QString why;
        QVERIFY2(rig.attachXterm(claude, windowsBefore, why), qPrintable(why));
        // The sessions' starts are in: each has its card.
        QVERIFY2(app.waitForLog(
                     QStringLiteral("Card: prompt for \\w+, options .*\\(\\d of %1\\)").arg(sessions), 60s),
                 qPrintable(u"the sessions' starts did not come:\n" + app.tail()));
        // The user clicks into the xterm and types a prompt. The panel may
        // have opened for the sessions' start, also after the click: a user
        // closes it and clicks into the terminal again.
        const QString prompt = QStringLiteral("please run scenario:chat");
        quint64 terminal = 0;
        for (int attempt = 0; attempt < 3 && claude.inputLine() != prompt; ++attempt) {
            terminal = clickIntoNewWindow(rig, windowsBefore, QPoint(300, 500), why);
            QVERIFY2(terminal, qPrintable(u"the xterm did not take the focus: " + why + u'\n' + app.tail()));
            if (!claude.inputLine().isEmpty())
                QVERIFY(claude.sendKeys({QStringLiteral("C-u")}));
            QVERIFY(rig.x.typeText(prompt));
            waitUntil([&] { return claude.inputLine() == prompt; }, 10s);
        }
        QVERIFY2(claude.inputLine() == prompt,
                 qPrintable(u"the xterm did not type into Claude Code's prompt: " + claude.inputLine()));
        QVERIFY(rig.x.pressKey(XK_Return));
        QVERIFY2(waitUntil([&] { return modelWasSent(*rig.api, QStringLiteral("please run scenario:chat")); },
                           30s),
                 "the prompt typed in the xterm never reached the model");
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=processing").arg(typingId.left(8)), 30s),
                 "the typed prompt's session is not shown working");

        // The other session asks; its card pops over the xterm and is answered by key.
        app.skipToEnd();
        QVERIFY(asking.submit(QStringLiteral("Please run scenario:ask")));
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1").arg(askingId.left(8)), 40s),
                 "no card for the request");
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(marker); }, 30s),
                 "the card's key did not allow the command");
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed"), 20s),
                 qPrintable(u"the panel stayed open after the answer:\n" + app.tail()));
        // The panel gives the keyboard back to the xterm.
        QVERIFY2(waitUntil([&] { return rig.x.activeWindow() == terminal; }, 30s),
                 qPrintable(QStringLiteral("the keyboard is not back with the xterm 0x%1: 0x%2 has it")
                                .arg(terminal, 0, 16)
                                .arg(rig.x.activeWindow(), 0, 16)));

        // The next line goes where the user was typing.
        const qsizetype typed = app.position();
        const QString line = QStringLiteral("next line 7");
        QVERIFY2(rig.typeIntoPrompt(claude, line, terminal, typed, QStringLiteral("Key down"), 30s, why),
                 qPrintable(why));
    }

    // The user types a line two keys a second, at session B's prompt in an
    // xterm or in B's chat on the panel, while session A (no terminal shows
    // it) asks to run a command. A's card never takes the keyboard (over the
    // chat being written in, the notch only bounces): every key typed on,
    // digits included, reaches B (the chat's draft is sent with a Return,
    // which answers nothing either), and nothing answers A. The user gives
    // A's card the keyboard (a tap of Control; from the chat, opening it from
    // the list), and a fresh 1 answers it.
    void typingGoesOnWhileARequestPops_data()
    {
        QTest::addColumn<bool>("inChat");
        QTest::newRow("in B's terminal") << false;
        QTest::newRow("in B's chat") << true;
    }
    void typingGoesOnWhileARequestPops()
    {
        QFETCH(bool, inChat);
        if (!inChat && QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            QSKIP_ABSENT("xterm is not installed (scripts/install-deps)");
        SCENARIO();
        ClaudeCode &typing = claude;
        rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
        ClaudeCode &asking = *rig.others.back();
        const QString marker = project + QStringLiteral("/typing-marker");
        writeAskingScenario(rig, QStringLiteral("typing"), QStringLiteral("toolu_01TypingBash0000000001"),
                            marker);
        const QString typingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString askingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY2(typing.start(typingId, rig.api->baseUrl()), "Claude Code did not come up");

        QString why;
        if (inChat) {
            // B's chat, opened from the list while B is its only session; A
            // comes up behind it.
            QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(typingId.left(8)), 30s),
                     "B is not listed");
            QVERIFY2(rig.openChat(&why), qPrintable(why));
            QVERIFY2(app.waitForLog(QStringLiteral("Chat input focused %1").arg(typingId), 30s),
                     "the chat's input never took the focus");
            QVERIFY2(asking.start(askingId, rig.api->baseUrl()), "the other Claude Code did not come up");
            QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(askingId.left(8)), 30s),
                     "A is not listed");
        } else {
            QVERIFY2(asking.start(askingId, rig.api->baseUrl()), "the other Claude Code did not come up");
            QVERIFY2(clickIntoTypingXterm(typing, why), qPrintable(why));
        }

        // A asks while the user types; the user goes on typing for a while
        // after the app had the request, digits among the keys.
        const QString arrived =
            inChat
                ? QStringLiteral("The request of %1 opens nothing: the chat on the panel is being written in")
                      .arg(askingId.left(8))
                : QStringLiteral("Card: Bash for %1").arg(askingId.left(8));
        app.skipToEnd();
        QVERIFY(asking.submit(QStringLiteral("Please run scenario:typing")));
        const QString line = QStringLiteral("please fix 12 fi and then 3 more");
        QString typed;
        qsizetype afterCard = -1;
        for (const QChar c : line) {
            QVERIFY(rig.x.typeText(QString(c)));
            typed += c;
            if (afterCard < 0 && app.lastMatch(arrived).hasMatch())
                afterCard = typed.size();
            QTest::qWait(400);
        }
        // Until the request came, the line goes on (a slow machine).
        for (int round = 0; afterCard < 0 && round < 40; ++round) {
            QVERIFY(rig.x.typeText(QStringLiteral(" x")));
            typed += QStringLiteral(" x");
            if (app.lastMatch(arrived).hasMatch())
                afterCard = typed.size();
            QTest::qWait(400);
        }
        QVERIFY2(afterCard >= 0,
                 qPrintable(u"A's request did not come as \"" + arrived + u"\":\n" + app.tail()));
        if (!inChat)
            QVERIFY2(app.lastMatch(QStringLiteral("The card leaves the keyboard where it is")).hasMatch(),
                     qPrintable(u"the card did not leave the keyboard where it was:\n" + app.tail()));
        for (const QChar c : QStringLiteral(" 1 2 x")) {
            QVERIFY(rig.x.typeText(QString(c)));
            typed += c;
            QTest::qWait(400);
        }

        if (inChat) {
            // The draft, sent: B's Claude Code has every key typed.
            QVERIFY(rig.x.pressKey(XK_Return));
            QVERIFY2(waitUntil([&] { return modelWasSent(*rig.api, typed); }, 30s),
                     qPrintable(QStringLiteral("B's chat did not send \"%1\"; B shows:\n%2\nthe app took: %3")
                                    .arg(typed, typing.screen(),
                                         app.linesSinceMatch(QStringLiteral("Card key")).join(u"; "))));
        } else {
            QVERIFY2(waitUntil([&] { return typing.inputLine() == typed; }, 20s),
                     qPrintable(QStringLiteral("B's prompt shows \"%1\", typed \"%2\"; the app took: %3")
                                    .arg(typing.inputLine(), typed,
                                         app.linesSinceMatch(QStringLiteral("Card key")).join(u"; "))));
        }
        QVERIFY2(!QFile::exists(marker), "a key typed for B answered A's card");

        // (The chat's panel has the keyboard the user gave it when opening it.)
        if (!inChat)
            QVERIFY2(!app.lastMatch(QStringLiteral("Panel became key window")).hasMatch(),
                     qPrintable(u"the panel took the keyboard by itself:\n" + app.tail()));
        // The user gives A's card the keyboard, and a fresh 1 answers it.
        if (inChat) {
            QVERIFY2(rig.openRowCard(&why), qPrintable(why));
            const QString shown = app.lastMatch(QStringLiteral("Card: \\w+ for \\w+|No card")).captured(0);
            QVERIFY2(shown == QStringLiteral("Card: Bash for %1").arg(askingId.left(8)),
                     qPrintable(u"the list's first row did not open A's card:\n" + app.tail()));
        }
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(marker); }, 30s),
                 "the fresh 1 did not allow the command");
    }

    // The user types a line at B's prompt in an xterm while A asks to run a
    // command, pauses 2 s mid-line and types on, then pauses again before
    // the Return. The card never takes the keyboard, at no pause: B's Claude
    // Code gets the whole line, in order, and nothing answers A. Then a tap
    // of Control gives A's card the keyboard, and 1 answers A.
    void typingGoesOnOverPauses()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            QSKIP_ABSENT("xterm is not installed (scripts/install-deps)");
        SCENARIO();
        ClaudeCode &typing = claude;
        rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
        ClaudeCode &asking = *rig.others.back();
        const QString marker = project + QStringLiteral("/paused-marker");
        writeAskingScenario(rig, QStringLiteral("paused"), QStringLiteral("toolu_01PausedBash0000000001"),
                            marker);
        rig.api->writeScenario(QStringLiteral("typed"),
                               QJsonArray{QJsonArray{textBlock(QStringLiteral("Ok."))}});
        const QString typingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString askingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY2(typing.start(typingId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY2(asking.start(askingId, rig.api->baseUrl()), "the other Claude Code did not come up");
        QString why;
        QVERIFY2(clickIntoTypingXterm(typing, why), qPrintable(why));

        // A asks while the user types the first half of the line.
        app.skipToEnd();
        QVERIFY(asking.submit(QStringLiteral("Please run scenario:paused")));
        QString typed;
        const auto type = [&](const QString &text) {
            for (const QChar c : text) {
                if (!rig.x.typeText(QString(c)))
                    return false;
                typed += c;
                QTest::qWait(200); // the user's pace
            }
            return true;
        };
        QVERIFY(type(QStringLiteral("please run scenario:typed")));
        for (int round = 0;
             round < 40 &&
             !app.lastMatch(QStringLiteral("Card: Bash for %1").arg(askingId.left(8))).hasMatch();
             ++round)
            QVERIFY(type(QStringLiteral(" x")));
        QVERIFY2(app.lastMatch(QStringLiteral("The card leaves the keyboard where it is")).hasMatch(),
                 qPrintable(u"A's card did not leave the keyboard where it was:\n" + app.tail()));
        // A pause mid-line, the rest of it, a second pause.
        QTest::qWait(2000);
        QVERIFY(type(QStringLiteral(" and then 3 more")));
        QTest::qWait(2000);
        QVERIFY2(waitUntil([&] { return typing.inputLine() == typed; }, 20s),
                 qPrintable(QStringLiteral("B's prompt shows \"%1\", typed \"%2\"; the app: %3")
                                .arg(typing.inputLine(), typed,
                                     app.linesSinceMatch(QStringLiteral("Card key")).join(u"; "))));
        QVERIFY(rig.x.pressKey(XK_Return));
        QVERIFY2(waitUntil([&] { return modelWasSent(*rig.api, typed); }, 30s),
                 qPrintable(u"B's Claude Code was not sent the line typed:\n" + typing.screen()));
        QVERIFY2(!QFile::exists(marker), "a key typed for B answered A's card");
        QVERIFY2(!app.lastMatch(QStringLiteral("Panel became key window|Card key taken")).hasMatch(),
                 qPrintable(u"the panel took the keyboard or a key typed for B:\n" + app.tail()));

        // The double tap of Control gives A's card the keyboard; a fresh 1 answers it.
        QVERIFY2(giveKeyboard(rig.x, app),
                 qPrintable(u"the tap did not give the panel the keyboard:\n" + app.tail()));
        QVERIFY2(
            app.lastMatch(QStringLiteral("The panel takes the keyboard, given by the double tap")).hasMatch(),
            qPrintable(app.tail()));
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(marker); }, 30s), "1 did not allow A's command");
    }

    // Perhaps C waits at its prompt; A, then B, ask to run a command. The
    // panel opens on A's card; the user steps to B's and answers it, by key
    // or in B's own terminal: B runs, and the card shown next is A's request
    // (not C's plain wait), whose keys work: key 1 then runs it too. With no
    // decision left the panel closes.
    void theOldestRequestFollowsAnAnswer_data()
    {
        QTest::addColumn<bool>("plainWait");
        QTest::addColumn<bool>("inItsTerminal");
        QTest::newRow("C waits, B answered by key") << true << false;
        QTest::newRow("nothing else waits, B answered by key") << false << false;
        QTest::newRow("nothing else waits, B answered in its terminal") << false << true;
    }
    void theOldestRequestFollowsAnAnswer()
    {
        QFETCH(bool, plainWait);
        QFETCH(bool, inItsTerminal);
        SCENARIO();
        const int sessions = plainWait ? 3 : 2;
        QList<ClaudeCode *> claudes{rig.claude.get()};
        for (int i = 1; i < sessions; ++i) {
            rig.others.push_back(std::make_unique<ClaudeCode>(app, project));
            claudes << rig.others.back().get();
        }
        ClaudeCode &a = *claudes[0];
        ClaudeCode &b = *claudes[1];
        QStringList ids;
        QStringList markers;
        for (int i = 0; i < sessions; ++i) {
            ids << QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString marker = project + QStringLiteral("/order-%1").arg(i + 1);
            markers << marker;
            rig.api->writeScenario(
                QStringLiteral("order%1").arg(i + 1),
                QJsonArray{QJsonArray{textBlock(QStringLiteral("Writing marker %1.").arg(i + 1)),
                                      markerBash(QStringLiteral("toolu_01OrderBash00000000000%1").arg(i + 1),
                                                 marker, QStringLiteral("Write marker %1").arg(i + 1))},
                           QJsonArray{textBlock(QStringLiteral("Done."))}});
            QVERIFY2(claudes[i]->start(ids[i], rig.api->baseUrl()), "Claude Code did not come up");
        }
        QVERIFY2(app.waitForLog(
                     QStringLiteral("Card: prompt for \\w+, options .*\\(\\d of %1\\)").arg(sessions), 60s),
                 qPrintable(u"the sessions' starts did not come:\n" + app.tail()));
        const auto card = [&](int i) { return QStringLiteral("Card: Bash for %1").arg(ids[i].left(8)); };
        QVERIFY(a.submit(QStringLiteral("Please run scenario:order1")));
        QVERIFY2(app.waitForLog(card(0), 60s), qPrintable(u"no card for A's request:\n" + app.tail()));
        QVERIFY(b.submit(QStringLiteral("Please run scenario:order2")));
        QVERIFY2(waitUntil([&] { return b.screen().contains(u"Do you want to proceed?"); }, 40s),
                 "B's Claude Code does not ask");
        QVERIFY2(app.waitForLog(QStringLiteral("Card: Bash for %1, options .* \\(1 of %2\\)")
                                    .arg(ids[0].left(8))
                                    .arg(sessions),
                                40s),
                 qPrintable(u"A's card is not shown first:\n" + app.tail()));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");

        QVERIFY(rig.x.pressKey(XK_Right));
        QVERIFY2(app.waitForLog(card(1), 20s), qPrintable(u"Right did not show B's card:\n" + app.tail()));
        if (inItsTerminal) {
            // Claude Code's own dialog: Yes (its pointer is on it; a key that
            // arrives while it draws is lost, and a user would press Enter).
            QVERIFY(b.sendKeys({QStringLiteral("1")}));
            if (!waitUntil([&] { return !b.screen().contains(u"Do you want to proceed?"); }, 3s))
                QVERIFY(b.sendKeys({QStringLiteral("Enter")}));
        } else
            PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(markers[1]); }, 30s), "B's command did not run");
        QVERIFY2(app.waitForLog(card(0), 20s),
                 qPrintable(u"A's request is not the card shown after B's answer:\n" + app.tail()));
        // Each answer takes its own gesture.
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard for A's card");
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(markers[0]); }, 30s), "A's command did not run");
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed"), 20s),
                 qPrintable(u"the panel stayed open with no decision left:\n" + app.tail()));
        if (plainWait)
            QVERIFY(!QFile::exists(markers[2]));
    }
};

QTEST_GUILESS_MAIN(TstClaudeCodeKeys)
#include "tst_claudecodekeys.moc"
