/*
 * Tests screen handling for the panel: the notch size taken from the screen's housing strips,
 * which connector names count as built-in, the panel and notch rectangles on screens anywhere in
 * the virtual desktop, and how ScreenSelector picks a screen and stores that choice. Each
 * selection test builds ScreenInfo values with FakeScreenProvider and hands them to a
 * ScreenSelector that reads and writes AppSettings on an INI file in a temporary folder. The three
 * shared screens sit side by side: kSecond at negative x, kLaptop at the origin, and kExternal to
 * its right. The geometry rows expect global coordinates for the hover area and screen-local ones
 * for the interactive rectangles.
 */
#include "app/screenselector.h"
#include "fakescreenprovider.h"
#include "ui/panel/notchgeometry.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra::app;
using namespace halcyra::ui::panel;
using halcyra::platform::ScreenInfo;
using halcyra::testing::FakeScreenProvider;

namespace {
// Builds a built-in eDP-1 screen with the given frame, passes `top` to the provider, and sets the
// two auxiliary strip widths. An empty optional means that strip is absent.
ScreenInfo withHousing(QRect frame, qreal top, std::optional<qreal> left, std::optional<qreal> right)
{
    ScreenInfo s = FakeScreenProvider::screen(QStringLiteral("eDP-1"), frame, {}, top);
    s.auxiliaryTopLeftWidth = left;
    s.auxiliaryTopRightWidth = right;
    return s;
}

const ScreenInfo kLaptop = FakeScreenProvider::screen(QStringLiteral("eDP-1"), QRect(0, 0, 1512, 982),
                                                      QStringLiteral("Built-in Retina Display"));
const ScreenInfo kExternal = FakeScreenProvider::screen(QStringLiteral("HDMI-1"), QRect(1512, 0, 2560, 1440),
                                                        QStringLiteral("DELL U2720Q"));
const ScreenInfo kSecond = FakeScreenProvider::screen(QStringLiteral("DP-2"), QRect(-1920, 0, 1920, 1080),
                                                      QStringLiteral("LG 27UL"));
} // namespace

class TstScreens : public QObject
{
    Q_OBJECT

private slots:
    void notchSize_data()
    {
        QTest::addColumn<ScreenInfo>("screen");
        QTest::addColumn<QSizeF>("size");
        // The rows show that the width comes from the strips only when both are present and
        // non-zero. Otherwise a housing screen gets 180 wide at the housing height, and a screen
        // with no housing gets 224 x 38.
        QTest::newRow("no housing: nominal") << kExternal << QSizeF(224, 38);
        QTest::newRow("housing, strips 700 + 700 on 1512")
            << withHousing(QRect(0, 0, 1512, 982), 32, 700, 700) << QSizeF(116, 32);
        QTest::newRow("housing, no strips")
            << withHousing(QRect(0, 0, 1512, 982), 32, {}, {}) << QSizeF(180, 32);
        QTest::newRow("housing, one strip")
            << withHousing(QRect(0, 0, 1512, 982), 32, 700, {}) << QSizeF(180, 32);
        QTest::newRow("housing, empty strip")
            << withHousing(QRect(0, 0, 1512, 982), 32, 0, 700) << QSizeF(180, 32);
    }

    void notchSize()
    {
        QFETCH(ScreenInfo, screen);
        QFETCH(QSizeF, size);
        QCOMPARE(halcyra::platform::notchSize(screen), size);
    }

    // Matching is by prefix and is case-sensitive: eDP, LVDS and DSI are built-in, and "edp-1" is
    // not.
    void builtinConnectors_data()
    {
        QTest::addColumn<QString>("connector");
        QTest::addColumn<bool>("builtin");
        QTest::newRow("eDP") << "eDP-1" << true;
        QTest::newRow("LVDS") << "LVDS1" << true;
        QTest::newRow("DSI") << "DSI-1" << true;
        QTest::newRow("HDMI") << "HDMI-A-1" << false;
        QTest::newRow("DisplayPort") << "DP-2" << false;
        QTest::newRow("lower case is another name") << "edp-1" << false;
    }

    void builtinConnectors()
    {
        QFETCH(QString, connector);
        QFETCH(bool, builtin);
        QCOMPARE(halcyra::platform::isBuiltinConnector(connector), builtin);
    }

    // Panel frame, notch and the two rectangles the mask and hit tests use,
    // on screens placed anywhere in the virtual desktop.
    void geometry_data()
    {
        QTest::addColumn<ScreenInfo>("screen");
        QTest::addColumn<QRect>("panelFrame");
        QTest::addColumn<QRectF>("hoverArea");
        QTest::addColumn<QRectF>("closedInteractive");
        QTest::addColumn<QRectF>("openedListInteractive");

        // Derivation for the external row: the notch is 224 wide, centred at (2560 - 224) / 2 =
        // 1168 local, which is 1512 + 1168 globally. The hover area widens it by 10 on each side
        // (244) and by 5 above and below (48 = 38 + 10). The closed interactive rectangle is the
        // same local box at 1168 - 10 = 1158.
        QTest::newRow("external right of laptop")
            << kExternal << QRect(1512, 0, 2560, 750) << QRectF(1512 + 1168 - 10, -5, 244, 48)
            << QRectF(1158, -5, 244, 48) << QRectF((2560 - 532) / 2.0, 0, 532, 320);
        QTest::newRow("screen left of primary")
            << kSecond << QRect(-1920, 0, 1920, 750) << QRectF(-1920 + 848 - 10, -5, 244, 48)
            << QRectF(838, -5, 244, 48) << QRectF(694, 0, 532, 320);
        // The housing notch is 116 x 32, so it is centred at (1512 - 116) / 2 = 698. Its hover box
        // is 116 + 20 = 136 wide and 32 + 10 = 42 high.
        QTest::newRow("housing 116 x 32")
            << withHousing(QRect(0, 0, 1512, 982), 32, 700, 700) << QRect(0, 0, 1512, 750)
            << QRectF(698 - 10, -5, 136, 42) << QRectF(688, -5, 136, 42)
            << QRectF((1512 - (480 + 52)) / 2.0, 0, 532, 320);
    }

    void geometry()
    {
        QFETCH(ScreenInfo, screen);
        QFETCH(QRect, panelFrame);
        QFETCH(QRectF, hoverArea);
        QFETCH(QRectF, closedInteractive);
        QFETCH(QRectF, openedListInteractive);

        const NotchGeometry g = NotchGeometry::forScreen(screen);
        QCOMPARE(g.panelFrame(), panelFrame);
        QCOMPARE(g.hoverArea(), hoverArea);
        QCOMPARE(interactiveRect(NotchStatus::Closed, g, {}), closedInteractive);
        // Popping uses the same interactive area as Closed.
        QCOMPARE(interactiveRect(NotchStatus::Popping, g, {}), closedInteractive);
        // The opened list is 480 wide with 26 px of margin on each side, giving 532, centred on
        // the screen and 320 high.
        const QSizeF list = openedSize(NotchContent::of(NotchContentKind::Instances),
                                       {g.screenRect.width(), g.deviceNotchRect.height(), 600, {}});
        QCOMPARE(interactiveRect(NotchStatus::Opened, g, list), openedListInteractive);
    }

    void openedBandEdges()
    {
        // 26 px of margin beside the centred content: 25 px out still hits, 27 px out does not.
        const NotchGeometry g = NotchGeometry::forScreen(kSecond);
        // On kSecond the content starts at (1920 - 480) / 2 = 720, so the band spans x 694 up to
        // 1226. The checks below show that the right edge itself is excluded.
        const QRectF band = interactiveRect(NotchStatus::Opened, g, QSizeF(480, 320));
        const qreal contentLeft = (1920 - 480) / 2.0;
        QVERIFY(rectContains(band, QPointF(contentLeft - 25, 100)));
        QVERIFY(!rectContains(band, QPointF(contentLeft - 27, 100)));
        QVERIFY(!rectContains(band, QPointF(contentLeft + 480 + 26, 100))); // right edge is outside
    }

    void automaticSelection_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<int>("main");
        QTest::addColumn<QString>("chosen");
        // A built-in connector wins even when the provider's main index points at the external
        // screen. Without a built-in screen the main index decides. With no screens there is no
        // selection, which is compared here as an empty string.
        QTest::newRow("laptop wins over a main external") << QList{kExternal, kLaptop} << 0 << "eDP-1";
        QTest::newRow("desktop: the main screen") << QList{kSecond, kExternal} << 1 << "HDMI-1";
        QTest::newRow("no screens") << QList<ScreenInfo>{} << 0 << "";
    }

    void automaticSelection()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(int, main);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(QStringLiteral("d.ini")));
        FakeScreenProvider provider;
        provider.setScreens(screens, main);
        ScreenSelector selector(provider, appSettings);
        QCOMPARE(selector.selectionMode(), ScreenSelectionMode::Automatic);
        // selectedScreen() is empty when nothing can be chosen, so it is mapped to an empty
        // connector before comparing.
        QCOMPARE(selector.selectedScreen() ? selector.selectedScreen()->connector : QString(), chosen);
    }

    void pickedScreenSurvivesDetachAndRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.ini"));
        FakeScreenProvider provider;
        provider.setScreens({kLaptop, kExternal});
        {
            QSettings defaults(path, QSettings::IniFormat);
            halcyra::platform::AppSettings appSettings(path);
            ScreenSelector selector(provider, appSettings);
            selector.selectScreen(kExternal);
            QCOMPARE(selector.selectedScreen()->connector, QStringLiteral("HDMI-1"));

            // Detaching the picked screen moves the selection to what remains but keeps
            // SpecificScreen mode, so the stored pick is not forgotten.
            provider.setScreens({kLaptop});
            selector.refreshScreens();
            QCOMPARE(selector.selectedScreen()->connector, QStringLiteral("eDP-1"));
            QCOMPARE(selector.selectionMode(), ScreenSelectionMode::SpecificScreen);
        }
        // The inner scope has ended, so the first selector and its settings are gone before the
        // file is read back as a later launch would read it.
        QSettings stored(path, QSettings::IniFormat);
        halcyra::platform::AppSettings storedSettings(path);
        QCOMPARE(stored.value(halcyra::platform::AppSettings::kScreenSelectionModeKey).toString(),
                 QStringLiteral("specificScreen"));

        // Next launch, the display is back under another number but the same name.
        ScreenInfo renumbered = kExternal;
        // The stored choice is found again by name, and the selector reports the screen's new
        // number, 7.
        renumbered.displayId = 7;
        provider.setScreens({kLaptop, renumbered});
        ScreenSelector selector(provider, storedSettings);
        QCOMPARE(selector.selectedScreen()->displayId, std::optional<quint32>(7));

        selector.selectAutomatic();
        QCOMPARE(selector.selectedScreen()->connector, QStringLiteral("eDP-1"));
        // Rereads the file so the checks see what selectAutomatic wrote: the identifier removed
        // and the mode set to "automatic".
        stored.sync();
        QVERIFY(!stored.contains(halcyra::platform::AppSettings::kSelectedScreenIdentifierKey));
        QCOMPARE(stored.value(halcyra::platform::AppSettings::kScreenSelectionModeKey).toString(),
                 QStringLiteral("automatic"));
    }

    // Both screens share the name "Twin". After a refresh, the selection resolves to the earlier
    // screen in the list, DP-1, even though DP-2 was picked.
    void nameMatchOfAnEarlierScreenWins()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(QStringLiteral("d.ini")));
        ScreenInfo first = FakeScreenProvider::screen(QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080),
                                                      QStringLiteral("Twin"));
        ScreenInfo second = FakeScreenProvider::screen(QStringLiteral("DP-2"), QRect(1920, 0, 1920, 1080),
                                                       QStringLiteral("Twin"));
        FakeScreenProvider provider;
        provider.setScreens({first, second});
        ScreenSelector selector(provider, appSettings);
        selector.selectScreen(second);
        selector.refreshScreens();
        QCOMPARE(selector.selectedScreen()->connector, QStringLiteral("DP-1"));
    }

    void storedIdentifiers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasNumber");
        // A stored identifier needs a name; the number is optional and must not be negative. Any
        // valid identifier must survive a toJson/fromJson round trip unchanged.
        QTest::newRow("number and name")
            << QByteArray(R"({"displayID":42,"localizedName":"X"})") << true << true;
        QTest::newRow("name only") << QByteArray(R"({"localizedName":"X"})") << true << false;
        QTest::newRow("no name") << QByteArray(R"({"displayID":42})") << false << false;
        QTest::newRow("negative number")
            << QByteArray(R"({"displayID":-1,"localizedName":"X"})") << false << false;
        QTest::newRow("not JSON") << QByteArray("garbage") << false << false;
    }

    void storedIdentifiers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(bool, hasNumber);
        const auto id = ScreenIdentifier::fromJson(json);
        QCOMPARE(id.has_value(), valid);
        if (valid) {
            QCOMPARE(id->displayId.has_value(), hasNumber);
            QCOMPARE(ScreenIdentifier::fromJson(id->toJson()), id);
        }
    }

    void unreadableStoredChoiceFallsBackToAutomatic()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(QStringLiteral("d.ini")));
        // "Specific" is not the stored spelling "specificScreen", and "{" is not JSON. The
        // selector must fall back to Automatic, keep no saved identifier, and pick the built-in
        // laptop screen.
        defaults.setValue(halcyra::platform::AppSettings::kScreenSelectionModeKey,
                          QStringLiteral("Specific"));
        defaults.setValue(halcyra::platform::AppSettings::kSelectedScreenIdentifierKey, QByteArray("{"));
        FakeScreenProvider provider;
        provider.setScreens({kExternal, kLaptop});
        ScreenSelector selector(provider, appSettings);
        QCOMPARE(selector.selectionMode(), ScreenSelectionMode::Automatic);
        QVERIFY(!selector.savedIdentifier());
        QCOMPARE(selector.selectedScreen()->connector, QStringLiteral("eDP-1"));
    }

    void isSelectedComparesNumbersOnly()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(QStringLiteral("d.ini")));
        ScreenInfo a = kLaptop;
        ScreenInfo b = kExternal;
        // With both numbers cleared, the selected laptop and the external compare equal, so both
        // report as selected. kSecond keeps its number and does not.
        a.displayId.reset();
        b.displayId.reset();
        FakeScreenProvider provider;
        provider.setScreens({a, b});
        ScreenSelector selector(provider, appSettings);
        QVERIFY(selector.isSelected(a));
        QVERIFY(selector.isSelected(b)); // neither has a number
        QVERIFY(!selector.isSelected(kSecond));
    }
};

QTEST_GUILESS_MAIN(TstScreens)
#include "tst_screens.moc"
