#include "approvals/hotkeymonitor.h"
#include "fakekeymonitor.h"
#include "fakes.h"
#include "manualclock.h"

#include <QTest>

#include <optional>

using namespace halcyra;
using namespace halcyra::approvals;
using halcyra::platform::KeyId;
using halcyra::platform::KeyModifier;
using halcyra::platform::KeyModifiers;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;

namespace {

QDateTime at(int second)
{
    return QDateTime(QDate(2026, 1, 1), QTime(10, 0, second), Qt::UTC);
}

HeldRequest request(const char *id, int second, const char *tool = "Bash")
{
    return {QStringLiteral("s1"),
            model::PermissionContext{
                QString::fromLatin1(id), tool ? QString::fromLatin1(tool) : QString(), {}, at(second)}};
}

// Held requests as the published sessions show them; answers are recorded.
struct Held
{
    FakePublishedSessions published;
    FakeSessionAnswers answers;
    void add(const HeldRequest &r)
    {
        if (published.list.isEmpty())
            published.list << model::SessionState::create(r.sessionId, QStringLiteral("/p"), at(0));
        published.list.first().heldPermissions << r.context;
    }
};

} // namespace

class TstHotkeyMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Scripts of key and pointer events: "C+" / "C-" left Control down/up
    // ("C+h": another key is down at its press), "R+" / "R-" right Control,
    // "S+" / "S-" Shift, "k" another key pressed with Control, "x" a letter
    // typed, "u" a key let go, "b" a button of the pointer pressed (a
    // click, the wheel turned), "r" one let go; each with "@seconds". A
    // Control "C+f" / "C-f": with the keyboard's accessibility filters on.
    // After the script the double tap's time passes. The setup: "" nothing
    // else, "keys" a decision on screen that a double tap gives the keys to
    // ("take@t": given, the double tap complete at t), or the walkthrough:
    // "blocks", "allows", "passes".
    void controlTaps_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("notchOpen");
        QTest::addColumn<QString>("walkthrough"); // "", "keys", "blocks", "allows", "passes"
        QTest::addColumn<QStringList>("calls");

        const QStringList none;
        const QStringList open{QStringLiteral("open(click)")};
        QTest::newRow("double tap opens") << "C+@0 C-@0.1 C+@0.2 C-@0.3" << false << "" << open;
        QTest::newRow("press of exactly 0.25 s is a tap")
            << "C+@0.29 C-@0.54 C+@0.6 C-@0.65" << false << "" << open;
        QTest::newRow("longer press is no tap and forgets the first tap")
            << "C+@0 C-@0.1 C+@0.12 C-@0.371 C+@0.4 C-@0.45" << false << "" << none;
        QTest::newRow("releases exactly 0.3 s apart: second becomes the first tap")
            << "C+@0.2 C-@0.27 C+@0.5 C-@0.57 C+@0.7 C-@0.75" << false << "" << open;
        QTest::newRow("releases 0.299 s apart") << "C+@0 C-@0.1 C+@0.3 C-@0.399" << false << "" << open;
        QTest::newRow("Ctrl+C is no tap") << "C+@0 k@0.05 C-@0.1 C+@0.15 C-@0.2" << false << "" << none;
        QTest::newRow("Shift while held is no tap")
            << "C+@0 S+@0.02 S-@0.04 C-@0.1 C+@0.15 C-@0.2" << false << "" << none;
        QTest::newRow("right Control never taps") << "R+@0 R-@0.1 R+@0.15 R-@0.2" << false << "" << none;
        QTest::newRow("three taps open then close")
            << "C+@0 C-@0.1 C+@0.15 C-@0.2 C+@0.25 C-@0.3" << false << ""
            << QStringList{QStringLiteral("open(click)"), QStringLiteral("close(hotkey)")};
        QTest::newRow("single tap closes the open notch")
            << "C+@0 C-@0.1" << true << "" << QStringList{QStringLiteral("close(hotkey)")};
        QTest::newRow("walkthrough step without the hotkey nudges")
            << "C+@0 C-@0.1 C+@0.15 C-@0.2" << false << "blocks"
            << QStringList{QStringLiteral("nudge"), QStringLiteral("nudge")};
        QTest::newRow("walkthrough step with the hotkey")
            << "C+@0 C-@0.1 C+@0.15 C-@0.2" << false << "allows" << open;
        QTest::newRow("walkthrough passing keys through")
            << "C+@0 C-@0.1 C+@0.15 C-@0.2" << false << "passes" << open;

        // Control used for something else gives nothing: held for a click
        // or the wheel (a zoom), pressed while another key or modifier is
        // down (a shortcut begun or given up), a key let go meanwhile, or
        // pressed while the user types. Each tap of a double tap alike.
        QTest::newRow("Control and the wheel") << "C+@0 b@0.03 b@0.06 C-@0.1" << true << "" << none;
        QTest::newRow("Control and a click") << "C+@0 b@0.05 C-@0.1" << true << "" << none;
        QTest::newRow("the second tap with a click")
            << "C+@0 C-@0.1 C+@0.15 b@0.17 C-@0.2" << false << "" << none;
        QTest::newRow("Shift held at the press") << "S+@0 C+@0.05 C-@0.1 S-@0.15" << true << "" << none;
        QTest::newRow("Shift held at the press of the first tap")
            << "S+@0 C+@0.05 C-@0.1 S-@0.12 C+@0.6 C-@0.65" << false << "" << none;
        QTest::newRow("a letter held at the press") << "C+h@0 C-@0.1" << true << "" << none;
        QTest::newRow("a letter let go while held") << "C+@0 u@0.05 C-@0.1" << true << "" << none;
        QTest::newRow("a tap 0.2 s into typing") << "x@0 x@0.1 C+@0.3 C-@0.35" << true << "" << none;
        QTest::newRow("a double tap 0.2 s after a key let go")
            << "x@0 u@0.05 C+@0.25 C-@0.3 C+@0.4 C-@0.45" << false << "" << none;
        QTest::newRow("a tap 0.3 s after the last key")
            << "x@0 u@0.05 C+@0.35 C-@0.4" << true << "" << QStringList{QStringLiteral("close(hotkey)")};
        QTest::newRow("a double tap after a pause in the typing")
            << "x@0 u@0.05 C+@0.5 C-@0.55 C+@0.6 C-@0.65" << false << "" << open;

        // On the open notch with a decision on screen only the double tap
        // gives the keys; a single tap closes the notch once the double
        // tap's time has passed, and a double tap never closes it first.
        const QStringList close{QStringLiteral("close(hotkey)")};
        QTest::newRow("a single tap on a card closes, gives nothing")
            << "C+@0 C-@0.1" << true << "keys" << close;
        QTest::newRow("a double tap on a card gives the keys")
            << "C+@0 C-@0.08 C+@0.23 C-@0.31" << true << "keys" << QStringList{QStringLiteral("take@1.31")};
        QTest::newRow("a double tap at a human pace, 80 ms taps 150 ms apart")
            << "C+@0 C-@0.08 C+@0.23 C-@0.31" << true << "keys" << QStringList{QStringLiteral("take@1.31")};
        QTest::newRow("two taps 0.4 s apart: single taps, one close")
            << "C+@0 C-@0.1 C+@0.45 C-@0.5" << true << "keys" << close;
        QTest::newRow("a double tap with nothing to give closes once")
            << "C+@0 C-@0.1 C+@0.15 C-@0.2" << true << "" << close;
        QTest::newRow("a double tap, its second tap with a letter held")
            << "C+@0 C-@0.1 C+h@0.15 C-@0.2" << true << "keys" << close;
        QTest::newRow("a button held at the first press (a drag)")
            << "C+h@0 C-@0.1 C+@0.15 C-@0.2" << true << "keys" << close;
        QTest::newRow("a button let go while Control is held")
            << "C+@0 r@0.05 C-@0.1 C+@0.15 C-@0.2" << true << "keys" << close;
        QTest::newRow("sticky, slow or bounce keys on: no double tap")
            << "C+f@0 C-f@0.1 C+f@0.15 C-f@0.2" << true << "keys" << QStringList();
        QTest::newRow("sticky, slow or bounce keys on: the closed notch stays")
            << "C+f@0 C-f@0.1 C+f@0.15 C-f@0.2" << false << "" << none;
    }

    void controlTaps()
    {
        QFETCH(QString, script);
        QFETCH(bool, notchOpen);
        QFETCH(QString, walkthrough);
        QFETCH(QStringList, calls);

        // The desktop's monitor sees every key and button, whichever window
        // has the keyboard; without one, our own window's keys and clicks.
        for (const bool desktopListens : {true, false}) {
            FakeNavigation panel;
            panel.open_ = notchOpen;
            Held pending;
            FakeWalkthrough guide;
            guide.gated = walkthrough != QLatin1String("passes");
            guide.hotkey = walkthrough == QLatin1String("allows");
            KeyRouter router;
            FakeKeyMonitor desktop;
            ManualClock clock;
            HotkeyMonitor monitor(panel, pending.published, pending.answers);
            monitor.setClock(clock);
            QStringList taken;
            if (walkthrough == QLatin1String("keys"))
                monitor.setKeyboardTaker([&taken](double t) {
                    taken << u"take@"_s + QString::number(t);
                    return true;
                });
            else if (!walkthrough.isEmpty())
                monitor.setWalkthrough(&guide);
            monitor.start(router, desktopListens ? &desktop : nullptr);

            bool rightHeld = false;
            for (const QString &step : script.split(u' ')) {
                const QString what = step.section(u'@', 0, 0);
                // Event times of a real X server, which never says 0.
                const double t = 1 + step.section(u'@', 1).toDouble();
                if (what == QLatin1String("b") || what == QLatin1String("r")) {
                    // Our window sees its own presses only: a release there
                    // comes with its press.
                    if (!desktopListens)
                        router.notePointerPress(t);
                    else if (what == QLatin1String("b"))
                        emit desktop.buttonPressed(t, 4);
                    else
                        emit desktop.buttonReleased(t, 9);
                    continue;
                }
                platform::KeyEvent e{platform::KeyEvent::Kind::ModifierChange, KeyId::Other, {}, {}, t};
                if (what == QLatin1String("k") || what == QLatin1String("x")) {
                    e.kind = platform::KeyEvent::Kind::KeyDown;
                    e.text = what == QLatin1String("k") ? QStringLiteral("c") : QStringLiteral("x");
                    e.modifiers.setFlag(KeyModifier::Control, what == QLatin1String("k"));
                } else if (what == QLatin1String("u")) {
                    e.kind = platform::KeyEvent::Kind::KeyUp;
                    e.text = QStringLiteral("x");
                } else {
                    const bool down = what.at(1) == u'+';
                    if (what.startsWith(u'C'))
                        e.key = KeyId::LeftControl;
                    else if (what.startsWith(u'R'))
                        e.key = KeyId::RightControl, rightHeld = down;
                    else
                        e.key = KeyId::OtherModifier;
                    const bool controlHeld = e.key == KeyId::LeftControl ? down : rightHeld;
                    e.modifiers.setFlag(KeyModifier::Control, controlHeld);
                    e.othersHeld = what.endsWith(u'h');
                    e.accessFiltered = what.endsWith(u'f');
                }
                if (desktopListens)
                    emit desktop.keyEvent(e);
                else
                    router.route(e);
                // Our window's copy of a key the desktop has seen changes nothing.
                if (desktopListens)
                    router.route(e);
            }
            clock.advance(std::chrono::milliseconds(400));
            QVERIFY2(panel.calls + guide.calls + taken == calls,
                     qPrintable((desktopListens ? u"desktop: "_s : u"our window: "_s) +
                                (panel.calls + guide.calls + taken).join(u',')));
        }
    }

    // Taps timed by the window system's clock, which wraps at 2^32 ms
    // (4294967.296 s): a double tap across the wrap opens the notch; two taps
    // a day apart, the second just after the wrap, do not, nor does a press
    // held across it.
    void controlTapsAcrossTheWrap_data()
    {
        // Press and release of the first tap, then of the second, seconds.
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<bool>("opens");
        const double wrap = 4294967.296;
        QTest::newRow("double tap across the wrap")
            << QList<double>{wrap - 0.2, wrap - 0.15, 0.02, 0.07} << true;
        QTest::newRow("double tap after the wrap") << QList<double>{10.0, 10.05, 10.2, 10.25} << true;
        QTest::newRow("a tap a day before the wrap, one after it")
            << QList<double>{wrap - 86400.0, wrap - 86399.95, 0.02, 0.07} << false;
        QTest::newRow("a press held across the wrap, then a tap")
            << QList<double>{wrap - 0.4, 0.05, 0.1, 0.15} << false;
    }
    void controlTapsAcrossTheWrap()
    {
        QFETCH(QList<double>, times);
        QFETCH(bool, opens);
        FakeNavigation panel;
        Held pending;
        KeyRouter router;
        HotkeyMonitor monitor(panel, pending.published, pending.answers);
        monitor.start(router, nullptr);
        for (qsizetype i = 0; i < times.size(); ++i) {
            platform::KeyEvent e{
                platform::KeyEvent::Kind::ModifierChange, KeyId::LeftControl, {}, {}, times[i]};
            e.modifiers.setFlag(KeyModifier::Control, i % 2 == 0);
            router.route(e);
        }
        QCOMPARE(panel.calls, opens ? QStringList{QStringLiteral("open(click)")} : QStringList());
    }

    void approvalQueueKeys_data()
    {
        QTest::addColumn<bool>("queueShown");
        QTest::addColumn<bool>("walkthroughActive");
        QTest::addColumn<int>("pendingCount"); // "late" received 10:00:05 listed before "early" at 10:00:01
        QTest::addColumn<int>("key");          // KeyId
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QStringList>("effects");
        QTest::addColumn<bool>("given"); // the keyboard was given to the panel at least 0.4 s before

        const int ret = int(KeyId::Return), esc = int(KeyId::Escape);
        const int ctrl = int(KeyModifier::Control), shift = int(KeyModifier::Shift);
        QTest::newRow("Return allows the oldest") << true << false << 2 << ret << 0 << true
                                                  << QStringList{QStringLiteral("approve s1 early")} << true;
        QTest::newRow("Return with nothing held")
            << true << false << 0 << ret << 0 << true << QStringList() << true;
        QTest::newRow("Command-Return is left alone")
            << true << false << 2 << ret << ctrl << false << QStringList() << true;
        QTest::newRow("Escape denies the oldest")
            << true << false << 2 << esc << 0 << true
            << QStringList{QStringLiteral("deny s1 early Denied via keyboard")} << true;
        QTest::newRow("Shift-Escape denies too")
            << true << false << 1 << esc << shift << true
            << QStringList{QStringLiteral("deny s1 late Denied via keyboard")} << true;
        QTest::newRow("Escape with nothing held closes")
            << true << false << 0 << esc << 0 << true << QStringList{QStringLiteral("close(explicit)")}
            << true;
        QTest::newRow("queue not shown") << false << false << 2 << ret << 0 << false << QStringList() << true;
        QTest::newRow("walkthrough running")
            << true << true << 2 << esc << 0 << false << QStringList() << true;
        QTest::newRow("other key") << true << false << 2 << int(KeyId::Other) << 0 << false << QStringList()
                                   << true;
        QTest::newRow("Return just after the keyboard was given")
            << true << false << 2 << ret << 0 << true << QStringList() << false;
        QTest::newRow("Escape just after the keyboard was given")
            << true << false << 2 << esc << 0 << true << QStringList() << false;
    }

    void approvalQueueKeys()
    {
        QFETCH(bool, queueShown);
        QFETCH(bool, walkthroughActive);
        QFETCH(int, pendingCount);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, consumed);
        QFETCH(QStringList, effects);
        QFETCH(bool, given);

        // Once as our own key through the router (the panel has the
        // keyboard), once as another application's key through the desktop
        // monitor: that one answers nothing.
        for (const bool global : {false, true}) {
            FakeNavigation panel;
            panel.open_ = queueShown;
            panel.content_ = FakeNavigation::Kind::ApprovalQueue;
            Held pending;
            if (pendingCount >= 1)
                pending.add(request("late", 5));
            if (pendingCount >= 2)
                pending.add(request("early", 1));
            FakeWalkthrough guide;
            guide.gated = false;
            KeyRouter router;
            FakeKeyMonitor desktop;
            HotkeyMonitor monitor(panel, pending.published, pending.answers);
            if (walkthroughActive)
                monitor.setWalkthrough(&guide);
            monitor.setAnswerGuard([given](const platform::KeyEvent &) { return given; });
            monitor.start(router, &desktop);
            QVERIFY(desktop.started);

            const platform::KeyEvent e{
                platform::KeyEvent::Kind::KeyDown, KeyId(key), {}, KeyModifiers::fromInt(modifiers), 1.0};
            if (global) {
                emit desktop.keyEvent(e);
            } else {
                QCOMPARE(router.route(e), consumed);
                // The same key seen by the desktop monitor while we are active
                // must not answer a second request.
                emit desktop.keyEvent(e);
            }
            QCOMPARE(pending.answers.calls + panel.calls, global ? QStringList() : effects);
        }
    }

    // Return or Escape held on the open queue: through our own window the
    // press answers the oldest request, its auto-repeats nothing more; from
    // another application nothing at all.
    void heldKeyAnswersOnce_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("global");
        QTest::addColumn<QString>("answer");
        const QString allow = QStringLiteral("approve s1 a"),
                      deny = QStringLiteral("deny s1 a Denied via keyboard");
        QTest::newRow("Return, our window") << int(KeyId::Return) << false << allow;
        QTest::newRow("Return, another application") << int(KeyId::Return) << true << allow;
        QTest::newRow("Escape, our window") << int(KeyId::Escape) << false << deny;
        QTest::newRow("Escape, another application") << int(KeyId::Escape) << true << deny;
    }

    void heldKeyAnswersOnce()
    {
        QFETCH(int, key);
        QFETCH(bool, global);
        QFETCH(QString, answer);
        FakeNavigation panel;
        panel.open_ = true;
        panel.content_ = FakeNavigation::Kind::ApprovalQueue;
        Held pending;
        int second = 1;
        for (const char *id : {"a", "b", "c", "d"})
            pending.add(request(id, second++));
        KeyRouter router;
        FakeKeyMonitor desktop;
        HotkeyMonitor monitor(panel, pending.published, pending.answers);
        monitor.start(router, &desktop);
        // 1.5 s held: the press, then a repeat every 30 ms after a 0.5 s delay.
        for (int i = 0; i < 34; ++i) {
            platform::KeyEvent e{platform::KeyEvent::Kind::KeyDown, KeyId(key), {}, {}, 0};
            e.isRepeat = i > 0;
            e.timestamp = 1 + (i == 0 ? 0 : 0.5 + 0.03 * i);
            if (global)
                emit desktop.keyEvent(e);
            else
                QVERIFY(router.route(e));
        }
        QCOMPARE(pending.answers.calls, global ? QStringList() : QStringList{answer});
    }

    // Return on the queue whose oldest request is a question or a plan:
    // nothing is allowed, the panel shows that request's card (a Return
    // typed in another application neither).
    void returnOnAQuestionOrPlanOpensItsCard_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("global");
        for (const char *tool : {"AskUserQuestion", "ExitPlanMode"}) {
            QTest::addRow("%s, our window", tool) << QString::fromLatin1(tool) << false;
            QTest::addRow("%s, another application", tool) << QString::fromLatin1(tool) << true;
        }
    }
    void returnOnAQuestionOrPlanOpensItsCard()
    {
        QFETCH(QString, tool);
        QFETCH(bool, global);
        FakeNavigation panel;
        panel.open_ = true;
        panel.content_ = FakeNavigation::Kind::ApprovalQueue;
        Held pending;
        pending.add(request("q", 1, qPrintable(tool)));
        pending.add(request("b", 2));
        KeyRouter router;
        FakeKeyMonitor desktop;
        HotkeyMonitor monitor(panel, pending.published, pending.answers);
        QStringList opened;
        monitor.setCardOpener([&](const QString &sessionId, const QString &toolUseId) {
            opened << sessionId + u' ' + toolUseId;
            return true;
        });
        monitor.start(router, &desktop);
        const platform::KeyEvent e{platform::KeyEvent::Kind::KeyDown, KeyId::Return, {}, {}, 1.0};
        if (global)
            emit desktop.keyEvent(e);
        else
            QVERIFY(router.route(e));
        QCOMPARE(opened, global ? QStringList() : QStringList{QStringLiteral("s1 q")});
        QCOMPARE(pending.answers.calls, QStringList());
    }

    void unknownToolIsAnsweredToo()
    {
        FakeNavigation panel;
        panel.open_ = true;
        panel.content_ = FakeNavigation::Kind::ApprovalQueue;
        Held pending;
        pending.add(request("t1", 1, nullptr));
        KeyRouter router;
        HotkeyMonitor monitor(panel, pending.published, pending.answers);
        monitor.start(router, nullptr);
        QVERIFY(router.route({platform::KeyEvent::Kind::KeyDown, KeyId::Return, {}, {}, 0}));
        QCOMPARE(pending.answers.calls, QStringList{QStringLiteral("approve s1 t1")});
    }
};

QTEST_GUILESS_MAIN(TstHotkeyMonitor)
#include "tst_hotkeymonitor.moc"
