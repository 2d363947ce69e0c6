// A held key's auto-repeats are told from its presses on both key paths: Qt's
// key events to our own windows, and the desktop key monitor's XInput2 raw
// keys, here on a private X server driven through XTest.
#include "platform/keymonitor.h"
#include "privatedesktop.h"
#include "trywait.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <array>

#include <cstdio>

using halcyra::platform::KeyEvent;
using halcyra::platform::KeyId;
using halcyra::testing::PrivateDesktop;
using namespace Qt::StringLiterals;

namespace {
// One key of the private X server goes down or up (XTest), and the server has
// taken it; one button is clicked (down and up); a keysym by its name.
// Defined below, after the X headers.
bool fakeKey(const QString &display, unsigned long keysym, bool down);
bool fakeButton(const QString &display, unsigned button);
bool fakeButtonEdge(const QString &display, unsigned button, bool down);
unsigned long XStringToKeysymOf(const QString &name);
// Turns the keyboard's sticky keys on or off on the private X server.
bool setStickyKeys(const QString &display, bool on);
} // namespace

class TstKeyMonitor : public QObject
{
    Q_OBJECT
public:
    explicit TstKeyMonitor(PrivateDesktop &desktop) : m_desktop(desktop) {}

private slots:
    void qtKeyEvents_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("release");
        QTest::addColumn<int>("key"); // KeyId; -1: no key event
        QTest::addColumn<bool>("repeat");
        QTest::newRow("Return pressed")
            << int(Qt::Key_Return) << "\r" << false << false << int(KeyId::Return) << false;
        QTest::newRow("Return repeating")
            << int(Qt::Key_Return) << "\r" << true << false << int(KeyId::Return) << true;
        QTest::newRow("digit repeating")
            << int(Qt::Key_1) << "1" << true << false << int(KeyId::Other) << true;
        QTest::newRow("Down repeating")
            << int(Qt::Key_Down) << "" << true << false << int(KeyId::Down) << true;
        QTest::newRow("Control repeating: nothing")
            << int(Qt::Key_Control) << "" << true << false << -1 << false;
        QTest::newRow("Return let go")
            << int(Qt::Key_Return) << "\r" << false << true << int(KeyId::Return) << false;
        QTest::newRow("a repeat's release: nothing") << int(Qt::Key_1) << "1" << true << true << -1 << false;
    }

    void qtKeyEvents()
    {
        QFETCH(int, qtKey);
        QFETCH(QString, text);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, release);
        QFETCH(int, key);
        QFETCH(bool, repeat);
        const QKeyEvent press(release ? QEvent::KeyRelease : QEvent::KeyPress, qtKey, Qt::NoModifier, text,
                              autoRepeat);
        const std::optional<KeyEvent> e = halcyra::platform::keyEventFromQt(press);
        QCOMPARE(e.has_value(), key >= 0);
        if (!e)
            return;
        QCOMPARE(int(e->key), key);
        QCOMPARE(e->kind, release ? KeyEvent::Kind::KeyUp : KeyEvent::Kind::KeyDown);
        QCOMPARE(e->isRepeat, repeat);
    }

    // Keys pressed in any window, and the pointer's buttons, in the order the
    // user made them: a key pressed again while down (as the server repeats
    // a held key) is a repeat, after its release a press; a key's release
    // is told (a repeat's never), and whether another key was down at each
    // event. Steps: "Name+" / "Name-" a key (its keysym's name) down / up,
    // "B<n>" a click of button n (4 and 5: the wheel), "pause" a hand's
    // pause between two keys.
    void desktopEvents_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("events");
        QTest::newRow("Return held, a letter typed meanwhile")
            << "Return+ Return+ Return+ a+ a- Return+ Return- pause Return+ Return-"
            << "Return,Return repeat,Return repeat,a +held,a up +held,Return repeat,Return up,Return,Return "
               "up";
        QTest::newRow("Control held for clicks and the wheel")
            << "Control_L+ B3 B2 B1 B4 B5 B9 Control_L-"
            << "Control,button 3,button 2,button 1,button 4,button 5,button 9,Control up";
        // A button held from before (a drag, a pan, a side button): the
        // Control pressed meanwhile is pressed with another held.
        QTest::newRow("Control pressed while a button is held")
            << "B2+ Control_L+ Control_L- B2- Control_L+ Control_L- B9+ Control_L+ Control_L- B9-"
            << "button 2,Control +held,Control up +held,Control,Control up,button 9,Control +held,Control up "
               "+held";
        QTest::newRow("Control pressed while Shift or a letter is held")
            << "Shift_L+ Control_L+ Control_L- Shift_L- x+ Control_L+ Control_L- x-"
            << "modifier,Control +held,Control up +held,modifier up,x,Control +held,Control up +held,x up";
    }

    void desktopEvents()
    {
        QFETCH(QString, steps);
        QFETCH(QString, events);
        auto monitor = halcyra::platform::createSystemKeyMonitor();
        QVERIFY(monitor->start());
        QStringList got;
        QObject::connect(monitor.get(), &halcyra::platform::KeyMonitor::keyEvent, [&](const KeyEvent &e) {
            using halcyra::platform::KeyModifier;
            const bool modifier = e.kind == KeyEvent::Kind::ModifierChange;
            // A modifier's change carries the state after it (the steps hold Shift only).
            const bool down = !modifier
                                  ? e.kind == KeyEvent::Kind::KeyDown
                                  : e.modifiers.testFlag(e.key == KeyId::LeftControl ? KeyModifier::Control
                                                                                     : KeyModifier::Shift);
            const QString name = e.key == KeyId::Return        ? QStringLiteral("Return")
                                 : e.key == KeyId::LeftControl ? QStringLiteral("Control")
                                 : modifier                    ? QStringLiteral("modifier")
                                                               : e.text;
            got << name + (down ? QString() : QStringLiteral(" up")) +
                       (e.isRepeat ? QStringLiteral(" repeat") : QString()) +
                       (e.othersHeld ? QStringLiteral(" +held") : QString());
        });
        QObject::connect(monitor.get(), &halcyra::platform::KeyMonitor::buttonPressed,
                         [&](double, int button) { got << QStringLiteral("button %1").arg(button); });
        const QString display = m_desktop.displayName();
        for (const QString &step : steps.split(u' ')) {
            if (step == u"pause")
                QTest::qWait(50); // a hand lifts a key for longer than a repeat's release lasts
            else if (step.startsWith(u'B') && (step.endsWith(u'+') || step.endsWith(u'-')))
                QVERIFY(fakeButtonEdge(display, step.mid(1).chopped(1).toUInt(), step.endsWith(u'+')));
            else if (step.startsWith(u'B') && step.size() <= 3)
                QVERIFY(fakeButton(display, step.mid(1).toUInt()));
            else
                QVERIFY(fakeKey(display, XStringToKeysymOf(step.chopped(1)), step.endsWith(u'+')));
        }
        const QStringList expected = events.split(u',');
        // The server's events come as they come: on a loaded machine, later.
        QTRY_COMPARE_WITH_TIMEOUT(got, expected, halcyra::testing::scaledWaitMs(5000));
    }

    // With sticky keys on (as accessibility settings turn them on), XKB
    // latches or locks a Control pressed alone before any window sees it:
    // the monitor says so with every key event, and no more once they are off.
    void accessFiltersSeen()
    {
        auto monitor = halcyra::platform::createSystemKeyMonitor();
        QVERIFY(monitor->start());
        QList<bool> filtered;
        QObject::connect(monitor.get(), &halcyra::platform::KeyMonitor::keyEvent,
                         [&](const KeyEvent &e) { filtered << e.accessFiltered; });
        const QString display = m_desktop.displayName();
        for (const bool on : {true, false}) {
            QVERIFY(setStickyKeys(display, on));
            // The change comes to the monitor among the events, before the keys typed after it.
            filtered.clear();
            QVERIFY(fakeKey(display, XStringToKeysymOf(u"Control_L"_s), true));
            QVERIFY(fakeKey(display, XStringToKeysymOf(u"Control_L"_s), false));
            QTRY_COMPARE_WITH_TIMEOUT(filtered, (QList<bool>{on, on}), halcyra::testing::scaledWaitMs(5000));
        }
    }

    // Which key presses stay with the card that holds the keys, and which
    // go on, with the keyboard, to the window it came from.
    void gateChoices_data()
    {
        QTest::addColumn<QString>("keysym");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("cardKeys");
        QTest::addColumn<int>("keep"); // the answering key still down
        QTest::addColumn<bool>("ours");
        const int control = 1 << 2, alt = 1 << 3, shift = 1;
        for (const char *own : {"Return", "KP_Enter", "Escape", "Up", "Down", "Left", "Right", "KP_Up", "1",
                                "9", "KP_5", "Control_L", "Shift_L", "ISO_Level3_Shift"})
            QTest::addRow("%s: the card's", own) << QString::fromLatin1(own) << 0 << true << 0 << true;
        QTest::newRow("Control+Return: the card's") << "Return" << control << true << 0 << true;
        QTest::newRow("Shift+1 typing 1 (a French layout): the card's") << "1" << shift << true << 0 << true;
        for (const char *other : {"a", "A", "space", "minus", "0", "Tab", "BackSpace", "dead_circumflex",
                                  "ampersand", "eacute", "F5", "Delete", "Home"})
            QTest::addRow("%s: goes on", other) << QString::fromLatin1(other) << 0 << true << 0 << false;
        QTest::newRow("Control+1: goes on") << "1" << control << true << 0 << false;
        QTest::newRow("Alt+2: goes on") << "2" << alt << true << 0 << false;
        QTest::newRow("the keys spent: Return goes on") << "Return" << 0 << false << 0 << false;
        QTest::newRow("the keys spent: a modifier goes on") << "Shift_L" << 0 << false << 0 << false;
        QTest::newRow("the answering key's repeat stays") << "Return" << 0 << false << 36 << true;
    }

    void gateChoices()
    {
        QFETCH(QString, keysym);
        QFETCH(int, state);
        QFETCH(bool, cardKeys);
        QFETCH(int, keep);
        QFETCH(bool, ours);
        // The answering key's code is 36 here; every other key another.
        const quint32 code = keep ? 36 : 50;
        const auto choice = halcyra::platform::gateChoice(quint32(XStringToKeysymOf(keysym)), code,
                                                          quint16(state), cardKeys, quint32(keep));
        QCOMPARE(choice == halcyra::platform::GateChoice::Ours, ours);
    }

    // Key events another program sent (the X protocol's synthetic bit) are
    // dropped before Qt sees them; the user's own keys and other events pass.
    void syntheticKeysDropped_data()
    {
        QTest::addColumn<QByteArray>("eventType");
        QTest::addColumn<int>("responseType");
        QTest::addColumn<bool>("dropped");
        const QByteArray xcb("xcb_generic_event_t");
        QTest::newRow("a key pressed") << xcb << 2 << false;
        QTest::newRow("a key released") << xcb << 3 << false;
        QTest::newRow("a key press sent") << xcb << (2 | 0x80) << true;
        QTest::newRow("a key release sent") << xcb << (3 | 0x80) << true;
        QTest::newRow("a button press sent") << xcb << (4 | 0x80) << false;
        QTest::newRow("a client message sent") << xcb << (33 | 0x80) << false;
        QTest::newRow("not X11") << QByteArray("windows_generic_MSG") << (2 | 0x80) << false;
    }
    void syntheticKeysDropped()
    {
        QFETCH(QByteArray, eventType);
        QFETCH(int, responseType);
        QFETCH(bool, dropped);
        // An xcb event is 32 bytes, its type first.
        std::array<quint8, 32> event{};
        event[0] = quint8(responseType);
        halcyra::platform::SyntheticKeyFilter filter;
        QCOMPARE(filter.nativeEventFilter(eventType, event.data(), nullptr), dropped);
        QCOMPARE(filter.dropped(), dropped ? 1 : 0);
    }

    // Repeats a server sends as a release and a press at one time are
    // repeats; a press after a real pause is a new press.
    void repeatPairs_data()
    {
        QTest::addColumn<quint64>("releasedAt");
        QTest::addColumn<quint64>("pressedAt");
        QTest::addColumn<bool>("repeat");
        QTest::newRow("same time") << quint64(1000) << quint64(1000) << true;
        QTest::newRow("a millisecond later") << quint64(1000) << quint64(1001) << true;
        QTest::newRow("a hand's pause") << quint64(1000) << quint64(1080) << false;
        QTest::newRow("times unknown") << quint64(0) << quint64(0) << false;
    }
    void repeatPairs()
    {
        QFETCH(quint64, releasedAt);
        QFETCH(quint64, pressedAt);
        QFETCH(bool, repeat);
        halcyra::platform::HeldKeys keys;
        QVERIFY(!keys.press(36, false, releasedAt ? releasedAt - 500 : 0));
        keys.release(36, releasedAt);
        QCOMPARE(keys.press(36, false, pressedAt), repeat);
        QVERIFY(keys.press(36, false, pressedAt + 33)); // still down
    }

private:
    PrivateDesktop &m_desktop;
};

int main(int argc, char *argv[])
{
    PrivateDesktop desktop;
    if (!desktop.start({QSize(800, 600), false, false})) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    qputenv("DISPLAY", desktop.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qRegisterMetaType<KeyEvent>();
    TstKeyMonitor test(desktop);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keymonitor.moc"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

Display *connectionTo(const QString &display)
{
    static Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
    return connection;
}

bool fakeButton(const QString &display, unsigned button)
{
    Display *connection = connectionTo(display);
    if (!connection)
        return false;
    XTestFakeButtonEvent(connection, button, True, 0);
    XTestFakeButtonEvent(connection, button, False, 0);
    XSync(connection, False);
    return true;
}

bool fakeButtonEdge(const QString &display, unsigned button, bool down)
{
    Display *connection = connectionTo(display);
    if (!connection)
        return false;
    XTestFakeButtonEvent(connection, button, down ? True : False, 0);
    XSync(connection, False);
    return true;
}

bool setStickyKeys(const QString &display, bool on)
{
    Display *connection = connectionTo(display);
    if (!connection)
        return false;
    if (!XkbChangeEnabledControls(connection, XkbUseCoreKbd, XkbStickyKeysMask, on ? XkbStickyKeysMask : 0))
        return false;
    XSync(connection, False);
    return true;
}

unsigned long XStringToKeysymOf(const QString &name)
{
    return XStringToKeysym(name.toLatin1().constData());
}

bool fakeKey(const QString &display, unsigned long keysym, bool down)
{
    Display *connection = connectionTo(display);
    if (!connection)
        return false;
    const KeyCode code = XKeysymToKeycode(connection, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(connection, code, down ? True : False, 0);
    XSync(connection, False);
    return true;
}

} // namespace
