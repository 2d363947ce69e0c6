/*
 * Runs AppDelegate's start-up against recording fakes of its parts. Every fake appends to one
 * shared string list, so a test can compare two things: the delegate's own step names, and the
 * order in which the parts were called. Fixture keeps settings in a temporary INI file and
 * supplies a manual clock, two fake screens and a pointer. It builds the delegate only in make(),
 * after the test has seeded its defaults. Work that start-up queues runs only when the clock is
 * advanced, so tests advance by 0ms before checking those calls. The last two slots drive
 * DeferredHookBridgeStartup and AfterFirstFrame directly through a QQuickWindow's frameSwapped
 * signal.
 */
#include "app/afterfirstframe.h"
#include "app/appdelegate.h"
#include "fakepointermonitor.h"
#include "fakescreenprovider.h"
#include "manualclock.h"
#include "platform/motionpreference.h"
#include "platform/wakemonitor.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links in and registers the statically built Halcyra_AppPlugin QML module, which the qrc URL
// given to the delegate in make() points into.
Q_IMPORT_QML_PLUGIN(Halcyra_AppPlugin)

using namespace std::chrono_literals;
using namespace halcyra::app;
using namespace halcyra::ui::panel;
using halcyra::testing::FakePointerMonitor;
using halcyra::testing::FakeScreenProvider;
using halcyra::testing::ManualClock;

namespace {

// Start-up's parts, recording what start-up asked of them in one list.
class RecordingHooks final : public HookBridgeStartup
{
public:
    // Holds a reference to the caller's list, so that list has to outlive the recorder; Fixture
    // declares calls before every recorder for this reason.
    explicit RecordingHooks(QStringList &calls) : m_calls(calls) {}
    // Handed back unchanged by installHooks, which lets a test make hook installation report
    // failures while start-up goes on.
    QStringList errors;

    QStringList installHooks() override
    {
        m_calls << u"installHooks"_qs;
        return errors;
    }
    QString installShellSnippet(const QProcessEnvironment &) override
    {
        m_calls << u"installShellSnippet"_qs;
        // Always reports the snippet as already present, so no test depends on a fresh install.
        return u"alreadyPresent"_qs;
    }
    void writeSoundPreference(halcyra::hooks::NotificationSound sound) override
    {
        m_calls << u"writeSoundPreference "_qs + halcyra::hooks::rawValue(sound);
    }
    void startHealthChecks(std::chrono::seconds interval) override
    {
        m_calls << QStringLiteral("startHealthChecks %1").arg(interval.count());
    }
    void checkHealth() override { m_calls << u"checkHealth"_qs; }
    // Keeps the callback instead of calling it, so a test can push a health report later and check
    // where it lands.
    void observeHealthReports(std::function<void(const QVariant &)> onReport) override
    {
        report = std::move(onReport);
    }
    std::function<void(const QVariant &)> report;

private:
    QStringList &m_calls;
};

class RecordingAccount final : public AccountStartup
{
public:
    explicit RecordingAccount(QStringList &calls) : m_calls(calls) {}
    void configure() override { m_calls << u"configure"_qs; }
    void refresh() override { m_calls << u"refresh"_qs; }
    void followCard() override { m_calls << u"followCard"_qs; }
    void handleCallbackUrl(const QUrl &url) override { m_calls << u"callback "_qs + url.toString(); }

private:
    QStringList &m_calls;
};

class RecordingUpdates final : public UpdatesStartup
{
public:
    explicit RecordingUpdates(QStringList &calls) : m_calls(calls) {}
    void checkOnLaunch() override { m_calls << u"checkOnLaunch"_qs; }
    // Records the deadline in ISO form so a test can match the exact instant the delegate computed
    // from the manual clock after a wake.
    void holdUntil(const QDateTime &until) override
    {
        m_calls << u"holdUntil "_qs + until.toString(Qt::ISODate);
    }
    // The panel argument is ignored; only version and notes are recorded, e.g. "toast 1.2.0 Faster
    // panel".
    void presentToast(NotchViewModel *, const QString &version, const QString &notes) override
    {
        m_calls << QStringLiteral("toast %1 %2").arg(version, notes);
    }

private:
    QStringList &m_calls;
};

class RecordingServices final : public ServicesStartup
{
public:
    explicit RecordingServices(QStringList &calls) : m_calls(calls) {}
    void startHotkeys() override { m_calls << u"startHotkeys"_qs; }
    void startTitleCapture() override { m_calls << u"startTitleCapture"_qs; }
    void startPlanUsage() override { m_calls << u"startPlanUsage"_qs; }

private:
    QStringList &m_calls;
};

// A walkthrough whose own work on the panel waits for the panel's first
// frame, as the real one's overlay does; a slow window manager or X server
// holds that frame back for as long as it likes (here: until frameShown()).
class FakeWalkthrough final : public Walkthrough
{
public:
    bool isActive() const override { return active; }
    // Nothing runs here: the panel and completion are stored so the test decides when the frame
    // arrives and when the walkthrough ends.
    void start(NotchViewModel *vm, std::function<void()> onComplete) override
    {
        active = true;
        panel = vm;
        finish = std::move(onComplete);
    }
    void frameShown()
    {
        // The QPointer is null if the view model was destroyed, so a late frame after teardown
        // does nothing.
        if (panel)
            panel->setOnboardingActive(true);
    }
    bool active = false;
    QPointer<NotchViewModel> panel;
    std::function<void()> finish;
};

// Builds the walkthrough start-up asks for; none when `build` is off (a
// first launch then takes the usual path).
class FakeWalkthroughs final : public WalkthroughStartup
{
public:
    bool build = true;
    std::unique_ptr<Walkthrough> create(SettingsToggles &) override
    {
        // Ownership passes to the caller; returning null is how start-up learns no walkthrough
        // exists.
        return build ? std::make_unique<FakeWalkthrough>() : nullptr;
    }
};

// Members are built in declaration order and destroyed in reverse. dir must come first because
// both settings objects take paths from it. calls must precede the recorders that bind to it.
// delegate is last, so it is destroyed before the parts it references.
struct Fixture
{
    QTemporaryDir dir;
    // defaults and appSettings open the same d.ini, so what a test writes through defaults is what
    // the delegate sees, and the test checks the delegate's writes through defaults.
    QSettings defaults{dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(QStringLiteral("d.ini"))};
    ManualClock clock;
    FakePointerMonitor pointer;
    FakeScreenProvider screens;
    halcyra::platform::WakeMonitor wake;
    halcyra::platform::MotionPreference motion;
    QStringList calls;
    RecordingHooks hooks{calls};
    RecordingAccount account{calls};
    RecordingUpdates updates{calls};
    RecordingServices services{calls};
    FakeWalkthroughs walkthroughs;
    QNetworkAccessManager network;
    Telemetry telemetry{
        {clock, appSettings, network, {}, {}, {}, dir.filePath(u"crash-reports"_qs), u"1.2.0"_qs}};
    PanelPresence presence{clock};
    // Read through the lambda each time the delegate asks, so setting it to false before make()
    // simulates a second running copy.
    bool singleInstance = true;
    std::unique_ptr<AppDelegate> delegate;

    Fixture()
    {
        // The built-in panel sits at the origin at 1440x900 and the external one lies to its right
        // from x=1440. The returning-user test expects the window on eDP-1 and a screen_count of
        // "2".
        screens.setScreens({FakeScreenProvider::screen(u"eDP-1"_qs, QRect(0, 0, 1440, 900)),
                            FakeScreenProvider::screen(u"HDMI-1"_qs, QRect(1440, 0, 2560, 1440))});
        // Marks the telemetry prompt as already shown so it stays out of most launches; the
        // walkthrough test removes it to model a fresh install.
        defaults.setValue(u"telemetryFirstLaunchPromptShown"_qs, true);
    }

    AppDelegate &make(const QString &version = u"1.2.0"_qs)
    {
        // Replaces any earlier delegate, so defaults must be seeded before this call; the returned
        // reference stays valid only while the fixture lives.
        delegate = std::make_unique<AppDelegate>(
            AppDelegateEnvironment{clock,
                                   appSettings,
                                   screens,
                                   pointer,
                                   wake,
                                   motion,
                                   telemetry,
                                   presence,
                                   {hooks, account, updates, services, walkthroughs},
                                   [this] { return singleInstance; },
                                   {},
                                   dir.path(),
                                   version,
                                   u"Debian GNU/Linux 12"_qs,
                                   {},
                                   {},
                                   {},
                                   QUrl(u"qrc:/qt/qml/Halcyra/App/qml/NotchRoot.qml"_qs),
                                   {}});
        return *delegate;
    }
};

// The start-up order, each step as the delegate records it.
const QStringList kCommonHead{
    u"single instance"_qs,        u"analytics configured"_qs,    u"crash reporter configured"_qs,
    u"analytics context"_qs,      u"Claude Code version"_qs,     u"app.launched"_qs,
    u"hooks installed"_qs,        u"shell snippet installed"_qs, u"sound preference written"_qs,
    u"hotkey monitor started"_qs, u"title capturer started"_qs,  u"auth configure task"_qs,
    u"plan usage started"_qs,     u"health check task"_qs,
};
// Steps between the common head and the tail when no walkthrough runs; a walkthrough launch swaps
// these four for its own.
const QStringList kNormalLaunch{
    u"activation reset"_qs,
    u"auth refreshed"_qs,
    u"notch window"_qs,
    u"auth flow view model"_qs,
};
// The tail comes last on every successful start, whichever launch path was taken.
const QStringList kTail{
    u"update check"_qs,
    u"wake observed"_qs,
    u"post-update check queued"_qs,
};

} // namespace

class TstStartup : public QObject
{
    Q_OBJECT

private slots:
    void returningUserStartsInOrder()
    {
        Fixture f;
        // A returning user with a stored sound and a legacy analytics id: start-up is expected to
        // drop that id and mark onboarding complete without showing it.
        f.defaults.setValue(u"hasLaunchedBefore"_qs, true);
        f.defaults.setValue(u"notificationSound"_qs, u"Glass"_qs);
        f.defaults.setValue(u"mixpanel_distinct_id"_qs, u"legacy"_qs);
        AppDelegate &d = f.make();
        QVERIFY(d.start());
        QCOMPARE(d.steps(), kCommonHead + kNormalLaunch + kTail);
        // The first three part calls are the hook files, in order, with the stored sound name
        // passed through.
        QCOMPARE(f.calls.mid(0, 3), (QStringList{u"installHooks"_qs, u"installShellSnippet"_qs,
                                                 u"writeSoundPreference Glass"_qs}));
        f.clock.advance(0ms); // the tasks queued by start-up
        // Health checks start only once the queued tasks run, with a 300-second interval.
        QVERIFY(f.calls.contains(u"startHealthChecks 300"_qs));

        QVERIFY(d.notchViewModel());
        QCOMPARE(d.windowManager()->windowController()->screen().connector, u"eDP-1"_qs);
        QCOMPARE(d.activation().requestors(), QSet<QString>());
        QVERIFY(!f.defaults.contains(u"mixpanel_distinct_id"_qs));
        QCOMPARE(f.defaults.value(u"hasCompletedOnboarding"_qs).toBool(), true);
        QCOMPARE(d.analytics().contextProperties().value(u"screen_count"_qs), u"2"_qs);
        QCOMPARE(d.analytics().contextProperties().value(u"has_notch"_qs), u"false"_qs);
        QCOMPARE(d.analytics().contextProperties().value(u"is_tmux"_qs), u"false"_qs);
    }

    void firstLaunchWithoutWalkthroughTakesTheReturningPath()
    {
        Fixture f;
        // A failing hook install is reported but must not stop start-up or change its steps.
        f.hooks.errors = {u"Failed to read settings.json: denied"_qs};
        f.walkthroughs.build = false;
        AppDelegate &d = f.make();
        QVERIFY(d.start());
        QCOMPARE(d.steps(), kCommonHead + kNormalLaunch + kTail);
        // With no stored sound, the preference written is Pop.
        QCOMPARE(f.calls.value(2), u"writeSoundPreference Pop"_qs);
        // Without a walkthrough, a first launch still records hasLaunchedBefore but leaves
        // onboarding unmarked.
        QCOMPARE(f.defaults.value(u"hasLaunchedBefore"_qs).toBool(), true);
        QVERIFY(!f.defaults.contains(u"hasCompletedOnboarding"_qs));
    }

    void firstLaunchWithWalkthroughHoldsTheKeyboard()
    {
        Fixture f;
        f.defaults.remove(u"telemetryFirstLaunchPromptShown"_qs); // a first launch: nothing stored
        AppDelegate &d = f.make();
        QVERIFY(d.start());
        const QStringList walkthroughLaunch{u"activation hold onboarding"_qs, u"notch window"_qs,
                                            u"auth flow view model"_qs, u"walkthrough started"_qs};
        QCOMPARE(d.steps(), kCommonHead + walkthroughLaunch + kTail);
        // The onboarding hold keeps the keyboard with the panel while the walkthrough runs.
        QVERIFY(d.activation().isHeld(AppDelegate::kOnboardingHold));
        QVERIFY(!d.shouldTerminate([] { return false; })); // "Keep Exploring"
        QVERIFY(d.shouldTerminate([] { return true; }));   // "Quit"

        // The launch prompt (the analytics card) stays away while the
        // walkthrough runs, also while the panel's first frame is late.
        auto *walkthrough = static_cast<FakeWalkthrough *>(d.walkthrough());
        // Passes the window's boot delay by half a second while the frame is still missing; the
        // panel must stay closed on the instances view rather than opening the analytics card.
        f.clock.advance(NotchWindowController::kBootDelay + 500ms);
        QCOMPARE(d.notchViewModel()->status(), NotchStatus::Closed);
        QCOMPARE(d.notchViewModel()->contentKind(), NotchContentKind::Instances);
        walkthrough->frameShown();
        // Even after the frame turns the walkthrough's panel work on, two more seconds pass
        // without the card opening.
        f.clock.advance(2s);
        QCOMPARE(d.notchViewModel()->status(), NotchStatus::Closed);

        // Clears active before calling the completion, so the delegate sees the walkthrough as
        // ended when it reacts.
        walkthrough->active = false;
        walkthrough->finish();
        QVERIFY(!d.activation().isHeld(AppDelegate::kOnboardingHold));
        QCOMPARE(f.defaults.value(u"hasCompletedOnboarding"_qs).toBool(), true);
        // Once the walkthrough is done, quitting goes ahead without asking, even with an empty
        // callback.
        QVERIFY(d.shouldTerminate({}));
    }

    // Each part is asked in its step's place, and what comes later (the
    // tasks, health reports, a wake, a sign-in address) reaches the part too.
    void everyPartRunsInItsStep()
    {
        Fixture f;
        f.defaults.setValue(u"hasLaunchedBefore"_qs, true);
        AppDelegate &d = f.make();
        QVERIFY(d.start());
        QCOMPARE(d.steps(), kCommonHead + kNormalLaunch + kTail);
        // Only calls made synchronously by start() appear here; configure and the health checks
        // are missing until the clock runs.
        QCOMPARE(f.calls,
                 (QStringList{u"installHooks"_qs, u"installShellSnippet"_qs, u"writeSoundPreference Pop"_qs,
                              u"startHotkeys"_qs, u"startTitleCapture"_qs, u"startPlanUsage"_qs,
                              u"refresh"_qs, u"followCard"_qs, u"checkOnLaunch"_qs}));
        f.calls.clear();
        f.clock.advance(0ms);
        // configure and startHealthChecks show they were queued as tasks, not called inline.
        QCOMPARE(f.calls, (QStringList{u"configure"_qs, u"startHealthChecks 300"_qs}));

        QVERIFY(f.hooks.report);
        // A report pushed through the stored callback reaches the panel's view model unchanged.
        f.hooks.report(QVariant(u"report"_qs));
        QCOMPARE(d.notchViewModel()->healthReport(), QVariant(u"report"_qs));
        f.calls.clear();
        d.handleSystemDidWake();
        d.openUrls({QUrl(u"halcyra://auth/callback?code=1"_qs)});
        f.clock.advance(0ms);
        // The wake becomes a hold on updates, and the sign-in address is forwarded whole to the
        // account part; both arrive only after the clock advances.
        QCOMPARE(f.calls, (QStringList{u"holdUntil 2026-01-01T12:00:30Z"_qs,
                                       u"callback halcyra://auth/callback?code=1"_qs}));
    }

    void secondCopyStopsBeforeAnythingElse()
    {
        Fixture f;
        f.singleInstance = false;
        AppDelegate &d = f.make();
        QVERIFY(!d.start());
        // A second copy records only the refusal step and then stops.
        QCOMPARE(d.steps(), QStringList{u"single instance: another copy runs, quitting"_qs});
        QVERIFY(f.calls.isEmpty());
        QVERIFY(!f.defaults.contains(u"hasLaunchedBefore"_qs));
        // No window manager is created, and no part or setting has been touched.
        QVERIFY(!d.windowManager());
    }

    void postUpdateCheck_data()
    {
        // An empty string means the key is left unset, which models a first install.
        QTest::addColumn<QString>("lastSeen"); // empty: absent
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("first install: stored silently") << ""
                                                        << ""
                                                        << "1.2.0";
        QTest::newRow("same version: nothing") << "1.2.0"
                                               << ""
                                               << "1.2.0";
        QTest::newRow("updated: toast with notes") << "1.1.0"
                                                   << "toast 1.2.0 Faster panel"
                                                   << "1.2.0";
    }

    void postUpdateCheck()
    {
        QFETCH(QString, lastSeen);
        QFETCH(QString, toast);
        QFETCH(QString, storedAfter);
        Fixture f;
        f.defaults.setValue(u"hasLaunchedBefore"_qs, true);
        if (!lastSeen.isEmpty())
            f.defaults.setValue(u"lastSeenInstalledVersion"_qs, lastSeen);
        // Notes are seeded both for the running version and for one never installed, so a test can
        // see whether stale notes are cleared.
        f.defaults.setValue(u"pendingUpdateNotes:1.2.0"_qs, u"Faster panel"_qs);
        f.defaults.setValue(u"pendingUpdateNotes:1.1.5"_qs, u"never installed"_qs);
        AppDelegate &d = f.make(u"1.2.0"_qs);
        QVERIFY(d.start());
        f.clock.advance(0ms);
        const QStringList toasts = f.calls.filter(u"toast"_qs);
        // At most one toast appears, and only when the stored version differs from a present one.
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        QCOMPARE(f.defaults.value(u"lastSeenInstalledVersion"_qs).toString(), storedAfter);
        // Notes are cleared only after an update was shown.
        QCOMPARE(f.defaults.contains(u"pendingUpdateNotes:1.1.5"_qs), toast.isEmpty());
    }

    // The hook part writes the shell snippet and the sound preference once the
    // panel's first frame is swapped, in the order asked; the hooks (the
    // socket first) are installed at once. Asked after the frame, it runs at once.
    void hookFilesWaitForTheFirstFrame()
    {
        QStringList calls;
        RecordingHooks hooks(calls);
        AfterFirstFrame gate;
        // The deferring part wraps the recorder, and the gate follows the panel window; the gate
        // releases queued work at its first swapped frame.
        DeferredHookBridgeStartup part(hooks, gate);
        QQuickWindow panel;
        gate.follow(&panel);

        part.installHooks();
        part.installShellSnippet(QProcessEnvironment());
        part.writeSoundPreference(halcyra::hooks::NotificationSound::glass);
        // Only the hook install ran; the snippet and sound are held until the first frame.
        QCOMPARE(calls, QStringList{u"installHooks"_qs});

        Q_EMIT panel.frameSwapped(); // from the thread that renders: queued here
        // QTRY_COMPARE keeps spinning the event loop until the queued release runs both held
        // calls, in the order they were asked.
        QTRY_COMPARE(calls, (QStringList{u"installHooks"_qs, u"installShellSnippet"_qs,
                                         u"writeSoundPreference Glass"_qs}));
        part.writeSoundPreference(halcyra::hooks::NotificationSound::pop);
        // After release, a request runs at once.
        QCOMPARE(calls.last(), u"writeSoundPreference Pop"_qs);
        Q_EMIT panel.frameSwapped();
        QCoreApplication::processEvents();
        // A second frame does not replay anything: four calls in all.
        QCOMPARE(calls.size(), 4);
    }

    // A panel that never draws does not keep the work back for good.
    void withoutAFrameTheWorkRunsAfterTheLongestWait()
    {
        // The longest wait is 50ms, so work runs even when no frame ever comes.
        AfterFirstFrame gate(50ms);
        QQuickWindow panel;
        gate.follow(&panel);
        QStringList done;
        gate.defer([&] { done << u"first"_qs; });
        gate.defer([&] { done << u"second"_qs; });
        QVERIFY(done.isEmpty());
        // QTRY_COMPARE waits past the 50ms; the deferred work runs in the order it was deferred.
        QTRY_COMPARE(done, (QStringList{u"first"_qs, u"second"_qs}));
        QVERIFY(gate.isReleased());
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
