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
    void setPolicy(ActivationPolicy policy) override
    {
        current = policy;
        changes.append(policy);
    }
    ActivationPolicy current = ActivationPolicy::Accessory;
    QList<ActivationPolicy> changes;
};

QStringList script(std::initializer_list<const char *> steps)
{
    QStringList out;
    for (const char *step : steps)
        out << QString::fromLatin1(step);
    return out;
}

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

        QTest::newRow("one hold, accessory a second after release")
            << script({"+onboarding", "-onboarding", "999"}) << QList{R} << R;
        QTest::newRow("... and then it switches")
            << script({"+onboarding", "-onboarding", "1000"}) << QList{R, A} << A;
        QTest::newRow("same name twice is one hold")
            << script({"+approval-presenter", "+approval-presenter", "-approval-presenter", "1000"})
            << QList{R, A} << A;
        QTest::newRow("another holder keeps regular")
            << script({"+onboarding", "+notch-window", "-onboarding", "5000"}) << QList{R} << R;
        QTest::newRow("new hold in the grace second cancels the switch")
            << script({"+notch-window", "-notch-window", "500", "+approval-presenter", "5000"}) << QList{R}
            << R;
        QTest::newRow("release of nothing still schedules accessory")
            << script({"-notch-window", "1000"}) << QList{A} << A;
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
        QCOMPARE(target.changes, changes);
        QCOMPARE(target.current, final);
    }

    // The keyboard goes back to the window it was taken from. Script steps:
    // "front X" puts window X in front ("none": no window), "wm X" does so
    // and the window manager's change is reported, "press" is a pointer
    // press anywhere, "take" / "give"
    // are the panel asking for the keyboard and giving it up while it has it,
    // "lose" the panel done with a keyboard it no longer has, "close X"
    // removes window X; the panel's own window is "ours".
    void focusReturn_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QList<quint64>>("activations");

        QTest::newRow("back to the terminal")
            << script({"front 1", "take", "front ours", "give"}) << QList<quint64>{1};
        QTest::newRow("taken twice: back to the first window")
            << script({"front 1", "take", "front ours", "take", "give"}) << QList<quint64>{1};
        QTest::newRow("the window manager still names the terminal in front")
            << script({"front 1", "take", "give"}) << QList<quint64>{1};
        QTest::newRow("the user moved to another window")
            << script({"front 1", "take", "front ours", "front 2", "give"}) << QList<quint64>{};
        QTest::newRow("the window closed meanwhile")
            << script({"front 1", "take", "front ours", "close 1", "give"}) << QList<quint64>{};
        QTest::newRow("nothing was in front") << script({"take", "front ours", "give"}) << QList<quint64>{};
        QTest::newRow("given back once only")
            << script({"front 1", "take", "front ours", "give", "front ours", "give"}) << QList<quint64>{1};
        QTest::newRow("asked again while no window is in front for a moment")
            << script({"front 1", "take", "front none", "take", "front ours", "give"}) << QList<quint64>{1};
        QTest::newRow("asked again by another path once ours has it")
            << script({"front 1", "take", "front ours", "take", "front none", "take", "give"})
            << QList<quint64>{1};
        QTest::newRow("asked again before the window manager saw the hand back")
            << script({"front 1", "take", "front ours", "give", "front ours", "take", "give"})
            << QList<quint64>{1, 1};
        QTest::newRow("a card popped over another window: back to that one")
            << script({"front 1", "take", "front ours", "give", "front 2", "take", "front ours", "give"})
            << QList<quint64>{1, 2};
        QTest::newRow("lost to a click on the bare desktop")
            << script({"front 1", "take", "front ours", "front none", "lose"}) << QList<quint64>{1};
        QTest::newRow("lost to another window")
            << script({"front 1", "take", "front ours", "front 2", "lose"}) << QList<quint64>{};
        QTest::newRow("the window manager names ours at the ask and the terminal just before")
            << script({"wm 1", "wm ours", "take", "give"}) << QList<quint64>{1};
        QTest::newRow("... and the terminal the user went to last before ours")
            << script({"wm 1", "wm 2", "wm none", "wm ours", "take", "give"}) << QList<quint64>{2};
        QTest::newRow("the press that opens the panel, before the window manager reports it")
            << script({"front 1", "press", "front ours", "take", "give"}) << QList<quint64>{1};
        QTest::newRow("the user went to another window and clicked the panel again")
            << script({"front 1", "take", "front ours", "wm 2", "wm ours", "take", "give"})
            << QList<quint64>{2};
        QTest::newRow("opened again by a click after a close")
            << script({"wm 1", "wm ours", "take", "give", "wm 1", "wm ours", "take", "give"})
            << QList<quint64>{1, 1};
    }

    void focusReturn()
    {
        QFETCH(QStringList, script);
        QFETCH(QList<quint64>, activations);
        using halcyra::platform::DesktopWindow;
        const DesktopWindow ours{99, 4242, u"Halcyra"_qs, u"halcyra"_qs, u"halcyra"_qs, 0, false};
        QList<DesktopWindow> clients{ours};
        for (quint64 id : {1, 2})
            clients << DesktopWindow{id, qint64(100 + id), u"shell"_qs, u"XTerm"_qs, u"xterm"_qs, 0, false};
        halcyra::testing::FakeWindowSystem windows;
        windows.setClients(clients);
        halcyra::platform::FocusReturn focus(&windows, [](const DesktopWindow &w) { return w.pid == 4242; });
        for (const QString &step : script) {
            const QString what = step.section(u' ', 0, 0);
            const QString which = step.section(u' ', 1);
            const auto window = [&]() -> std::optional<DesktopWindow> {
                for (const DesktopWindow &w : std::as_const(clients))
                    if ((which == u"ours" && w.id == ours.id) || QString::number(w.id) == which)
                        return w;
                return std::nullopt;
            };
            if (what == u"front") {
                windows.setActive(window());
            } else if (what == u"wm") {
                windows.setActive(window());
                if (const auto w = window())
                    focus.noteActiveWindow(w->id);
            } else if (what == u"press") {
                if (const auto w = windows.activeWindow())
                    focus.noteActiveWindow(w->id);
            } else if (what == u"close") {
                clients.removeIf([&](const DesktopWindow &w) { return QString::number(w.id) == which; });
                windows.setClients(clients);
            } else if (what == u"take") {
                focus.remember();
            } else if (what == u"give") {
                focus.giveUp(true);
            } else if (what == u"lose") {
                focus.giveUp(false);
            }
        }
        QCOMPARE(windows.activations(), activations);
    }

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
