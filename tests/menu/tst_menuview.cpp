// The menu as drawn: which texts each state shows, the height it reports to
// the panel, and rows answering real clicks. HALCYRA_SCREENSHOT_DIR keeps a
// picture of each state.
#include "../services/planusagefixture.h"
#include "menu/installerhookswitch.h"
#include "menu/qml/menuviewmodel.h"
#include "menu/xdgautostart.h"
#include "menufakes.h"
#include "services/qml/planusageviewmodels.h"
#include "updatefakes.h"
#include "updates/qml/updaterowmodel.h"
#include "updates/updaterdelegate.h"
#include "viewinspection.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halcyra_MenuPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_UpdatesPlugin)

using namespace halcyra;
using namespace halcyra::menu;
using testing::screen;
using testing::strings;

namespace {

// The update delegate and the row's model, as start-up builds them.
struct Updates : testing::UpdateDelegateRig
{
    int checks = 0;
    updates::UpdateRowModel row{&delegate, [this] { ++checks; }, QStringLiteral("0.4.0"), QString()};

    void hold(const QString &version)
    {
        updates::UpdateItem item;
        item.version = item.displayVersion = version;
        delegate.willInstallUpdateOnQuit(item, [] {});
        QCoreApplication::sendPostedEvents();
    }
};

struct MenuOnScreen
{
    // Made first and so gone last: as when the application quits with the
    // menu open, the menu's view models go while its view is still up.
    QQuickView view;
    QTemporaryDir home;
    testing::FakeMenuPanel panel;
    testing::FakeScreenChoices screens;
    testing::FakeMenuSettings settings;
    platform::AppSettings appSettings{home.filePath(QStringLiteral("settings.ini"))};
    testing::FakeAccessibilityStatus accessibility;
    testing::RecordingSoundPlayer player;
    testing::ManualClock clock;
    hooks::HookInstallerOptions installerOptions;
    InstallerHookSwitch hooks{hooks::HookInstaller([this] {
        hooks::HookInstallerOptions o;
        o.homeDirectory = home.path();
        return o;
    }())};
    XdgAutostart autostart{QStringLiteral("halcyra"), QStringLiteral("/usr/bin/halcyra"),
                           home.filePath(QStringLiteral(".config"))};
    MenuViewModel menu{MenuServices{panel, screens, settings, appSettings, hooks, autostart, accessibility,
                                    player, clock,
                                    [](hooks::NotificationSound) { return std::expected<void, QString>(); }}};

    MenuOnScreen()
    {
        screens.screens = {screen(QStringLiteral("eDP-1"), QStringLiteral("BOE 0x095F")),
                           screen(QStringLiteral("DP-1"), QStringLiteral("DELL U2720Q"))};
        screens.main = 0;
    }

    bool show()
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml")); // as the panel's window does
        view.setColor(Qt::black);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&menu)}});
        view.resize(440, 200);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Menu/NotchMenu.qml")));
        if (!view.rootObject()) {
            qWarning() << view.errors();
            return false;
        }
        fit();
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }
    // The panel gives the menu the height it reported, up to `tallest`.
    void fit(qreal tallest = 10000)
    {
        QCoreApplication::processEvents();
        view.resize(440, int(std::ceil(std::min(panel.height, tallest))));
    }
    // Whether the whole of `item` is inside the view.
    bool inView(QQuickItem *item)
    {
        const QRectF drawn = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return drawn.top() >= 0 && drawn.bottom() <= view.height();
    }
    // One notch of the mouse wheel downwards over the middle of the view,
    // and the time the scroll it starts takes.
    void wheelDown()
    {
        const QPointF middle(view.width() / 2.0, view.height() / 2.0);
        QWheelEvent wheel(middle, view.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &wheel);
        QTest::qWait(50);
        settle();
    }
    QStringList texts() { return testing::shownTexts(view.rootObject()); }
    // The visible item named `name` (views made by loaders and repeaters are
    // found through the item tree).
    QQuickItem *item(const QString &name)
    {
        std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *i) -> QQuickItem * {
            if (!i->isVisible())
                return nullptr;
            if (i->objectName() == name)
                return i;
            for (QQuickItem *c : i->childItems()) {
                if (QQuickItem *f = find(c))
                    return f;
            }
            return nullptr;
        };
        return find(view.rootObject());
    }
    // Lays the view out as it is now (a click aims at where things are drawn).
    void settle()
    {
        QCoreApplication::processEvents();
        (void)view.grabWindow();
    }
    // Clicks the middle of the item named `name`.
    void click(const QString &name)
    {
        settle();
        QQuickItem *i = item(name);
        QVERIFY2(i, qPrintable(name));
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }
    // Clicks the visible text `text`.
    void clickText(const QString &text)
    {
        settle();
        QQuickItem *found = nullptr;
        std::function<void(QQuickItem *)> find = [&](QQuickItem *i) {
            if (!i->isVisible() || found)
                return;
            if (i->inherits("QQuickText") && i->property("text").toString() == text)
                found = i;
            for (QQuickItem *c : i->childItems())
                find(c);
        };
        find(view.rootObject());
        QVERIFY2(found, qPrintable(text));
        const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }
};

} // namespace

class TstMenuView : public QObject
{
    Q_OBJECT

private slots:
    // Launch at Login refused from a build folder: the row says why under its
    // label, and the panel grows to hold it.
    void launchAtLoginRefusalIsShown()
    {
        MenuOnScreen m;
        m.autostart =
            XdgAutostart(QStringLiteral("halcyra"), QString(), m.home.filePath(QStringLiteral(".config")));
        QVERIFY(m.show());
        m.settle();
        QTRY_COMPARE(m.panel.height, m.view.rootObject()->implicitHeight());
        const double before = m.panel.height;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to toggle launch at login: ")));
        m.clickText(QStringLiteral("Launch at Login"));
        const auto reasonShown = [&m] {
            return !m.texts()
                        .filter(QRegularExpression(QStringLiteral("^Only an installed copy starts at login")))
                        .isEmpty();
        };
        QTRY_VERIFY(reasonShown());
        // The row's second line is laid out after the text comes: the panel
        // grows a moment later, to the height the menu then reports.
        QTRY_VERIFY(m.panel.height > before);
        QTRY_COMPARE(m.panel.height, m.view.rootObject()->implicitHeight());
        testing::saveShot(m.view, QStringLiteral("menu-launch-at-login-refused"));
    }

    void signedOut()
    {
        MenuOnScreen m;
        Updates updater;
        m.menu.setAccountService([] {});
        m.menu.setUpdateRow(&updater.row);
        QVERIFY(m.show());
        const QStringList texts = m.texts();
        for (const QString &t :
             strings({"Back", "Screen", "Auto", "Notification Sound", "Pop", "Launch at Login", "Hooks",
                      "Auto-close on hover leave", "Analytics", "Accessibility", "Enable", "Sign In",
                      "Check for Updates", "v0.4.0", "Quit"}))
            QVERIFY2(texts.contains(t), qPrintable(t + u" not in " + texts.join(u'|')));
        QCOMPARE(texts.count(QStringLiteral("Off")), 4);
        // The whole column with its padding is what the panel is told, never a
        // half-built one (a wrapped second line may settle a moment later).
        QTRY_COMPARE(m.panel.height, m.view.rootObject()->implicitHeight());
        for (const QString &call : std::as_const(m.panel.calls))
            QVERIFY2(call.startsWith(u"height ") && call.mid(7).toDouble() > 300, qPrintable(call));
        QVERIFY(m.panel.height > 300 && m.panel.height < 600);
        testing::saveShot(m.view, QStringLiteral("menu-signed-out"));

        m.clickText(QStringLiteral("Check for Updates"));
        QCOMPARE(updater.checks, 1);
    }

    void updateReady()
    {
        MenuOnScreen m;
        Updates updater;
        updater.hold(QStringLiteral("1.2.0"));
        m.menu.setAccountService([] {});
        m.menu.setAccountState(std::nullopt, true);
        m.menu.setUpdateRow(&updater.row);
        QVERIFY(m.show());
        const QStringList texts = m.texts();
        for (const QString &t : strings(
                 {"Update ready \u00B7 installs when idle", "v1.2.0", "Sign-in didn't finish \u00B7 Retry"}))
            QVERIFY2(texts.contains(t), qPrintable(t + u" not in " + texts.join(u'|')));
        testing::saveShot(m.view, QStringLiteral("menu-update-ready"));
    }

    void signedInWithTheClaudeAccount()
    {
        testing::PlanUsageFixture usage;
        const QByteArray payload = R"({"email":"ada@example.com"})";
        usage.writeCredentials(
            R"({"claudeAiOauth":{"accessToken":"h.)" +
            payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
            R"(.s","subscriptionType":"pro"}})");
        usage.server.enqueue({200, R"({"five_hour":{"utilization":42}})"});
        QVERIFY(usage.connect());
        services::ClaudeAccountModel account(usage.service.get());
        QVERIFY(account.available());

        MenuOnScreen m;
        m.accessibility.enabled = true;
        m.menu.setClaudeAccount(&account);
        m.menu.setAccountService([] {});
        m.menu.setAccountState(
            AccountUser{QStringLiteral("ada.lovelace@analytical-engines.example.com"), QStringLiteral("Ada")},
            false);
        QVERIFY(m.show());
        const qreal before = m.panel.height;
        const QStringList texts = m.texts();
        for (const QString &t :
             strings({"CLAUDE ACCOUNT", "ada@example.com \u00B7 Pro", "Disconnect", "Signed in",
                      "ada.lovelace@analytical-engines.example.com", "Sign Out"}))
            QVERIFY2(texts.contains(t), qPrintable(texts.join(u'|')));
        QVERIFY(!texts.contains(QStringLiteral("Enable")));
        m.fit();
        QTest::qWait(50);
        testing::saveShot(m.view, QStringLiteral("menu-signed-in"));

        // Disconnecting removes the section, and the panel shrinks with it.
        m.clickText(QStringLiteral("Disconnect"));
        QTRY_VERIFY(!m.texts().contains(QStringLiteral("CLAUDE ACCOUNT")));
        QTRY_VERIFY(m.panel.height < before - 20);
    }

    void pickersUnfoldAndChoose()
    {
        MenuOnScreen m;
        QVERIFY(m.show());
        const qreal folded = m.panel.height;
        m.click(QStringLiteral("screenPickerHeader"));
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Built-in or Main")));
        QVERIFY(m.texts().contains(QStringLiteral("Built-in, Main")));
        m.click(QStringLiteral("soundPickerHeader"));
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Sosumi")) ||
                    m.texts().contains(QStringLiteral("Glass")));
        QTRY_VERIFY(m.panel.height > folded + 150);
        m.fit();
        QTest::qWait(50);
        testing::saveShot(m.view, QStringLiteral("menu-pickers"));

        // The sound list is at most 96 tall, scrolls, and fades where it goes on.
        auto *list = m.item(QStringLiteral("soundOptions"));
        QVERIFY(list);
        QVERIFY(list->height() <= 100);
        QVERIFY(list->property("contentHeight").toReal() > 100);
        QQuickItem *fade = nullptr;
        for (QQuickItem *f : testing::itemsNamed(list->parentItem(), QStringLiteral("fadeBelow")))
            fade = f;
        QVERIFY(fade && fade->isVisible());

        m.clickText(QStringLiteral("Ping"));
        QCOMPARE(m.player.played, QStringList{QStringLiteral("Ping")});
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Ping")));
        QCOMPARE(m.settings.sound, QStringLiteral("Ping"));

        m.clickText(QStringLiteral("DELL U2720Q"));
        QTRY_COMPARE(m.screens.rebuilds, 1);
        QCOMPARE(m.screens.choices, QStringList{QStringLiteral("DP-1")});
    }

    // The menu as the application shows it (two screens, the update row)
    // with both pickers unfolded fits the panel on the nominal housing: its
    // own rows, Quit included, stay in view, and only the sound list scrolls
    // (one scroll bar, not two side by side). A fuller menu scrolls, with a
    // fade at its cut edge.
    void bothPickersOpenFitThePanel()
    {
        Updates updater;
        MenuOnScreen m;
        m.menu.setUpdateRow(&updater.row);
        QVERIFY(m.show());
        m.click(QStringLiteral("screenPickerHeader"));
        m.click(QStringLiteral("soundPickerHeader"));
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Built-in or Main")));
        QTRY_VERIFY(m.item(QStringLiteral("soundOptions")) != nullptr);
        m.settle();
        // The room the panel gives the menu: its tallest (732) less the
        // header over the nominal housing (38) and the padding under it (12).
        constexpr qreal kRoom = 732 - 38 - 12;
        QVERIFY2(m.panel.height <= kRoom, qPrintable(QString::number(m.panel.height)));
        m.fit(kRoom);
        m.settle();
        QQuickItem *quit = m.item(QStringLiteral("menuRow-quit"));
        QVERIFY(quit && m.inView(quit));
        QVERIFY(!m.item(QStringLiteral("menuScroller"))->property("interactive").toBool());
        // The settings' values are readable: 4.5:1 at least.
        for (const QString &name : {QStringLiteral("pickerValue"), QStringLiteral("stateText")})
            for (QQuickItem *text : testing::itemsNamed(m.view.rootObject(), name))
                QVERIFY2(testing::contrastOnBlack(text) >= 4.5,
                         qPrintable(text->property("text").toString()));
        testing::saveShot(m.view, QStringLiteral("menu-both-pickers"));
    }

    // With both pickers unfolded the menu is taller than the panel can be:
    // its column scrolls, and Quit is reached.
    void bothPickersOpenScrollToQuit()
    {
        MenuOnScreen m;
        QVERIFY(m.show());
        m.click(QStringLiteral("screenPickerHeader"));
        m.click(QStringLiteral("soundPickerHeader"));
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Built-in or Main")));
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Sosumi")) ||
                    m.texts().contains(QStringLiteral("Glass")));
        constexpr qreal kRoom =
            420; // what a panel under a tall housing leaves the menu, less than it reports
        QTRY_VERIFY(m.panel.height > kRoom + 100);
        m.fit(kRoom);
        m.settle();
        QQuickItem *quit = m.item(QStringLiteral("menuRow-quit"));
        QVERIFY(quit);
        QVERIFY(!m.inView(quit));
        // The cut edge says there is more.
        QQuickItem *fades = m.item(QStringLiteral("menuFades"));
        QVERIFY(fades && fades->isVisible());
        QVERIFY(testing::itemsNamed(fades, QStringLiteral("fadeBelow")).first()->isVisible());
        for (int i = 0; i < 40 && !m.inView(quit); ++i)
            m.wheelDown();
        QVERIFY2(m.inView(quit), "Quit did not scroll into view");
        testing::saveShot(m.view, QStringLiteral("menu-pickers-scrolled"));
        m.clickText(QStringLiteral("Quit"));
        QVERIFY(m.panel.calls.contains(QStringLiteral("quit")));
    }

    // The application quits with the menu open and both pickers unfolded:
    // the menu's view models go first, and the view prints nothing as it
    // lets go of them (the QML-warning gate fails this function otherwise).
    void quitsWithBothPickersOpen()
    {
        auto m = std::make_unique<MenuOnScreen>();
        QVERIFY(m->show());
        m->click(QStringLiteral("screenPickerHeader"));
        m->click(QStringLiteral("soundPickerHeader"));
        QTRY_VERIFY(m->texts().contains(QStringLiteral("Built-in or Main")));
        m->settle();
        m.reset();
    }

    void togglesAnswerClicks()
    {
        MenuOnScreen m;
        QVERIFY(m.show());
        m.clickText(QStringLiteral("Auto-close on hover leave"));
        QCOMPARE(m.settings.calls, QStringList{QStringLiteral("switched hover_auto_close_enabled 1")});
        QVERIFY(m.appSettings.hoverAutoCloseEnabled());
        QTRY_COMPARE(m.texts().count(QStringLiteral("On")), 1);
        m.clickText(QStringLiteral("Back"));
        m.clickText(QStringLiteral("Quit"));
        QCOMPARE(m.panel.calls.filter(QRegularExpression(QStringLiteral("^[a-zA-Z]+$"))),
                 (QStringList{QStringLiteral("toggleMenu"), QStringLiteral("quit")}));
        // Before the press, the row says Enable reaches every program.
        QVERIFY(m.texts().contains(menu::accessibilityDetail(false, false)));
        m.clickText(QStringLiteral("Enable"));
        QCOMPARE(m.accessibility.enableRequests, 1);
        // Switched on by that press: offered back off.
        m.accessibility.switchOnHere();
        QTRY_VERIFY(m.texts().contains(QStringLiteral("Turn off")));
        QVERIFY(m.texts().contains(menu::accessibilityDetail(true, true)));
        m.clickText(QStringLiteral("Turn off"));
        QCOMPARE(m.accessibility.disableRequests, 1);
    }
};

QTEST_MAIN(TstMenuView)
#include "tst_menuview.moc"
