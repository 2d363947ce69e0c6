/*
 * Checks KeyRouter's dispatch of key events: handlers run in priority order until one returns
 * true, observers see events before the handlers and alone see modifier changes, and a handler
 * goes away when removed, even from inside its own call, or when its owner is destroyed. Other
 * slots install the router as the application's event filter and send Qt key events to a QWindow,
 * checking that each is converted and routed once and that a press at a release's timestamp is
 * marked a repeat. The last slots check platform::keyEventFromQt and textFromKeysym, which map Qt
 * keys and X11 keysyms to KeyIds, modifiers and text.
 */
#include "approvals/keyrouter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <X11/keysym.h>

using namespace halcyra;
using approvals::KeyRouter;
using platform::KeyEvent;
using platform::KeyId;
using platform::KeyModifier;

class TstKeyRouter : public QObject
{
    Q_OBJECT

private slots:
    void priorityDecidesNotRegistrationOrder()
    {
        KeyRouter router;
        QObject list, panel, card;
        QStringList seen;
        // Builds a handler that records its name and returns consume; seen is captured by
        // reference and name and consume by value, so each closure keeps its own values.
        auto handler = [&](const char *name, bool consume) {
            return [&seen, name, consume](const KeyEvent &) {
                seen << QString::fromLatin1(name);
                return consume;
            };
        };
        // Registered list, then panel, then card keys; the expected order below follows priority,
        // not this order.
        router.addHandler(KeyRouter::Priority::List, &list, handler("list", true));
        router.addHandler(KeyRouter::Priority::Panel, &panel, handler("panel", false));
        // Only the card handler's id is kept, for removing it later.
        const int cardId = router.addHandler(KeyRouter::Priority::CardKeys, &card, handler("card", true));
        router.addObserver(&list, [&](const KeyEvent &) { seen << QStringLiteral("observer"); });

        const KeyEvent ret{KeyEvent::Kind::KeyDown, KeyId::Return, {}, {}, 0};
        // The card handler consumes Return, so panel and list never run, though list would consume
        // it too.
        QVERIFY(router.route(ret));
        QCOMPARE(seen, (QStringList{QStringLiteral("observer"), QStringLiteral("card")}));

        seen.clear();
        // With the card handler gone, panel declines and list consumes, so panel runs before list.
        router.remove(cardId);
        QVERIFY(router.route(ret));
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("observer"), QStringLiteral("panel"), QStringLiteral("list")}));

        // Modifier changes reach observers only; a gone owner takes its handler along.
        seen.clear();
        // No handler sees a modifier change, so nothing consumes it and route returns false.
        QVERIFY(
            !router.route({KeyEvent::Kind::ModifierChange, KeyId::LeftControl, {}, KeyModifier::Control, 0}));
        QCOMPARE(seen, QStringList{QStringLiteral("observer")});
    }

    void handlerMayRemoveItselfWhileRouting()
    {
        KeyRouter router;
        QObject owner;
        int id = 0, calls = 0;
        // id is captured by reference, so the handler sees the value assigned once addHandler
        // returns.
        id = router.addHandler(KeyRouter::Priority::Panel, &owner, [&](const KeyEvent &) {
            ++calls;
            router.remove(id);
            return false;
        });
        // The handler removes itself during the first route; the second route finds nothing, so
        // calls stays 1.
        router.route({});
        router.route({});
        QCOMPARE(calls, 1);
        {
            // The owner is destroyed at the closing brace and takes its handler along, so the
            // route below finds no handler and returns false.
            QObject temporary;
            router.addHandler(KeyRouter::Priority::Panel, &temporary,
                              [&](const KeyEvent &) { return ++calls, true; });
        }
        QVERIFY(!router.route({}));
    }

    // The application's key events are routed once, at the window.
    void filtersWindowKeysOnce()
    {
        KeyRouter router;
        // The router filters events for the whole application; it is removed again before the
        // checks so that later slots do not route through it.
        qApp->installEventFilter(&router);
        QList<KeyEvent> routed;
        router.addHandler(KeyRouter::Priority::CardKeys, &router, [&](const KeyEvent &e) {
            routed << e;
            return e.key == KeyId::Return;
        });
        QWindow window;
        // Native code 36 and keysym XK_Return give the conversion a native key as well as the Qt
        // key.
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, XK_Return, 0,
                      QStringLiteral("\r"));
        QCoreApplication::sendEvent(&window, &ret);
        QObject notAWindow;
        QKeyEvent digit(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
        // A key event sent to an object that is not a window is not routed, so only the window's
        // Return arrives.
        QCoreApplication::sendEvent(&notAWindow, &digit);
        qApp->removeEventFilter(&router);
        // One event routed, not two, although the event filter sees both.
        QCOMPARE(routed.size(), 1);
        QCOMPARE(routed.first().key, KeyId::Return);
    }

    // A held key's repeats come as a release and a press at one time; when
    // they reach the window apart, Qt does not mark them, and the press is a
    // repeat all the same. A press after a real pause is a new press.
    void releaseAndPressAtOneTimeIsARepeat_data()
    {
        QTest::addColumn<ulong>("pressedAfterMs");
        QTest::addColumn<bool>("repeat");
        // A press at the release's timestamp counts as a repeat; 90 ms later it counts as a new
        // press.
        QTest::newRow("at the release's time") << ulong(0) << true;
        QTest::newRow("a hand's pause later") << ulong(90) << false;
    }
    void releaseAndPressAtOneTimeIsARepeat()
    {
        QFETCH(ulong, pressedAfterMs);
        QFETCH(bool, repeat);
        KeyRouter router;
        qApp->installEventFilter(&router);
        QList<KeyEvent> routed;
        router.addHandler(KeyRouter::Priority::CardKeys, &router, [&](const KeyEvent &e) {
            routed << e;
            return true;
        });
        QWindow window;
        // Each event carries an explicit timestamp, since the repeat is decided from timestamps
        // and not from Qt's autorepeat flag.
        const auto send = [&](QEvent::Type type, ulong at) {
            QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, 36, XK_Return, 0, QStringLiteral("\r"));
            key.setTimestamp(at);
            QCoreApplication::sendEvent(&window, &key);
        };
        send(QEvent::KeyPress, 1000);
        // The release comes 33 ms after the first press; the second press comes at 1033 plus the
        // row's delay.
        send(QEvent::KeyRelease, 1033);
        send(QEvent::KeyPress, 1033 + pressedAfterMs);
        qApp->removeEventFilter(&router);
        // Three events go in and two are routed in both rows; the first is never a repeat, and
        // only the last one's flag depends on the row.
        QCOMPARE(routed.size(), 2);
        QVERIFY(!routed.first().isRepeat);
        QCOMPARE(routed.last().isRepeat, repeat);
    }

    // The one mapping from Qt and X11 key values to the keys we act on.
    void keyIdentity_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("qtModifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");

        // The expected columns are ints, so enums are cast here and compared as ints in
        // keyIdentity.
        const int down = int(KeyEvent::Kind::KeyDown), change = int(KeyEvent::Kind::ModifierChange);
        const int press = QEvent::KeyPress, release = QEvent::KeyRelease;
        const int ctrl = int(KeyModifier::Control);
        // Return and keypad Enter both map to KeyId::Return with the text \r.
        QTest::newRow("Return") << int(Qt::Key_Return) << quint32(XK_Return) << press << 0 << "\r" << true
                                << down << int(KeyId::Return) << 0;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << quint32(XK_KP_Enter) << press << 0 << "\r"
                                      << true << down << int(KeyId::Return) << 0;
        // With Control held the text is empty, and the modifier comes out as KeyModifier::Control.
        QTest::newRow("Control-Return")
            << int(Qt::Key_Return) << quint32(XK_Return) << press << int(Qt::ControlModifier) << "" << true
            << down << int(KeyId::Return) << ctrl;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << quint32(XK_Escape) << press << 0 << "" << true
                                << down << int(KeyId::Escape) << 0;
        QTest::newRow("left") << int(Qt::Key_Left) << quint32(XK_Left) << press << 0 << "" << true << down
                              << int(KeyId::Left) << 0;
        QTest::newRow("down") << int(Qt::Key_Down) << quint32(XK_Down) << press << 0 << "" << true << down
                              << int(KeyId::Down) << 0;
        // Keys with no KeyId of their own map to KeyId::Other and keep their text.
        QTest::newRow("digit") << int(Qt::Key_3) << quint32(XK_3) << press << 0 << "3" << true << down
                               << int(KeyId::Other) << 0;
        QTest::newRow("digit released") << int(Qt::Key_3) << quint32(XK_3) << release << 0 << "3" << true
                                        << int(KeyEvent::Kind::KeyUp) << int(KeyId::Other) << 0;
        // Modifier keys give ModifierChange, not KeyDown; the expected modifiers are the state
        // after the change, Control on the press though Qt reports none, and none on the release
        // though Qt still reports Control.
        QTest::newRow("left Control down") << int(Qt::Key_Control) << quint32(XK_Control_L) << press << 0
                                           << "" << true << change << int(KeyId::LeftControl) << ctrl;
        QTest::newRow("left Control up")
            << int(Qt::Key_Control) << quint32(XK_Control_L) << release << int(Qt::ControlModifier) << ""
            << true << change << int(KeyId::LeftControl) << 0;
        // Left and right Control are told apart by keysym, since both share Qt::Key_Control.
        QTest::newRow("right Control down") << int(Qt::Key_Control) << quint32(XK_Control_R) << press << 0
                                            << "" << true << change << int(KeyId::RightControl) << ctrl;
        QTest::newRow("Shift down") << int(Qt::Key_Shift) << quint32(XK_Shift_L) << press << 0 << "" << true
                                    << change << int(KeyId::OtherModifier) << int(KeyModifier::Shift);
        // Shift and AltGr map to OtherModifier, with Shift and Alt as their modifiers.
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << quint32(XK_ISO_Level3_Shift) << press << 0 << ""
                               << true << change << int(KeyId::OtherModifier) << int(KeyModifier::Alt);
        // Keysym 0 means no native key, and the Qt key alone decides.
        QTest::newRow("no native key: Qt key decides")
            << int(Qt::Key_Escape) << 0u << press << 0 << "" << true << down << int(KeyId::Escape) << 0;
    }

    void keyIdentity()
    {
        QFETCH(int, qtKey);
        QFETCH(quint32, keysym);
        QFETCH(int, type);
        QFETCH(int, qtModifiers);
        QFETCH(QString, text);
        QFETCH(bool, mapped);
        QFETCH(int, kind);
        QFETCH(int, key);
        QFETCH(int, modifiers);

        // Native code 0, the row's keysym and no native modifiers; false and 1 are QKeyEvent's
        // autorepeat flag and count.
        const QKeyEvent qt(QEvent::Type(type), qtKey, Qt::KeyboardModifiers(qtModifiers), 0, keysym, 0, text,
                           false, 1);
        const auto e = platform::keyEventFromQt(qt);
        // Every row expects a mapping, so the fields are always checked.
        QCOMPARE(e.has_value(), mapped);
        if (!e)
            return;
        QCOMPARE(int(e->kind), kind);
        QCOMPARE(int(e->key), key);
        QCOMPARE(e->modifiers.toInt(), modifiers);
        // Text is compared only on key downs.
        if (e->kind == KeyEvent::Kind::KeyDown)
            QCOMPARE(e->text, text);
    }

    void keysymText()
    {
        // A digit and a keypad digit keysym give the same text, while Return gives an empty
        // string, not \r.
        QCOMPARE(platform::textFromKeysym(XK_7), QStringLiteral("7"));
        QCOMPARE(platform::textFromKeysym(XK_KP_7), QStringLiteral("7"));
        QCOMPARE(platform::textFromKeysym(XK_Return), QString());
    }
};

// QTEST_MAIN makes a GUI application, which the QWindow and qApp filter slots need.
QTEST_MAIN(TstKeyRouter)
#include "tst_keyrouter.moc"
