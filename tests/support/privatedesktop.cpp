/*
 * Starts an Xvfb server, learns its display number through a pipe, connects to it with Xlib, and
 * can add openbox and picom to it; the test then drives it with XTest input and reads EWMH
 * properties. Every input and query method answers false, 0 or empty until start() has opened the
 * connection. The server and helpers are tied to the test's lifetime through reapLeftoversOnExit()
 * and endWithTest(), and the helpers get a temporary home of their own. A failing step leaves its
 * reason in m_failure, and m_absent is set when a program is not installed.
 */
#include "privatedesktop.h"

#include "leftovers.h"
#include "trywait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace halcyra::testing {

namespace {

// The UTF-8 string property `property` of `window`, empty when unset.
QString utf8Property(Display *display, Window window, const char *property)
{
    // With False, XInternAtom creates the atom if the server does not know it yet.
    const Atom name = XInternAtom(display, property, False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString value;
    // At most 256 32-bit units (1024 bytes) are read, asking for type UTF8_STRING; a longer value
    // is cut short.
    if (XGetWindowProperty(display, window, name, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // A property of any other type or format reads as empty, like an unset one.
        if (type == utf8 && format == 8)
            value = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    return value;
}

// The window named by the WINDOW property `property` of `window`, or None.
Window windowProperty(Display *display, Window window, const char *property)
{
    const Atom name = XInternAtom(display, property, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window value = None;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Only a single 32-bit WINDOW item counts; Xlib hands 32-bit data back as an array of
        // longs, which is what Window is.
        if (type == XA_WINDOW && format == 32 && count == 1)
            value = *reinterpret_cast<Window *>(data);
        XFree(data);
    }
    return value;
}

// The windows listed by the WINDOW list property `property` of `window`.
QList<quint64> windowListProperty(Display *display, Window window, const char *property)
{
    const Atom name = XInternAtom(display, property, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QList<quint64> windows;
    // Up to 4096 window ids are read; any further ones are left out.
    if (XGetWindowProperty(display, window, name, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                windows << quint64(reinterpret_cast<Window *>(data)[i]);
        XFree(data);
    }
    return windows;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A polite end first, giving up to 3 s, then a kill with another 3 s.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

PrivateDesktop::PrivateDesktop() = default;

PrivateDesktop::~PrivateDesktop()
{
    // The connection is closed while the server still runs.
    if (m_display)
        XCloseDisplay(m_display);
    // Clients first, the server last.
    stop(m_compositor);
    stop(m_windowManager);
    stop(m_server);
}

// Polls every 20 ms, blocking the thread without running the event loop. The predicate is checked
// at least once, and the wait fails only once more than timeoutMs has passed.
bool PrivateDesktop::waitFor(const std::function<bool()> &ready, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool PrivateDesktop::startHelper(QProcess &process, const QString &program, const QStringList &arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_failure = program + QStringLiteral(" is not installed (scripts/install-deps)");
        // m_absent separates a program that is missing from one that fails to start.
        m_absent = true;
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    // Neither helper may read or write the user's own configuration.
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    // The helper's error output reaches the test log, while its standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The death signal is set up before start(), because it applies to the child while it is being
    // started.
    endWithTest(process);
    process.start(path, arguments);
    const int startMs = scaledWaitMs(5000);
    if (!process.waitForStarted(startMs)) {
        m_failure =
            program + QStringLiteral(" did not start within %1 ms: ").arg(startMs) + process.errorString();
        return false;
    }
    return true;
}

bool PrivateDesktop::start(const Options &options)
{
    // Marking the test process first puts its token into the environment that the server and the
    // helpers inherit.
    reapLeftoversOnExit();
    // A missing program reported by an earlier start() does not carry over.
    m_absent = false;
    m_size = options.size;
    if (!m_home.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_failure = QStringLiteral("Xvfb is not installed (scripts/install-deps)");
        m_absent = true;
        return false;
    }
    m_server.setProgram(xvfb);
    // The -displayfd option makes Xvfb pick a free display number and write it, ended by a
    // newline, to its standard output. The screen has the requested size at depth 24, TCP
    // listening is off, and the Composite extension is enabled for a compositor.
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(options.size.width()).arg(options.size.height()),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("+extension"),
                           QStringLiteral("Composite")});
    // Standard output carries only the display number, and standard error is kept for the failure
    // message.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    endWithTest(m_server);
    m_server.start();
    // A loaded machine starts the server and its clients late: each part is
    // waited for as long as the machine needs (scaledWaitMs), and one that
    // never comes fails the test with what was waited for.
    const int startMs = scaledWaitMs(5000);
    if (!m_server.waitForStarted(startMs)) {
        m_failure =
            QStringLiteral("Xvfb did not start within %1 ms: %2").arg(startMs).arg(m_server.errorString());
        return false;
    }
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    const int displayMs = scaledWaitMs(10000);
    // Reads in slices of 200 ms until a newline, the deadline, or the server's exit, so an early
    // exit is noticed at once.
    while (!number.contains('\n') && timer.elapsed() < displayMs && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_failure = m_server.state() == QProcess::Running
                        ? QStringLiteral("Xvfb named no display within %1 ms").arg(displayMs)
                        : QStringLiteral("Xvfb ended (exit code %1) before it named a display: %2")
                              .arg(m_server.exitCode())
                              .arg(QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed());
        return false;
    }
    // An answer of "99\n" names the display ":99".
    m_name = u':' + QString::fromLatin1(number.trimmed());
    m_display = XOpenDisplay(m_name.toLatin1().constData());
    if (!m_display) {
        m_failure = QStringLiteral("cannot open ") + m_name;
        return false;
    }

    if (options.windowManager) {
        // Session management is off, and the system-wide rc.xml is given explicitly.
        if (!startHelper(m_windowManager, QStringLiteral("openbox"),
                         {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"),
                          QStringLiteral("/etc/xdg/openbox/rc.xml")}))
            return false;
        const int announceMs = scaledWaitMs(10000);
        // The window manager counts as announced once windowManagerName() finds a name on its
        // check window.
        if (!waitFor([this] { return !windowManagerName().isEmpty(); }, announceMs)) {
            m_failure =
                QStringLiteral("the window manager did not announce itself within %1 ms").arg(announceMs);
            return false;
        }
    }
    if (options.compositor) {
        // The XRender back end needs no GL, which a virtual X server lacks.
        if (!startHelper(m_compositor, QStringLiteral("picom"),
                         {QStringLiteral("--backend"), QStringLiteral("xrender"), QStringLiteral("--config"),
                          QStringLiteral("/dev/null")}))
            return false;
        const int takeMs = scaledWaitMs(10000);
        // The compositor counts as running once some client owns the compositing manager selection
        // of the default screen.
        if (!waitFor([this] { return hasCompositor(); }, takeMs)) {
            m_failure = QStringLiteral("the compositor did not take the screen within %1 ms").arg(takeMs);
            return false;
        }
    }
    return true;
}

QString PrivateDesktop::windowManagerName() const
{
    if (!m_display)
        return {};
    const Window root = DefaultRootWindow(m_display);
    // EWMH points the root window's _NET_SUPPORTING_WM_CHECK at the window manager's own window,
    // which carries its name.
    const Window check = windowProperty(m_display, root, "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return {};
    return utf8Property(m_display, check, "_NET_WM_NAME");
}

bool PrivateDesktop::hasCompositor() const
{
    if (!m_display)
        return false;
    // The selection's name ends in the screen number: screen 0 gives _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
    return XGetSelectionOwner(m_display, XInternAtom(m_display, selection.constData(), False)) != None;
}

void PrivateDesktop::sync()
{
    // XSync flushes the request queue and waits until the server has handled everything sent, so
    // faked input has arrived by the time a caller continues.
    XSync(m_display, False);
}

bool PrivateDesktop::pressKey(unsigned long keysym)
{
    return pressKey(keysym, std::chrono::milliseconds(0));
}

bool PrivateDesktop::pressKey(unsigned long keysym, std::chrono::milliseconds pause)
{
    if (!m_display)
        return false;
    // A keysym that no key on the current map produces gives code 0, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    // The last XTest argument is a delay in milliseconds before the server handles the event, so
    // `pause` delays the press while the release follows at once.
    XTestFakeKeyEvent(m_display, code, True, static_cast<unsigned long>(pause.count()));
    XTestFakeKeyEvent(m_display, code, False, 0);
    sync();
    return true;
}

bool PrivateDesktop::pressKeyTwice(unsigned long keysym, std::chrono::milliseconds pause,
                                   std::chrono::milliseconds gap)
{
    if (!m_display)
        return false;
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, True, static_cast<unsigned long>(pause.count()));
    XTestFakeKeyEvent(m_display, code, False, 0);
    // `gap` delays the second press after the first release.
    XTestFakeKeyEvent(m_display, code, True, static_cast<unsigned long>(gap.count()));
    XTestFakeKeyEvent(m_display, code, False, 0);
    sync();
    return true;
}

bool PrivateDesktop::pressShiftedKey(unsigned long keysym)
{
    if (!m_display)
        return false;
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (shift == 0 || code == 0)
        return false;
    // Shift goes down before the key and comes up after it, so both the press and the release of
    // the key are seen with Shift held.
    XTestFakeKeyEvent(m_display, shift, True, 0);
    XTestFakeKeyEvent(m_display, code, True, 0);
    XTestFakeKeyEvent(m_display, code, False, 0);
    XTestFakeKeyEvent(m_display, shift, False, 0);
    sync();
    return true;
}

bool PrivateDesktop::typeText(const QString &text)
{
    if (!m_display)
        return false;
    // Stops at the first character it cannot type, after the characters before it have been sent:
    // "ab\n" types "ab" and answers false.
    for (const QChar c : text) {
        // A printable ASCII character's keysym is its code; the key's first
        // level types it plainly, its second one with Shift.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
        const KeySym keysym = c.unicode();
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code == 0)
            return false;
        // Group 0, level 0 is the key's unshifted symbol. On a map where 'A' shares the key of
        // 'a', level 0 gives 'a', so 'A' is typed with Shift.
        const bool plain = XkbKeycodeToKeysym(m_display, code, 0, 0) == keysym;
        if (!(plain ? pressKey(keysym) : pressShiftedKey(keysym)))
            return false;
    }
    return true;
}

bool PrivateDesktop::holdKey(unsigned long keysym, std::chrono::milliseconds held,
                             std::chrono::milliseconds pause)
{
    if (!m_display)
        return false;
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, True, static_cast<unsigned long>(pause.count()));
    sync();
    // The key stays down for `held` while events are processed, so the server's auto-repeat, if
    // on, can act during the hold.
    QTest::qWait(int(held.count()));
    XTestFakeKeyEvent(m_display, code, False, 0);
    sync();
    return true;
}

bool PrivateDesktop::setKeyRepeat(unsigned delayMs, unsigned intervalMs)
{
    if (!m_display)
        return false;
    XKeyboardControl control{};
    // Global auto-repeat is switched on before the delay and the interval are set, both in
    // milliseconds. The answer reports whether the server then has auto-repeat on.
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delayMs, intervalMs);
    sync();
    XKeyboardState state{};
    XGetKeyboardControl(m_display, &state);
    return state.global_auto_repeat == AutoRepeatModeOn;
}

quint64 PrivateDesktop::activeWindow() const
{
    if (!m_display)
        return 0;
    // _NET_ACTIVE_WINDOW is read as a list so an unset property gives 0 through value(0).
    return windowListProperty(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW").value(0);
}

quint64 PrivateDesktop::inputFocus() const
{
    if (!m_display)
        return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // Focus on the root window is reported as 0.
    return focus == DefaultRootWindow(m_display) ? 0 : quint64(focus);
}

bool PrivateDesktop::focusWindow(quint64 window)
{
    if (!m_display || window == 0)
        return false;
    // A window that is not shown refuses the focus with an error, which
    // Xlib's own handler would end the test for.
    static bool refused = false;
    refused = false;
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) {
        refused = true;
        return 0;
    });
    XSetInputFocus(m_display, Window(window), RevertToParent, CurrentTime);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    // Success also requires the focus to have actually landed on `window`.
    return !refused && inputFocus() == window;
}

QList<quint64> PrivateDesktop::managedWindows() const
{
    if (!m_display)
        return {};
    return windowListProperty(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST");
}

bool PrivateDesktop::movePointer(QPoint point)
{
    if (!m_display)
        return false;
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), point.x(), point.y(), 0);
    sync();
    return true;
}

bool PrivateDesktop::pressButton(bool down)
{
    if (!m_display)
        return false;
    // Button 1, pressed or released at once.
    XTestFakeButtonEvent(m_display, 1, down ? True : False, 0);
    sync();
    return true;
}

bool PrivateDesktop::click(QPoint point)
{
    if (!movePointer(point))
        return false;
    // A real hand rests a moment between arriving and pressing.
    QThread::msleep(60);
    // The press's result is not checked, since movePointer() has already confirmed the connection.
    pressButton(true);
    QThread::msleep(40);
    return pressButton(false);
}

bool PrivateDesktop::screenshot(const QString &pngPath) const
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), m_name, QStringLiteral("-window"),
                                            QStringLiteral("root"), pngPath});
    // ImageMagick's import shoots the root window. The shot succeeds only when import exits
    // normally with code 0 within 15 s, which it cannot do if import failed to start.
    return import.waitForFinished(15000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

void PrivateDesktop::shootIfAsked(const QString &name) const
{
    const QString folder = qEnvironmentVariable("HALCYRA_ACCEPTANCE_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Before the shot, pending events and drawing get 400 ms to run.
    QTest::qWait(400);
    if (!screenshot(folder + u'/' + name + QStringLiteral(".png")))
        qWarning() << "no screenshot" << name;
}

} // namespace halcyra::testing
