#include "keymonitor.h"

#include "controltaps.h"
#include "logging.h"

#include <QKeyEvent>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <QHash>

// Only keysym names here; Xlib itself comes further down, after the Qt code,
// since it defines macros such as KeyPress, None and Bool.
#include <X11/keysym.h>

HALCYRA_DEFINE_LOG(lcKeyMonitor, "KeyMonitor")

namespace halcyra::platform {

KeyId keyIdFromKeysym(quint32 keysym)
{
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
        return KeyId::Return;
    case XK_Escape:
        return KeyId::Escape;
    case XK_Left:
        return KeyId::Left;
    case XK_Right:
        return KeyId::Right;
    case XK_Up:
        return KeyId::Up;
    case XK_Down:
        return KeyId::Down;
    case XK_Control_L:
        return KeyId::LeftControl;
    case XK_Control_R:
        return KeyId::RightControl;
    default:
        break;
    }
    // Shift_L .. Hyper_R, and the ISO level/group shifts (AltGr and friends).
    if ((keysym >= XK_Shift_L && keysym <= XK_Hyper_R) ||
        (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) || keysym == XK_Mode_switch ||
        keysym == XK_Num_Lock)
        return KeyId::OtherModifier;
    return KeyId::Other;
}

QString textFromKeysym(quint32 keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return QString(QChar(char16_t(keysym)));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return QString(QChar(char16_t(u'0' + (keysym - XK_KP_0))));
    return QString();
}

namespace {

KeyId keyIdFromQtKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyId::Return;
    case Qt::Key_Escape:
        return KeyId::Escape;
    case Qt::Key_Left:
        return KeyId::Left;
    case Qt::Key_Right:
        return KeyId::Right;
    case Qt::Key_Up:
        return KeyId::Up;
    case Qt::Key_Down:
        return KeyId::Down;
    case Qt::Key_Control:
        return KeyId::LeftControl; // no native key to tell the sides apart
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return KeyId::OtherModifier;
    default:
        return KeyId::Other;
    }
}

KeyModifier modifierOf(KeyId id, int qtKey)
{
    if (id == KeyId::LeftControl || id == KeyId::RightControl)
        return KeyModifier::Control;
    switch (qtKey) {
    case Qt::Key_Shift:
        return KeyModifier::Shift;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return KeyModifier::Alt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return KeyModifier::Super;
    default:
        return KeyModifier::NoModifier;
    }
}

KeyModifiers fromQtModifiers(Qt::KeyboardModifiers m)
{
    KeyModifiers r;
    r.setFlag(KeyModifier::Control, m.testFlag(Qt::ControlModifier));
    r.setFlag(KeyModifier::Shift, m.testFlag(Qt::ShiftModifier));
    r.setFlag(KeyModifier::Alt, m.testFlag(Qt::AltModifier));
    r.setFlag(KeyModifier::Super, m.testFlag(Qt::MetaModifier));
    return r;
}

KeyModifier modifierOfKeysym(quint32 keysym)
{
    switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
        return KeyModifier::Control;
    case XK_Shift_L:
    case XK_Shift_R:
        return KeyModifier::Shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
        return KeyModifier::Alt;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
        return KeyModifier::Super;
    default:
        return KeyModifier::NoModifier;
    }
}

} // namespace

QString keyNameForLog(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("Return");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page Down");
    case Qt::Key_Control:
        return QStringLiteral("Control");
    case Qt::Key_Shift:
        return QStringLiteral("Shift");
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return QStringLiteral("Alt");
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return QStringLiteral("Super");
    default:
        break;
    }
    if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F35)
        return u'F' + QString::number(event.key() - Qt::Key_F1 + 1);
    return QStringLiteral("a character key");
}

std::optional<KeyEvent> keyEventFromQt(const QKeyEvent &event)
{
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.type() != QEvent::KeyRelease)
        return std::nullopt;
    const quint32 native = event.nativeVirtualKey();
    const KeyId id = native ? keyIdFromKeysym(native) : keyIdFromQtKey(event.key());
    KeyEvent out;
    out.key = id;
    out.timestamp = double(event.timestamp()) / 1000.0;
    out.modifiers = fromQtModifiers(event.modifiers());
    out.keycode = event.nativeScanCode();
    const bool modifierKey =
        id == KeyId::LeftControl || id == KeyId::RightControl || id == KeyId::OtherModifier;
    if (!modifierKey) {
        if (!press) {
            // A repeat's release (repeats that are not detected as such
            // come as a release and a press) lets no key go.
            if (event.isAutoRepeat())
                return std::nullopt;
            out.kind = KeyEvent::Kind::KeyUp;
            out.text = event.text();
            return out;
        }
        out.kind = KeyEvent::Kind::KeyDown;
        out.text = event.text();
        out.isRepeat = event.isAutoRepeat();
        return out;
    }
    if (event.isAutoRepeat())
        return std::nullopt;
    // Qt reports the modifier state around the event inconsistently between
    // platforms; the state after the change is what the event itself says.
    const KeyModifier m = modifierOf(id, event.key());
    if (m != KeyModifier::NoModifier)
        out.modifiers.setFlag(m, press);
    out.kind = KeyEvent::Kind::ModifierChange;
    return out;
}

bool isRepeatPair(quint64 releasedMs, quint64 pressedMs)
{
    constexpr quint64 kRepeatPairMs = 2;
    return releasedMs != 0 && pressedMs != 0 && pressedMs >= releasedMs &&
           pressedMs - releasedMs <= kRepeatPairMs;
}

bool HeldKeys::press(int keycode, bool flaggedRepeat, quint64 timeMs)
{
    const bool wasDown = m_down.contains(keycode);
    m_down.insert(keycode);
    return wasDown || flaggedRepeat || isRepeatPair(m_releasedAt.take(keycode), timeMs);
}

bool HeldKeys::release(int keycode, quint64 timeMs)
{
    if (timeMs != 0)
        m_releasedAt.insert(keycode, timeMs);
    return m_down.remove(keycode);
}

bool HeldKeys::othersDown(int keycode) const
{
    return m_down.size() > (m_down.contains(keycode) ? 1 : 0);
}

GateChoice gateChoice(quint32 keysym, quint32 keycode, quint16 state, bool cardKeys, quint32 keepKeycode)
{
    if (keepKeycode != 0 && keycode == keepKeycode)
        return GateChoice::Ours;
    if (!cardKeys)
        return GateChoice::PassOn;
    constexpr quint16 kControlMask = 1 << 2, kAltMask = 1 << 3;
    switch (keyIdFromKeysym(keysym)) {
    case KeyId::Return:
    case KeyId::Escape:
    case KeyId::Left:
    case KeyId::Right:
    case KeyId::Up:
    case KeyId::Down:
    case KeyId::LeftControl:
    case KeyId::RightControl:
    case KeyId::OtherModifier:
        return GateChoice::Ours;
    case KeyId::Other:
        break;
    }
    if (keysym >= XK_KP_Left && keysym <= XK_KP_Down)
        return GateChoice::Ours;
    const bool digit = (keysym >= XK_1 && keysym <= XK_9) || (keysym >= XK_KP_1 && keysym <= XK_KP_9);
    if (digit && !(state & (kControlMask | kAltMask)))
        return GateChoice::Ours;
    return GateChoice::PassOn;
}

} // namespace halcyra::platform

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace halcyra::platform {

KeyMonitor::KeyMonitor(QObject *parent) : QObject(parent), m_taps(std::make_unique<ControlTaps>())
{
    // Ahead of anyone else who listens: a tap is told with the key event
    // that completes it.
    connect(this, &KeyMonitor::keyEvent, this, [this](const KeyEvent &event) {
        if (const std::optional<ControlTaps::Tap> tap = m_taps->key(event))
            emit leftControlTapped(tap->releasedAt, tap->second);
    });
    connect(this, &KeyMonitor::buttonPressed, this, [this] { m_taps->button(); });
    connect(this, &KeyMonitor::buttonReleased, this, [this] { m_taps->button(); });
}

KeyMonitor::~KeyMonitor() = default;

void KeyMonitor::forgetControlTap()
{
    m_taps->forget();
}

namespace {

class NullKeyMonitor final : public KeyMonitor
{
public:
    using KeyMonitor::KeyMonitor;
    bool start() override { return false; }
};

// XInput2 raw key events of the root window, on a connection of our own, so
// keys reach us whichever window has the focus. Raw events carry no modifier
// state, so the held modifiers are tracked here from the key stream.
class X11KeyMonitor final : public KeyMonitor
{
public:
    using KeyMonitor::KeyMonitor;
    ~X11KeyMonitor() override
    {
        delete m_notifier;
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool start() override
    {
        if (m_display)
            return true;
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            qCWarning(lcKeyMonitor) << "Cannot open the X display; global keys are off";
            return false;
        }
        int event = 0, error = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error) ||
            XIQueryVersion(m_display, &major, &minor) != Success) {
            qCWarning(lcKeyMonitor) << "XInput2 is not available; global keys are off";
            XCloseDisplay(m_display);
            m_display = nullptr;
            return false;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        // On the same connection as the keys, so a click or a turn of the
        // wheel comes in its place among them.
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof bits;
        mask.mask = bits;
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        // The keyboard's accessibility filters, and whenever they change.
        int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        if (XkbQueryExtension(m_display, &xkbOpcode, &m_xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
            XkbSelectEvents(m_display, XkbUseCoreKbd, XkbControlsNotifyMask, XkbControlsNotifyMask);
            if (XkbDescPtr desc = XkbAllocKeyboard()) {
                if (XkbGetControls(m_display, XkbAllControlsMask, desc) == Success && desc->ctrls)
                    setEnabledControls(desc->ctrls->enabled_ctrls);
                XkbFreeKeyboard(desc, 0, True);
            }
        } else {
            m_xkbEvent = -1;
        }
        XSync(m_display, False); // listening once this returns
        // The buttons already down (a drag begun before we started).
        readButtonsDown();
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
        drain();
        return true;
    }

    void readPending() override
    {
        if (m_display)
            drain();
    }

private:
    void drain()
    {
        // A handler of a key read here may ask to read on: the loop below
        // already does.
        if (m_draining)
            return;
        m_draining = true;
        const auto done = qScopeGuard([this] { m_draining = false; });
        while (XPending(m_display) > 0) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            if (m_xkbEvent >= 0 && ev.type == m_xkbEvent) {
                const auto *xkb = reinterpret_cast<const XkbAnyEvent *>(&ev);
                if (xkb->xkb_type == XkbControlsNotify)
                    setEnabledControls(reinterpret_cast<const XkbControlsNotifyEvent *>(&ev)->enabled_ctrls);
                continue;
            }
            XGenericEventCookie *cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode ||
                !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                handle(raw->detail, cookie->evtype == XI_RawKeyPress, raw->time,
                       (raw->flags & XIKeyRepeat) != 0);
            } else if (cookie->evtype == XI_RawButtonPress) {
                const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                m_buttons.insert(raw->detail);
                emit buttonPressed(double(raw->time) / 1000.0, raw->detail);
            } else if (cookie->evtype == XI_RawButtonRelease) {
                const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                m_buttons.remove(raw->detail);
                emit buttonReleased(double(raw->time) / 1000.0, raw->detail);
            }
            XFreeEventData(m_display, cookie);
        }
    }

    void handle(int keycode, bool press, unsigned long timeMs, bool flaggedRepeat)
    {
        const auto keysym = quint32(XkbKeycodeToKeysym(m_display, KeyCode(keycode), 0, 0));
        KeyEvent out;
        out.key = keyIdFromKeysym(keysym);
        out.timestamp = double(timeMs) / 1000.0;
        out.keycode = quint32(keycode);
        const KeyModifier m = modifierOfKeysym(keysym);
        const bool modifierKey = out.key == KeyId::LeftControl || out.key == KeyId::RightControl ||
                                 out.key == KeyId::OtherModifier;
        if (modifierKey) {
            const bool wasHeld = m_held.contains(keycode);
            if (press == wasHeld)
                return; // auto-repeat of a held modifier, or a release we never saw pressed
            if (press)
                m_held.insert(keycode, m);
            else
                m_held.remove(keycode);
            out.kind = KeyEvent::Kind::ModifierChange;
        } else {
            if (press) {
                out.kind = KeyEvent::Kind::KeyDown;
                out.isRepeat = m_keys.press(keycode, flaggedRepeat, timeMs);
            } else if (m_keys.release(keycode, timeMs)) {
                out.kind = KeyEvent::Kind::KeyUp;
            } else {
                return; // a release we never saw pressed
            }
            out.text = textFromKeysym(
                quint32(XkbKeycodeToKeysym(m_display, KeyCode(keycode), 0, heldShift() ? 1 : 0)));
        }
        out.othersHeld = m_keys.othersDown(keycode) || m_held.size() > (m_held.contains(keycode) ? 1 : 0) ||
                         !m_buttons.isEmpty();
        out.accessFiltered = m_accessFiltered;
        for (KeyModifier held : std::as_const(m_held))
            if (held != KeyModifier::NoModifier)
                out.modifiers |= held;
        emit keyEvent(out);
    }

    void setEnabledControls(unsigned int enabled)
    {
        const bool filtered = (enabled & (XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask)) != 0;
        if (filtered != m_accessFiltered)
            qCInfo(lcKeyMonitor).nospace() << "Sticky, slow or bounce keys " << (filtered ? "on" : "off");
        m_accessFiltered = filtered;
    }

    // The buttons of the pointer down now, as the server says.
    void readButtonsDown()
    {
        Window root = 0, child = 0;
        double rootX = 0, rootY = 0, x = 0, y = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        int pointer = 0;
        if (!XIGetClientPointer(m_display, None, &pointer))
            return;
        if (XIQueryPointer(m_display, pointer, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY,
                           &x, &y, &buttons, &mods, &group)) {
            for (int b = 1; b < buttons.mask_len * 8; ++b)
                if (XIMaskIsSet(buttons.mask, b))
                    m_buttons.insert(b);
        }
        XFree(buttons.mask);
    }

    bool heldShift() const
    {
        for (KeyModifier m : m_held)
            if (m == KeyModifier::Shift)
                return true;
        return false;
    }

    Display *m_display = nullptr;
    int m_xiOpcode = 0;
    QSocketNotifier *m_notifier = nullptr;
    bool m_draining = false;
    QHash<int, KeyModifier> m_held; // keycode -> modifier of each held modifier key
    HeldKeys m_keys;                // the other keys held down
    QSet<int> m_buttons;            // the pointer's buttons held down
    int m_xkbEvent = -1;            // XKB's event code (-1: none)
    bool m_accessFiltered = false;  // sticky, slow or bounce keys are on
};

} // namespace

bool SyntheticKeyFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    // The X protocol's first byte: the event's type, its top bit set for an
    // event a client sent (KeyPress 2, KeyRelease 3).
    const auto responseType = *static_cast<const quint8 *>(message);
    const quint8 type = responseType & 0x7f;
    if ((responseType & 0x80) == 0 || (type != 2 && type != 3))
        return false;
    if (m_dropped++ == 0)
        qCInfo(lcKeyMonitor) << "A key event another program sent to the panel: dropped (so are any later)";
    return true;
}

namespace {

class NullKeyGate final : public KeyGate
{
public:
    using KeyGate::KeyGate;
    void arm(quint64, quint64, bool, quint32) override {}
    void disarm() override {}
};

// The gate's own connection and thread: the thread waits on the connection
// and on a pipe the main thread wakes it through when the gate is armed,
// changed or disarmed.
class XcbKeyGate final : public KeyGate
{
public:
    explicit XcbKeyGate(QObject *parent) : KeyGate(parent)
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_wake[0] = m_wake[1] = -1;
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~XcbKeyGate() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    void arm(quint64 window, quint64 target, bool cardKeys, quint32 keepKeycode) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_wanted = {window, target, cardKeys, keepKeycode, m_wanted.generation + 1};
        }
        wake();
    }
    void disarm() override { arm(0, 0, false, 0); }

private:
    struct State
    {
        quint64 window = 0;
        quint64 target = 0;
        bool cardKeys = false;
        quint32 keepKeycode = 0;
        quint64 generation = 0;
    };

    void wake()
    {
        if (m_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
        }
    }

    void run()
    {
        int screen = 0;
        xcb_connection_t *c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c)) {
            qCWarning(lcKeyMonitor) << "The key gate cannot reach the X display; a card's keys are not gated";
            xcb_disconnect(c);
            return;
        }
        loadMapping(c);
        quint64 grabbed = 0;
        State now;
        for (;;) {
            // What the main thread asks now.
            {
                const std::lock_guard lock(m_mutex);
                if (m_stop)
                    break;
                now = m_wanted;
            }
            if (now.window != grabbed) {
                if (grabbed)
                    xcb_ungrab_key(c, XCB_GRAB_ANY, xcb_window_t(grabbed), XCB_MOD_MASK_ANY);
                grabbed = 0;
                if (now.window) {
                    const xcb_void_cookie_t cookie =
                        xcb_grab_key_checked(c, 0, xcb_window_t(now.window), XCB_MOD_MASK_ANY, XCB_GRAB_ANY,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
                    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
                        qCWarning(lcKeyMonitor)
                            << "The key gate cannot watch the panel's keys: X error" << error->error_code;
                        free(error);
                    } else {
                        grabbed = now.window;
                        qCInfo(lcKeyMonitor) << "Key gate: the panel's keys are looked at before they land";
                    }
                }
                xcb_flush(c);
            }
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                handle(c, event, now);
                free(event);
            }
            if (xcb_connection_has_error(c))
                break;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
        if (grabbed && !xcb_connection_has_error(c))
            xcb_ungrab_key(c, XCB_GRAB_ANY, xcb_window_t(grabbed), XCB_MOD_MASK_ANY);
        xcb_flush(c);
        xcb_disconnect(c);
    }

    void handle(xcb_connection_t *c, xcb_generic_event_t *event, State &now)
    {
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            loadMapping(c);
            return;
        }
        if (type != XCB_KEY_PRESS)
            return;
        // The keyboard is frozen until this press is let go on: whatever
        // happens, it is (the server delivers it anew, to whichever window
        // has the keyboard then).
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
        const GateChoice choice = gateChoice(keysymOf(press->detail, press->state), press->detail,
                                             press->state, now.cardKeys, now.keepKeycode);
        if (choice == GateChoice::PassOn) {
            const xcb_window_t to =
                now.target ? xcb_window_t(now.target) : xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT);
            xcb_generic_error_t *error = xcb_request_check(
                c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, to, XCB_CURRENT_TIME));
            if (error) {
                // Gone (or unmapped) meanwhile: the keys follow the pointer.
                free(error);
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                                    XCB_CURRENT_TIME);
            }
        }
        xcb_allow_events(c, XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
        xcb_flush(c);
        if (choice != GateChoice::PassOn || !now.cardKeys)
            return;
        // The gift is over: every key from now on goes on too.
        {
            const std::lock_guard lock(m_mutex);
            if (m_wanted.generation == now.generation)
                m_wanted.cardKeys = false, m_wanted.keepKeycode = 0;
        }
        now.cardKeys = false;
        now.keepKeycode = 0;
        QMetaObject::invokeMethod(
            this, [this] { emit keyPassedOn(); }, Qt::QueuedConnection);
    }

    // The keyboard's map, as the core protocol gives it.
    void loadMapping(xcb_connection_t *c)
    {
        const xcb_setup_t *setup = xcb_get_setup(c);
        m_minKeycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        m_keysyms.clear();
        m_perKeycode = 0;
        if (xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
                c, xcb_get_keyboard_mapping(c, setup->min_keycode, quint8(count)), nullptr)) {
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
            const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
            m_keysyms.assign(syms, syms + length);
            m_perKeycode = reply->keysyms_per_keycode;
            free(reply);
        }
        m_numLockMask = 0;
        if (xcb_get_modifier_mapping_reply_t *reply =
                xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
            const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
            for (int mod = 0; mod < 8; ++mod)
                for (int i = 0; i < reply->keycodes_per_modifier; ++i)
                    if (symAt(codes[mod * reply->keycodes_per_modifier + i], 0) == XK_Num_Lock)
                        m_numLockMask = quint16(1u << mod);
            free(reply);
        }
    }

    quint32 symAt(xcb_keycode_t code, int column) const
    {
        if (code < m_minKeycode || column >= m_perKeycode)
            return 0;
        const size_t at = size_t(code - m_minKeycode) * size_t(m_perKeycode) + size_t(column);
        return at < m_keysyms.size() ? m_keysyms[at] : 0;
    }

    // The key symbol a key types with these modifiers and this group (the
    // core protocol's rules, as far as the gate needs them).
    quint32 keysymOf(xcb_keycode_t code, quint16 state) const
    {
        const int group = (state >> 13) & 3;
        int base = 2 * group;
        if (symAt(code, base) == 0 && symAt(code, base + 1) == 0)
            base = 0;
        const quint32 first = symAt(code, base);
        const quint32 second = symAt(code, base + 1);
        const bool shift = state & XCB_MOD_MASK_SHIFT;
        const bool keypad = second >= XK_KP_Space && second <= XK_KP_Equal;
        if (keypad && m_numLockMask && (state & m_numLockMask))
            return shift ? first : second;
        if (shift && second)
            return second;
        return first;
    }

    std::thread m_thread;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    State m_wanted; // guarded by m_mutex
    bool m_stop = false;
    // The gate thread's own.
    std::vector<quint32> m_keysyms;
    int m_perKeycode = 0;
    int m_minKeycode = 0;
    quint16 m_numLockMask = 0;
};

} // namespace

std::unique_ptr<KeyGate> createSystemKeyGate(QObject *parent)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<NullKeyGate>(parent);
    return std::make_unique<XcbKeyGate>(parent);
}

std::unique_ptr<KeyMonitor> createSystemKeyMonitor(QObject *parent)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<NullKeyMonitor>(parent);
    return std::make_unique<X11KeyMonitor>(parent);
}

} // namespace halcyra::platform
