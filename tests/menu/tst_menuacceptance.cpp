// The settings menu in the real application on a private desktop: a click on
// the notch and on the menu button opens it, a click on "Auto-close on hover
// leave" stores the setting, and Quit ends the application; a quit with the
// sign-in card on screen ends cleanly too.
#include "appprocess.h"
#include "privatedesktop.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// The private screen is 1440 wide: the notch at the top centre, the opened
// panel 480 wide under it.
const QPoint kNotch(720, 12);
// In the opened panel (the menu's rows as the software renderer lays them
// out with DejaVu Sans): the menu button at the header's right end and the
// fourth switch, whose place no other row changes, and Sign In (a fresh
// home has no Claude Code credentials, so no plan-usage row above it).
const QPoint kMenuButton(935, 19);
const QPoint kAutoCloseRow(600, 289);
const QPoint kSignInRow(600, 427);

// Where the screen shows Quit: the middle of its red (destructive) text.
std::optional<QPoint> findQuit(const halcyra::testing::PrivateDesktop &desktop, const QString &folder)
{
    const QString path = folder + QStringLiteral("/screen.png");
    if (!desktop.screenshot(path))
        return std::nullopt;
    const QImage image(path);
    qint64 sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 230 && c.green() > 70 && c.green() < 140 && qAbs(c.green() - c.blue()) < 20) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count < 20)
        return std::nullopt;
    return QPoint(int(sumX / count), int(sumY / count));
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
        if (!m_desktop->start())
            QSKIP(qPrintable(m_desktop->failure()));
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
        const auto quit = findQuit(x, m_root->path());
        QVERIFY2(quit, "Quit is not on the screen");
        QVERIFY(x.click(*quit));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Quit")), qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Halcyra stopped")), qPrintable(app.tail()));
        QCOMPARE(app.quit(), 0);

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
        QVERIFY(x.click(kNotch));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on instances \\(click\\)")),
                 qPrintable(app.tail()));
        shoot(x, "menu-0-list");
        // The header's button is there once the panel has opened out.
        bool menuShown = false;
        for (int attempt = 0; attempt < 5 && !menuShown; ++attempt) {
            QTest::qWait(300);
            QVERIFY(x.click(kMenuButton));
            menuShown =
                app.waitForLog(QStringLiteral("Panel opened on menu"), std::chrono::seconds(1)).has_value();
        }
        QVERIFY2(menuShown, qPrintable(app.tail()));
        shoot(x, "menu-1-open");

        // The menu's entrance (its view loads the first time it is shown):
        // its rows are in place once Quit stands still on the screen.
        std::optional<QPoint> settled;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(250);
            const auto seen = findQuit(x, m_root->path());
            if (seen && seen == settled)
                break;
            settled = seen;
        }
    }
};

QTEST_GUILESS_MAIN(TstMenuAcceptance)
#include "tst_menuacceptance.moc"
