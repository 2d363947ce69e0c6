// The desktop pointer monitor on a private X server: nothing until started,
// then the pointer's moves and left presses anywhere on the screen and the
// active window the window manager names, from its own connection opened on a
// thread of its own.
#include "platform/pointermonitor.h"
#include "privatedesktop.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using halcyra::platform::X11PointerMonitor;
using halcyra::testing::PrivateDesktop;

class TestPointerMonitor : public QObject
{
    Q_OBJECT
public:
    explicit TestPointerMonitor(PrivateDesktop &desktop) : m_desktop(desktop) {}

private slots:
    void reportsOnceStarted()
    {
        auto monitor = X11PointerMonitor::create();
        QVERIFY(monitor);
        QSignalSpy moved(monitor.get(), &X11PointerMonitor::moved);
        QSignalSpy pressed(monitor.get(), &X11PointerMonitor::leftPressed);
        QSignalSpy ready(monitor.get(), &X11PointerMonitor::ready);

        // Not started: not listening, and the position is the one Qt knows.
        QVERIFY(m_desktop.movePointer(QPoint(300, 200)));
        QTest::qWait(100);
        QCOMPARE(moved.count(), 0);
        QVERIFY(!monitor->isListening());
        QTRY_COMPARE(monitor->position(), QPointF(300, 200));

        monitor->start();
        QTRY_COMPARE(ready.count(), 1);
        QVERIFY(ready.first().first().toBool());
        QVERIFY(monitor->isListening());
        monitor->start(); // a second start changes nothing
        QVERIFY(m_desktop.movePointer(QPoint(640, 10)));
        QTRY_VERIFY(!moved.isEmpty());
        QCOMPARE(moved.last().first().toPointF(), QPointF(640, 10));
        QCOMPARE(monitor->position(), QPointF(640, 10));
        QVERIFY(m_desktop.pressButton(true));
        QVERIFY(m_desktop.pressButton(false));
        QTRY_COMPARE(pressed.count(), 1);
        QCOMPARE(pressed.first().first().toPointF(), QPointF(640, 10));
        QCOMPARE(ready.count(), 1);
    }

    // A press on a window reaches the window and the monitor with the same
    // X server time: the app tells one click's two reports by it.
    void pressCarriesTheWindowsServerTime()
    {
        struct PressWindow : QWindow
        {
            QList<quint64> presses;
            void mousePressEvent(QMouseEvent *event) override { presses.append(event->timestamp()); }
        } window;
        window.setGeometry(100, 100, 200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto monitor = X11PointerMonitor::create();
        QSignalSpy ready(monitor.get(), &X11PointerMonitor::ready);
        QSignalSpy pressed(monitor.get(), &X11PointerMonitor::leftPressed);
        monitor->start();
        QTRY_COMPARE(ready.count(), 1);
        QVERIFY(m_desktop.movePointer(QPoint(200, 170)));
        for (int click = 0; click < 2; ++click) {
            QVERIFY(m_desktop.pressButton(true));
            QVERIFY(m_desktop.pressButton(false));
            QTRY_COMPARE(window.presses.size(), click + 1);
            QTRY_COMPARE(pressed.count(), click + 1);
            QVERIFY(window.presses.last() != 0);
            QCOMPARE(pressed.last().at(1).toULongLong(), window.presses.last());
        }
    }

    // The window manager's active window, as it names one after another: the
    // keyboard's last other window is known even when ours takes it next.
    void reportsTheActiveWindow()
    {
        auto monitor = X11PointerMonitor::create();
        QSignalSpy ready(monitor.get(), &X11PointerMonitor::ready);
        QSignalSpy active(monitor.get(), &X11PointerMonitor::activeWindowChanged);
        monitor->start();
        QTRY_COMPARE(ready.count(), 1);
        for (const quint32 window : {0x400007u, 0x600003u, 0u}) {
            setActiveWindow(window);
            QTRY_VERIFY2(!active.isEmpty() && active.last().first().toULongLong() == window,
                         qPrintable(QStringLiteral("%1 reports, waiting for %2, last %3")
                                        .arg(active.size())
                                        .arg(window)
                                        .arg(active.isEmpty() ? 0 : active.last().first().toULongLong())));
        }
    }

    // Gone while its connection is still opening: nothing is left running.
    void goesWhileOpening()
    {
        for (int i = 0; i < 20; ++i) {
            auto monitor = X11PointerMonitor::create();
            QVERIFY(monitor);
            monitor->start();
            if (i % 2)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

private:
    // Names `window` active on the root window, as a window manager does.
    void setActiveWindow(quint32 window)
    {
        xcb_connection_t *x = xcb_connect(m_desktop.displayName().toLatin1().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(x));
        const char *name = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
        QVERIFY(atom);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &window);
        std::free(atom);
        // A round trip: the server has made the change before this connection goes.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        xcb_disconnect(x);
    }

    PrivateDesktop &m_desktop;
};

int main(int argc, char *argv[])
{
    PrivateDesktop desktop;
    if (!desktop.start({QSize(1280, 800), false, false})) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    qputenv("DISPLAY", desktop.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestPointerMonitor test(desktop);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pointermonitor.moc"
