#include "app/notchwindow.h"
#include "app/screenselector.h"
#include "fakenavigation.h"
#include "fakepointermonitor.h"
#include "fakescreenprovider.h"
#include "fakewindowsystem.h"
#include "manualclock.h"
#include "platform/motionpreference.h"
#include "quietrootports.h"
#include "ui/notch/notchrootcontroller.h"
#include "ui/notch/sessionlistcontroller.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halcyra_AppPlugin)

using namespace std::chrono_literals;
using namespace halcyra::app;
using namespace halcyra::ui::panel;
using halcyra::platform::ActivationPolicy;
using halcyra::testing::FakePointerMonitor;
using halcyra::testing::FakeScreenProvider;
using halcyra::testing::ManualClock;

namespace {
const auto kLaptop = FakeScreenProvider::screen(QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900));
const auto kExternal = FakeScreenProvider::screen(QStringLiteral("HDMI-1"), QRect(1440, 0, 2560, 1440));

struct Fixture
{
    QTemporaryDir dir;
    QSettings defaults{dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(QStringLiteral("d.ini"))};
    ManualClock clock;
    FakePointerMonitor pointer;
    FakeScreenProvider screens;
    halcyra::platform::MotionPreference motion;
    PanelActivationTarget activationTarget;
    halcyra::platform::ActivationPolicyManager activation{clock, activationTarget};
    std::unique_ptr<ScreenSelector> selector;
    std::unique_ptr<WindowManager> manager;

    // With the root view's controllers (as the application gives them), or none.
    explicit Fixture(const std::function<QVariantMap()> &rootProperties = {})
    {
        defaults.setValue(QStringLiteral("telemetryFirstLaunchPromptShown"), true);
        screens.setScreens({kExternal, kLaptop});
        selector = std::make_unique<ScreenSelector>(screens, appSettings);
        NotchWindowEnvironment env;
        env.notch.clock = &clock;
        env.notch.settings = &appSettings;
        env.notch.pointer = &pointer;
        env.notch.motion = &motion;
        env.activation = &activation;
        env.activationTarget = &activationTarget;
        env.rootItem = QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/App/qml/NotchRoot.qml"));
        env.rootProperties = rootProperties;
        manager = std::make_unique<WindowManager>(*selector, env);
    }
    NotchWindowController *controller() const { return manager->windowController(); }
    NotchViewModel *vm() const { return controller()->viewModel(); }
};

void saveShot(QQuickWindow *window, const QString &name)
{
    // For looking at by eye; outside the source tree. A backdrop colour
    // stands in for the desktop, since the grab has no alpha channel.
    window->setColor(QColor(0x5b, 0x8f, 0xd0));
    window->grabWindow().save(QDir::temp().filePath(name));
    window->setColor(Qt::transparent);
}
// The root view's controllers over nothing: no cards, no histories, no terminal.
struct RootControllers
{
    halcyra::testing::QuietRootPorts ports;
    ManualClock clock;
    halcyra::testing::FakeNavigation navigation;
    halcyra::ui::notch::NotchRootController controller{{clock, [] {}, navigation, ports, ports, ports}};
    halcyra::ui::notch::SessionListController list{navigation, {}};

    QVariantMap properties()
    {
        return {{QStringLiteral("controller"), QVariant::fromValue(&controller)},
                {QStringLiteral("sessionList"), QVariant::fromValue(&list)}};
    }
};

} // namespace

class TstNotchWindow : public QObject
{
    Q_OBJECT

private slots:
    void panelSitsOnTheBuiltinScreenWithItsMask()
    {
        Fixture f;
        QVERIFY(f.manager->setupNotchWindow());
        NotchPanel *panel = f.controller()->panel();
        QCOMPARE(f.controller()->screen().connector, QStringLiteral("eDP-1"));
        // Past the launch's flash open, if any.
        f.clock.advance(NotchWindowController::kBootDelay);
        f.vm()->notchClose(NotchCloseReason::Explicit);
        f.clock.advance(NotchWindowController::kShrinkDelay);
        // Closed: the window holds the notch and a margin, not the screen's width.
        QCOMPARE(panel->geometry(), QRect(586, 0, 268, 55));
        QVERIFY(panel->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->rootObject());
        QVERIFY(panel->isVisible());

        // Closed: the nominal notch grown by 10 each side and 5 below.
        QCOMPARE(panel->mask(), QRegion(QRect(598 - 586, 0, 244, 43)));
        QTRY_VERIFY(panel->rootObject()->findChild<QQuickItem *>(u"notchShape"_qs)->width() == 224);
        saveShot(panel, QStringLiteral("halcyra-notch-closed.png"));

        // Opened on the list: 480 x 320 widened by 26 each side; the window
        // grows before the notch does.
        f.vm()->notchOpen(NotchOpenReason::Click);
        QCOMPARE(panel->geometry(), QRect(442, 0, 556, 344));
        QCOMPARE(panel->mask(), QRegion(QRect(12, 0, 532, 320)));
        // The mask follows every size change, not only status changes.
        f.vm()->setContent(NotchContent::of(NotchContentKind::ApprovalQueue));
        QCOMPARE(panel->geometry(), QRect(442, 0, 556, 424));
        QCOMPARE(panel->mask(), QRegion(QRect(12, 0, 532, 400)));
        QTRY_COMPARE(panel->rootObject()->findChild<QQuickItem *>(u"notchShape"_qs)->height(), 400.0);
        saveShot(panel, QStringLiteral("halcyra-notch-opened.png"));

        // Closing: the mask is the closed one at once; the window keeps its
        // size while the notch springs back, then shrinks.
        f.vm()->notchClose(NotchCloseReason::Explicit);
        QCOMPARE(panel->geometry(), QRect(442, 0, 556, 424));
        QCOMPARE(panel->mask(), QRegion(QRect(598 - 442, 0, 244, 43)));
        f.clock.advance(NotchWindowController::kShrinkDelay);
        QCOMPARE(panel->geometry(), QRect(586, 0, 268, 55));
        QCOMPARE(panel->mask(), QRegion(QRect(12, 0, 244, 43)));

        // The closed notch drawn wider (its status dots) takes the pointer
        // there too, and the window grows to hold it.
        f.vm()->setDrawnSize(QSizeF(400, 32));
        QCOMPARE(panel->geometry(), QRect(508, 0, 424, 55));
        QCOMPARE(panel->mask(), QRegion(QRect(598 - 508, 0, 244, 43)) + QRegion(QRect(12, 0, 400, 32)));
    }

    // The panel's first frame shows the closed notch at rest; the root view
    // is made after it and takes over at the same size.
    void rootViewComesAfterTheFirstFrame()
    {
        RootControllers root;
        root.controller.appear();
        Fixture f([&root] { return root.properties(); });
        QVERIFY(f.manager->setupNotchWindow());
        NotchPanel *panel = f.controller()->panel();
        QQuickItem *notchRoot = panel->rootObject();
        QVERIFY(notchRoot);
        auto rootView = [&] { return notchRoot->findChild<QQuickItem *>(u"notch"_qs); };
        auto *standIn = notchRoot->findChild<QQuickItem *>(u"notchStandIn"_qs);
        QVERIFY(standIn);
        bool rootViewInFirstFrame = true;
        bool standInInFirstFrame = false;
        int frames = 0;
        connect(panel, &QQuickWindow::frameSwapped, this, [&] {
            if (frames++ == 0) {
                rootViewInFirstFrame = rootView() != nullptr;
                standInInFirstFrame = standIn->isVisible();
            }
        });
        QVERIFY(!rootView());
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(frames > 0);
        QVERIFY(!rootViewInFirstFrame);
        QVERIFY(standInInFirstFrame);

        QTRY_VERIFY(rootView());
        QVERIFY(!standIn->isVisible());
        QCOMPARE(QSizeF(rootView()->width(), rootView()->height()),
                 QSizeF(standIn->width(), standIn->height()));
        QCOMPARE(rootView()->mapToScene(QPointF(0, 0)), standIn->mapToScene(QPointF(0, 0)));
        // The panel takes the pointer where the root view draws.
        QTRY_COMPARE(f.vm()->drawnSize(), QSizeF(standIn->width(), standIn->height()));
    }

    void screenChangeRebuildsOnTheResolvedScreen()
    {
        Fixture f;
        f.selector->selectScreen(kExternal);
        f.manager->setupNotchWindow();
        const QRect frame = f.controller()->frameInStrip();
        QCOMPARE(f.controller()->panel()->geometry(), frame.translated(1440, 0));
        QCOMPARE(frame.left() + frame.width() / 2, 2560 / 2); // centred on the screen
        f.vm()->notchOpen(NotchOpenReason::Click);

        f.screens.setScreens({kLaptop});
        f.manager->setupNotchWindow();
        QCOMPARE(f.controller()->screen().connector, QStringLiteral("eDP-1"));

        // No screen at all: the panel that exists stays.
        NotchWindowController *before = f.controller();
        f.screens.setScreens({});
        QVERIFY(!f.manager->setupNotchWindow());
        QCOMPARE(f.controller(), before);
    }

    // The notch is hovered (its shadow shows) where the pointer monitor puts
    // the pointer, opened or not. The view holds no hover handler of its
    // own: Qt 6.4 hands one a made-up hover at every frame drawn while the
    // pointer rests over the panel and keeps a pointer to the handler for
    // each until the pointer moves, a list that grew by a frame's worth for
    // as long as the user read the list without moving the mouse.
    void notchHoverFollowsThePointerMonitor()
    {
        RootControllers root;
        root.controller.appear();
        Fixture f([&root] { return root.properties(); });
        QVERIFY(f.manager->setupNotchWindow());
        NotchPanel *panel = f.controller()->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        auto *loader = panel->rootObject()->findChild<QObject *>(u"rootView"_qs);
        QVERIFY(loader);
        QObject *view = nullptr;
        QTRY_VERIFY((view = loader->property("item").value<QObject *>()));
        for (const bool over : {false, true, false}) {
            f.pointer.moveTo(over ? f.vm()->geometry().hoverArea().center() : QPointF(5, 800));
            f.clock.advance(100ms); // the view model takes the pointer at most every 50 ms
            QTRY_COMPARE(view->property("hovering").toBool(), over);
        }
    }

    // Opened by hovering, the panel closes when the pointer leaves, except
    // while the desktop's screen reader or reduce motion is on. Qt's own
    // accessibility coming on (any accessibility client, such as the
    // terminal reader the menu's "Accessibility: Enable" switches on) is no
    // screen reader.
    void hoverCloseFollowsTheScreenReader_data()
    {
        QTest::addColumn<bool>("qtAccessibility");
        QTest::addColumn<bool>("screenReader");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("nothing on") << false << false << false << false;
        QTest::newRow("accessibility clients, no screen reader") << true << false << false << false;
        QTest::newRow("the desktop's screen reader") << false << true << false << true;
        QTest::newRow("reduce motion") << false << false << true << true;
    }

    void hoverCloseFollowsTheScreenReader()
    {
        QFETCH(bool, qtAccessibility);
        QFETCH(bool, screenReader);
        QFETCH(bool, reduceMotion);
        QFETCH(bool, staysOpen);
        Fixture f;
        f.appSettings.setHoverAutoCloseEnabled(true);
        QVERIFY(f.manager->setupNotchWindow());
        f.motion.setScreenReader(screenReader);
        f.motion.setReduceMotion(reduceMotion);
        QAccessible::setActive(qtAccessibility);
        const auto restore = qScopeGuard([] { QAccessible::setActive(false); });
        f.pointer.moveTo(f.vm()->geometry().hoverArea().center());
        f.clock.advance(NotchViewModel::kHoverDelay + 100ms);
        QCOMPARE(f.vm()->status(), NotchStatus::Opened);
        QCOMPARE(f.vm()->openReason(), NotchOpenReason::Hover);
        f.pointer.moveTo(QPointF(5, 800));
        f.clock.advance(NotchViewModel::kHoverDelay + 100ms);
        QCOMPARE(f.vm()->status() == NotchStatus::Opened, staysOpen);
    }

    void approvalQueueTakesTheKeyboardUntilClosed()
    {
        Fixture f;
        f.manager->setupNotchWindow();
        f.vm()->setContent(NotchContent::of(NotchContentKind::ApprovalQueue));
        f.vm()->notchOpen(NotchOpenReason::Click);
        QVERIFY(f.activation.isHeld(NotchWindowController::kActivationHold));
        QCOMPARE(f.activationTarget.policy(), ActivationPolicy::Regular);
        QVERIFY(!f.controller()->panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

        f.vm()->notchClose(NotchCloseReason::Explicit);
        QVERIFY(!f.activation.isHeld(NotchWindowController::kActivationHold));
        f.clock.advance(1s);
        QCOMPARE(f.activationTarget.policy(), ActivationPolicy::Accessory);
        QVERIFY(f.controller()->panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }

    // With cards waiting (the panel may take the keyboard), the panel the
    // user opened takes it and hands it back to the terminal when it closes;
    // the launch flash asks nothing of the user and leaves it where it is.
    // (The offscreen platform makes every shown window active: what tells is
    // whether the panel asked, and so has a window to hand back to.)
    void keyboardTakenByWhatOpened_data()
    {
        QTest::addColumn<NotchOpenReason>("reason");
        QTest::addColumn<bool>("takes");
        QTest::newRow("a click") << NotchOpenReason::Click << true;
        QTest::newRow("the launch flash") << NotchOpenReason::Boot << false;
    }

    void keyboardTakenByWhatOpened()
    {
        // Far from the small ids the offscreen platform gives our own windows.
        constexpr quint64 kTerminal = 0x1400001;
        QFETCH(NotchOpenReason, reason);
        QFETCH(bool, takes);
        Fixture f;
        halcyra::testing::FakeWindowSystem windows;
        const halcyra::platform::DesktopWindow terminal{kTerminal,   101, u"shell"_qs, u"XTerm"_qs,
                                                        u"xterm"_qs, 0,   false};
        windows.setClients({terminal});
        windows.setActive(terminal);
        f.activationTarget.setWindowSystem(&windows);
        QVERIFY(f.manager->setupNotchWindow());
        f.activation.acquire(QStringLiteral("approval-presenter"));
        f.vm()->notchOpen(reason);
        // The open's own ask for the keyboard comes queued, after it.
        QCoreApplication::processEvents();
        f.vm()->notchClose(NotchCloseReason::Explicit);
        QCOMPARE(windows.activations(), takes ? QList<quint64>{kTerminal} : QList<quint64>{});
    }

    // A key pressed in the panel is logged without saying which character it
    // typed: the log of a typed line holds none of its characters (nor their
    // key codes, which would show as digits); keys that type nothing are named.
    void typedKeysStayOutOfTheLog()
    {
        Fixture f;
        QVERIFY(f.manager->setupNotchWindow());
        f.vm()->notchOpen(NotchOpenReason::Click);
        NotchPanel *panel = f.controller()->panel();
        static QStringList logged;
        logged.clear();
        const auto previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { logged.append(message); });
        const QString line = u"QZ7#9XJ%W@"_qs;
        for (const QChar c : line)
            QTest::keyClick(panel, c.toLatin1());
        QTest::keyClick(panel, Qt::Key_Return);
        qInstallMessageHandler(previous);
        const auto lines = [](const QString &start) {
            return std::count_if(logged.cbegin(), logged.cend(),
                                 [&start](const QString &message) { return message.startsWith(start); });
        };
        QCOMPARE(lines(u"Key down: a character key isKey="_qs), line.size());
        QCOMPARE(lines(u"Key down: Return isKey="_qs), 1);
        for (const QString &message : std::as_const(logged)) {
            for (const QChar c : line)
                QVERIFY2(!message.contains(c), qPrintable(message));
            QVERIFY2(!std::any_of(message.begin(), message.end(), [](QChar c) { return c.isDigit(); }),
                     qPrintable(message));
        }
    }
};

QTEST_MAIN(TstNotchWindow)
#include "tst_notchwindow.moc"
