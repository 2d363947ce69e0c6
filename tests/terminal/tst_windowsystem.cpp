/*
 * Tests the X11 window system against a private Xvfb display where the test itself plays the
 * window manager over an xcb connection. initTestCase must run first: it starts Xvfb on a free
 * display number, connects, and claims substructure redirect on the root window. The test then
 * creates unmapped client windows carrying pid, title and class properties, publishes the client
 * list and active window on the root, and checks what createX11WindowSystem reads back. It also
 * catches the client message sent when a window is activated; cleanupTestCase disconnects and
 * stops Xvfb.
 */
#include "platform/windowsystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;
using halcyra::platform::DesktopWindow;

// Plays the window manager on a private Xvfb server: it publishes the EWMH
// properties the window system reads and receives its activation requests.
class TstWindowSystem : public QObject
{
    Q_OBJECT

    QProcess m_xvfb;
    // The display name, such as ":140", passed to Xvfb, to xcb and to the window system under
    // test.
    QString m_display;
    xcb_connection_t *m_wm = nullptr;
    xcb_window_t m_root = 0;

    // Interns the name with only_if_exists set to 0, so the atom is created if the server does not
    // have it yet; this waits for the reply.
    xcb_atom_t atom(const char *name)
    {
        auto *reply =
            xcb_intern_atom_reply(m_wm, xcb_intern_atom(m_wm, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    }

    // Replaces the whole property; count is in units of format, so one 32-bit pid gives count 1,
    // and a title gives its byte length.
    void setProperty(xcb_window_t w, const char *name, xcb_atom_t type, int format, const void *data,
                     int count)
    {
        xcb_change_property(m_wm, XCB_PROP_MODE_REPLACE, w, atom(name), type, uint8_t(format),
                            uint32_t(count), data);
    }

    // Waits until the server has handled every request of the fake manager.
    void sync() { free(xcb_get_input_focus_reply(m_wm, xcb_get_input_focus(m_wm), nullptr)); }

    xcb_window_t createClient(quint32 pid, const QByteArray &title, const QByteArray &wmClass)
    {
        const xcb_window_t w = xcb_generate_id(m_wm);
        // A 100x100 child of the root that is never mapped; only its properties are read.
        xcb_create_window(m_wm, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        setProperty(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
        setProperty(w, "_NET_WM_NAME", atom("UTF8_STRING"), 8, title.constData(), int(title.size()));
        // WM_CLASS holds the instance and then the class, each ending in NUL, so callers pass byte
        // arrays with explicit lengths that keep the inner NULs.
        setProperty(w, "WM_CLASS", XCB_ATOM_STRING, 8, wmClass.constData(), int(wmClass.size()));
        return w;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP_ABSENT("Xvfb is not installed");
        // Starting from a number derived from the process id keeps parallel runs apart; the loop
        // then steps past any number that already has a socket or lock file.
        int number = 140 + int(getpid() % 300);
        while (QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)) ||
               QFileInfo::exists(u"/tmp/.X%1-lock"_s.arg(number)))
            ++number;
        m_display = u":%1"_s.arg(number);
        m_xvfb.start(u"Xvfb"_s, {m_display, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"320x240x24"_s});
        QVERIFY(m_xvfb.waitForStarted());
        // Xvfb is ready only once its socket exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)), 10000);
        const QByteArray name = m_display.toLatin1();
        // Retries every 20 ms for up to 10 seconds; a failed connection object must still be
        // disconnected to be freed.
        for (QDeadlineTimer deadline(10000); !m_wm && !deadline.hasExpired(); QTest::qWait(20)) {
            m_wm = xcb_connect(name.constData(), nullptr);
            if (xcb_connection_has_error(m_wm)) {
                xcb_disconnect(m_wm);
                m_wm = nullptr;
            }
        }
        QVERIFY(m_wm);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_wm)).data->root;
        // Only one client may select substructure redirect on the root, so an error here means
        // another window manager holds it.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_generic_error_t *error = xcb_request_check(
            m_wm, xcb_change_window_attributes_checked(m_wm, m_root, XCB_CW_EVENT_MASK, &mask));
        QVERIFY2(!error, "another client manages the windows");
    }

    void cleanupTestCase()
    {
        if (m_wm)
            xcb_disconnect(m_wm);
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    void readsActiveWindowAndClientListAndActivates()
    {
        const xcb_window_t kitty = createClient(4242, "✳ Fix login flow", QByteArray("kitty\0kitty\0", 12));
        const xcb_window_t editor = createClient(777, "notes.md", QByteArray("code\0Code\0", 10));
        // gone is listed below and then destroyed.
        const xcb_window_t gone = createClient(9, "gone", QByteArray("x\0X\0", 4));
        const xcb_window_t list[] = {kitty, editor, gone};
        setProperty(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, list, 3);
        setProperty(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &kitty, 1);
        xcb_destroy_window(m_wm, gone); // listed, but no longer there
        // Makes sure the server has stored every property before the window system reads them.
        sync();

        auto windows = halcyra::platform::createX11WindowSystem(m_display);
        QVERIFY(windows);
        const std::optional<DesktopWindow> active = windows->activeWindow();
        QVERIFY(active);
        QCOMPARE(active->id, quint64(kitty));
        QCOMPARE(active->pid, 4242);
        QCOMPARE(active->title, u"✳ Fix login flow"_s);
        QCOMPARE(active->appClass, u"kitty"_s);

        const QList<DesktopWindow> clients = windows->clientWindows();
        // The destroyed window is dropped, leaving kitty and editor in list order.
        QCOMPARE(clients.size(), 2);
        QCOMPARE(clients[1].appClass, u"Code"_s);
        // The instance is the first WM_CLASS string and the class the second.
        QCOMPARE(clients[1].appInstance, u"code"_s);

        QVERIFY(windows->activateWindow(editor));
        xcb_generic_event_t *event = nullptr;
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QTest::qWait(10)) {
            event = xcb_poll_for_event(m_wm);
            // Masking with 0x7f clears the sent-event bit, so a message sent through SendEvent
            // still matches.
            if (event && (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                break;
            free(event);
            event = nullptr;
        }
        QVERIFY(event);
        auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
        // The activation is a _NET_ACTIVE_WINDOW client message addressed to the window being
        // activated.
        QCOMPARE(message->type, atom("_NET_ACTIVE_WINDOW"));
        QCOMPARE(message->window, editor);
        free(event);

        // No active window: unknown, not an error.
        const xcb_window_t none = 0;
        // A value of 0 marks that no window is active.
        setProperty(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &none, 1);
        sync();
        QCOMPARE(windows->activeWindow(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstWindowSystem)
#include "tst_windowsystem.moc"
