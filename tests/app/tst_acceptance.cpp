// The whole application from the outside: the real halcyra executable on a
// private X server with a temporary home, its installed hook command run
// exactly as Claude Code runs it with recorded messages, and a real key press.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "appprocess.h"
#include "cardkeypress.h"
#include "keywitness.h"
#include "leftovers.h"
#include "privatedesktop.h"
#include "screenmarks.h"

#include <X11/keysym.h>

#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using halcyra::testing::findMenuButton;
using halcyra::testing::firstListRowOn;
using halcyra::testing::installedCommand;
using halcyra::testing::keysReachThePanel;
using halcyra::testing::KeyWitness;
using halcyra::testing::notchOn;
using halcyra::testing::settledMark;

// The application with everything it writes under one temporary folder.
class App : public halcyra::testing::AppProcess
{
public:
    App(const QString &root, const QString &display)
        : AppProcess(QStringLiteral(HALCYRA_APP_PATH), root, display)
    {
    }
};

struct Message
{
    QString event;
    QByteArray payload;
    QJsonObject env;
};

QList<Message> readSequence(const QString &name)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/ui/sequences/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Message> messages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        messages.append({record.value(u"event").toString(),
                         QJsonDocument(record.value(u"payload").toObject()).toJson(QJsonDocument::Compact),
                         record.value(u"env").toObject()});
    }
    return messages;
}

// Runs the hook command as Claude Code does: through the shell, the message
// on standard input, Claude Code's variables in the environment. The recorded
// CLAUDE_PID names a process of the recording machine, so it is left out: the
// caller's environment names the session's process (the test's stand-in,
// named as Claude Code is, which the app keeps the session for). The runs
// were recorded in print mode; they are replayed as the interactive session a
// user answers from the panel says it is (a print-mode request is left to
// Claude Code and never held).
std::unique_ptr<QProcess> runHook(const QString &command, const Message &message, QProcessEnvironment env)
{
    for (auto it = message.env.begin(); it != message.env.end(); ++it) {
        if (it.key() != u"CLAUDE_PID")
            env.insert(it.key(), it.value().toString());
    }
    env.insert(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("cli"));
    env.insert(QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"), QStringLiteral("1"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process->waitForStarted(5000);
    process->write(message.payload);
    process->waitForBytesWritten(5000); // nothing else here runs the event loop for it
    process->closeWriteChannel();
    return process;
}

QByteArray finish(QProcess &process)
{
    // waitForFinished() says false for a process that has already finished.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(15000))
        return QByteArrayLiteral("<still running>");
    return process.readAllStandardOutput();
}

} // namespace

// Screenshots of the run, when HALCYRA_ACCEPTANCE_SHOTS names a folder.
void shoot(const halcyra::testing::PrivateDesktop &desktop, const char *name)
{
    desktop.shootIfAsked(QLatin1String(name));
}

// The centre of the lowest bright capsule in `area` of a screenshot: the
// chat's "Allow" button, the only near-white fill at the panel's foot.
std::optional<QPoint> lowestBrightButton(const QImage &image, const QRect &area)
{
    if (image.isNull())
        return std::nullopt;
    auto bright = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() >= 235 && c.green() >= 235 && c.blue() >= 235;
    };
    int lowest = -1;
    for (int y = area.bottom(); y >= area.top() && lowest < 0; --y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (bright(x, y)) {
                lowest = y;
                break;
            }
    if (lowest < 0)
        return std::nullopt;
    QRect box;
    for (int y = lowest; y > lowest - 40 && y >= area.top(); --y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (bright(x, y))
                box |= QRect(x, y, 1, 1);
    return box.center();
}

// Sends a press and release of the key for `keysym` to the window that has
// the focus, as another program would (XSendEvent): no key the user pressed.
// Defined below, after the X headers.
bool sendKeyToFocus(const QString &display, unsigned long keysym);

class TstAcceptance : public QObject
{
    Q_OBJECT

private slots:
    // The sessions' process: the app checks that a session's process still
    // runs Claude Code, and ends a session whose process is something else.
    void initTestCase()
    {
        halcyra::testing::endWithTest(m_claude);
        m_claude.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"), QStringLiteral("exec -a claude sleep 100000")});
        QVERIFY(m_claude.waitForStarted(5000));
    }

    void cleanupTestCase()
    {
        m_claude.kill();
        m_claude.waitForFinished(5000);
    }

    void monitorAndAnswer_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("lastOption"); // the card's first option allows, its last one denies
        QTest::addColumn<QString>("behavior");
        QTest::addColumn<bool>(
            "fromTheList"); // answered later: closed by a tap, reopened by a click, Return on the list
        QTest::newRow("allowed with the first option")
            << QStringLiteral("approve.jsonl") << false << QStringLiteral("allow") << false;
        QTest::newRow("denied with the last option")
            << QStringLiteral("deny.jsonl") << true << QStringLiteral("deny") << false;
        QTest::newRow("held through Claude Code's notification, answered 10 s later from the list")
            << QStringLiteral("held.jsonl") << false << QStringLiteral("allow") << true;
    }

    void monitorAndAnswer()
    {
        QFETCH(QString, sequence);
        QFETCH(bool, lastOption);
        QFETCH(QString, behavior);
        QFETCH(bool, fromTheList);

        // A desktop as users have it: an EWMH window manager and a compositor.
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QVERIFY(!x.windowManagerName().isEmpty());
        QVERIFY(x.hasCompositor());
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        const QList<Message> messages = readSequence(sequence);
        QVERIFY2(!messages.isEmpty(), "sequence file missing");
        // The session that asks: the one of the PermissionRequest.
        QString session;
        for (const Message &message : messages)
            if (message.event == u"PermissionRequest")
                session =
                    QJsonDocument::fromJson(message.payload).object().value(u"session_id").toString().left(8);

        app.seedReturningUser();
        app.start();
        // The root view starts the hook server; the launch flash may come before it.
        QVERIFY2(app.waitForLog(QStringLiteral("Listening on ")), "the hook server did not start");
        app.rewind();
        auto step = [&](const char *what, const QString &pattern) {
            const auto match = app.waitForLog(pattern);
            if (!match)
                qWarning().noquote() << "Step failed:" << what << "\n--- last log lines ---\n" << app.tail();
            return match;
        };
        QVERIFY2(
            step("the notch flashes open at launch", QStringLiteral("Panel opened on instances \\(boot\\)")),
            "no launch flash");
        QVERIFY2(step("the launch flash closes", QStringLiteral("Panel closed")),
                 "the launch flash stayed open");

        std::unique_ptr<QProcess> held; // the hook of the request, while it waits for the answer
        QElapsedTimer cardShown;
        QStringList options;
        // A card that popped has no keyboard: the user gives it with a tap
        // of the left Control key, as the card's hint says. The panel the
        // user opened takes it by itself.
        const auto takeKeyboard = [&](bool popped = false) -> bool {
            if (popped && !QTest::qWaitFor([&] {
                    return app.lastMatch(QStringLiteral("The card leaves the keyboard where it is"))
                        .hasMatch();
                })) {
                qWarning().noquote() << "Step failed: the card leaves the keyboard\n" << app.tail();
                return false;
            }
            if (popped && !halcyra::testing::tapControl(x))
                return false;
            if (app.waitForKeyboard() && keysReachThePanel(x, app))
                return true;
            qWarning().noquote() << "Step failed: the panel takes the keyboard\n--- last log lines ---\n"
                                 << app.tail();
            return false;
        };
        // The answer: the option's digit on the card.
        const auto answer = [&]() {
            const int number = (lastOption ? options.last() : options.first()).toInt();
            QVERIFY2(number >= 1 && number <= 9, "no option to press");
            PRESS_CARD_KEY(x, app, XK_0 + number);
            const QJsonObject printed = QJsonDocument::fromJson(finish(*held)).object();
            QCOMPARE(printed.value(u"hookSpecificOutput")
                         .toObject()
                         .value(u"decision")
                         .toObject()
                         .value(u"behavior")
                         .toString(),
                     behavior);
            QCOMPARE(held->exitCode(), 0);
            held.reset();
            QVERIFY2(step("the session moves on after the answer",
                          QStringLiteral("List: .*%1=processing").arg(session)),
                     "the session did not move on");
        };
        // Much later, from the list: a tap on the notch closes the open panel
        // for good, a click opens it on the list with the keyboard, the keys
        // move the highlight and Return shows the waiting session's card.
        const auto answerFromTheList = [&]() {
            const qint64 wait = 10'000 - cardShown.elapsed();
            if (wait > 0)
                QTest::qWait(int(wait));
            QVERIFY(x.click(notchOn(x)));
            QVERIFY2(step("a tap on the notch closes the open panel", QStringLiteral("Panel closed")),
                     "the tap did not close the panel");
            QTest::qWait(800);
            if (app.lastMatch(QStringLiteral("Panel \\w+ on \\w+")).captured(0) !=
                u"Panel closed on instances") {
                qWarning().noquote() << "--- last log lines ---\n" << app.tail();
                QFAIL("the panel opened again after the tap closed it");
            }
            QVERIFY(x.click(notchOn(x)));
            QVERIFY2(step("a click opens the list", QStringLiteral("Panel opened on instances \\(click\\)")),
                     "the click did not open the list");
            QVERIFY2(takeKeyboard(), "the list never got the keyboard");
            shoot(x, "list-after-click");
            QVERIFY(x.pressKey(XK_Down));
            QVERIFY2(step("Down moves the highlight", QStringLiteral("List focus: 1")), "Down did not move");
            QVERIFY(x.pressKey(XK_Up));
            QVERIFY2(step("Up moves it back", QStringLiteral("List focus: 0")), "Up did not move");
            QVERIFY(x.pressKey(XK_Return));
            QVERIFY2(step("Return shows the waiting session's card",
                          QStringLiteral("Panel opened on inputRequest")),
                     "Return did not show the card");
            QCOMPARE(app.lastMatch(QStringLiteral("Card: \\w+ for \\w+|No card")).captured(0),
                     QStringLiteral("Card: Bash for %1").arg(session));
            QVERIFY2(takeKeyboard(), "the card never got the keyboard");
            answer();
        };

        for (const Message &message : messages) {
            // Claude Code goes on only after the answer.
            if (held && message.event != u"Notification") {
                if (fromTheList)
                    answerFromTheList();
                else
                    answer();
                if (QTest::currentTestFailed())
                    return;
            }
            const QString command = installedCommand(app.path(QStringLiteral("home")), message.event);
            QVERIFY2(!command.isEmpty(),
                     qPrintable(QStringLiteral("no hook installed for ") + message.event));
            auto hook = runHook(command, message, hookEnvironment(app));

            if (message.event == u"PermissionRequest") {
                // The list takes a publication first, then the cards react.
                QVERIFY2(step("the list shows the session waiting for approval",
                              QStringLiteral("List: .*%1=waitingForApproval").arg(session)),
                         "session never waited for approval");
                const auto card = step("the card comes up",
                                       QStringLiteral("Card: Bash for %1, options ([0-9,]+)").arg(session));
                QVERIFY2(card, "no card for the request");
                cardShown.start();
                options = card->captured(1).split(u',');
                QVERIFY2(step("the sound of a new request plays", QStringLiteral("Sound: Pop")), "no sound");
                // The notch may already be open on an earlier card of this
                // session (its start); then it stays open and shows this one.
                // It opens once the session's terminal is known not to be in
                // front, which may come after the sound.
                QTRY_COMPARE(app.lastMatch(QStringLiteral("Panel \\w+ on \\w+")).captured(0),
                             QStringLiteral("Panel opened on inputRequest"));
                QVERIFY2(takeKeyboard(true), "the panel never got the keyboard");
                held = std::move(hook);
                shoot(x, "card-before-notification");
                continue;
            }
            QCOMPARE(finish(*hook), QByteArray());
            QCOMPARE(hook->exitCode(), 0);
            if (message.event == u"Notification" && held) {
                // Claude Code's own prompt notification changes nothing: the
                // card and the waiting phase stay while the hook is held.
                QTest::qWait(1000);
                QCOMPARE(app.lastMatch(QStringLiteral("Card: \\w+ for \\w+|No card")).captured(0),
                         QStringLiteral("Card: Bash for %1").arg(session));
                const QString list = app.lastMatch(QStringLiteral("List: .*")).captured(0);
                QVERIFY2(list.contains(session + QStringLiteral("=waitingForApproval")), qPrintable(list));
                shoot(x, "card-after-notification");
            } else if (message.event == u"Stop") {
                QVERIFY2(step("the list shows the finished turn",
                              QStringLiteral("List: .*%1=waitingForInput").arg(session)),
                         "the turn's end is not shown");
            } else if (message.event == u"SessionEnd") {
                QVERIFY2(
                    step("the ended session leaves the list", QStringLiteral("List: (?!.*%1=)").arg(session)),
                    "the ended session stayed in the list");
            }
        }
        QVERIFY2(!held, "the request was never answered");

        // A quit on SIGTERM runs the normal shutdown: threads joined, the
        // session log flushed, no crash on the way out.
        QCOMPARE(app.quit(), 0);
        QVERIFY2(app.lastMatch(QStringLiteral("Halcyra stopped")).hasMatch(), qPrintable(app.tail()));
    }

    // The held request answered from the session's chat: the list's row opens
    // the chat, whose approval bar's Allow goes through the one answer path.
    void answeredFromTheChat()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        const QList<Message> messages = readSequence(QStringLiteral("approve.jsonl"));
        QVERIFY2(!messages.isEmpty(), "sequence file missing");
        QString session;
        for (const Message &message : messages)
            if (message.event == u"PermissionRequest")
                session =
                    QJsonDocument::fromJson(message.payload).object().value(u"session_id").toString().left(8);
        app.seedReturningUser();
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Listening on ")), "the hook server did not start");
        app.rewind();
        auto step = [&](const char *what, const QString &pattern) {
            const auto match = app.waitForLog(pattern);
            if (!match)
                qWarning().noquote() << "Step failed:" << what << "\n--- last log lines ---\n" << app.tail();
            return match;
        };
        QVERIFY2(step("the launch flash closes", QStringLiteral("Panel closed")),
                 "the launch flash stayed open");

        std::unique_ptr<QProcess> held;
        for (const Message &message : messages) {
            if (held) {
                // To the chat: close the card's panel, open the list, and
                // double-click the session's row (the first one).
                QVERIFY(x.click(notchOn(x)));
                QVERIFY2(step("a tap closes the panel", QStringLiteral("Panel closed")), "still open");
                // A click while the panel still closes opens nothing: a user clicks again.
                bool opened = false;
                for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
                    QVERIFY(x.click(notchOn(x)));
                    opened = app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)"), 10s)
                                 .has_value();
                }
                QVERIFY2(opened, qPrintable(u"a click did not open the list:\n" + app.tail()));
                // The list's rows take clicks once the panel has opened out.
                QVERIFY2(settledMark(x, root.path(), findMenuButton),
                         qPrintable(u"the list did not open out:\n" + app.tail()));
                // A double click is two presses within the desktop's interval
                // (server times): a test held up between them clicked twice,
                // and a user double-clicks again.
                const QPoint row = firstListRowOn(x);
                bool chat = false;
                for (int attempt = 0; attempt < 3 && !chat; ++attempt) {
                    QVERIFY(x.click(row));
                    QVERIFY(x.click(row));
                    chat = app.waitForLog(QStringLiteral("Panel opened on chat"), 10s).has_value();
                }
                QVERIFY2(chat,
                         qPrintable(u"a double click on the row did not open the chat:\n" + app.tail()));
                // The approval bar's Allow, once the bar's entrance is over.
                const QRect foot(notchOn(x).x() - 320, 380, 640, 220);
                const auto allow = settledMark(
                    x, root.path(), [&](const QImage &screen) { return lowestBrightButton(screen, foot); });
                QVERIFY2(allow, "no Allow button on the chat's approval bar");
                QVERIFY(x.click(*allow));
                const QByteArray output = finish(*held);
                const QJsonObject printed = QJsonDocument::fromJson(output).object();
                QVERIFY2(
                    printed.value(u"hookSpecificOutput")
                            .toObject()
                            .value(u"decision")
                            .toObject()
                            .value(u"behavior")
                            .toString() == u"allow",
                    qPrintable(QStringLiteral("the hook printed \"%1\" after Allow was clicked at %2,%3:\n%4")
                                   .arg(QString::fromUtf8(output))
                                   .arg(allow->x())
                                   .arg(allow->y())
                                   .arg(app.tail())));
                held.reset();
                QVERIFY2(step("the session moves on", QStringLiteral("List: .*%1=processing").arg(session)),
                         "the session did not move on");
            }
            const QString command = installedCommand(app.path(QStringLiteral("home")), message.event);
            QVERIFY2(!command.isEmpty(),
                     qPrintable(QStringLiteral("no hook installed for ") + message.event));
            auto hook = runHook(command, message, hookEnvironment(app));
            if (message.event == u"PermissionRequest") {
                QVERIFY2(step("the list shows the session waiting",
                              QStringLiteral("List: .*%1=waitingForApproval").arg(session)),
                         "never waited");
                QVERIFY2(step("the card comes up", QStringLiteral("Card: Bash for %1").arg(session)),
                         "no card");
                // The card opens the panel once the app has looked at which
                // terminal is in front; a tap before that opens the list.
                QVERIFY2(step("the card opens the panel",
                              QStringLiteral("A card opens the panel: %1 request").arg(session)),
                         "the card did not open the panel");
                held = std::move(hook);
                continue;
            }
            QCOMPARE(finish(*hook), QByteArray());
            if (message.event == u"PostToolUse")
                shoot(x, "chat-after-allow");
        }
        QVERIFY2(!held, "the request was never answered");
        QCOMPARE(app.quit(), 0);
    }

    // A card pops while the user types in a terminal (an xterm running a
    // raw-mode recorder of every byte it gets), under a window manager that
    // focuses the windows it maps and raises: the panel opens on the card
    // without the focus, and every key typed before, as and after it pops
    // (Return and digits among them, after a pause too) reaches the
    // terminal, in order; nothing answers the card. A tap of the left
    // Control key gives the card the keyboard, 1 answers it, the keyboard
    // goes back to the terminal and the keys typed next arrive there.
    void cardPopsWithoutTakingTheKeyboard()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            QSKIP_ABSENT("xterm is not installed (scripts/install-deps)");
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        app.seedReturningUser();
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Listening on ")), "the hook server did not start");
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");

        // The user's terminal: every byte typed into it, in a file.
        const QString recorded = root.filePath(QStringLiteral("typed.bin"));
        const QList<quint64> before = x.managedWindows();
        QProcess xterm;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.displayName());
        xterm.setProcessEnvironment(env);
        xterm.start(QStringLiteral("xterm"),
                    {QStringLiteral("-geometry"), QStringLiteral("80x12+80+300"), QStringLiteral("-e"),
                     QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("stty raw -echo; exec cat > '%1'").arg(recorded)});
        const auto cleanup = qScopeGuard([&] {
            xterm.kill();
            xterm.waitForFinished(5000);
        });
        quint64 terminal = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const quint64 w : x.managedWindows())
                    if (!before.contains(w))
                        terminal = w;
                return terminal != 0;
            }(),
            30000);
        QVERIFY(x.click(QPoint(300, 360)));
        QTRY_COMPARE_WITH_TIMEOUT(x.activeWindow(), terminal, 10000);
        QString typed;
        const auto type = [&](const QString &text) {
            for (const QChar c : text) {
                if (c == u'\r' ? !x.pressKey(XK_Return) : !x.typeText(QString(c)))
                    return false;
                typed += c;
            }
            return true;
        };
        const auto recorderHas = [&](const QString &text) {
            QFile file(recorded);
            return file.open(QIODevice::ReadOnly) && QString::fromLatin1(file.readAll()) == text;
        };
        QVERIFY(type(QStringLiteral("ls -l 12\r")));

        // A session asks; the user types on while its card pops.
        const QList<Message> messages = readSequence(QStringLiteral("approve.jsonl"));
        QVERIFY(!messages.isEmpty());
        std::unique_ptr<QProcess> held;
        for (const Message &message : messages) {
            const QString command = installedCommand(app.path(QStringLiteral("home")), message.event);
            QVERIFY2(!command.isEmpty(), qPrintable(u"no hook installed for " + message.event));
            auto hook = runHook(command, message, hookEnvironment(app));
            if (message.event == u"PermissionRequest") {
                held = std::move(hook);
                break;
            }
            QCOMPARE(finish(*hook), QByteArray());
        }
        QVERIFY(held);
        for (int round = 0;
             round < 200 && !app.lastMatch(QStringLiteral("Panel opened on inputRequest")).hasMatch();
             ++round)
            QVERIFY(type(QStringLiteral("x")));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on inputRequest \\(notification\\)"), 30s),
                 qPrintable(u"the card did not open the panel:\n" + app.tail()));
        // The card's word on the keyboard may come just after the panel's.
        QTRY_VERIFY2_WITH_TIMEOUT(
            app.lastMatch(QStringLiteral("The card leaves the keyboard where it is")).hasMatch(),
            qPrintable(app.tail()), 10000);
        QVERIFY(type(QStringLiteral("1\r2\r")));
        QTest::qWait(800); // a pause: the card has been on screen a while
        QVERIFY(type(QStringLiteral("3 me@x{y}\r")));
        QTRY_VERIFY2_WITH_TIMEOUT(recorderHas(typed), "the terminal did not get every key in order", 20000);
        QCOMPARE(x.activeWindow(), terminal);
        QVERIFY2(!app.lastMatch(QStringLiteral("Panel became key window|Card key taken")).hasMatch(),
                 qPrintable(u"the panel took the keyboard or a key:\n" + app.tail()));
        QCOMPARE(held->state(), QProcess::Running);
        shoot(x, "card-popped-over-typing");

        // The user gives the card the keyboard. A 1 another program sends
        // the panel (XSendEvent) answers nothing; the user's own 1 answers.
        QVERIFY(halcyra::testing::tapControl(x));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel became key window"), 20s),
                 qPrintable(u"the tap did not give the panel the keyboard:\n" + app.tail()));
        QVERIFY(sendKeyToFocus(x.displayName(), XK_1));
        QVERIFY2(
            app.waitForLog(QStringLiteral("A key event another program sent to the panel: dropped"), 20s),
            qPrintable(u"the key sent to the panel was not dropped:\n" + app.tail()));
        QCOMPARE(held->state(), QProcess::Running);
        QVERIFY2(!app.lastMatch(QStringLiteral("Card key taken")).hasMatch(), qPrintable(app.tail()));
        PRESS_CARD_KEY(x, app, XK_1);
        QVERIFY2(finish(*held).contains("\"allow\""), "the card's 1 did not allow the request");
        QTRY_COMPARE_WITH_TIMEOUT(x.activeWindow(), terminal, 20000);
        QVERIFY(type(QStringLiteral("after\r")));
        QTRY_VERIFY2_WITH_TIMEOUT(recorderHas(typed), "the keys after the answer did not reach the terminal",
                                  20000);
        QCOMPARE(app.quit(), 0);
    }

    // The panel hands the keyboard back when it is done with it: to the
    // window the user was typing in (also after a click on the bare desktop),
    // unless the user went to another window meanwhile or that window has gone.
    void keyboardGoesBackToTheWindowItCameFrom()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        if (QStandardPaths::findExecutable(QStringLiteral("xev")).isEmpty())
            QSKIP_ABSENT("xev (x11-utils) is not installed");
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        app.addLogRules(QStringLiteral("halcyra.FocusReturn.debug=true"));
        app.seedReturningUser();
        app.start();
        auto step = [&](const char *what, const QString &pattern) {
            const auto match = app.waitForLog(pattern);
            if (!match)
                qWarning().noquote() << "Step failed:" << what << "\n--- last log lines ---\n" << app.tail();
            return match.has_value();
        };
        QVERIFY(step("the launch flash closes", QStringLiteral("Panel closed")));
        const QString display = x.displayName();
        KeyWitness first(display, QPoint(100, 300));
        KeyWitness second(display, QPoint(900, 300));
        const quint64 firstWindow = first.window();
        const quint64 secondWindow = second.window();
        QVERIFY(firstWindow && secondWindow);

        // The user clicks into a window, then the Control double tap opens
        // the panel, which takes the keyboard.
        const auto panelTakesTheKeyboardFrom = [&](KeyWitness &witness, quint64 window) {
            QVERIFY(x.click(witness.centre()));
            QTRY_COMPARE(x.activeWindow(), window);
            QTest::qWait(300);
            // A double tap whose taps a busy machine kept too far apart is
            // two single taps: a user taps twice again.
            bool opened = false;
            for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
                QVERIFY(x.pressKey(XK_Control_L));
                QTest::qWait(100);
                QVERIFY(x.pressKey(XK_Control_L));
                opened = app.waitForLog(QStringLiteral("Panel opened on instances"), 10s).has_value();
            }
            QVERIFY2(opened, qPrintable(u"the double tap did not open the panel:\n" + app.tail()));
            QVERIFY(step("the panel takes the keyboard", QStringLiteral("Panel became key window")));
            QTRY_VERIFY(x.activeWindow() != window);
        };

        // Escape closes the panel: the window has the keyboard again and the next key reaches it.
        panelTakesTheKeyboardFrom(first, firstWindow);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(x.pressKey(XK_Escape));
        QVERIFY(step("Escape closes the panel", QStringLiteral("Panel closed")));
        QTRY_COMPARE(x.activeWindow(), firstWindow);
        first.skipSoFar();
        QVERIFY(x.pressKey(XK_a));
        QVERIFY2(first.received(QStringLiteral("a")), qPrintable(app.tail()));

        // A click on the bare desktop closes the panel: no window takes the
        // keyboard there, so the one it came from has it again.
        panelTakesTheKeyboardFrom(first, firstWindow);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(x.click(QPoint(600, 750)));
        QVERIFY(step("the click on the desktop closes the panel", QStringLiteral("Panel closed")));
        QTRY_COMPARE_WITH_TIMEOUT(x.activeWindow(), firstWindow, 10000);
        first.skipSoFar();
        QVERIFY(x.pressKey(XK_c));
        QVERIFY2(first.received(QStringLiteral("c")), qPrintable(app.tail()));

        // A click into another window while the panel is open: the keyboard stays there.
        panelTakesTheKeyboardFrom(first, firstWindow);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(x.click(second.centre()));
        QVERIFY(step("the click elsewhere closes the panel", QStringLiteral("Panel closed")));
        QTest::qWait(1500); // past the panel's switch back to never taking the keyboard
        QCOMPARE(x.activeWindow(), secondWindow);
        second.skipSoFar();
        QVERIFY(x.pressKey(XK_b));
        QVERIFY2(second.received(QStringLiteral("b")), qPrintable(app.tail()));

        // The window closes while the panel is open: nothing to hand back, no error.
        panelTakesTheKeyboardFrom(first, firstWindow);
        if (QTest::currentTestFailed())
            return;
        first.close();
        QTRY_VERIFY(!x.managedWindows().contains(firstWindow));
        QVERIFY(x.pressKey(XK_Escape));
        QVERIFY(step("Escape closes the panel", QStringLiteral("Panel closed")));
        QVERIFY2(app.lastMatch(QStringLiteral("The window that had the keyboard has gone")).hasMatch(),
                 qPrintable(app.tail()));
        QVERIFY(!app.log().contains("could not be handed back"));
        QCOMPARE(app.quit(), 0);
    }

    // Nothing named in the environment, the app asks the OpenGL driver in a
    // child process: the first launch draws with the software scene graph
    // without waiting for it and asks in the background; the private X
    // server's driver is Mesa's llvmpipe, which shades every pixel on the
    // CPU, so a later launch, taking the kept answer, draws with the software
    // scene graph too, never with the driver in the app's memory. A scene
    // graph the user names is kept (OpenGL then loads the driver into the
    // app, as it draws with it).
    void sceneGraphFollowsTheRenderer_data()
    {
        QTest::addColumn<QString>("rhiBackend");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("drawnWith");
        QTest::addColumn<bool>("driverLoaded");
        QTest::newRow("nothing named") << QString()
                                       << QStringLiteral("the software scene graph: the OpenGL "
                                                         "renderer, llvmpipe .*, draws on the CPU")
                                       << QStringLiteral("software") << false;
        QTest::newRow("OpenGL named")
            << QStringLiteral("opengl")
            << QStringLiteral("the default scene graph, as QSG_RHI_BACKEND=opengl names")
            << QStringLiteral("OpenGL") << true;
    }
    void sceneGraphFollowsTheRenderer()
    {
        QFETCH(QString, rhiBackend);
        QFETCH(QString, chosen);
        QFETCH(QString, drawnWith);
        QFETCH(bool, driverLoaded);
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        // The driver's files mapped into the app (Mesa's DRI driver, LLVM).
        const auto driverMapped = [](qint64 pid) {
            QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
            if (!maps.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = maps.readAll();
            return text.contains("_dri.so") || text.contains("libLLVM");
        };
        for (const bool later : {false, true}) {
            App app(root.path(), x.displayName());
            app.seedReturningUser();
            app.setAppEnvironment(QStringLiteral("QT_QUICK_BACKEND"), QString());
            app.setAppEnvironment(QStringLiteral("QSG_RHI_BACKEND"), rhiBackend);
            app.addLogRules(QStringLiteral("halcyra.Window.debug=true"));
            app.start();
            const QString kept = later && !driverLoaded
                                     ? QStringLiteral(" \\(as a launch before was told\\)$")
                                     : QStringLiteral("$");
            const bool asking = !later && !driverLoaded;
            QVERIFY2(
                app.waitForLog(QStringLiteral("Drawing with ") +
                               (asking ? QStringLiteral("the software scene graph: the OpenGL renderer is "
                                                        "not known yet \\(asked in the background")
                                       : chosen + kept)),
                qPrintable(app.tail()));
            const qsizetype chosenAt = app.position();
            QVERIFY2(app.waitForLog(QStringLiteral("First frame swapped \\(%1\\)").arg(drawnWith)),
                     qPrintable(app.tail()));
            QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");
            if (asking) { // the answer, kept for the next launch, whenever it came after the choice
                app.seek(chosenAt);
                QVERIFY2(app.waitForLog(QStringLiteral("The OpenGL renderer, asked in a child: llvmpipe")),
                         qPrintable(app.tail()));
            }
            QCOMPARE(driverMapped(app.processId()), driverLoaded);
            QCOMPARE(app.quit(), 0);
        }
    }

    // A warm start reads what the last launch kept (its sessions' log, their
    // transcripts) after its first frame, as it writes the shell snippet:
    // the restore begins once the panel has drawn, and still runs to its end.
    void keptSessionsReadAfterTheFirstFrame()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        app.seedReturningUser();
        app.addLogRules(QStringLiteral("halcyra.Window.debug=true"));
        app.start();
        // In this order: a line seen is passed for good.
        QVERIFY2(app.waitForLog(QStringLiteral("First frame swapped")), qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Start-up restore begins")), qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Start-up restore brought back")), qPrintable(app.tail()));
        QCOMPARE(app.quit(), 0);
    }

    // With auto-close on hover leave, a panel the user clicked open stays
    // open as the pointer leaves it, also when the click came within the
    // hover delay of the pointer reaching the notch, as a user's click does.
    void clickedOpenPanelStaysAsThePointerLeaves()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        app.seedReturningUser();
        QFile settings(app.path(QStringLiteral("config/Halcyra/Halcyra.conf")));
        QVERIFY(settings.open(QIODevice::Append));
        settings.write("hoverAutoCloseEnabled=true\n");
        settings.close();
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");
        const QPoint away(200, 700);
        QVERIFY(x.movePointer(away));
        QTest::qWait(500);
        QVERIFY(x.click(notchOn(x))); // onto the notch and pressed there at once
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)")),
                 qPrintable(app.tail()));
        QTest::qWait(1000); // resting on the notch, past the hover delay
        QVERIFY(x.movePointer(away));
        QTest::qWait(1500); // past the hover delay after leaving
        QVERIFY2(
            !app.waitForLog(QStringLiteral("Panel (opened|closed|popping) on"), std::chrono::milliseconds(0)),
            qPrintable(app.tail()));
        QCOMPARE(app.quit(), 0);
    }

    // An integration problem reaches the screen: the health dot and, in the
    // opened panel, the banner with the reason and the fix.
    void healthProblemReachesTheScreen()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        App app(root.path(), x.displayName());
        app.seedReturningUser();
        // The hook script cannot be installed: its folder is a file.
        QDir().mkpath(app.path(QStringLiteral("home/.claude")));
        QFile blocker(app.path(QStringLiteral("home/.claude/hooks")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        app.start();
        const auto health = app.waitForLog(QStringLiteral("Health: (.+) - (.*)$"));
        QVERIFY2(health, qPrintable(app.tail()));
        QCOMPARE(health->captured(1), QStringLiteral("Hook script not installed"));
        QCOMPARE(health->captured(2), QStringLiteral("Restart Halcyra"));
        app.rewind();
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");
        QVERIFY(x.click(notchOn(x)));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)")),
                 qPrintable(app.tail()));
        shoot(x, "health-banner");
        QCOMPARE(app.quit(), 0);
    }

private:
    QProcess m_claude;

    QProcessEnvironment hookEnvironment(const App &app) const
    {
        QProcessEnvironment env = app.userEnvironment();
        env.insert(QStringLiteral("CLAUDE_PID"), QString::number(m_claude.processId()));
        return env;
    }
};

QTEST_GUILESS_MAIN(TstAcceptance)
#include "tst_acceptance.moc"

#include <X11/Xlib.h>

bool sendKeyToFocus(const QString &display, unsigned long keysym)
{
    Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection, &focus, &revert);
    const KeyCode code = XKeysymToKeycode(connection, keysym);
    bool sent = focus > PointerRoot && code != 0;
    for (const bool down : {true, false}) {
        if (!sent)
            break;
        XKeyEvent event{};
        event.type = down ? KeyPress : KeyRelease;
        event.display = connection;
        event.window = focus;
        event.root = DefaultRootWindow(connection);
        event.subwindow = None;
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = code;
        sent = XSendEvent(connection, focus, True, down ? KeyPressMask : KeyReleaseMask,
                          reinterpret_cast<XEvent *>(&event)) != 0;
    }
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}
