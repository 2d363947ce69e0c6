#pragma once

#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

// Xlib's display handle, without pulling Xlib's macros into every test.
struct _XDisplay;

namespace halcyra::testing {

// A desktop of its own for tests that need a real one: a private Xvfb on a
// display number it picks itself (-displayfd), an EWMH window manager
// (openbox) and a compositor (picom) on it, each with a temporary home, all
// stopped when this goes. Drives it like a user: real pointer clicks and key
// presses through XTest, and screenshots of the whole screen.
//
//   PrivateDesktop desktop;
//   START_PRIVATE_DESKTOP(desktop); // in the test function itself
//   env.insert("DISPLAY", desktop.displayName());
class PrivateDesktop
{
public:
    struct Options
    {
        QSize size{1440, 900};
        bool windowManager = true;
        bool compositor = true;
    };

    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop &) = delete;
    PrivateDesktop &operator=(const PrivateDesktop &) = delete;

    // Starts the X server, then the window manager and the compositor, and
    // waits until each has announced itself on the root window (the
    // manager's _NET_SUPPORTING_WM_CHECK, the compositor's _NET_WM_CM_S0
    // selection), each as long as this machine needs (scaledWaitMs). False,
    // with failure() saying why, when a part is missing from this machine
    // (absent()) or does not come up in that time.
    bool start(const Options &options);
    bool start() { return start(Options{}); }
    QString failure() const { return m_failure; }
    // Whether the last start() failed for a program this machine lacks,
    // rather than for one that did not come up.
    bool absent() const { return m_absent; }

    // ":N", for DISPLAY.
    QString displayName() const { return m_name; }
    QSize size() const { return m_size; }
    // The name the running window manager gives itself (_NET_WM_NAME of its
    // check window); empty without one.
    QString windowManagerName() const;
    // Whether a compositing manager holds the screen's _NET_WM_CM_S0 selection.
    bool hasCompositor() const;

    // One press and release of the key that types `keysym` (X11 KeySym).
    bool pressKey(unsigned long keysym);
    // The same after a pause of the user's hands: the server presses it
    // `pause` after it takes the request, so at least that long after the
    // keys before it, however busy the machine is (a tap of Control gives a
    // card the keyboard only after a pause in the typing).
    bool pressKey(unsigned long keysym, std::chrono::milliseconds pause);
    // Two presses and releases of the key for `keysym`, the first `pause`
    // after the server takes the request, the second `gap` after the first
    // release (a double tap), spaced by the server.
    bool pressKeyTwice(unsigned long keysym, std::chrono::milliseconds pause, std::chrono::milliseconds gap);
    // (A key for a card the real app shows: pressCardKey in cardkeypress.h,
    // which presses until the card takes it.)
    // The pointer to `point` (root coordinates), then button 1 pressed and
    // released there.
    bool click(QPoint point);
    bool movePointer(QPoint point);
    bool pressButton(bool down);

    // Types `text` key by key as a user would (printable ASCII: Shift held
    // for the characters that need it). False when a character has no key.
    bool typeText(const QString &text);
    // One press and release of the key for `keysym` with Shift held.
    bool pressShiftedKey(unsigned long keysym);
    // Presses the key for `keysym`, keeps it down for `held`, releases it.
    // The server presses it `pause` after it takes the request, so at least
    // that long after the keys before it, however busy the machine is: a
    // hand lifts a key and presses it again tens of milliseconds apart, and
    // the app reads a press that comes within a few of the same key's
    // release as that key's auto-repeat (the X server sends each repeat as a
    // release and a press at one time).
    bool holdKey(unsigned long keysym, std::chrono::milliseconds held,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(50));
    // Auto-repeat on, as desktops have it: the first repeat after `delayMs`,
    // then one every `intervalMs`. Whether the server now repeats.
    bool setKeyRepeat(unsigned delayMs, unsigned intervalMs);

    // The window that has the focus (_NET_ACTIVE_WINDOW), 0 when none.
    quint64 activeWindow() const;
    // The window keys go to as the X server has it (its input focus), with
    // or without a window manager: 0 none, 1 the window under the pointer.
    quint64 inputFocus() const;
    // The user's keyboard goes to `window`, set as a desktop without a
    // window manager sets it (XSetInputFocus). Whether the server took it.
    bool focusWindow(quint64 window);
    // The windows the window manager manages (_NET_CLIENT_LIST).
    QList<quint64> managedWindows() const;

    // The whole screen as a PNG (ImageMagick's `import`).
    bool screenshot(const QString &pngPath) const;
    // A screenshot named `name`.png in the folder HALCYRA_ACCEPTANCE_SHOTS names,
    // after the compositor has shown the last change; nothing without it.
    void shootIfAsked(const QString &name) const;

private:
    bool startHelper(QProcess &process, const QString &program, const QStringList &arguments);
    bool waitFor(const std::function<bool()> &ready, int timeoutMs) const;
    void sync();

    QTemporaryDir m_home;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_compositor;
    QString m_name;
    QString m_failure;
    bool m_absent = false;
    QSize m_size;
    _XDisplay *m_display = nullptr;
};

} // namespace halcyra::testing

// Starts `desktop` (a PrivateDesktop, with its Options if given) in a test
// function and ends the function where it did not come up: skipped when a
// program it needs is not installed here (QSKIP_ABSENT), failed with what it
// waited for when a part was slow or broken. QSKIP and a failed check end only
// the function they are written in, so this stays a macro.
#define START_PRIVATE_DESKTOP(desktop, ...)                                                                  \
    do {                                                                                                     \
        if (!(desktop).start(__VA_ARGS__)) {                                                                 \
            if ((desktop).absent())                                                                          \
                QSKIP_ABSENT((desktop).failure());                                                           \
            QFAIL(qPrintable(u"the private desktop did not come up: " + (desktop).failure()));               \
        }                                                                                                    \
    } while (false)
