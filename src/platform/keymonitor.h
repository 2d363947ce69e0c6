#pragma once

#include <QAbstractNativeEventFilter>
#include <QFlags>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QKeyEvent;

namespace halcyra::platform {

// The keys the application reacts to by identity. Every mapping from Qt or X11
// key values to these lives in keymonitor.cpp and nowhere else.
enum class KeyId {
    Other,
    Return, // Return and keypad Enter
    Escape,
    Left,
    Right,
    Up,
    Down,
    LeftControl,
    RightControl,
    OtherModifier, // Shift, Alt, Super, Caps Lock, AltGr, ...
};

enum class KeyModifier {
    NoModifier = 0,
    Control = 0x1,
    Shift = 0x2,
    Alt = 0x4,
    Super = 0x8,
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)

// One key event as every key consumer sees it.
//  - KeyDown: a non-modifier key went down, or a held one repeated
//    (`isRepeat`); `modifiers` are the modifiers held at that moment.
//  - KeyUp: a non-modifier key was let go (never for a repeat).
//  - ModifierChange: a modifier key went down or up; `modifiers` is the state
//    after the change (so a left-Control press carries Control, its release
//    carries no Control unless the right one is still held).
// `timestamp` is in seconds on the event source's own clock (the X server's
// time for both Qt and XInput2 events on X11), never the wall clock.
struct KeyEvent
{
    enum class Kind { KeyDown, ModifierChange, KeyUp };
    Kind kind = Kind::KeyDown;
    KeyId key = KeyId::Other;
    QString text; // the characters the key types, empty for control keys
    KeyModifiers modifiers;
    double timestamp = 0;
    // An auto-repeat of a key held down, not a press of its own: a key that
    // answers something acts on a press only, so holding it answers once.
    bool isRepeat = false;
    // The window system's code of the physical key (the X keycode; 0 unknown).
    quint32 keycode = 0;
    // Another key than this one, a modifier or not, or a button of the
    // pointer is down at this event. Only the desktop's monitor knows of
    // every key and button; a key event of Qt's tells of the modifiers only
    // (see `modifiers`).
    bool othersHeld = false;
    // The keyboard's accessibility filters (sticky, slow or bounce keys) are
    // on: the key seen pressed and let go may have been latched, locked,
    // held back or dropped before any window got it. Only the desktop's
    // monitor knows.
    bool accessFiltered = false;

    // The modifier that turns Return into "go to the terminal". On Linux this
    // is Control, the usual stand-in for the macOS Command key.
    bool hasCommand() const { return modifiers.testFlag(KeyModifier::Control); }
};

// Key identity of an X11 keysym (Qt's nativeVirtualKey() on xcb is the keysym).
KeyId keyIdFromKeysym(quint32 keysym);
// The text a keysym types without any modifier: printable Latin-1 only.
QString textFromKeysym(quint32 keysym);
// What a log may say of a key press: the name of a key that types nothing
// ("Return", "Escape", "Up", "Tab", "Backspace", "F5", "Control", ...), and
// only "a character key" for any key that types text, so that nothing typed
// can be read back from a log.
QString keyNameForLog(const QKeyEvent &event);
// A Qt key press or release as a KeyEvent; nothing for the release of an
// auto-repeat.
std::optional<KeyEvent> keyEventFromQt(const QKeyEvent &event);

// True when a press at `pressedMs` pairs with the same key's release at
// `releasedMs` (both the window system's clock; 0 is unknown): the release
// and press a server sends for each repeat it does not flag come at one
// time, and no hand lifts and presses a key within a few milliseconds.
bool isRepeatPair(quint64 releasedMs, quint64 pressedMs);

// Tells a key's own presses from the repeats of a key held down, by key
// code: a press of a key already down is a repeat, whatever the event says
// (XInput2 raw events carry no repeat flag; the server repeats a held key as
// presses without releases).
class HeldKeys
{
public:
    // True when the press is a repeat: the key is still down, the server
    // flagged it, or it comes at the very time the same key was let go (the
    // release and press pair a server sends for each repeat when repeats are
    // not flagged; no hand lifts and presses a key within a few
    // milliseconds). Times are the server's, in milliseconds; 0 is unknown.
    bool press(int keycode, bool flaggedRepeat = false, quint64 timeMs = 0);
    // False when the key was not down (a release seen without its press).
    bool release(int keycode, quint64 timeMs = 0);
    // Whether a key other than `keycode` is down.
    bool othersDown(int keycode) const;

private:
    QSet<int> m_down;
    QHash<int, quint64> m_releasedAt;
};

class ControlTaps;

// Listens to key events of the whole desktop, whichever application has the
// keyboard, and to the presses and releases of the pointer's buttons (listen-only: it can
// never hold a key or a click back). Both come in the order the user made
// them; from them it reads the left Control key's taps (ControlTaps) and
// tells each whole one. Emits on the thread that created it.
class KeyMonitor : public QObject
{
    Q_OBJECT
public:
    explicit KeyMonitor(QObject *parent = nullptr);
    ~KeyMonitor() override;
    // Starts listening; false when the desktop offers no way to (the monitor
    // then never emits).
    virtual bool start() = 0;
    // Hands on now the key events the desktop has sent and not yet been
    // read (a busy event loop reads them late), so a decision about the
    // typing is made with every key already pressed.
    virtual void readPending() {}
    // The next tap of the left Control key is a first one: the last one
    // counts for nothing.
    void forgetControlTap();

signals:
    void keyEvent(const halcyra::platform::KeyEvent &event);
    // A button of the pointer went down, anywhere: any of them (the wheel's
    // turns are buttons 4 to 7), at this time of the event source's clock
    // (seconds, as KeyEvent::timestamp).
    void buttonPressed(double timestamp, int button);
    // A button of the pointer was let go, anywhere.
    void buttonReleased(double timestamp, int button);
    // The left Control key was tapped, let go at this time; `second`: the
    // tap completes a double tap.
    void leftControlTapped(double timestamp, bool second);

private:
    std::unique_ptr<ControlTaps> m_taps;
};

// XInput2 raw key and button events on X11 (also under XWayland); a monitor
// that never starts where there is no X display.
std::unique_ptr<KeyMonitor> createSystemKeyMonitor(QObject *parent = nullptr);

// Whether a key press, looked at before it lands on our window that holds the
// keyboard for a card, stays ours or goes on to the window the keyboard came
// from: the card's own keys (the digits 1 to 9 without Control or Alt, the
// arrows, Return with or without Control, Escape) and the modifiers stay
// while `cardKeys`; the key of `keepKeycode` (an answering key still down,
// whose repeats are ours) stays always; every other key goes on. `keysym`
// is the one the key types with `state` (the X modifier and group state).
enum class GateChoice { Ours, PassOn };
GateChoice gateChoice(quint32 keysym, quint32 keycode, quint16 state, bool cardKeys, quint32 keepKeycode);

// Keeps a card's gift of the keyboard to the card's own keys. While armed on
// our window that holds (or is about to hold) the keyboard, every key press
// that would land on it is looked at before the server delivers it (a
// synchronous passive grab on that window, on a connection and a thread of
// their own, so a busy application never holds the keyboard up): a key that
// stays ours (gateChoice) is delivered to our window as it was; a key that
// goes on first moves the keyboard to the window it came from, and is then
// delivered there by the server, the very key the user typed, as typed
// (nothing is pressed for the user). From then on every key goes there, and
// keyPassedOn() tells that the gift is over. Where the desktop offers no way,
// it does nothing.
class KeyGate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Looks at the key presses that reach `window` from now on; `target` is
    // the window the keyboard came from (0: none known, the keys then follow
    // the pointer). See gateChoice for `cardKeys` and `keepKeycode`.
    virtual void arm(quint64 window, quint64 target, bool cardKeys, quint32 keepKeycode) = 0;
    // Looks at no key any more.
    virtual void disarm() = 0;

signals:
    // A key went on to the window the keyboard came from (on the thread that
    // made the gate).
    void keyPassedOn();
};

// The gate over X11 (XCB); one that does nothing where there is no X display.
std::unique_ptr<KeyGate> createSystemKeyGate(QObject *parent = nullptr);

// Drops the key events another program sends to our windows (X11
// XSendEvent: the event's synthetic flag): only keys the user pressed reach
// the panel, as a terminal takes only those by default. Install it on the
// application (QCoreApplication::installNativeEventFilter); it looks at X11
// events only.
class SyntheticKeyFilter final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // How many it dropped.
    int dropped() const { return m_dropped; }

private:
    int m_dropped = 0;
};

} // namespace halcyra::platform

Q_DECLARE_OPERATORS_FOR_FLAGS(halcyra::platform::KeyModifiers)
Q_DECLARE_METATYPE(halcyra::platform::KeyEvent)
