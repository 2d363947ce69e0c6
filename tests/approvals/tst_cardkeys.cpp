#include "fakekeymonitor.h"
#include "presenterrig.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;
using platform::KeyEvent;
using platform::KeyId;

namespace {

using Rig = PresenterRig;

KeyEvent key(KeyId id, const QString &text = {}, platform::KeyModifiers mods = {})
{
    return KeyEvent{KeyEvent::Kind::KeyDown, id, text, mods, 0};
}

} // namespace

// The card's keys: what each key does on the card shown, held keys and the
// answer guard, the walkthrough's gate, and the keyboard taken while cards wait.
class TstCardKeys : public QObject
{
    Q_OBJECT

private slots:
    void keyboardHoldTakenAndReleased()
    {
        Rig r;
        QVERIFY(!r.keys.tap());
        QVERIFY2(r.holds.calls.isEmpty(), "took the keyboard without a card");
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QVERIFY(r.keys.isKeyMonitorInstalled());
        QVERIFY(r.keys.tap());
        QCOMPARE(r.holds.calls,
                 (QStringList{QStringLiteral("acquire(approval-presenter)"), QStringLiteral("activate")}));
        r.presenter.rebuildCards({});
        QVERIFY(!r.keys.isKeyMonitorInstalled());
        QCOMPARE(r.holds.calls.last(), QStringLiteral("release(approval-presenter)"));
        QVERIFY(!r.router.route(key(KeyId::Return)));

        // During the walkthrough the hold stays.
        r.holds.keyboard = false;
        r.keys.keyboardMoved(false);
        r.holds.calls.clear();
        r.panel.onboardingActive = true;
        r.presenter.rebuildCards({bashApproval("a", "t2", 1)});
        QVERIFY(r.keys.tap());
        r.presenter.rebuildCards({});
        QVERIFY(!r.holds.calls.contains(QStringLiteral("release(approval-presenter)")));

        // The panel closed (its card view still fading out) when the queue
        // moves on to another card: the keyboard is not taken for it.
        r.panel.onboardingActive = false;
        r.presenter.rebuildCards({});
        r.holds.keyboard = false;
        r.keys.keyboardMoved(false);
        r.panel.open_ = false;
        r.holds.calls.clear();
        r.presenter.rebuildCards({bashApproval("b", "t3", 2)});
        QVERIFY(!r.keys.tap());
        QVERIFY2(!r.holds.calls.contains(QStringLiteral("activate")), qPrintable(r.holds.calls.join(u", ")));
    }

    // After the gift only the card's own keys land on the panel (the key
    // gate); the first other key went, with the keyboard, to the window it
    // came from: the gift is over at once, nothing is answered, and the
    // card waits for a new gesture. Keys given and not used for 10 s go
    // back alike; a card key in use keeps them another 10 s. An answering
    // key still down keeps only its own repeats.
    void aKeyNotTheCardsEndsTheGift_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("gate");     // the gate's state at the end
        QTest::addColumn<bool>("given");       // the card still holds the keys
        QTest::addColumn<QStringList>("said"); // the answers made
        const QStringList none;
        QTest::newRow("a letter") << "give passon"
                                  << "return" << false << none;
        QTest::newRow("unused for 10 s") << "give wait9999 wait1"
                                         << "return" << false << none;
        QTest::newRow("9.9 s unused: still given") << "give wait9900"
                                                   << "card" << true << none;
        QTest::newRow("an arrow keeps the keys another 10 s") << "give wait9000 down wait9000"
                                                              << "card" << true << none;
        QTest::newRow("answered, its key still down: only its repeats stay")
            << "give read return"
            << "return 36" << false << QStringList{u"answer"_s};
        QTest::newRow("answered, then a letter: nothing more")
            << "give read return passon"
            << "return" << false << QStringList{u"answer"_s};
        QTest::newRow("a letter, then Return: nothing answered") << "give passon read return"
                                                                 << "return" << false << none;
        QTest::newRow("a click held 0.3 s: its keys wait 0.4 s after its release")
            << "click wait300 release wait300 return"
            << "card" << true << none;
        QTest::newRow("... and answers 0.4 s after it") << "click wait300 release wait400 return"
                                                        << "return 36" << false << QStringList{u"answer"_s};
        QTest::newRow("the user went elsewhere") << "give away"
                                                 << "off" << false << none;
        // Gone back with nothing to give back to, the panel still has the
        // keyboard; a press on it (the chat, the list) makes what the user
        // types the panel's again.
        QTest::newRow("a letter, then a press on the panel's list") << "give passon list press"
                                                                    << "off" << false << none;
    }

    void aKeyNotTheCardsEndsTheGift()
    {
        QFETCH(QString, script);
        Rig r;
        FakeKeyMonitor desktop;
        r.keys.followDesktopKeys(desktop);
        r.presenter.rebuildCards({bashApproval("s1", "t1", 1)});
        QStringList said;
        r.keys.setOnKeyAction([&](const InputRequest &card, const KeyAction &a) {
            if (a.kind == KeyAction::Kind::Select) {
                said << u"answer"_s;
                r.keys.answerSent(card.key());
            }
        });
        for (const QString &step : script.split(u' ')) {
            if (step == u"give") {
                QVERIFY(r.give());
                QCOMPARE(r.holds.gate, u"card"_s);
            } else if (step == u"passon") {
                r.keys.keyPassedOn();
            } else if (step.startsWith(u"wait")) {
                r.clock.advance(std::chrono::milliseconds(step.mid(4).toInt()));
            } else if (step == u"read") {
                r.read();
            } else if (step == u"down") {
                QVERIFY(r.router.route(key(KeyId::Down)));
            } else if (step == u"return") {
                KeyEvent e = key(KeyId::Return);
                e.keycode = 36;
                e.timestamp = double(r.clock.monotonicMs()) / 1000.0;
                emit desktop.keyEvent(e);
                r.router.route(e);
            } else if (step == u"click") {
                r.read();
                r.router.notePointerPress(double(r.clock.monotonicMs()) / 1000.0);
                QCOMPARE(r.holds.gate, u"card"_s);
            } else if (step == u"release") {
                r.router.notePointerRelease(double(r.clock.monotonicMs()) / 1000.0);
            } else if (step == u"list") {
                r.panel.content_ = FakeNavigation::Kind::Instances;
            } else if (step == u"press") {
                r.router.notePointerPress(double(r.clock.monotonicMs()) / 1000.0);
            } else if (step == u"away") {
                r.holds.keyboard = false;
                r.keys.keyboardMoved(false);
            }
        }
        QTEST(r.holds.gate, "gate");
        QTEST(r.keys.given() != CardKeys::Given::No, "given");
        QTEST(said, "said");
    }

    // Where the keyboard goes back to, however the user gave it. The panel
    // gets it by a tap, a click, or the window manager focusing it (a click
    // whose focus comes before the press is seen, the queue opened, the user
    // coming back to the panel from another window): each time the window
    // it came from is the one to give it back to, once a decision is
    // answered (another waiting or not: it waits for its own gesture, also
    // where the keyboard had nowhere to go back to). After a hand-back the
    // panel's window reports its loss late:
    // until it gets the keyboard again, it has not (the next card does not
    // take the keys, and a tap gives the keyboard rather than closing).
    // "card" a decision opens the panel on its card, "queue" the panel shows
    // the approval queue, "tap" a tap of the left Control key, "click" a
    // press on the panel, "wm" the window manager gives the panel the
    // keyboard, "away" the user goes to another window, "answer" the shown
    // decision is answered (the last one), "two" two decisions wait (the
    // panel open on the first), "answer_one" the shown one is answered and
    // the other stays, "nowhere" no window had the keyboard before the
    // panel, "late out" the panel's window reports at last that it lost the
    // keyboard.
    void keyboardGoesBack_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("givenBack"); // times the keyboard went back to the window it came from
        QTest::addColumn<bool>("keyboard"); // the panel has the keyboard at the end
        QTest::addColumn<QStringList>("taps");
        const QStringList none;
        const auto steps = [](const char *line) { return QString::fromLatin1(line).split(u' '); };

        QTest::newRow("a tap, answered") << steps("card tap answer") << 1 << false << QStringList{u"gave"_s};
        QTest::newRow("a click, answered") << steps("card click answer") << 1 << false << none;
        QTest::newRow("the window manager, answered") << steps("card wm answer") << 1 << false << none;
        QTest::newRow("the window manager before the click, answered")
            << steps("card wm click answer") << 1 << false << none;
        QTest::newRow("the queue by a click, the user away and back, answered")
            << steps("card queue wm away wm answer") << 1 << false << none;
        QTest::newRow("the queue, the user away, a click on it, answered")
            << steps("card click queue away click answer") << 1 << false << none;
        QTest::newRow("the queue, the user away, a tap, answered")
            << steps("card click queue away tap answer") << 1 << false << QStringList{u"gave"_s};
        QTest::newRow("a second card after a hand-back, before the late focus-out")
            << steps("card tap answer card") << 1 << false << QStringList{u"gave"_s};
        QTest::newRow("a second card after a hand-back: a tap gives the keyboard")
            << steps("card tap answer card tap answer") << 2 << false << QStringList{u"gave"_s, u"gave"_s};
        QTest::newRow("a second card after a hand-back: a click gives the keyboard")
            << steps("card tap answer card click answer") << 2 << false << QStringList{u"gave"_s};
        QTest::newRow("a second card after a hand-back: the queue, the user away and back")
            << steps("card tap answer card late_out queue wm away wm answer") << 2 << false
            << QStringList{u"gave"_s};
        QTest::newRow("the keyboard given again, then a tap closes")
            << steps("card tap answer card wm tap") << 1 << true << QStringList{u"gave"_s, u"closes"_s};
        // One gesture, one answer: another decision waiting changes nothing.
        QTest::newRow("two decisions, a tap, the first answered")
            << steps("two tap answer_one") << 1 << false << QStringList{u"gave"_s};
        QTest::newRow("two decisions, a click, the first answered")
            << steps("two click answer_one") << 1 << false << none;
        QTest::newRow("two decisions, the first answered, a tap for the second")
            << steps("two tap answer_one late_out tap") << 1 << true << QStringList{u"gave"_s, u"gave"_s};
        QTest::newRow("two decisions, nothing to give back to: the second waits for a tap all the same")
            << steps("two nowhere tap answer_one tap") << 0 << true << QStringList{u"gave"_s, u"gave"_s};
        // The panel closed with the keys of a card it showed; with no window
        // to give the keyboard back to, its window kept it. A click opens
        // the list, whose Return shows the card: the user's click gave the
        // keys, and the first gift's deadline takes nothing from them.
        QTest::newRow("closed with the keys, nowhere to give back, opened by a click, 10 s on")
            << steps("nowhere pop tap close list_click to_card 10s") << 0 << true << QStringList{u"gave"_s};
        QTest::newRow("closed with the keys, opened by a click that brings the keyboard, 10 s on")
            << steps("pop tap close away list_click wm to_card 10s") << 0 << true << QStringList{u"gave"_s};
    }
    void keyboardGoesBack()
    {
        QFETCH(QStringList, script);
        Rig r;
        r.holds.lateFocusOut = true; // as Qt reports it
        r.panel.open_ = false;
        QStringList taps;
        int cards = 0;
        for (const QString &step : std::as_const(script)) {
            if (step == u"pop") { // a card opens the closed panel
                r.presenter.rebuildCards({bashApproval("a", "t1", ++cards)});
                r.panel.content_ = FakeNavigation::Kind::InputRequest;
                r.panel.open(ui::panel::NotchOpenReason::Notification);
                r.keys.decisionOpened();
                r.read();
            } else if (step == u"card") {
                r.panel.open_ = true;
                r.panel.content_ = FakeNavigation::Kind::InputRequest;
                const QByteArray id = "t" + QByteArray::number(++cards);
                r.presenter.rebuildCards({bashApproval("a", id.constData(), cards)});
                r.keys.decisionOpened();
                r.read();
            } else if (step == u"two") {
                r.panel.open_ = true;
                r.panel.content_ = FakeNavigation::Kind::InputRequest;
                r.presenter.rebuildCards({bashApproval("a", "t1", 1), bashApproval("b", "t2", 2)});
                cards = 2;
                r.keys.decisionOpened();
                r.read();
            } else if (step == u"answer_one") {
                const CardKey answered = r.presenter.currentCard()->key();
                r.keys.answerSent(answered);
                r.presenter.markHandled(answered);
                r.read();
            } else if (step == u"nowhere") {
                r.holds.windowToGiveBackTo = false;
            } else if (step == u"queue") {
                r.panel.content_ = FakeNavigation::Kind::ApprovalQueue;
            } else if (step == u"tap") {
                taps << (r.keys.tap() ? u"gave"_s : u"closes"_s);
            } else if (step == u"click") {
                r.router.notePointerPress(double(r.clock.monotonicMs()) / 1000.0);
            } else if (step == u"wm" || step == u"away" || step == u"late_out") {
                r.holds.keyboard = step == u"wm";
                r.keys.keyboardMoved(r.holds.keyboard);
            } else if (step == u"close") {
                r.panel.close(ui::panel::NotchCloseReason::NotchTap);
            } else if (step == u"list_click") {
                r.panel.content_ = FakeNavigation::Kind::Instances;
                r.panel.open(ui::panel::NotchOpenReason::Click);
            } else if (step == u"to_card") {
                r.panel.content_ = FakeNavigation::Kind::InputRequest;
                r.read();
            } else if (step == u"10s") {
                r.clock.advance(std::chrono::milliseconds(CardKeys::kUnusedGiftMs));
            } else if (step == u"answer") {
                r.keys.answerSent(r.presenter.currentCard()->key());
                r.presenter.rebuildCards({});
                r.panel.open_ = false;
            }
        }
        QFETCH(int, givenBack);
        QFETCH(bool, keyboard);
        const QByteArray calls = r.holds.calls.join(u", ").toUtf8();
        QVERIFY2(r.holds.givenBack == givenBack, calls.constData());
        QVERIFY2(r.keys.hasKeyboard() == keyboard, calls.constData());
        QTEST(taps, "taps");
    }

    // One gesture, one answer: the key that answers a card gives the
    // keyboard back once it is let go (its repeats until then stay on the
    // panel and answer nothing), also while another decision waits, which
    // then waits for its own gesture. Steps, "@s" seconds after the keys
    // were given: "R+" / "R-" Return down / up, "r" its auto-repeat, "1" a
    // digit typed, "R+late" Return pressed and let go, the desktop's copies
    // of both unread as the panel handles the press, "T" a tap of the left
    // Control key, "away" the user goes to another window, "wait" nothing.
    // With or without the desktop's keys (which see every release).
    void answeringKeyGivesTheKeyboardBackOnceUp_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("desktopKeys");
        QTest::addColumn<int>("backAtMs");     // when the keyboard went back; -1: never
        QTest::addColumn<QStringList>("keys"); // where each key after the first went

        const QStringList none;
        QTest::newRow("let go at 0.3 s") << "R+@0 R-@0.3" << true << 300 << none;
        QTest::newRow("held 0.9 s: its repeats stay on the panel")
            << "R+@0 r@0.66 r@0.7 r@0.8 R-@0.9" << true << 900 << QStringList(3, u"panel"_s);
        QTest::newRow("held 2 s: back at the release, not before")
            << "R+@0 r@0.7 r@1 r@1.1 r@1.5 R-@2" << true << 2000 << QStringList(4, u"panel"_s);
        QTest::newRow("let go before the panel handled the press") << "R+late@0" << true << 0 << none;
        QTest::newRow("a key typed after the release goes where the keyboard went")
            << "R+@0 R-@0.1 1@0.13" << true << 100 << QStringList{u"terminal"_s};
        QTest::newRow("our window's release without the desktop's keys")
            << "R+@0 R-@0.3" << false << 300 << none;
        QTest::newRow("no release seen without the desktop's keys: a second after the press")
            << "R+@0 r@0.7 wait@1.5" << false << 1000 << QStringList{u"panel"_s};
        QTest::newRow("a tap while it is down: the keyboard stays")
            << "R+@0 T@0.5 R-@0.7" << true << -1 << none;
        QTest::newRow("the user goes elsewhere while it is down")
            << "R+@0 away@0.5 R-@0.7" << true << -1 << none;
    }

    void answeringKeyGivesTheKeyboardBackOnceUp()
    {
        QFETCH(QString, script);
        QFETCH(bool, desktopKeys);
        QFETCH(int, backAtMs);
        QFETCH(QStringList, keys);
        Rig r;
        FakeKeyMonitor desktop;
        if (desktopKeys)
            r.keys.followDesktopKeys(desktop);
        // Two decisions wait; the user gave the first the keys.
        r.presenter.rebuildCards({bashApproval("a", "t1", 1), bashApproval("b", "t2", 2)});
        QVERIFY(r.give());
        r.read();
        QStringList answered;
        r.keys.setOnKeyAction([&](const InputRequest &card, const KeyAction &a) {
            if (a.kind != KeyAction::Kind::Select)
                return;
            answered << card.id;
            r.keys.answerSent(card.key()); // as the card's view does
        });
        const qint64 start = r.clock.monotonicMs();
        int backAt = -1;
        QStringList went;
        const auto event = [&](KeyEvent::Kind kind, const QString &text, bool repeat) {
            KeyEvent e{kind, text.isEmpty() ? KeyId::Return : KeyId::Other, text, {}, 0};
            e.timestamp = 100 + double(r.clock.monotonicMs() - start) / 1000;
            e.keycode = text.isEmpty() ? 36 : 10;
            e.isRepeat = repeat;
            return e;
        };
        // A key reaches the panel while it has the keyboard, else the
        // window the keyboard went to; the desktop sees it either way.
        const auto type = [&](const KeyEvent &e, bool first) {
            emit desktop.keyEvent(e);
            if (r.holds.keyboard) {
                const bool consumed = r.router.route(e);
                if (!first && e.kind == KeyEvent::Kind::KeyDown)
                    went << (consumed ? u"panel"_s : u"lost"_s);
            } else if (e.kind == KeyEvent::Kind::KeyDown) {
                went << u"terminal"_s;
            }
        };
        bool first = true;
        for (const QString &step : script.split(u' ')) {
            const QString what = step.section(u'@', 0, 0);
            const auto atMs = qint64(std::llround(step.section(u'@', 1).toDouble() * 1000));
            // Time passes in small steps: the moment the keyboard goes back is seen.
            while (r.clock.monotonicMs() - start < atMs) {
                r.clock.advance(10ms);
                if (backAt < 0 && r.holds.givenBack > 0)
                    backAt = int(r.clock.monotonicMs() - start);
            }
            if (what == u"R+late") {
                desktop.unread << event(KeyEvent::Kind::KeyDown, {}, false)
                               << event(KeyEvent::Kind::KeyUp, {}, false);
                QVERIFY(r.router.route(event(KeyEvent::Kind::KeyDown, {}, false)));
                first = false;
            } else if (what == u"R+" || what == u"r" || what == u"1") {
                type(event(KeyEvent::Kind::KeyDown, what == u"1" ? u"1"_s : QString(), what == u"r"), first);
                first = false;
            } else if (what == u"R-") {
                type(event(KeyEvent::Kind::KeyUp, {}, false), true);
            } else if (what == u"T") {
                QVERIFY(r.keys.tap(100 + double(atMs) / 1000));
            } else if (what == u"away") {
                r.holds.keyboard = false;
                r.keys.keyboardMoved(false);
            }
            if (backAt < 0 && r.holds.givenBack > 0)
                backAt = int(atMs);
        }
        QCOMPARE(answered, QStringList{u"t1"_s});
        QCOMPARE(backAt, backAtMs);
        QCOMPARE(went, keys);
        QVERIFY2(!r.holds.kept, "the keyboard is still kept for the answering key");
        // The other decision waits for its own gesture.
        QCOMPARE(r.keys.hasKeyboard(), script.contains(u"T@"));
    }

    // Key times on the window system's clock, which wraps at 2^32 ms: each
    // key is judged by when it was pressed, before, across and after the
    // wrap (a key pressed as the card came answers nothing, however late it
    // is handled; a fresh one answers).
    void keyTimesAcrossTheWrap_data()
    {
        QTest::addColumn<qint64>("wrapAtMs"); // when the window system's clock wraps, after the card came
        QTest::newRow("an hour before the card") << qint64(-3'600'000);
        QTest::newRow("between the card and the keys") << qint64(120);
        QTest::newRow("between the late key and the fresh one") << qint64(550);
        QTest::newRow("a day later") << qint64(86'400'000);
    }
    void keyTimesAcrossTheWrap()
    {
        QFETCH(qint64, wrapAtMs);
        constexpr qint64 kWrap = qint64(1) << 32;
        Rig r;
        const qint64 start = r.clock.monotonicMs();
        // The window system's time at this moment of the app's clock.
        const auto serverTime = [&](qint64 at) {
            return double((at - start - wrapAtMs + kWrap) % kWrap) / 1000.0;
        };
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QVERIFY(r.give());
        QStringList got;
        r.keys.setOnKeyAction(
            [&](const InputRequest &, const KeyAction &a) { got << QString::number(a.value); });
        const auto press = [&](qint64 pressedAt, const char *digit) {
            return r.router.route(KeyEvent{KeyEvent::Kind::KeyDown,
                                           KeyId::Other,
                                           QString::fromLatin1(digit),
                                           {},
                                           serverTime(start + pressedAt)});
        };
        r.clock.advance(100ms);
        QVERIFY(press(100, "1")); // as the card comes: held back
        r.clock.advance(500ms);
        QVERIFY(press(150, "2")); // pressed then, handled late: held back
        QVERIFY(press(600, "3")); // a fresh press
        QCOMPARE(got, QStringList{QStringLiteral("2")});
        r.clock.advance(std::chrono::hours(30));
        // A day and more later: the keys, unused since, went back long ago;
        // given again, a fresh press answers.
        const qint64 later = 600 + 30 * qint64(3'600'000);
        QVERIFY(r.keys.tap(serverTime(start + later)));
        r.clock.advance(500ms);
        QVERIFY(press(later + 500, "1"));
        QCOMPARE(got, (QStringList{QStringLiteral("2"), QStringLiteral("0")}));
    }

    void keys_data()
    {
        QTest::addColumn<int>("keyId");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("action"); // "kind:value", empty: passed on

        const int ctrl = int(platform::KeyModifier::Control);
        QTest::newRow("Return") << int(KeyId::Return) << "\r" << 0 << "1:-1";
        QTest::newRow("Command-Return") << int(KeyId::Return) << "" << ctrl << "4:0";
        QTest::newRow("Escape") << int(KeyId::Escape) << "" << 0 << "3:0";
        QTest::newRow("left") << int(KeyId::Left) << "" << 0 << "2:-1";
        QTest::newRow("right") << int(KeyId::Right) << "" << 0 << "2:1";
        QTest::newRow("down") << int(KeyId::Down) << "" << 0 << "0:1";
        QTest::newRow("up") << int(KeyId::Up) << "" << 0 << "0:-1";
        QTest::newRow("digit 3") << int(KeyId::Other) << "3" << 0 << "1:2";
        QTest::newRow("digit 9") << int(KeyId::Other) << "9" << 0 << "1:8";
        QTest::newRow("digit 0") << int(KeyId::Other) << "0" << 0 << "";
        QTest::newRow("two digits") << int(KeyId::Other) << "12" << 0 << "";
        QTest::newRow("letter") << int(KeyId::Other) << "y" << 0 << "";
        QTest::newRow("no text") << int(KeyId::Other) << "" << 0 << "";
    }

    void keys()
    {
        QFETCH(int, keyId);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(QString, action);

        Rig r;
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QVERIFY(r.give());
        r.read();
        QStringList got;
        r.keys.setOnKeyAction([&](const InputRequest &card, const KeyAction &a) {
            got << card.id + u' ' + QString::number(int(a.kind)) + u':' + QString::number(a.value);
        });
        const KeyEvent e = key(KeyId(keyId), text, platform::KeyModifiers::fromInt(modifiers));
        QCOMPARE(r.router.route(e), !action.isEmpty());
        QCOMPARE(got, action.isEmpty() ? QStringList() : QStringList{QStringLiteral("t1 ") + action});

        // A mapped key is consumed even without a handler.
        r.keys.clearOnKeyAction();
        QCOMPARE(r.router.route(e), !action.isEmpty());
    }

    void keysActOnlyOnTheShownCard_data()
    {
        using Kind = FakeNavigation::Kind;
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("cover"); // a view drawn over the content; -1: none
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("consumed");
        const int none = -1;
        QTest::newRow("card shown") << true << int(Kind::InputRequest) << none << false << true;
        QTest::newRow("answer under way") << true << int(Kind::InputRequest) << none << true << false;
        QTest::newRow("notch closed") << false << int(Kind::InputRequest) << none << false << false;
        QTest::newRow("session list shown") << true << int(Kind::Instances) << none << false << false;
        QTest::newRow("approval queue shown") << true << int(Kind::ApprovalQueue) << none << false << false;
        QTest::newRow("card under the sign-in card")
            << true << int(Kind::InputRequest) << int(Kind::Auth) << false << false;
        QTest::newRow("card under the analytics card")
            << true << int(Kind::InputRequest) << int(Kind::TelemetryOptIn) << false << false;
    }

    void keysActOnlyOnTheShownCard()
    {
        QFETCH(bool, open);
        QFETCH(int, content);
        QFETCH(int, cover);
        QFETCH(bool, processing);
        QFETCH(bool, consumed);
        Rig r;
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QVERIFY(r.give());
        r.read();
        int actions = 0;
        r.keys.setOnKeyAction([&](const InputRequest &, const KeyAction &) { ++actions; });
        r.panel.open_ = open;
        r.panel.content_ = FakeNavigation::Kind(content);
        if (cover >= 0)
            r.panel.cover = FakeNavigation::Kind(cover);
        r.keys.setProcessing(processing);
        QCOMPARE(r.router.route(key(KeyId::Return)), consumed);
        QCOMPARE(r.router.route(key(KeyId::Other, QStringLiteral("2"))), consumed);
        QCOMPARE(actions, consumed ? 2 : 0);
    }

    // Key scripts on two waiting cards ("t1" shown first, its keys given as
    // it came): "R" Return, "1" the digit, "C" Control-Return, "E" Escape,
    // "D" Down, "N" Right; lower case (r, d, ...) an auto-repeat of that key;
    // "@s" the time since the first card came (its guard is 0.4 s); "x"
    // answers the shown card (it leaves, the next comes on screen, the keys
    // given are spent); "A" the user goes to another window; the keys given
    // again by "T" a tap of the left Control key, "P" a press on the panel,
    // "W" the window manager focusing the panel.
    void heldKeysAndTheAnswerGuard_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("actions"); // card id and "kind:value"

        QTest::newRow("a press within the guard does nothing")
            << "R@0 1@0.2 C@0.399 R@0.4" << QStringList{QStringLiteral("t1 1:-1")};
        QTest::newRow("held Return answers once")
            << "R@0.5 r@0.53 r@0.56 r@0.6 r@1 r@2" << QStringList{QStringLiteral("t1 1:-1")};
        QTest::newRow("held digit answers once")
            << "1@0.5 1r@0.53 1r@0.6" << QStringList{QStringLiteral("t1 1:0")};
        QTest::newRow("a key held from before the card never answers")
            << "r@0.1 r@0.5 r@1 1r@1.5 cr@2 er@2" << QStringList();
        QTest::newRow("held Return over cards that come one after the other")
            << "R@0.5 x@0.6 r@0.7 r@1.2 r@1.5" << QStringList{QStringLiteral("t1 1:-1")};
        QTest::newRow("the next card waits for its own gesture")
            << "R@0.5 x@0.6 R@1.5 1@2" << QStringList{QStringLiteral("t1 1:-1")};
        QTest::newRow("the next card has its own guard")
            << "R@0.5 x@0.6 T@0.6 R@0.9 R@1.0"
            << QStringList{QStringLiteral("t1 1:-1"), QStringLiteral("t2 1:-1")};
        QTest::newRow("arrows repeat, at once")
            << "D@0 d@0.03 d@0.06 N@0.1 n@0.13"
            << QStringList{QStringLiteral("t1 0:1"), QStringLiteral("t1 0:1"), QStringLiteral("t1 0:1"),
                           QStringLiteral("t1 2:1"), QStringLiteral("t1 2:1")};
        // The guard starts again whenever the keyboard is given, however the
        // card has been on screen: a key typed just before the gift reached
        // the panel was meant for the window the keyboard came from.
        for (const char *gift : {"T", "P", "W"}) {
            QTest::addRow("given by %s after the user went away: the guard from the gift", gift)
                << u"A@1 %1@2 R@2.3 1@2.399 R@2.4"_s.arg(QLatin1String(gift))
                << QStringList{QStringLiteral("t1 1:-1")};
            QTest::addRow("given by %s: the keys are the card's once the guard is over", gift)
                << u"A@1 R@1.5 %1@2 1@2.5"_s.arg(QLatin1String(gift))
                << QStringList{QStringLiteral("t1 1:0")};
        }
    }

    void heldKeysAndTheAnswerGuard()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, actions);
        Rig r;
        r.clock.advance(5s);
        QList<model::SessionState> sessions{bashApproval("a", "t1", 1), bashApproval("b", "t2", 2)};
        r.presenter.rebuildCards(sessions);
        QVERIFY(r.give());
        QStringList got;
        r.keys.setOnKeyAction([&](const InputRequest &card, const KeyAction &a) {
            got << card.id + u' ' + QString::number(int(a.kind)) + u':' + QString::number(a.value);
        });
        qint64 elapsedMs = 0;
        for (const QString &step : script.split(u' ')) {
            const QString what = step.section(u'@', 0, 0);
            const auto atMs = qint64(std::llround(step.section(u'@', 1).toDouble() * 1000));
            r.clock.advance(std::chrono::milliseconds(atMs - elapsedMs));
            elapsedMs = atMs;
            const double serverTime = 100 + double(atMs) / 1000;
            if (what == QLatin1String("x")) {
                const CardKey answered = r.presenter.currentCard()->key();
                r.keys.answerSent(answered);
                r.presenter.markHandled(answered);
                continue;
            }
            if (what == QLatin1String("A") || what == QLatin1String("W")) {
                r.holds.keyboard = what == QLatin1String("W");
                r.keys.keyboardMoved(r.holds.keyboard);
                continue;
            }
            if (what == QLatin1String("T")) {
                QVERIFY(r.keys.tap(serverTime));
                continue;
            }
            if (what == QLatin1String("P")) {
                r.router.notePointerPress(serverTime);
                continue;
            }
            const QChar k = what.at(0).toUpper();
            KeyEvent e = key(KeyId::Other);
            if (k == u'R' || k == u'C')
                e.key = KeyId::Return;
            if (k == u'C')
                e.modifiers = platform::KeyModifier::Control;
            if (k == u'E')
                e.key = KeyId::Escape;
            if (k == u'D')
                e.key = KeyId::Down;
            if (k == u'N')
                e.key = KeyId::Right;
            if (k.isDigit())
                e.text = k;
            e.isRepeat = what.at(0).isLower() || what.endsWith(u'r');
            e.timestamp = serverTime;
            // Every key a card takes is consumed, whether it acts or not.
            QVERIFY(r.router.route(e));
        }
        QCOMPARE(got, actions);
    }

    // The walkthrough's demo card waits for the keys as every card does; given
    // (the walkthrough hears of it), its steps let keys through.
    void walkthroughGatesKeys_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("given");
        QTest::addColumn<int>("keyId");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QStringList>("effects");
        const int approve = int(WalkthroughStep::ApproveATool), hotkey = int(WalkthroughStep::NotchAndHotkey);
        QTest::newRow("Return while approving")
            << approve << true << int(KeyId::Return) << true << QStringList{QStringLiteral("action 1:-1")};
        QTest::newRow("Return before the card was given the keys")
            << approve << false << int(KeyId::Return) << true << QStringList();
        QTest::newRow("Return in another step passes")
            << hotkey << true << int(KeyId::Return) << false << QStringList();
        QTest::newRow("key outside the policy nudges")
            << approve << true << int(KeyId::Escape) << true << QStringList{QStringLiteral("nudge")};
    }

    void walkthroughGatesKeys()
    {
        QFETCH(int, step);
        QFETCH(bool, given);
        QFETCH(int, keyId);
        QFETCH(bool, consumed);
        QFETCH(QStringList, effects);
        Rig r;
        FakeWalkthrough guide;
        guide.step = WalkthroughStep(step);
        guide.allowedKeys = {KeyId::Return, KeyId::Left, KeyId::Right};
        r.keys.setWalkthrough(&guide);
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        if (given) {
            QVERIFY(r.give());
            QCOMPARE(std::exchange(guide.calls, {}), QStringList{QStringLiteral("keys given")});
        }
        QStringList got;
        r.keys.setOnKeyAction([&](const InputRequest &, const KeyAction &a) {
            got << QStringLiteral("action %1:%2").arg(int(a.kind)).arg(a.value);
        });
        QCOMPARE(r.router.route(key(KeyId(keyId))), consumed);
        QCOMPARE(guide.calls + got, effects);
    }

    // The panel kept the keyboard from a step before (the user opened it
    // with the double tap): the demo card still waits for its tap, which
    // gives it the keys rather than closing the panel; once they are given,
    // a tap is the panel's again.
    void walkthroughCardWaitsForItsTap()
    {
        Rig r;
        FakeWalkthrough guide;
        guide.step = WalkthroughStep::ApproveATool;
        guide.waitsForKeys = true;
        r.keys.setWalkthrough(&guide);
        r.holds.keyboard = true;
        r.keys.keyboardMoved(true);
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QVERIFY(r.keys.hasKeyboard());
        QVERIFY(r.give());
        QCOMPARE(guide.calls, QStringList{QStringLiteral("keys given")});
        QCOMPARE(r.keys.given(), CardKeys::Given::Tap);
        guide.waitsForKeys = false;
        QVERIFY2(!r.give(), "a tap with the keys given gave them again");
    }
};

QTEST_GUILESS_MAIN(TstCardKeys)
#include "tst_cardkeys.moc"
