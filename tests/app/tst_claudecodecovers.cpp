// A permission request from the real Claude Code CLI arriving while something
// covers the panel: the sign-in card after a sign-in that failed, or the
// settings menu. The request's card takes the panel and is drawn before any
// key answers it; while a request is held and the sign-in card or the menu is
// on screen, Return answers nothing (Claude Code keeps asking). Checked where
// Claude Code keeps the outcome (the marker files, what the model API was
// sent, its transcript) and in what the app shows (its log lines of the view
// it draws, and the screen: HALCYRA_ACCEPTANCE_SHOTS=DIR keeps screenshots).
#include "claudecoderig.h"
#include "screenmarks.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QScopeGuard>
#include <QUuid>

#include <X11/keysym.h>

#include <optional>

using namespace halcyra::testing::claudecode;
using halcyra::testing::centreOf;
using halcyra::testing::findMenuButton;
using halcyra::testing::notchOn;
using halcyra::testing::settledMark;

namespace {

// The private screen is 1440 wide: the opened panel 480 wide under the
// notch; in the opened panel the menu button at the header's right end and
// the menu's Sign In row (a home without Claude Code credentials has no
// plan-usage row above it).
constexpr QPoint kSignInRow(600, 427);
const QRect kPanel(480, 0, 480, 600);

// The menu's Quit: the middle of its red (destructive) text.
std::optional<QPoint> findQuit(const QImage &screen)
{
    return halcyra::testing::findQuitIn(screen, kPanel);
}

// The sign-in card's provider button: the one white face in the panel.
std::optional<QPoint> findWhiteButton(const QImage &screen)
{
    return centreOf(
        screen, QRect(kPanel.topLeft(), QSize(kPanel.width(), 260)),
        [](const QColor &c) { return c.red() > 250 && c.green() > 250 && c.blue() > 250; }, 200);
}

// Whether the screen shows a cover's mark in the panel: the sign-in card's
// white button (a white run as wide as no text draws) or the menu's Quit.
bool showsACover(const QImage &screen)
{
    const QRect inside = kPanel.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        int run = 0;
        for (int x = inside.left(); x <= inside.right() && run < 100; ++x) {
            const QColor c = screen.pixelColor(x, y);
            run = c.red() > 250 && c.green() > 250 && c.blue() > 250 ? run + 1 : 0;
        }
        if (run >= 100)
            return true;
    }
    return findQuit(screen).has_value();
}

} // namespace

class TstClaudeCodeCovers : public ClaudeCodeTest
{
    Q_OBJECT

public:
    TstClaudeCodeCovers() : ClaudeCodeTest(QStringLiteral("tst_claudecodecovers")) {}

    // Claude Code asks to run two commands, one turn each, then ends.
    struct TwoRequests
    {
        QString sessionId;
        QString first, second;             // tool use ids
        QString firstMarker, secondMarker; // what each command writes
    };

private slots:
    // A sign-in that failed (the browser's user declined), then a request:
    // its card is drawn in place of the failure's card before a key answers
    // it. With the next request held, the panel opened again shows the list
    // under the sign-in card; a Return there goes to that card (it tries the
    // sign-in again) and answers nothing.
    void requestAfterAFailedSignIn()
    {
        // The build with the sign-in service; its browser (xdg-open, there
        // being no desktop portal) is one whose user declines.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QVERIFY(QFile::link(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/app/declining_browser.py"),
                            bin.filePath(QStringLiteral("xdg-open"))));
        SCENARIO(.executable = QStringLiteral(HALCYRA_SIGNIN_APP_PATH),
                 .path = bin.path() + u':' + qEnvironmentVariable("PATH"));
        TwoRequests run;
        startTwoRequests(run);
        if (QTest::currentTestFailed())
            return;

        // The menu's Sign In, then GitHub on the sign-in card: the card
        // shows the failure.
        openPanel();
        if (QTest::currentTestFailed())
            return;
        openMenu();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig.x.click(kSignInRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on auth"), 30s), qPrintable(app.tail()));
        const auto gitHub = settledMark(rig.x, rig.root.path(), findWhiteButton);
        QVERIFY2(gitHub, "the sign-in card's GitHub button did not settle on the screen");
        QVERIFY(rig.x.click(*gitHub));
        QVERIFY2(app.waitForLog(QStringLiteral("Opening the browser to sign in with \"GitHub\""), 30s),
                 qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Auth failed: The provider denied the sign-in"), 30s),
                 qPrintable(app.tail()));
        QVERIFY2(app.lastMatch(QStringLiteral("Panel \\w+ on .*")).captured().contains(u"auth"),
                 qPrintable(u"the sign-in card is not on the panel:\n" + app.tail()));
        rig.x.shootIfAsked(QStringLiteral("covers-1-signin-failed"));

        // The first request: its card is drawn in place of the failure's
        // card, has the keyboard, and its key allows the command.
        answerFirst(run, QStringLiteral("covers-2-request-over-signin"));
        if (QTest::currentTestFailed())
            return;

        // The second request held: closed and opened again, the panel
        // shows the list under the sign-in card, which is on screen.
        openPanel(QStringLiteral(", covered by auth$"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(settledMark(rig.x, rig.root.path(), findWhiteButton),
                 "the sign-in card's button is not on the screen");
        rig.x.shootIfAsked(QStringLiteral("covers-3-request-held-under-signin"));

        // Return goes to the card on screen: it tries the sign-in again.
        QVERIFY(rig.x.pressKey(XK_Return));
        QVERIFY2(app.waitForLog(QStringLiteral("Opening the browser to sign in with \"GitHub\""), 30s),
                 "Return did not reach the sign-in card on the screen");
        QVERIFY2(app.waitForLog(QStringLiteral("Auth failed: The provider denied the sign-in"), 30s),
                 qPrintable(app.tail()));
        expectStillHeld(run);
    }

    // The menu open when a request arrives: the card takes the panel and is
    // drawn before a key answers it. With the next request held, the menu
    // opened again is on screen and a Return there answers nothing.
    void requestWhileTheMenuIsOpen()
    {
        SCENARIO();
        TwoRequests run;
        startTwoRequests(run);
        if (QTest::currentTestFailed())
            return;

        openPanel();
        if (QTest::currentTestFailed())
            return;
        openMenu();
        if (QTest::currentTestFailed())
            return;
        rig.x.shootIfAsked(QStringLiteral("covers-4-menu-open"));
        answerFirst(run, QStringLiteral("covers-5-request-over-menu"));
        if (QTest::currentTestFailed())
            return;

        openPanel();
        if (QTest::currentTestFailed())
            return;
        openMenu();
        if (QTest::currentTestFailed())
            return;
        rig.x.shootIfAsked(QStringLiteral("covers-6-request-held-under-menu"));
        app.skipToEnd();
        QVERIFY(rig.x.pressKey(XK_Return));
        QVERIFY2(app.waitForLog(QStringLiteral("Key down: Return"), 30s), "the panel did not get the Return");
        expectStillHeld(run);
    }

private:
    // Claude Code at its prompt, its session listed; the model's script is
    // two Bash calls.
    void startTwoRequests(TwoRequests &run)
    {
        Rig &rig = *m_rig;
        const QString project = rig.root.filePath(QStringLiteral("project"));
        run.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto id = []() -> QString {
            return QStringLiteral("toolu_01") + QUuid::createUuid().toString(QUuid::Id128).left(22);
        };
        run.first = id();
        run.second = id();
        run.firstMarker = project + QStringLiteral("/first");
        run.secondMarker = project + QStringLiteral("/second");
        const auto bash = [](const QString &marker) {
            return QJsonObject{
                {QStringLiteral("command"),
                 QStringLiteral("echo approved > %1").arg(QString::fromUtf8(shellQuoted(marker)))},
                {QStringLiteral("description"), QStringLiteral("Write a marker file")}};
        };
        rig.api->writeScenario(
            QStringLiteral("two"),
            QJsonArray{QJsonArray{textBlock(QStringLiteral("First.")),
                                  toolUse(run.first, QStringLiteral("Bash"), bash(run.firstMarker))},
                       QJsonArray{textBlock(QStringLiteral("Second.")),
                                  toolUse(run.second, QStringLiteral("Bash"), bash(run.secondMarker))},
                       QJsonArray{textBlock(QStringLiteral("All done."))}});

        App &app = *rig.app;
        QVERIFY2(rig.claude->start(run.sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        QVERIFY2(app.waitForLog(QStringLiteral("List: .*%1=").arg(run.sessionId.left(8)), 60s),
                 "the session is not listed");
    }

    // Opens the panel on the session list with a click on the notch (closing
    // it first when something opened it); `shown` is what the log line of the
    // list's opening ends with (empty: nothing covers the list).
    void openPanel(const QString &shown = QStringLiteral("$"))
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        bool opened = false;
        for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
            if (app.lastMatch(QStringLiteral("Panel (opened|closed|popping) on")).captured(1) == u"opened") {
                QVERIFY(rig.x.click(notchOn(rig.x)));
                app.waitForLog(QStringLiteral("Panel closed"), 10s);
            }
            app.skipToEnd();
            QVERIFY(rig.x.click(notchOn(rig.x)));
            opened = app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)") + shown, 10s)
                         .has_value();
        }
        QVERIFY2(opened, qPrintable(u"the notch's click did not open the list:\n" + app.tail()));
    }

    // Opens the menu from the opened panel's header; returns once its rows
    // stand still.
    void openMenu()
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        const auto button = settledMark(rig.x, rig.root.path(), findMenuButton);
        QVERIFY2(button, "the opened panel's menu button did not settle on the screen");
        QVERIFY(rig.x.click(*button));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on menu \\(click\\)$"), 30s),
                 qPrintable(app.tail()));
        QVERIFY2(settledMark(rig.x, rig.root.path(), findQuit),
                 "the menu's Quit did not settle on the screen");
    }

    // The prompt, then the first request: the card is the view the panel
    // draws (nothing covers it) and has the keyboard before its key allows
    // the command; the answer reaches Claude Code, and the second request's
    // card follows.
    void answerFirst(const TwoRequests &run, const QString &shot)
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        const QString session = run.sessionId.left(8);
        app.skipToEnd();
        const qsizetype submitted = app.position();
        QVERIFY(rig.claude->submit(QStringLiteral("Please run scenario:two")));
        QVERIFY2(
            app.waitForLog(QStringLiteral("Card: Bash for %1, options .* \\(1 of 1\\)").arg(session), 60s),
            qPrintable(app.tail()));
        app.seek(submitted);
        const auto shown = app.waitForLog(QStringLiteral("Panel \\w+ on inputRequest.*"), 30s);
        QVERIFY2(shown, qPrintable(u"the card is not the panel's view:\n" + app.tail()));
        QVERIFY2(shown->captured(0).startsWith(u"Panel opened on inputRequest") &&
                     !shown->captured(0).contains(u"covered"),
                 qPrintable(shown->captured(0)));
        QVERIFY2(giveKeyboard(rig.x, app), "the panel never got the keyboard");
        // On the screen, the card has taken the cover's place.
        const QString screen = rig.root.filePath(QStringLiteral("card.png"));
        QVERIFY2(waitUntil([&] { return rig.x.screenshot(screen) && !showsACover(QImage(screen)); }, 20s),
                 "the sign-in card or the menu is still on the screen with the request's card");
        rig.x.shootIfAsked(shot);
        // Until the key, the card stayed the panel's view.
        const QStringList changed = app.linesSinceMatch(QStringLiteral("Panel \\w+ on "));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u'\n')));
        PRESS_CARD_KEY(rig.x, app, XK_1);
        QVERIFY2(waitUntil([&] { return QFile::exists(run.firstMarker); }, 30s),
                 "the first request was not allowed from its card");
        QVERIFY2(waitUntil(
                     [&] {
                         const QList<QJsonObject> requests = rig.api->conversationRequests();
                         return !requests.isEmpty() && !toolResults(requests.last(), run.first).isEmpty();
                     },
                     30s),
                 "the first answer never reached Claude Code");
        QVERIFY2(
            app.waitForLog(QStringLiteral("Card: Bash for %1, options .* \\(1 of 1\\)").arg(session), 60s),
            qPrintable(u"no card for the second request:\n" + app.tail()));
        QVERIFY2(waitUntil([&] { return rig.claude->screen().contains(u"Do you want to proceed?"); }, 30s),
                 "Claude Code does not ask about the second command");
        // The panel closed with the first decision answered; the second card
        // opens it again, or not, as it comes: what follows starts once it
        // came (an open panel is closed by a click before it is opened).
        QVERIFY2(app.waitForLog(QStringLiteral("A card opens the panel: %1|opens nothing").arg(session), 30s),
                 qPrintable(u"the second card neither opened the panel nor stayed out:\n" + app.tail()));
    }

    // The key went elsewhere: the app still holds the second request's card
    // and Claude Code still asks. Declined in Claude Code's own dialog, the
    // command never ran.
    void expectStillHeld(const TwoRequests &run)
    {
        Rig &rig = *m_rig;
        App &app = *rig.app;
        const QString session = run.sessionId.left(8);
        const QStringList gone =
            app.linesSinceMatch(QStringLiteral("No card|Card: (?!Bash for %1)").arg(session));
        QVERIFY2(gone.isEmpty(), qPrintable(u"the held card went:\n" + gone.join(u'\n')));
        QVERIFY2(rig.claude->screen().contains(u"Do you want to proceed?"),
                 qPrintable(u"Claude Code no longer asks:\n" + rig.claude->screen()));
        QVERIFY(!QFile::exists(run.secondMarker));
        QVERIFY(rig.claude->sendKeys({QStringLiteral("Escape")}));
        QList<QJsonObject> results;
        QVERIFY2(waitUntil(
                     [&] {
                         results = transcriptToolResults(rig.claude->transcript(run.sessionId), run.second);
                         return !results.isEmpty();
                     },
                     30s),
                 qPrintable(u"Claude Code kept no result for the second command:\n" + rig.claude->screen()));
        QCOMPARE(results.size(), 1);
        QVERIFY2(results.first().value(u"is_error").toBool(), qPrintable(resultText(results.first())));
        QVERIFY(!QFile::exists(run.secondMarker));
        for (const QJsonObject &request : rig.api->conversationRequests())
            for (const QJsonObject &result : toolResults(request, run.second))
                QVERIFY2(result.value(u"is_error").toBool(), "the model was told the held command ran");
    }
};

QTEST_GUILESS_MAIN(TstClaudeCodeCovers)
#include "tst_claudecodecovers.moc"
