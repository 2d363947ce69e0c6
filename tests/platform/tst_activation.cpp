/*
 * Drives two platform pieces through scripted steps and checks what they did.
 * ActivationPolicyManager switches a target between Regular and Accessory as named holds come and
 * go, with a one-second grace after a release; a ManualClock moves time only when a step says so,
 * and RecordingTarget logs every setPolicy call. FocusReturn remembers which window had the
 * keyboard when the panel takes it and hands it back on giveUp. The test feeds a FakeWindowSystem
 * scripted front windows, X11 focus, unmanaged windows and closures, then compares the activations
 * and direct focus changes the fake recorded.
 */
#include "fakewindowsystem.h"
#include "manualclock.h"
#include "platform/activationpolicymanager.h"
#include "platform/focusreturn.h"

#include <QTest>

using namespace std::chrono_literals;
using halcyra::platform::ActivationPolicy;
using halcyra::platform::ActivationPolicyManager;
using halcyra::testing::ManualClock;

namespace {
// Records every policy change it is asked for.
class RecordingTarget final : public halcyra::platform::ActivationTarget
{
public:
    ActivationPolicy policy() const override { return current; }
    // Records even a call that sets the policy it already has, so the tests can see repeated
    // switches.
    void setPolicy(ActivationPolicy policy) override
    {
        current = policy;
        changes.append(policy);
    }
    // Starts as Accessory, so the first acquire has to record a change to Regular.
    ActivationPolicy current = ActivationPolicy::Accessory;
    QList<ActivationPolicy> changes;
};

// Turns Latin-1 step literals into the QStringList column type.
QStringList script(std::initializer_list<const char *> steps)
{
    QStringList out;
    for (const char *step : steps)
        out << QString::fromLatin1(step);
    return out;
}

// Short names keep the expected change lists in the rows compact.
const auto R = ActivationPolicy::Regular;
const auto A = ActivationPolicy::Accessory;
} // namespace

class TstActivation : public QObject
{
    Q_OBJECT

private slots:
    // Each script step: "+name" acquires, "-name" releases, "reset", or a
    // number of milliseconds to wait. The policy changes are then compared.
    void holds_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QList<ActivationPolicy>>("changes");
        QTest::addColumn<ActivationPolicy>("final");

        // The switch to Accessory waits a full second after the release: nothing at 999 ms, the
        // change at exactly 1000 ms.
        QTest::newRow("one hold, accessory a second after release")
            << script({"+onboarding", "-onboarding", "999"}) << QList{R} << R;
        QTest::newRow("... and then it switches")
            << script({"+onboarding", "-onboarding", "1000"}) << QList{R, A} << A;
        // Holds are kept by name, so acquiring the same name twice and releasing it once frees it.
        QTest::newRow("same name twice is one hold")
            << script({"+approval-presenter", "+approval-presenter", "-approval-presenter", "1000"})
            << QList{R, A} << A;
        // Accessory follows only once no hold remains; releasing one of two holders leaves Regular
        // in place.
        QTest::newRow("another holder keeps regular")
            << script({"+onboarding", "+notch-window", "-onboarding", "5000"}) << QList{R} << R;
        // An acquire inside the grace second cancels the pending switch, and since the policy is
        // still Regular no second R is recorded.
        QTest::newRow("new hold in the grace second cancels the switch")
            << script({"+notch-window", "-notch-window", "500", "+approval-presenter", "5000"}) << QList{R}
            << R;
        // A release with nothing held still schedules the switch, and setPolicy(Accessory) is
        // called although the target already reports Accessory.
        QTest::newRow("release of nothing still schedules accessory")
            << script({"-notch-window", "1000"}) << QList{A} << A;
        // reset applies Accessory at once and drops the pending switch, so nothing more is
        // recorded 5000 ms later.
        QTest::newRow("reset in the grace second: accessory at once, no later switch")
            << script({"+onboarding", "-onboarding", "200", "reset", "5000"}) << QList{R, A} << A;
    }

    void holds()
    {
        QFETCH(QStringList, script);
        QFETCH(QList<ActivationPolicy>, changes);
        QFETCH(ActivationPolicy, final);

        ManualClock clock;
        RecordingTarget target;
        ActivationPolicyManager manager(clock, target);
        // Any step that is not "+", "-" or "reset" is read as milliseconds; advancing the
        // ManualClock is the only way time passes, so the grace second runs out exactly where the
        // script says.
        for (const QString &step : script) {
            if (step.startsWith(u'+'))
                manager.acquire(step.mid(1));
            else if (step.startsWith(u'-'))
                manager.release(step.mid(1));
            else if (step == QLatin1String("reset"))
                manager.reset();
            else
                clock.advance(std::chrono::milliseconds(step.toInt()));
        }
        // The whole change history is compared, not just the end state, so extra or repeated
        // switches fail the row.
        QCOMPARE(target.changes, changes);
        QCOMPARE(target.current, final);
    }

    // The keyboard goes back to the window it was taken from. Script steps:
    // "front X" puts window X in front ("none": no window), "wm X" does so
    // and the window manager's change is reported, "press" is a pointer
    // press anywhere, "take" / "give"
    // are the panel asking for the keyboard and giving it up while it has it,
    // "lose" the panel done with a keyboard it no longer has, "close X"
    // removes window X; the panel's own window is "ours". Where the window
    // system tells its own focus (X11's input focus, with or without a
    // window manager), "focus X" puts it on X ("none": no window, "pointer":
    // the window under the pointer, "wm": the window manager's own window,
    // where it parks the focus it gives no window), and "bare X" shows a window no window
    // manager lists. Without a "focus" step the window system cannot tell.
    void focusReturn_data()
    {
        QTest::addColumn<QStringList>("script");
        // Windows raised through the window manager, in order; the next column holds those given
        // the keyboard without it.
        QTest::addColumn<QList<quint64>>("activations");
        QTest::addColumn<QList<quint64>>("focused"); // given the keyboard directly

        // Window 1 was in front at the take and ours is in front at the give, so 1 is activated.
        QTest::newRow("back to the terminal")
            << script({"front 1", "take", "front ours", "give"}) << QList<quint64>{1} << QList<quint64>{};
        QTest::newRow("taken twice: back to the first window")
            << script({"front 1", "take", "front ours", "take", "give"}) << QList<quint64>{1}
            << QList<quint64>{};
        // Even when the window manager never reported ours in front, giving up still activates the
        // remembered window.
        QTest::newRow("the window manager still names the terminal in front")
            << script({"front 1", "take", "give"}) << QList<quint64>{1} << QList<quint64>{};
        // Another window took the front since the take, so nothing is activated and the user's
        // choice is left alone.
        QTest::newRow("the user moved to another window")
            << script({"front 1", "take", "front ours", "front 2", "give"}) << QList<quint64>{}
            << QList<quint64>{};
        // Gone: the window manager's newest other window gets it, never ours.
        QTest::newRow("the window closed meanwhile")
            << script({"front 1", "take", "front ours", "close 1", "give"}) << QList<quint64>{2}
            << QList<quint64>{};
        // Nothing to give back to: the keyboard still leaves ours.
        QTest::newRow("nothing was in front")
            << script({"take", "front ours", "give"}) << QList<quint64>{2} << QList<quint64>{};
        // With nothing remembered and ours no longer in front, nothing is activated.
        QTest::newRow("nothing was in front, and ours has gone from the front")
            << script({"take", "front 1", "give"}) << QList<quint64>{} << QList<quint64>{};
        // The first give uses up what was remembered, so a second give activates nothing.
        QTest::newRow("given back once only")
            << script({"front 1", "take", "front ours", "give", "front ours", "give"}) << QList<quint64>{1}
            << QList<quint64>{};
        // A take while no window is in front keeps window 1 instead of replacing it with nothing.
        QTest::newRow("asked again while no window is in front for a moment")
            << script({"front 1", "take", "front none", "take", "front ours", "give"}) << QList<quint64>{1}
            << QList<quint64>{};
        // Once ours has the front, later takes do not overwrite the remembered window with ours or
        // with none.
        QTest::newRow("asked again by another path once ours has it")
            << script({"front 1", "take", "front ours", "take", "front none", "take", "give"})
            << QList<quint64>{1} << QList<quint64>{};
        // A take right after a give, with ours still in front, still goes back to window 1, which
        // is activated a second time.
        QTest::newRow("asked again before the window manager saw the hand back")
            << script({"front 1", "take", "front ours", "give", "front ours", "take", "give"})
            << QList<quint64>{1, 1} << QList<quint64>{};
        // Each take remembers afresh, so the second round goes back to window 2.
        QTest::newRow("a card popped over another window: back to that one")
            << script({"front 1", "take", "front ours", "give", "front 2", "take", "front ours", "give"})
            << QList<quint64>{1, 2} << QList<quint64>{};
        // Losing the keyboard to the bare desktop still returns it to 1; losing it to another
        // window, in the next row, returns nothing.
        QTest::newRow("lost to a click on the bare desktop")
            << script({"front 1", "take", "front ours", "front none", "lose"}) << QList<quint64>{1}
            << QList<quint64>{};
        QTest::newRow("lost to another window")
            << script({"front 1", "take", "front ours", "front 2", "lose"}) << QList<quint64>{}
            << QList<quint64>{};
        // When ours is already in front at the take, the last other window the window manager
        // reported is used.
        QTest::newRow("the window manager names ours at the ask and the terminal just before")
            << script({"wm 1", "wm ours", "take", "give"}) << QList<quint64>{1} << QList<quint64>{};
        // A reported "none" does not erase that history; the latest real window, 2, wins.
        QTest::newRow("... and the terminal the user went to last before ours")
            << script({"wm 1", "wm 2", "wm none", "wm ours", "take", "give"}) << QList<quint64>{2}
            << QList<quint64>{};
        // The press reports window 1 before ours comes to the front, so 1 is remembered.
        QTest::newRow("the press that opens the panel, before the window manager reports it")
            << script({"front 1", "press", "front ours", "take", "give"}) << QList<quint64>{1}
            << QList<quint64>{};
        // A window reported after the first take replaces the remembered one, so the second take
        // leads back to 2.
        QTest::newRow("the user went to another window and clicked the panel again")
            << script({"front 1", "take", "front ours", "wm 2", "wm ours", "take", "give"})
            << QList<quint64>{2} << QList<quint64>{};
        // Each open-and-close round goes back to window 1, giving two activations.
        QTest::newRow("opened again by a click after a close")
            << script({"wm 1", "wm ours", "take", "give", "wm 1", "wm ours", "take", "give"})
            << QList<quint64>{1, 1} << QList<quint64>{};

        // The WindowSystem id that means "the keys follow the pointer".
        const quint64 pointer = halcyra::platform::WindowSystem::kPointerRoot;
        // Without any managed window involved, the unmanaged terminal gets the keyboard directly
        // instead of being activated.
        QTest::newRow("no window manager: back to the terminal")
            << script({"bare 5", "focus 5", "take", "focus ours", "give"}) << QList<quint64>{}
            << QList<quint64>{5};
        // The focus moved to window 6 before the give, so nothing is handed back.
        QTest::newRow("no window manager: the user moved to another window")
            << script({"bare 5", "bare 6", "focus 5", "take", "focus ours", "focus 6", "give"})
            << QList<quint64>{} << QList<quint64>{};
        // With the window manager gone and the terminal closed, the focus is set to follow the
        // pointer.
        QTest::newRow("no window manager: the terminal closed, the keys follow the pointer")
            << script({"nowm", "bare 5", "focus 5", "take", "focus ours", "close 5", "give"})
            << QList<quint64>{} << QList<quint64>{pointer};
        // With a window manager present, the closed window is replaced by the newest other managed
        // client, 1, which is activated rather than focused.
        QTest::newRow("a window manager: the terminal closed, the newest other window")
            << script({"front 2", "focus 2", "take", "front ours", "focus ours", "close 2", "give"})
            << QList<quint64>{1} << QList<quint64>{};
        // Taken while no window had focus and with no window manager, the focus is returned as
        // pointer-following.
        QTest::newRow("no window manager: taken from no window, the keys follow the pointer")
            << script({"nowm", "focus none", "take", "focus ours", "give"}) << QList<quint64>{}
            << QList<quint64>{pointer};
        // A focus that was following the pointer at the take is restored that way.
        QTest::newRow("no window manager: the keys followed the pointer")
            << script({"focus pointer", "take", "focus ours", "give"}) << QList<quint64>{}
            << QList<quint64>{pointer};
        // Ours losing the focus to no window still returns it directly to 5.
        QTest::newRow("no window manager: ours went and the focus with it")
            << script({"bare 5", "focus 5", "take", "focus ours", "focus none", "lose"}) << QList<quint64>{}
            << QList<quint64>{5};
        // (Window 1 of the list above is no window the window system could
        // focus: its id is the keys' following the pointer.)
        QTest::newRow("a window manager: directly and through it")
            << script({"front 2", "focus 2", "take", "front ours", "focus ours", "give"}) << QList<quint64>{2}
            << QList<quint64>{2};
        // The focus moved to the unmanaged 5 after ours had it, so neither path hands anything
        // back.
        QTest::newRow("a window manager lagging behind the user's move to another window")
            << script({"bare 5", "front 2", "focus 2", "take", "front ours", "focus ours", "focus 5", "give"})
            << QList<quint64>{} << QList<quint64>{};
        // Its own window is mapped (openbox's is): still no window to give
        // the keyboard back to.
        QTest::newRow("a window manager parks the focus as the panel asks again: back to the terminal")
            << script({"bare 77", "front 2", "focus 2", "take", "front ours", "focus wm", "take",
                       "focus ours", "give"})
            << QList<quint64>{2} << QList<quint64>{2};
        // The focus parked on the manager's own window counts as no window, so losing the keyboard
        // still returns it to 2 by both paths.
        QTest::newRow("a window manager: lost to a click on the bare desktop, the focus parked")
            << script({"front 2", "focus 2", "take", "front ours", "focus ours", "front none", "focus wm",
                       "lose"})
            << QList<quint64>{2} << QList<quint64>{2};
        // The window manager reported 2 before ours, and focus sat on 2 before ours, so 2 is the
        // target both ways.
        QTest::newRow("a window manager that focused ours at the click before the ask")
            << script({"wm 2", "focus 2", "wm ours", "focus ours", "take", "give"}) << QList<quint64>{2}
            << QList<quint64>{2};
    }

    void focusReturn()
    {
        QFETCH(QStringList, script);
        QFETCH(QList<quint64>, activations);
        QFETCH(QList<quint64>, focused);
        using halcyra::platform::DesktopWindow;
        // Ours has id 99 and pid 4242; the predicate given to FocusReturn treats a window as ours
        // if either matches.
        const DesktopWindow ours{99, 4242, u"Halcyra"_qs, u"halcyra"_qs, u"halcyra"_qs, 0, false};
        QList<DesktopWindow> clients{ours};
        // Clients 1 and 2 are terminals with pids 101 and 102; "close" removes entries from this
        // list.
        for (quint64 id : {1, 2})
            clients << DesktopWindow{id, qint64(100 + id), u"shell"_qs, u"XTerm"_qs, u"xterm"_qs, 0, false};
        // Ids of windows shown by "bare", ones no window manager lists.
        QList<quint64> unmanaged;
        halcyra::testing::FakeWindowSystem windows;
        windows.setClients(clients);
        constexpr quint64 managerWindow = 77;
        // 77 is the window manager's own window, the target of "focus wm"; the "nowm" step sets 0
        // instead.
        windows.setWindowManagerWindow(managerWindow);
        halcyra::platform::FocusReturn focus(
            &windows, [&ours](const DesktopWindow &w) { return w.pid == ours.pid || w.id == ours.id; });
        for (const QString &step : script) {
            // The first word is the step, the rest its argument.
            const QString what = step.section(u' ', 0, 0);
            const QString which = step.section(u' ', 1);
            // Looks the argument up among the current clients; a closed or unknown id and "none"
            // give nullopt, which leaves no window in front.
            const auto window = [&]() -> std::optional<DesktopWindow> {
                for (const DesktopWindow &w : std::as_const(clients))
                    if ((which == u"ours" && w.id == ours.id) || QString::number(w.id) == which)
                        return w;
                return std::nullopt;
            };
            if (what == u"nowm") {
                windows.setWindowManagerWindow(0);
            } else if (what == u"front") {
                windows.setActive(window());
            } else if (what == u"wm") {
                // Unlike "front", this also reports the new front window to FocusReturn, as the
                // window manager's change notification would.
                windows.setActive(window());
                if (const auto w = window())
                    focus.noteActiveWindow(w->id);
            } else if (what == u"press") {
                // Reports whatever window is in front at the moment of the press.
                if (const auto w = windows.activeWindow())
                    focus.noteActiveWindow(w->id);
            } else if (what == u"focus") {
                // Maps the focus names to ids; anything else is read as a numeric window id.
                windows.setFocus(which == u"ours"      ? ours.id
                                 : which == u"none"    ? 0
                                 : which == u"pointer" ? halcyra::platform::WindowSystem::kPointerRoot
                                 : which == u"wm"      ? managerWindow
                                                       : which.toULongLong());
            } else if (what == u"bare") {
                unmanaged << which.toULongLong();
                windows.setUnmanaged(unmanaged);
            } else if (what == u"close") {
                // A closed window leaves both the client list and the unmanaged list, so no later
                // query sees it.
                clients.removeIf([&](const DesktopWindow &w) { return QString::number(w.id) == which; });
                windows.setClients(clients);
                unmanaged.removeAll(which.toULongLong());
                windows.setUnmanaged(unmanaged);
            } else if (what == u"take") {
                focus.remember();
            } else if (what == u"give") {
                // true: the panel still has the keyboard while giving it up.
                focus.giveUp(true);
            } else if (what == u"lose") {
                // false: the panel is done with a keyboard it no longer has.
                focus.giveUp(false);
            }
        }
        QCOMPARE(windows.activations(), activations);
        QCOMPARE(windows.focusedDirectly(), focused);
    }

    // Unlike a release, which calls setPolicy(Accessory) even when the target is already
    // Accessory, an acquire skips setPolicy when the target already reports Regular, yet still
    // records the hold.
    void acquireWhileRegularDoesNotSetAgain()
    {
        ManualClock clock;
        RecordingTarget target;
        target.current = R;
        ActivationPolicyManager manager(clock, target);
        manager.acquire(QStringLiteral("onboarding"));
        QVERIFY(target.changes.isEmpty());
        QVERIFY(manager.isHeld(QStringLiteral("onboarding")));
    }
};

QTEST_GUILESS_MAIN(TstActivation)
#include "tst_activation.moc"
