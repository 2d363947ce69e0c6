// The settings menu in the real application on a private desktop: a click on
// the notch and on the menu button opens it, a click on "Auto-close on hover
// leave" stores the setting; with both pickers unfolded the menu scrolls to
// Quit, which ends the application without a QML warning; a quit with the
// sign-in card on screen ends cleanly too.
#include "appprocess.h"
#include "privatedesktop.h"
#include "screenmarks.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using halcyra::testing::findMenuButton;
using halcyra::testing::settledMark;

namespace {
// The private screen is 1440 wide: the opened panel 480 wide under the
// notch. In the opened panel (the menu's rows as the software renderer lays them
// out with DejaVu Sans): the menu button at the header's right end and the
// fourth switch, whose place no other row changes, and Sign In (a fresh
// home has no Claude Code credentials, so no plan-usage row above it).
const QPoint kAutoCloseRow(600, 289);
const QPoint kSignInRow(600, 427);
// The pickers' folded headers: the screen's, and the sound's under it.
const QPoint kScreenPickerHeader(600, 116);
const QPoint kSoundPickerHeader(600, 156);

// Where the screen shows Quit: the middle of its red (destructive) text.
std::optional<QPoint> findQuit(const QImage &screen)
{
    return halcyra::testing::findQuitIn(screen, screen.rect());
}

void shoot(const halcyra::testing::PrivateDesktop &desktop, const char *name)
{
    desktop.shootIfAsked(QLatin1String(name));
}
} // namespace

class TstMenuAcceptance : public QObject
{
    Q_OBJECT

    // Each case starts the app as a returning user on its own private
    // desktop and opens the menu from the notch.
    std::unique_ptr<halcyra::testing::PrivateDesktop> m_desktop;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<halcyra::testing::AppProcess> m_app;

private slots:
    void init()
    {
        m_desktop = std::make_unique<halcyra::testing::PrivateDesktop>();
        START_PRIVATE_DESKTOP(*m_desktop);
        m_root = std::make_unique<QTemporaryDir>();
        // Sign-in is offered only by a build with the sign-in service.
        const bool signIn = qstrcmp(QTest::currentTestFunction(), "quitsWithTheSignInCardOnScreen") == 0;
        m_app = std::make_unique<halcyra::testing::AppProcess>(
            signIn ? QStringLiteral(HALCYRA_SIGNIN_APP_PATH) : QStringLiteral(HALCYRA_APP_PATH),
            m_root->path(), m_desktop->displayName());
        openMenu();
    }
    void cleanup()
    {
        m_app.reset();
        m_root.reset();
        m_desktop.reset();
    }

    void menuSwitchesASettingAndQuits()
    {
        auto &x = *m_desktop;
        auto &app = *m_app;
        QVERIFY(x.click(kAutoCloseRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Auto-close on hover leave on")),
                 qPrintable(app.tail()));
        shoot(x, "menu-2-switched");

        // Both pickers unfolded: the sound list is short enough that the
        // menu's own rows, Quit the last of them, stay on the panel. A picker
        // has unfolded when Quit has moved down and stays there.
        std::optional<QPoint> quit = settledMark(x, m_root->path(), findQuit);
        QVERIFY2(quit, "Quit is not on the folded menu");
        const auto unfold = [&](QPoint header) {
            const int above = quit->y();
            return x.click(header) &&
                   QTest::qWaitFor(
                       [&] { return (quit = settledMark(x, m_root->path(), findQuit)) && quit->y() > above; },
                       60000);
        };
        QVERIFY2(unfold(kSoundPickerHeader), "Quit is out of sight with the sound picker unfolded");
        QVERIFY2(unfold(kScreenPickerHeader), "Quit is out of sight with both pickers unfolded");
        shoot(x, "menu-3-pickers");
        QVERIFY(x.click(*quit));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Quit")), qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Halcyra stopped")), qPrintable(app.tail()));
        QCOMPARE(app.quit(), 0);
        // Quitting with the menu open: its views let go of their models quietly.
        const QStringList warnings = app.qmlWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));

        const QSettings stored(app.path(QStringLiteral("config/Halcyra/Halcyra.conf")), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("hoverAutoCloseEnabled")), QVariant(true));
    }

    // The sign-in card's view tells its model it leaves the screen when the
    // panel goes at quit; the account it reports to must still be there then.
    void quitsWithTheSignInCardOnScreen()
    {
        auto &app = *m_app;
        QVERIFY(m_desktop->click(kSignInRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on auth")), qPrintable(app.tail()));
        shoot(*m_desktop, "menu-3-sign-in");
        QCOMPARE(app.quit(), 0);
        QVERIFY2(app.waitForLog(QStringLiteral("Halcyra stopped"), std::chrono::seconds(1)),
                 qPrintable(app.tail()));
    }

private:
    // Returns once the menu's rows stand still.
    void openMenu()
    {
        auto &x = *m_desktop;
        auto &app = *m_app;
        app.seedReturningUser();
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed")), qPrintable(app.tail()));
        QVERIFY(x.click(halcyra::testing::notchOn(x)));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)")),
                 qPrintable(app.tail()));
        shoot(x, "menu-0-list");
        // The header's button takes a click once the panel has opened out.
        const auto button = settledMark(x, m_root->path(), findMenuButton);
        QVERIFY2(button, "the opened panel's menu button did not settle on the screen");
        QVERIFY(x.click(*button));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on menu")), qPrintable(app.tail()));
        shoot(x, "menu-1-open");

        // The menu's entrance (its view loads the first time it is shown):
        // its rows are in place once Quit stands still on the screen.
        QVERIFY2(settledMark(x, m_root->path(), findQuit), "the menu's Quit did not settle on the screen");
    }
};

QTEST_GUILESS_MAIN(TstMenuAcceptance)
#include "tst_menuacceptance.moc"
