// A held key's auto-repeats are told from its presses on both key paths: Qt's
// key events to our own windows, and the desktop key monitor's XInput2 raw
// keys, here on a private X server driven through XTest.
#include "platform/keymonitor.h"
#include "privatedesktop.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <array>

#include <cstdio>

using halcyra::platform::KeyEvent;
using halcyra::platform::KeyId;
using halcyra::testing::PrivateDesktop;

namespace {
// One key of the private X server goes down or up (XTest), and the server has
// taken it; defined below, after the X headers.
bool fakeKey(const QString &display, unsigned long keysym, bool down);
constexpr unsigned long kReturn = 0xff0d; // XK_Return
constexpr unsigned long kLetterA = 0x61;  // XK_a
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
        QTest::addColumn<int>("key"); // KeyId; -1: no key event
        QTest::addColumn<bool>("repeat");
        QTest::newRow("Return pressed")
            << int(Qt::Key_Return) << "\r" << false << int(KeyId::Return) << false;
        QTest::newRow("Return repeating")
            << int(Qt::Key_Return) << "\r" << true << int(KeyId::Return) << true;
        QTest::newRow("digit repeating") << int(Qt::Key_1) << "1" << true << int(KeyId::Other) << true;
        QTest::newRow("Down repeating") << int(Qt::Key_Down) << "" << true << int(KeyId::Down) << true;
        QTest::newRow("Control repeating: nothing") << int(Qt::Key_Control) << "" << true << -1 << false;
    }

    void qtKeyEvents()
    {
        QFETCH(int, qtKey);
        QFETCH(QString, text);
        QFETCH(bool, autoRepeat);
        QFETCH(int, key);
        QFETCH(bool, repeat);
        const QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text, autoRepeat);
        const std::optional<KeyEvent> e = halcyra::platform::keyEventFromQt(press);
        QCOMPARE(e.has_value(), key >= 0);
        if (!e)
            return;
        QCOMPARE(int(e->key), key);
        QCOMPARE(e->isRepeat, repeat);
    }

    // Keys pressed in any window: a key pressed again while down (as the
    // server repeats a held key) is a repeat; after its release, a press.
    void desktopKeys()
    {
        auto monitor = halcyra::platform::createSystemKeyMonitor();
        QVERIFY(monitor->start());
        QSignalSpy events(monitor.get(), &halcyra::platform::KeyMonitor::keyEvent);
        const QString display = m_desktop.displayName();
        // Return held (three repeats, an "a" typed in between), released, pressed once more.
        const std::pair<unsigned long, bool> held[] = {
            {kReturn, true},   {kReturn, true}, {kReturn, true},  {kLetterA, true},
            {kLetterA, false}, {kReturn, true}, {kReturn, false},
        };
        for (const auto &[keysym, down] : held)
            QVERIFY(fakeKey(display, keysym, down));
        QTest::qWait(50); // a hand lifts a key for longer than a repeat's release lasts
        QVERIFY(fakeKey(display, kReturn, true));
        QVERIFY(fakeKey(display, kReturn, false));
        QStringList got;
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 6, 5000);
        for (const QList<QVariant> &args : std::as_const(events)) {
            const auto e = args.first().value<KeyEvent>();
            got << (e.key == KeyId::Return ? QStringLiteral("Return") : e.text) +
                       (e.isRepeat ? QStringLiteral(" repeat") : QString());
        }
        QCOMPARE(got.join(u','), QStringLiteral("Return,Return repeat,Return repeat,a,Return repeat,Return"));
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

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

bool fakeKey(const QString &display, unsigned long keysym, bool down)
{
    static Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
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
