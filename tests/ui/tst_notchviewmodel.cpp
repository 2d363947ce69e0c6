#include "fakepointermonitor.h"
#include "manualclock.h"
#include "platform/motionpreference.h"
#include "ui/panel/notchviewmodel.h"
#include "ui/panel/panelnavigator.h"
#include "ui/panel/panelviews.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra::ui::panel;
using halcyra::testing::FakePointerMonitor;
using halcyra::testing::ManualClock;

using namespace Qt::StringLiterals;

namespace {

struct Event
{
    QString name;
    QMap<QString, QString> params;
};

// A 1920 x 1080 screen without housing: the notch is the nominal 224 x 38,
// centred at x 848..1072; the hover area is x 838..1082, y -5..43.
NotchGeometry geometry(int screenWidth = 1920)
{
    halcyra::platform::ScreenInfo screen;
    screen.frame = QRect(0, 0, screenWidth, 1080);
    return NotchGeometry::forScreen(screen);
}

const QPointF kOnNotch(960, 20);
const QPointF kInHoverMargin(1080, 40); // outside the notch, inside the hover area
const QPointF kInListPanel(760, 200);   // inside the 480 x 320 list panel, outside the hover area
const QPointF kFarAway(100, 900);

struct Fixture
{
    QTemporaryDir dir;
    QSettings defaults{dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(QStringLiteral("defaults.ini"))};
    ManualClock clock;
    FakePointerMonitor pointer;
    QList<Event> events;
    bool gated = false;
    bool suppressed = false;
    int healthChecks = 0;
    halcyra::platform::MotionPreference motion;
    std::unique_ptr<NotchViewModel> vm;

    // `ownSuppressor`: the view model's own rule for when the panel stays
    // open (reduce motion or a screen reader), as the application has it.
    explicit Fixture(bool ownSuppressor = false)
    {
        NotchEnvironment env;
        env.clock = &clock;
        env.settings = &appSettings;
        env.pointer = &pointer;
        env.track = [this](const QString &name, const QMap<QString, QString> &params) {
            events.append({name, params});
        };
        env.onboardingGated = [this] { return gated; };
        if (!ownSuppressor)
            env.autoCloseSuppressed = [this] { return suppressed; };
        env.motion = &motion;
        env.startHealthCheck = [this] { ++healthChecks; };
        vm = std::make_unique<NotchViewModel>(geometry(), false, env);
    }

    // Moves the pointer and lets the 50 ms pointer throttle pass.
    void move(QPointF to)
    {
        pointer.moveTo(to);
        clock.advance(50ms);
    }
    QStringList eventNames() const
    {
        QStringList names;
        for (const Event &e : events)
            names << e.name;
        return names;
    }
};

} // namespace

class TstNotchViewModel : public QObject
{
    Q_OBJECT

private slots:
    void hoverOpensAfterThreeTenthsOfASecond()
    {
        Fixture f;
        f.pointer.moveTo(kOnNotch);
        QVERIFY(f.vm->isHovering());
        f.clock.advance(299ms);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        f.clock.advance(1ms);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        QCOMPARE(f.vm->openReason(), NotchOpenReason::Hover);
        QCOMPARE(f.events.size(), 1);
        QCOMPARE(f.events[0].name, QStringLiteral("notch.opened"));
        QCOMPARE(f.events[0].params.value(QStringLiteral("open_reason")), QStringLiteral("hover"));
        QCOMPARE(f.events[0].params.value(QStringLiteral("content_type")), QStringLiteral("instances"));

        // Moving from the notch into the opened content keeps hovering.
        f.move(kInListPanel);
        QVERIFY(f.vm->isHovering());
    }

    void leavingBeforeTheDelayOpensNothing()
    {
        Fixture f;
        f.pointer.moveTo(kInHoverMargin);
        f.clock.advance(200ms);
        f.move(kFarAway);
        f.clock.advance(1s);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        QVERIFY(f.events.isEmpty());
    }

    void pointerPositionsAreThrottledToTheLatest()
    {
        Fixture f;
        f.pointer.moveTo(kFarAway); // delivered at once
        f.pointer.moveTo(kOnNotch); // held for 50 ms ...
        f.pointer.moveTo(kFarAway); // ... and replaced by the latest
        f.clock.advance(50ms);
        QVERIFY(!f.vm->isHovering());
        f.clock.advance(1s);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
    }

    void hoverCloseFollowsTheAutoCloseRules_data()
    {
        QTest::addColumn<QVariant>("autoClose"); // stored "hoverAutoCloseEnabled", invalid = absent
        QTest::addColumn<NotchOpenReason>("reason");
        QTest::addColumn<NotchContentKind>("content");
        QTest::addColumn<bool>("suppressed");
        QTest::addColumn<bool>("reenter");
        QTest::addColumn<bool>("closes");

        const auto hover = NotchOpenReason::Hover;
        const auto list = NotchContentKind::Instances;
        QTest::newRow("hover-opened list") << QVariant(true) << hover << list << false << false << true;
        QTest::newRow("hover-opened menu")
            << QVariant(true) << hover << NotchContentKind::Menu << false << false << true;
        QTest::newRow("switch absent") << QVariant() << hover << list << false << false << false;
        QTest::newRow("switch off") << QVariant(false) << hover << list << false << false << false;
        QTest::newRow("opened by click")
            << QVariant(true) << NotchOpenReason::Click << list << false << false << false;
        QTest::newRow("opened by notification")
            << QVariant(true) << NotchOpenReason::Notification << list << false << false << false;
        QTest::newRow("showing approvals")
            << QVariant(true) << hover << NotchContentKind::ApprovalQueue << false << false << false;
        QTest::newRow("assistive technology on") << QVariant(true) << hover << list << true << false << false;
        QTest::newRow("re-entered in time") << QVariant(true) << hover << list << false << true << false;
    }

    void hoverCloseFollowsTheAutoCloseRules()
    {
        QFETCH(QVariant, autoClose);
        QFETCH(NotchOpenReason, reason);
        QFETCH(NotchContentKind, content);
        QFETCH(bool, suppressed);
        QFETCH(bool, reenter);
        QFETCH(bool, closes);

        Fixture f;
        if (autoClose.isValid())
            f.defaults.setValue(QStringLiteral("hoverAutoCloseEnabled"), autoClose);
        f.suppressed = suppressed;
        f.move(kOnNotch);
        f.vm->notchOpen(reason);
        f.vm->setContent(NotchContent::of(content));
        f.events.clear();

        f.move(kFarAway);
        if (reenter) {
            f.clock.advance(200ms);
            f.move(kOnNotch);
        }
        f.clock.advance(1s);
        QCOMPARE(f.vm->status(), closes ? NotchStatus::Closed : NotchStatus::Opened);
        if (closes) {
            QCOMPARE(f.eventNames(), QStringList{QStringLiteral("notch.closed")});
            QCOMPARE(f.events[0].params.value(QStringLiteral("close_reason")), QStringLiteral("hover_leave"));
        }
    }

    // The application's own rule: while the desktop asks for less motion a
    // hover-opened panel stays open when the pointer leaves; the rule
    // follows the preference as it changes.
    void reduceMotionKeepsAHoverOpenedPanelOpen_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("closes");
        QTest::newRow("reduce motion off") << false << true;
        QTest::newRow("reduce motion on") << true << false;
    }

    void reduceMotionKeepsAHoverOpenedPanelOpen()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, closes);
        Fixture f(true);
        f.defaults.setValue(QStringLiteral("hoverAutoCloseEnabled"), true);
        const auto hoverOpenAndLeave = [&f] {
            f.move(kOnNotch);
            f.clock.advance(400ms);
            QCOMPARE(f.vm->status(), NotchStatus::Opened);
            QCOMPARE(f.vm->openReason(), NotchOpenReason::Hover);
            f.move(kFarAway);
            f.clock.advance(1s);
        };
        f.motion.setReduceMotion(reduceMotion);
        hoverOpenAndLeave();
        QCOMPARE(f.vm->status(), closes ? NotchStatus::Closed : NotchStatus::Opened);

        // The desktop setting flips while the app runs.
        f.vm->notchClose(NotchCloseReason::Explicit);
        f.motion.setReduceMotion(!reduceMotion);
        hoverOpenAndLeave();
        QCOMPARE(f.vm->status(), closes ? NotchStatus::Opened : NotchStatus::Closed);
    }

    void clicks_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("showingChat");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<NotchStatus>("status");
        QTest::addColumn<QString>("event");

        const auto closed = NotchStatus::Closed;
        const auto opened = NotchStatus::Opened;
        QTest::newRow("closed, on the notch") << false << false << kOnNotch << opened << "notch.opened:click";
        QTest::newRow("closed, in hover margin")
            << false << false << kInHoverMargin << opened << "notch.opened:click";
        QTest::newRow("closed, elsewhere") << false << false << kFarAway << closed << "";
        QTest::newRow("opened, on the notch")
            << true << false << kOnNotch << closed << "notch.closed:notch_tap";
        QTest::newRow("opened on a chat, on the notch") << true << true << kOnNotch << opened << "";
        QTest::newRow("opened, in the panel") << true << false << kInListPanel << opened << "";
        QTest::newRow("opened, outside")
            << true << false << kFarAway << closed << "notch.closed:click_outside";
    }

    void clicks()
    {
        QFETCH(bool, opened);
        QFETCH(bool, showingChat);
        QFETCH(QPointF, at);
        QFETCH(NotchStatus, status);
        QFETCH(QString, event);

        Fixture f;
        if (opened)
            f.vm->notchOpen(NotchOpenReason::Click);
        if (showingChat)
            f.vm->showChat(QStringLiteral("session-a"));
        f.events.clear();
        f.pointer.pressAt(at);
        QCOMPARE(f.vm->status(), status);
        QStringList got;
        for (const Event &e : f.events)
            got << e.name + u':' +
                       e.params.value(QStringLiteral("open_reason"),
                                      e.params.value(QStringLiteral("close_reason")));
        QCOMPARE(got, event.isEmpty() ? QStringList() : QStringList{event});
    }

    // As a user opens it: the pointer comes onto the notch and clicks there
    // before the hover delay is up, then rests. The panel stays opened by the
    // click (one "notch.opened"), so with auto-close on it stays open when
    // the pointer leaves, as a clicked-open panel does.
    void clickWithinTheHoverDelayStaysAClick_data()
    {
        QTest::addColumn<bool>("tapped"); // the panel's own tap, else the desktop's press
        QTest::newRow("pressed") << false;
        QTest::newRow("tapped") << true;
    }
    void clickWithinTheHoverDelayStaysAClick()
    {
        QFETCH(bool, tapped);
        Fixture f;
        f.defaults.setValue(QStringLiteral("hoverAutoCloseEnabled"), true);
        f.move(kOnNotch);
        f.clock.advance(100ms);
        if (tapped)
            f.vm->open(NotchOpenReason::Click);
        else
            f.pointer.pressAt(kOnNotch);
        f.clock.advance(1s);
        QCOMPARE(f.vm->openReason(), NotchOpenReason::Click);
        QCOMPARE(f.eventNames(), QStringList{QStringLiteral("notch.opened")});
        f.move(kFarAway);
        f.clock.advance(1s);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
    }

    // The panel closed on a chat (Escape, a click outside): the hotkey or a
    // hover brings the chat back; a click on the closed notch, the desktop's
    // press or the panel's own tap, opens the list and forgets the chat, as a
    // notification does.
    void reopeningAfterAChat_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("hotkey") << u"hotkey"_s << u"chat-session-a"_s << true;
        QTest::newRow("hover") << u"hover"_s << u"chat-session-a"_s << true;
        QTest::newRow("a press on the notch") << u"press"_s << u"instances"_s << false;
        QTest::newRow("the panel's tap on the notch") << u"tap"_s << u"instances"_s << false;
        QTest::newRow("notification") << u"notification"_s << u"instances"_s << false;
    }
    void reopeningAfterAChat()
    {
        QFETCH(QString, how);
        QFETCH(QString, shown);
        QFETCH(bool, remembered);
        Fixture f;
        f.vm->notchOpen(NotchOpenReason::Click);
        f.vm->showChat(QStringLiteral("session-a"));
        f.vm->notchClose(NotchCloseReason::Explicit);
        QCOMPARE(f.vm->contentKind(), NotchContentKind::Instances);
        QVERIFY(f.vm->rememberedChat());

        f.events.clear();
        if (how == u"hotkey") {
            f.vm->notchOpen(NotchOpenReason::Click);
        } else if (how == u"hover") {
            f.move(kOnNotch);
            f.clock.advance(400ms);
        } else if (how == u"press") {
            f.pointer.pressAt(kOnNotch);
        } else if (how == u"tap") {
            f.vm->openByTap();
        } else {
            f.vm->notchOpen(NotchOpenReason::Notification);
        }
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        QCOMPARE(f.vm->content().identifier(), shown);
        QCOMPARE(f.vm->rememberedChat().has_value(), remembered);
        // The event carries the content from before the chat came back.
        QCOMPARE(f.events[0].params.value(QStringLiteral("content_type")), QStringLiteral("instances"));

        // Closed again, the hotkey shows what this open showed: a forgotten chat stays away.
        f.vm->notchClose(NotchCloseReason::Explicit);
        f.vm->notchOpen(NotchOpenReason::Click);
        QCOMPARE(f.vm->content().identifier(), shown);
    }

    void closeReportsHowLongTheNotchWasOpen()
    {
        Fixture f;
        f.vm->notchOpen(NotchOpenReason::Click);
        f.clock.advance(1234ms);
        f.vm->notchClose(NotchCloseReason::Explicit);
        f.vm->notchClose(NotchCloseReason::Hotkey);
        QCOMPARE(f.events[1].params.value(QStringLiteral("duration_ms")), QStringLiteral("1234"));
        QCOMPARE(f.events[2].params.value(QStringLiteral("duration_ms")), QStringLiteral("0"));
        QCOMPARE(f.events[2].params.value(QStringLiteral("close_reason")), QStringLiteral("hotkey"));
    }

    void healthCheckOnOpenAtMostEveryThirtySeconds()
    {
        Fixture f;
        f.vm->notchOpen(NotchOpenReason::Click);
        QCOMPARE(f.healthChecks, 1);
        f.clock.advance(30s);
        f.vm->notchOpen(NotchOpenReason::Click);
        QCOMPARE(f.healthChecks, 1);
        f.clock.advance(1ms);
        f.vm->notchOpen(NotchOpenReason::Click);
        QCOMPARE(f.healthChecks, 2);
    }

    void openedSizes_data()
    {
        QTest::addColumn<NotchContent>("content");
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<QSizeF>("size");

        QTest::newRow("list, wide screen")
            << NotchContent::of(NotchContentKind::Instances) << 1920 << QSizeF(480, 320);
        QTest::newRow("list, 1000 wide")
            << NotchContent::of(NotchContentKind::Instances) << 1000 << QSizeF(400, 320);
        QTest::newRow("chat") << NotchContent::chat(QStringLiteral("s")) << 1920 << QSizeF(600, 580);
        QTest::newRow("chat, 1000 wide")
            << NotchContent::chat(QStringLiteral("s")) << 1000 << QSizeF(500, 580);
        QTest::newRow("menu: housing 38 + content 600 + 12")
            << NotchContent::of(NotchContentKind::Menu) << 1000 << QSizeF(400, 650);
        QTest::newRow("approvals") << NotchContent::of(NotchContentKind::ApprovalQueue) << 1920
                                   << QSizeF(480, 400);
        QTest::newRow("input request")
            << NotchContent::of(NotchContentKind::InputRequest) << 1920 << QSizeF(480, 320);
        QTest::newRow("opt-in card") << NotchContent::of(NotchContentKind::TelemetryOptIn) << 1920
                                     << QSizeF(480, 200);
        QTest::newRow("sign-in card") << NotchContent::of(NotchContentKind::Auth) << 1920 << QSizeF(480, 200);
    }

    void openedSizes()
    {
        QFETCH(NotchContent, content);
        QFETCH(int, screenWidth);
        QFETCH(QSizeF, size);
        QCOMPARE(openedSize(content, {qreal(screenWidth), 38, 600, std::nullopt}), size);
    }

    // A menu taller than the window leaves room under it for the outline's
    // foot (12) and shadow (6): the rest of it scrolls.
    void menuStaysInTheWindow()
    {
        const NotchContent menu = NotchContent::of(NotchContentKind::Menu);
        const QSizeF tallest(480, NotchGeometry::kWindowHeight - 18);
        QCOMPARE(openedSize(menu, {1920, 38, 1100, std::nullopt}), tallest);
        QCOMPARE(openedSize(menu, {1920, 38, 682, std::nullopt}), tallest);
        QCOMPARE(openedSize(menu, {1920, 38, 681, std::nullopt}), QSizeF(480, 731));
        QVERIFY(shapeSize(NotchStatus::Opened, {224, 38}, tallest, 0).height() <=
                NotchGeometry::kWindowHeight);
    }

    // The outline the root view draws and what the panel takes the pointer
    // on, for the housing of the 1920-wide screen (224 x 38).
    void drawnShapes_data()
    {
        QTest::addColumn<NotchStatus>("status");
        QTest::addColumn<qreal>("sideWidth");
        QTest::addColumn<bool>("bouncing");
        QTest::addColumn<QRectF>("toast"); // empty: none shows
        QTest::addColumn<QSizeF>("shape");
        QTest::addColumn<QSizeF>("drawn");

        const QRectF none;
        QTest::newRow("closed, nothing counted")
            << NotchStatus::Closed << 0.0 << false << none << QSizeF(224 - 6 + 28, 38) << QSizeF(246, 38);
        QTest::newRow("closed, a side area each side")
            << NotchStatus::Closed << 40.0 << false << none << QSizeF(218 + 80 + 28, 38) << QSizeF(326, 38);
        QTest::newRow("closed, bouncing") << NotchStatus::Closed << 40.0 << true << none
                                          << QSizeF(218 + 16 + 80 + 28, 38) << QSizeF(342, 38);
        QTest::newRow("popping draws the closed outline")
            << NotchStatus::Popping << 0.0 << false << none << QSizeF(246, 38) << QSizeF(246, 38);
        QTest::newRow("opened list: 19 each side, 12 below")
            << NotchStatus::Opened << 40.0 << true << none << QSizeF(480 + 38, 332) << QSizeF(518, 332);
        QTest::newRow("closed, the toast under it is wider and lower")
            << NotchStatus::Closed << 0.0 << false << QRectF(-27, 46, 300, 80) << QSizeF(246, 38)
            << QSizeF(300, 126);
        QTest::newRow("opened, the toast narrower than the panel")
            << NotchStatus::Opened << 0.0 << false << QRectF(109, 340, 300, 80) << QSizeF(518, 332)
            << QSizeF(518, 420);
    }

    void drawnShapes()
    {
        QFETCH(NotchStatus, status);
        QFETCH(qreal, sideWidth);
        QFETCH(bool, bouncing);
        QFETCH(QRectF, toast);
        QFETCH(QSizeF, shape);
        QFETCH(QSizeF, drawn);
        const QSizeF notch(224, 38);
        const QSizeF opened(480, 320);
        const QSizeF outline = shapeSize(status, notch, opened, closedWidth(notch, sideWidth, bouncing));
        QCOMPARE(outline, shape);
        QCOMPARE(drawnSize(outline, toast.isEmpty() ? std::nullopt : std::optional(toast)), drawn);
    }

    // A cover stands its view in for every content but the uncovered ones,
    // following the navigation's content; lifting it shows the content again.
    void viewsCoverTheContent_data()
    {
        QTest::addColumn<NotchContentKind>("content");
        QTest::addColumn<NotchContentKind>("shown");

        QTest::newRow("session list") << NotchContentKind::Instances << NotchContentKind::Auth;
        QTest::newRow("chat") << NotchContentKind::Chat << NotchContentKind::Auth;
        QTest::newRow("analytics card") << NotchContentKind::TelemetryOptIn << NotchContentKind::Auth;
        QTest::newRow("menu stays") << NotchContentKind::Menu << NotchContentKind::Menu;
        // A request the user must answer wins over any cover.
        QTest::newRow("card wins") << NotchContentKind::InputRequest << NotchContentKind::InputRequest;
        QTest::newRow("approval queue wins")
            << NotchContentKind::ApprovalQueue << NotchContentKind::ApprovalQueue;
    }

    void viewsCoverTheContent()
    {
        QFETCH(NotchContentKind, content);
        QFETCH(NotchContentKind, shown);
        Fixture f;
        PanelNavigator navigation;
        navigation.setViewModel(f.vm.get());
        PanelViews views(navigation);
        QSignalSpy shownChanges(&views, &PanelViews::shownKindChanged);
        f.vm->notchOpen(NotchOpenReason::Click);
        // A small card underneath: a cover over it must not be cut off.
        f.vm->setInputRequestOverrideSize(QSizeF(300, 120));

        navigation.showContent(content);
        const QSizeF ownSize = f.vm->openedSize();
        QCOMPARE(views.shownKind(), content);
        views.setCover(NotchContentKind::Auth, true, {NotchContentKind::Menu});
        QCOMPARE(views.shownKind(), shown);
        QCOMPARE(f.vm->contentKind(), content); // the panel keeps its content
        // The panel and every view agree on what is drawn: only that view's keys answer.
        QCOMPARE(f.vm->shownKind(), shown);
        QVERIFY(navigation.isShowing(shown));
        QCOMPARE(navigation.isShowing(content), shown == content);
        // The panel takes the larger of the content's and the cover's sizes.
        const QSizeF authSize = openedSize(NotchContent::of(NotchContentKind::Auth),
                                           {1920, f.vm->notchSize().height(), f.vm->menuContentHeight(), {}});
        QCOMPARE(f.vm->openedSize(), shown == content ? ownSize : ownSize.expandedTo(authSize));

        // The content changes underneath: the cover follows the rule.
        navigation.showContent(NotchContentKind::Menu);
        QCOMPARE(views.shownKind(), NotchContentKind::Menu);
        QCOMPARE(f.vm->shownKind(), NotchContentKind::Menu);
        navigation.showContent(content);
        QCOMPARE(views.shownKind(), shown);

        // A new panel (a screen change) learns what is drawn on it.
        Fixture next;
        navigation.setViewModel(next.vm.get());
        QCOMPARE(next.vm->shownKind(), views.shownKind());

        // Lifting another kind's cover changes nothing; lifting its own does.
        views.setCover(NotchContentKind::TelemetryOptIn, false);
        QCOMPARE(views.shownKind(), NotchContentKind::Auth);
        views.setCover(NotchContentKind::Auth, false);
        QCOMPARE(views.shownKind(), NotchContentKind::Instances);
        QCOMPARE(next.vm->shownKind(), NotchContentKind::Instances);
        QVERIFY(!shownChanges.isEmpty());
    }

    // A card smaller than the sign-in card: covered, the panel grows to the
    // card it draws; the card's own size comes back with the cover's end.
    void inputRequestOverrideIsUsedUnchanged()
    {
        Fixture f;
        f.vm->setContent(NotchContent::of(NotchContentKind::InputRequest));
        f.vm->setInputRequestOverrideSize(QSizeF(4000, 10));
        QCOMPARE(f.vm->openedSize(), QSizeF(4000, 10));
        f.vm->setCover(NotchContentKind::Auth);
        QCOMPARE(f.vm->openedSize(), QSizeF(4000, 200));
        f.vm->setCover(std::nullopt);
        QCOMPARE(f.vm->openedSize(), QSizeF(4000, 10));
    }

    void launchPrompt_data()
    {
        QTest::addColumn<bool>("shownBefore");
        QTest::addColumn<NotchStatus>("after2s");
        QTest::addColumn<NotchContentKind>("content");
        QTest::newRow("prompt answered before: flashes open")
            << true << NotchStatus::Closed << NotchContentKind::Instances;
        QTest::newRow("first time: opens on the analytics question and stays")
            << false << NotchStatus::Opened << NotchContentKind::TelemetryOptIn;
    }

    void launchPrompt()
    {
        QFETCH(bool, shownBefore);
        QFETCH(NotchStatus, after2s);
        QFETCH(NotchContentKind, content);
        Fixture f;
        f.defaults.setValue(QStringLiteral("telemetryFirstLaunchPromptShown"), shownBefore);
        f.vm->showTelemetryPromptOnFirstLaunch();
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        QCOMPARE(f.vm->status(), after2s);
        QCOMPARE(f.vm->contentKind(), content);
        if (shownBefore)
            QCOMPARE(f.events.last().params.value(QStringLiteral("close_reason")),
                     QStringLiteral("boot_autoclose"));
    }

    // A tap on the notch of the open panel closes it; the same tap's release,
    // which the view sees as a tap on the closed notch, does not reopen it.
    void tapOnOpenNotchClosesForGood()
    {
        Fixture f;
        f.vm->notchOpen(NotchOpenReason::Click);
        f.pointer.pressAt(kOnNotch);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        f.vm->open(NotchOpenReason::Click); // the release
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        f.clock.advance(std::chrono::milliseconds(NotchViewModel::kTapReleaseWindowMs));
        f.vm->open(NotchOpenReason::Click); // a later tap opens again
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
    }

    // One quick click on the closed notch: the panel's tap (at the release)
    // opens it, and the desktop's report of the same press, arriving after,
    // does not close it again. A later press on the notch closes it.
    void quickClickOpensOnce()
    {
        Fixture f;
        f.vm->open(NotchOpenReason::Click); // the panel's own tap
        f.clock.advance(5ms);
        f.pointer.pressAt(kOnNotch); // the desktop's report of that press
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(std::chrono::milliseconds(NotchViewModel::kTapReleaseWindowMs));
        f.pointer.pressAt(kOnNotch);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
    }

    // The same two reports of one click, handled long apart on a busy
    // machine: the X server's time of the press, which both carry, tells one
    // click from two, not when the app got round to each. The window's copy
    // of a press may be stamped a few ms after the monitor's (the window
    // manager held it first).
    void oneClickIsOneTapHoweverLate()
    {
        Fixture f;
        // The panel window's own copy of a click: its press, then the tap at its release.
        const auto panelTap = [&f](quint64 pressTime) {
            f.vm->notePanelPress(pressTime);
            f.vm->openByTap();
        };
        // A click on the closed notch: the panel's tap opens it, the
        // desktop's report of that press comes two seconds later.
        panelTap(1'003);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        f.pointer.pressAt(kOnNotch, 1'000);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        // A second click, however soon, is a tap on the open notch.
        f.pointer.pressAt(kOnNotch, 1'150);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        // Its own release, as the panel's tap on the now closed notch, two
        // seconds later still: it opens nothing.
        f.clock.advance(2s);
        panelTap(1'152);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        // A third click opens it again, its tap first, and its late report
        // leaves it open.
        panelTap(1'303);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        f.pointer.pressAt(kOnNotch, 1'300);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        // A click that closes it, and one that opens it again as the server's
        // clock wraps (after 49 days) between its two copies.
        f.pointer.pressAt(kOnNotch, 5'000);
        panelTap(5'002);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        panelTap(0x0000'0002);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        f.pointer.pressAt(kOnNotch, 0xFFFF'FFFE);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
    }

    // The same three clicks, each one's two copies stamped a few ms apart
    // and handled seconds apart, wherever they fall on the X server's 32-bit
    // clock: before it wraps, as it wraps (within a click's copies, between
    // two clicks) and after it has wrapped.
    void clicksAcrossTheWrap_data()
    {
        QTest::addColumn<quint32>("first"); // the monitor's time of the first press
        QTest::newRow("before the wrap") << quint32(0x7FFF'0000);
        QTest::newRow("a click's copies across the wrap") << quint32(0xFFFF'FFFE);
        QTest::newRow("between two clicks across the wrap") << quint32(0xFFFF'FF80);
        QTest::newRow("the last click across the wrap") << quint32(0xFFFF'FEE0);
        QTest::newRow("after the wrap") << quint32(5);
    }
    void clicksAcrossTheWrap()
    {
        QFETCH(quint32, first);
        Fixture f;
        // Times as the X server stamps them: 32 bits, wrapping.
        const auto at = [first](quint32 after) { return quint64(quint32(first + after)); };
        const auto panelTap = [&f](quint64 pressTime) {
            f.vm->notePanelPress(pressTime);
            f.vm->openByTap();
        };
        panelTap(at(3));
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        f.pointer.pressAt(kOnNotch, at(0));
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.pointer.pressAt(kOnNotch, at(150));
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        f.clock.advance(2s);
        panelTap(at(152));
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
        panelTap(at(303));
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        f.clock.advance(2s);
        f.pointer.pressAt(kOnNotch, at(300));
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
    }

    void launchFlashStaysOpenWhenSomethingElseOpened()
    {
        Fixture f;
        f.defaults.setValue(QStringLiteral("telemetryFirstLaunchPromptShown"), true);
        f.vm->showTelemetryPromptOnFirstLaunch();
        f.vm->notchOpen(NotchOpenReason::Notification);
        f.clock.advance(2s);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
    }

    void gatedWalkthroughIgnoresThePointer()
    {
        Fixture f;
        f.vm->setOnboardingActive(true);
        f.gated = true;
        f.move(kOnNotch);
        QVERIFY(!f.vm->isHovering());
        f.pointer.pressAt(kOnNotch);
        f.clock.advance(1s);
        QCOMPARE(f.vm->status(), NotchStatus::Closed);

        // A walkthrough also suppresses the launch prompt.
        f.vm->showTelemetryPromptOnFirstLaunch();
        QCOMPARE(f.vm->status(), NotchStatus::Closed);
    }

    // The navigation every view is given follows the panel of the moment: with
    // none it answers "closed on the list" and does nothing; a screen change
    // that destroys the panel leaves nothing dangling.
    void navigatorFollowsThePanelOfTheMoment()
    {
        Fixture f;
        PanelNavigator navigation;
        navigation.open(NotchOpenReason::Notification);
        QVERIFY(!navigation.exists());
        QVERIFY(navigation.isClosed());
        QCOMPARE(navigation.contentKind(), NotchContentKind::Instances);

        QSignalSpy statusChanges(&navigation, &Navigation::statusChanged);
        QSignalSpy contentChanges(&navigation, &Navigation::contentChanged);
        navigation.setViewModel(f.vm.get());
        QCOMPARE(statusChanges.size(), 1);
        navigation.open(NotchOpenReason::Notification);
        QCOMPARE(f.vm->status(), NotchStatus::Opened);
        QCOMPARE(f.vm->openReason(), NotchOpenReason::Notification);
        QCOMPARE(statusChanges.size(), 2);

        contentChanges.clear();
        navigation.showChat(QStringLiteral("s1"));
        navigation.showChat(QStringLiteral("s1"));
        QCOMPARE(contentChanges.size(), 1);
        QVERIFY(navigation.isShowing(NotchContentKind::Chat));
        QCOMPARE(navigation.contentSessionId(), QStringLiteral("s1"));
        navigation.showContent(NotchContentKind::Menu);
        QVERIFY(navigation.isShowing(NotchContentKind::Menu));

        navigation.close(NotchCloseReason::Hotkey);
        QVERIFY(navigation.isClosed());
        QCOMPARE(f.events.last().params.value(QStringLiteral("close_reason")), QStringLiteral("hotkey"));

        f.vm.reset();
        QVERIFY(!navigation.exists());
        navigation.open(NotchOpenReason::Click);
        QVERIFY(navigation.isClosed());
    }

    void destroyedModelRunsNoPendingHover()
    {
        Fixture f;
        f.pointer.moveTo(kOnNotch);
        f.vm.reset();
        f.clock.advance(1s);
        QCOMPARE(f.clock.pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TstNotchViewModel)
#include "tst_notchviewmodel.moc"
