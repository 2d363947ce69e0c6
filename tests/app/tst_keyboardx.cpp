// The keyboard stays the user's on a real desktop: the real halcyra
// executable on a private X server with a window manager (or, with
// HALCYRA_KEYBOARDX_WITHOUT_WINDOW_MANAGER set, without one), a permission
// request held through its installed hook command, and a user typing and
// clicking through the X server's keyboard and pointer (XTEST) into an
// xterm whose program records every byte it gets, on the us, German and
// French layouts. A card that pops while the user types never takes the
// keyboard: whatever the user types after a pause reaches the terminal, byte
// for byte and in order, and the card stays unanswered with its highlight
// where it was, until the user gives the panel the keyboard (the double tap
// of the left Control key, each tap on its own) and answers it. Control used for anything
// else gives nothing. Keys typed right after that answer reach the terminal
// in order too, a held answering key types nothing there, each answer takes
// its own tap, and the approval queue open on screen answers nothing typed
// in the terminal.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "appprocess.h"
#include "cardkeypress.h"
#include "privatedesktop.h"
#include "screenmarks.h"
#include "trywait.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <memory>
#include <optional>

// QVERIFY2 whose message (a C string) is made only when the check fails: it
// may print the app's log or read what a hook printed.
#define CHECK(condition, message)                                                                            \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            QFAIL(message);                                                                                  \
    } while (false)

// The keyboard is back with the terminal it was taken from; the app's log
// since `since` tells why where it is not.
#define CHECK_TERMINAL_HAS_IT_BACK(since)                                                                    \
    CHECK(terminalHasItBack(), qPrintable(u"the keyboard did not go back to the terminal " + appSaid(since)))

namespace {

using namespace std::chrono_literals;
using halcyra::testing::installedCommand;
using halcyra::testing::scaledWaitMs;

// A user's hands on the private desktop's keyboard: each key symbol typed
// with the key and the modifiers (Shift, AltGr) that give it on the layout
// the server has now, as a user of that layout types it. The presses go
// through XTEST with the server spacing them, so a key typed `gapMs` after
// the one before is seen that far apart however busy this process is.
class UserKeyboard
{
public:
    explicit UserKeyboard(const QString &display) : m_display(XOpenDisplay(display.toLatin1().constData()))
    {
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (m_display && !XkbQueryExtension(m_display, &opcode, &event, &error, &major, &minor)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
    }
    ~UserKeyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    UserKeyboard(const UserKeyboard &) = delete;
    UserKeyboard &operator=(const UserKeyboard &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // One key down or up, `delayMs` after the server takes the request
    // (the hands' pace, kept by the server however busy this process is).
    void key(KeySym keysym, bool down, int delayMs = 0)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False,
                          static_cast<unsigned long>(delayMs));
    }
    // A button of the pointer down or up.
    void button(unsigned button, bool down, int delayMs = 0)
    {
        XTestFakeButtonEvent(m_display, button, down ? True : False, static_cast<unsigned long>(delayMs));
    }
    // A button of the pointer pressed and let go (4 and 5: the wheel turned).
    void click(unsigned button, int delayMs = 0)
    {
        XTestFakeButtonEvent(m_display, button, True, static_cast<unsigned long>(delayMs));
        XTestFakeButtonEvent(m_display, button, False, 0);
    }
    // Waits until the server has taken every request sent.
    void sync() { XSync(m_display, False); }

    // Turns the keyboard's accessibility controls on or off (XKB's
    // StickyKeys, SlowKeys, BounceKeys), slow keys accepting a key held
    // `slowDelayMs`; true when the server took it.
    bool setAccessControls(unsigned controls, int slowDelayMs = 300)
    {
        XkbDescPtr xkb = XkbGetMap(m_display, 0, XkbUseCoreKbd);
        if (!xkb)
            return false;
        bool ok = XkbGetControls(m_display, XkbAllControlsMask, xkb) == Success && xkb->ctrls;
        if (ok) {
            xkb->ctrls->slow_keys_delay = static_cast<unsigned short>(slowDelayMs);
            xkb->ctrls->debounce_delay = 300;
            constexpr unsigned all = XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask;
            xkb->ctrls->enabled_ctrls = (xkb->ctrls->enabled_ctrls & ~all) | controls;
            ok = XkbSetControls(m_display, XkbSlowKeysMask | XkbBounceKeysMask | XkbControlsEnabledMask, xkb);
        }
        XkbFreeKeyboard(xkb, 0, True);
        XSync(m_display, False);
        return ok;
    }

    // The top-level window of the class `wmClass` (without a window manager
    // the windows programs make are the root's children); 0 when none.
    quint64 topLevelOf(const char *wmClass)
    {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        quint64 found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(m_display, children[i], &hint)) {
                if (hint.res_class && qstrcmp(hint.res_class, wmClass) == 0)
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
        return found;
    }

    // Types `keys` one after the other, each pressed `gapMs` after the
    // release of the one before. Empty when every key was typed, else which
    // key symbol the layout has no key for.
    QString type(const QList<KeySym> &keys, int gapMs, int firstGapMs = -1)
    {
        XkbDescPtr xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
        XModifierKeymap *modifiers = XGetModifierMapping(m_display);
        QString missing;
        QList<QList<KeyCode>> strokes;
        for (KeySym key : keys) {
            const QList<KeyCode> stroke = strokeFor(xkb, modifiers, key);
            if (stroke.isEmpty()) {
                missing = QString::fromLatin1(XKeysymToString(key));
                break;
            }
            strokes << stroke;
        }
        XFreeModifiermap(modifiers);
        XkbFreeKeyboard(xkb, 0, True);
        if (!missing.isEmpty())
            return missing;
        for (qsizetype s = 0; s < strokes.size(); ++s) {
            const QList<KeyCode> &stroke = strokes[s];
            const int gap = s == 0 && firstGapMs >= 0 ? firstGapMs : gapMs;
            // The modifiers first, the key last; released the other way round.
            for (qsizetype i = 0; i < stroke.size(); ++i)
                XTestFakeKeyEvent(m_display, stroke[i], True, i == 0 ? gap : 0);
            for (qsizetype i = stroke.size() - 1; i >= 0; --i)
                XTestFakeKeyEvent(m_display, stroke[i], False, 0);
        }
        XSync(m_display, False);
        return {};
    }

    // The user brings `window` to the front through the window manager (a
    // task bar, Alt+Tab): _NET_ACTIVE_WINDOW from a pager.
    void switchTo(quint64 window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager: the user's own request
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }

private:
    // The keys to hold for `key`, its own key last; empty when the layout
    // (its first group) has no key for it.
    QList<KeyCode> strokeFor(XkbDescPtr xkb, XModifierKeymap *modifiers, KeySym key) const
    {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (XkbKeyNumGroups(xkb, code) == 0)
                continue;
            const int width = XkbKeyGroupWidth(xkb, code, 0);
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb, code, level, 0) != key)
                    continue;
                const std::optional<unsigned> mask = levelMask(xkb, code, level);
                if (!mask)
                    continue;
                QList<KeyCode> stroke;
                for (int bit = 0; bit < 8; ++bit) {
                    if (!(*mask & (1u << bit)))
                        continue;
                    const KeyCode modifier = modifierKey(modifiers, bit);
                    if (!modifier)
                        return {};
                    stroke << modifier;
                }
                return stroke << KeyCode(code);
            }
        }
        return {};
    }

    // The modifier mask that selects `level` of `code`'s first group, with
    // neither Lock nor NumLock in it.
    static std::optional<unsigned> levelMask(XkbDescPtr xkb, int code, int level)
    {
        if (level == 0)
            return 0u;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, 0);
        std::optional<unsigned> best;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec &entry = type->map[i];
            if (!entry.active || entry.level != level || (entry.mods.mask & (LockMask | Mod2Mask)))
                continue;
            if (!best || __builtin_popcount(entry.mods.mask) < __builtin_popcount(*best))
                best = entry.mods.mask;
        }
        return best;
    }

    // The key a user holds for modifier `bit`: Shift_L for Shift, the AltGr
    // key (ISO_Level3_Shift) for the level-three modifier, else the first key
    // bound to it.
    KeyCode modifierKey(XModifierKeymap *modifiers, int bit) const
    {
        KeyCode first = 0;
        for (int i = 0; i < modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[bit * modifiers->max_keypermod + i];
            if (!code)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(m_display, code, 0, 0);
            if (sym == XK_Shift_L || sym == XK_ISO_Level3_Shift)
                return code;
            if (!first && sym != XK_Mode_switch)
                first = code;
        }
        return first;
    }

    Display *m_display;
};

// The key symbols named in `names` ("Down Return", "m e at x").
QList<KeySym> keySyms(const QString &names)
{
    QList<KeySym> keys;
    for (const QString &name : names.split(u' ', Qt::SkipEmptyParts))
        keys << XStringToKeysym(name.toLatin1().constData());
    return keys;
}

// The key symbols that type the ASCII `text`.
QList<KeySym> keySymsOf(const QString &text)
{
    QList<KeySym> keys;
    for (const QChar c : text)
        keys << (c == u'\r' ? KeySym(XK_Return) : KeySym(c.unicode()));
    return keys;
}

// `bytes` readable in a failure message.
QString shown(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        text += u >= 0x20 && u < 0x7f ? QString(QChar(char16_t(u)))
                                      : QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return u'"' + text + u'"';
}

// One recorded Claude Code hook message.
struct Message
{
    QString event;
    QJsonObject payload;
    QJsonObject env;
};

// The recorded run of a Bash call that asks for permission, by event.
QHash<QString, Message> recordedRun()
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/ui/sequences/approve.jsonl"));
    QHash<QString, Message> messages;
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QString event = record.value(u"event").toString();
        messages.insert(event, {event, record.value(u"payload").toObject(), record.value(u"env").toObject()});
    }
    return messages;
}

} // namespace

class TstKeyboardX : public QObject
{
    Q_OBJECT

private:
    // The desktop, the app and the user's terminal, for the whole run: one
    // app life sees every row.
    std::unique_ptr<halcyra::testing::PrivateDesktop> m_x;
    // No window manager runs: the keyboard is the X server's input focus alone.
    const bool m_bare = qEnvironmentVariableIsSet("HALCYRA_KEYBOARDX_WITHOUT_WINDOW_MANAGER");
    QTemporaryDir m_root;
    std::unique_ptr<halcyra::testing::AppProcess> m_app;
    std::unique_ptr<UserKeyboard> m_keyboard;
    std::unique_ptr<QProcess> m_terminal;
    quint64 m_terminalWindow = 0;
    QString m_recording;
    qsizetype m_recorded = 0; // what the rows before have checked
    QString m_layout;
    QHash<QString, Message> m_run;
    int m_calls = 0;
    std::unique_ptr<QProcess> m_held; // the hook of the request the app holds
    QByteArray m_heldOutput;
    std::unique_ptr<QProcess> m_waiting; // the hook of a second request, waiting behind it
    int m_waitingCall = 0;
    // The session's process: named as Claude Code is, so the app keeps the
    // session for the whole run.
    QProcess m_claude;

    // Runs the installed hook for `message` as Claude Code does (the message
    // on standard input, Claude Code's variables in the environment). The
    // recorded CLAUDE_PID names a process of the recording machine: the
    // session's process is the stand-in (m_claude) instead.
    std::unique_ptr<QProcess> runHook(const Message &message)
    {
        const QString command = installedCommand(m_app->path(QStringLiteral("home")), message.event);
        if (command.isEmpty())
            return nullptr;
        QProcessEnvironment env = m_app->userEnvironment();
        for (auto it = message.env.begin(); it != message.env.end(); ++it)
            env.insert(it.key(), it.value().toString());
        env.insert(QStringLiteral("CLAUDE_PID"), QString::number(m_claude.processId()));
        env.insert(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("cli"));
        env.insert(QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"), QStringLiteral("1"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        halcyra::testing::endWithTest(*process);
        // The hook in the shell's place: ending the process hangs up as
        // Claude Code going away does.
        process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), u"exec " + command});
        process->waitForStarted(scaledWaitMs(5000));
        process->write(QJsonDocument(message.payload).toJson(QJsonDocument::Compact));
        process->waitForBytesWritten(scaledWaitMs(5000));
        process->closeWriteChannel();
        return process;
    }

    // Runs the hook for `message` and waits for it to end; whether it did
    // with nothing printed.
    bool sendAndFinish(const Message &message)
    {
        const auto hook = runHook(message);
        return hook && hook->waitForFinished(scaledWaitMs(15000)) && hook->exitCode() == 0 &&
               hook->readAllStandardOutput().isEmpty();
    }

    // The message of `event` about the session's call number `call`.
    Message aboutCall(const QString &event, int call) const
    {
        Message message = m_run.value(event);
        QJsonObject input = message.payload.value(u"tool_input").toObject();
        input.insert(QStringLiteral("command"), QStringLiteral("echo call-%1").arg(call));
        input.insert(QStringLiteral("description"), QStringLiteral("Say which call this is"));
        message.payload.insert(QStringLiteral("tool_input"), input);
        if (message.payload.contains(u"tool_use_id"))
            message.payload.insert(QStringLiteral("tool_use_id"),
                                   QStringLiteral("toolu_01KeyboardX%1").arg(call, 12, 10, QChar(u'0')));
        return message;
    }

    // The session asks to run its next Bash call: the hook of its
    // permission request is held (m_held) until the request is answered.
    bool askNext()
    {
        ++m_calls;
        if (!sendAndFinish(aboutCall(QStringLiteral("PreToolUse"), m_calls)))
            return false;
        m_held = runHook(aboutCall(QStringLiteral("PermissionRequest"), m_calls));
        return m_held != nullptr;
    }

    // The session asks to run another Bash call while the held one waits:
    // its request waits behind it (m_waiting), a second decision.
    bool askAnother()
    {
        m_waitingCall = ++m_calls;
        if (!sendAndFinish(aboutCall(QStringLiteral("PreToolUse"), m_waitingCall)))
            return false;
        m_waiting = runHook(aboutCall(QStringLiteral("PermissionRequest"), m_waitingCall));
        return m_waiting != nullptr;
    }

    // Two requests, one after the other, held together: the first's card
    // pops, the second waits behind it. Empty, or what went wrong.
    QString twoRequestsWait(qsizetype since)
    {
        if (!askNext())
            return QStringLiteral("the first request was not sent");
        if (!cardPops())
            return QStringLiteral("the card did not pop ") + appSaid(since);
        if (!askAnother())
            return QStringLiteral("the second request was not sent");
        if (!m_app->waitForLog(QStringLiteral("Card: \\w+ for \\w+, .*\\(1 of 2\\)"), 20s))
            return QStringLiteral("the two requests are not held together ") + appSaid(since);
        return {};
    }

    // The request waiting behind the held one is the one held now.
    void nextRequest()
    {
        m_held = std::move(m_waiting);
        m_heldOutput.clear();
    }

    // Whether the held request has been answered (its hook has ended).
    bool answered() const { return m_held && m_held->state() == QProcess::NotRunning; }

    // What the held hook printed once it ended, or that it did not.
    QString heldAnswer()
    {
        if (!m_held)
            return QStringLiteral("<no request held>");
        if (!answered())
            return QStringLiteral("<unanswered>");
        m_heldOutput += m_held->readAllStandardOutput();
        return QString::fromUtf8(m_heldOutput);
    }

    // Waits until the held request has been answered; what the hook printed.
    QString waitForAnswer()
    {
        (void)QTest::qWaitFor([&] { return answered(); }, scaledWaitMs(15000));
        return heldAnswer();
    }

    // The answered request's call (`call`, else the last asked) has run: its
    // end goes to the app.
    bool callRan(int call = 0)
    {
        m_held.reset();
        m_heldOutput.clear();
        return sendAndFinish(aboutCall(QStringLiteral("PostToolUse"), call ? call : m_calls));
    }

    // The bytes the terminal's program got since the rows before.
    QByteArray recorded() const
    {
        QFile file(m_recording);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().mid(m_recorded);
    }

    // `firstGapMs` (if not -1) before the first key, `gapMs` between the others.
    QString typeKeys(const QList<KeySym> &keys, int gapMs, int firstGapMs = -1)
    {
        const QString missing = m_keyboard->type(keys, gapMs, firstGapMs);
        return missing.isEmpty() ? QString() : u"the " + m_layout + u" layout has no key for " + missing;
    }

    // The layout the user's keyboard has from now on (setxkbmap).
    bool useLayout(const QString &layout)
    {
        if (layout == m_layout)
            return true;
        QProcess setxkbmap;
        setxkbmap.start(QStringLiteral("setxkbmap"),
                        {QStringLiteral("-display"), m_x->displayName(), QStringLiteral("-layout"), layout});
        if (!setxkbmap.waitForFinished(scaledWaitMs(15000)) || setxkbmap.exitCode() != 0)
            return false;
        m_layout = layout;
        return true;
    }

    // The window the user's keys go to: the one the window manager names
    // active, or, without one, the X server's input focus.
    quint64 keyboardOwner() const { return m_bare ? m_x->inputFocus() : m_x->activeWindow(); }

    // The user's terminal has the keyboard: a click into it when the focus
    // is elsewhere, as a user who finds it so clicks (without a window
    // manager, the focus set on it, as such a desktop sets it).
    bool terminalHasTheKeyboard()
    {
        if (keyboardOwner() == m_terminalWindow)
            return true;
        if (m_bare)
            return m_x->focusWindow(m_terminalWindow);
        m_x->click(QPoint(300, 420));
        return QTest::qWaitFor([&] { return keyboardOwner() == m_terminalWindow; }, scaledWaitMs(10000));
    }

    // For a failure message: what the app logged since `since`, written out
    // whole (a test's message is cut short), and a pointer to it.
    QString appSaid(qsizetype since)
    {
        const qsizetype now = m_app->position();
        m_app->seek(since);
        const QStringList lines = m_app->linesSinceMatch(QStringLiteral("."));
        m_app->seek(now);
        std::fprintf(stderr, "--- the app's log since the row began ---\n%s\n---\n",
                     qPrintable(lines.join(u'\n')));
        return QStringLiteral("(the app's log since the row began is above)");
    }

    // Waits until the terminal has the keyboard again (the panel gave it back).
    bool terminalHasItBack()
    {
        return QTest::qWaitFor([&] { return keyboardOwner() == m_terminalWindow; }, scaledWaitMs(10000));
    }

    // Waits until the panel has the keyboard: the terminal lost it.
    bool panelTakesTheKeyboard()
    {
        return QTest::qWaitFor([&] { return keyboardOwner() != m_terminalWindow; }, scaledWaitMs(20000));
    }

    // Waits until the panel has handed the keyboard back (it logs so once
    // the X server has taken the hand-back); then keys typed go there.
    bool keyboardHandedBack(qsizetype since)
    {
        m_app->seek(since);
        const bool back = m_app->waitForLog(QStringLiteral("Keyboard handed back"), 20s).has_value();
        m_app->seek(since);
        return back;
    }

    // The user double-taps the left Control key to give the panel the
    // keyboard: two taps 120 ms apart, after a pause in the typing, as the
    // taps must come. The presses and releases go through XTEST with the
    // server spacing them, so the app sees them at the user's pace however
    // busy the machine is.
    bool tapGivesTheKeyboard()
    {
        if (!typeKeys({XK_Control_L, XK_Control_L}, 120, 350).isEmpty())
            return false;
        return panelTakesTheKeyboard();
    }

    // The held request answered by the user: a tap of the left Control key
    // gives the panel the keyboard, Return answers the card's highlighted
    // option. Empty when the answer was the card's first option ("Yes", no
    // rule written), else what happened.
    QString giveKeyboardAndAnswer()
    {
        if (!tapGivesTheKeyboard())
            return QStringLiteral("a tap of the left Control key did not give the panel the keyboard");
        // Every key before the tap has reached the app: the request is still open.
        if (answered())
            return u"the request was answered before the user gave the keyboard: " + heldAnswer();
        const QString failure = halcyra::testing::pressCardKey(*m_x, *m_app, XK_Return);
        if (!failure.isEmpty())
            return failure;
        const QString printed = waitForAnswer();
        if (!answered())
            return QStringLiteral("the card took Return and the request stayed open");
        const QJsonObject decision = QJsonDocument::fromJson(printed.toUtf8())
                                         .object()
                                         .value(u"hookSpecificOutput")
                                         .toObject()
                                         .value(u"decision")
                                         .toObject();
        if (decision.value(u"behavior").toString() != u"allow" || decision.contains(u"updatedPermissions"))
            return u"Return answered another option than the card's first (its highlight moved): " + printed;
        if (!callRan())
            return QStringLiteral("the call's end was not taken");
        return {};
    }

    // Whether the card of the request asked is on screen: the panel open on
    // it (also when it was still open on the card before).
    bool cardOnScreen()
    {
        return m_app->lastMatch(QStringLiteral("Card: \\w+ for \\w+|No card"))
                   .captured(0)
                   .startsWith(u"Card:") &&
               m_app->lastMatch(QStringLiteral("Panel \\w+ on \\w+")).captured(0) ==
                   u"Panel opened on inputRequest";
    }
    // Waits until the card of the request just asked is on screen.
    bool cardPops()
    {
        return QTest::qWaitFor([&] { return cardOnScreen(); }, scaledWaitMs(20000));
    }

    // The bytes typed so far reach the terminal's program, `expected` in all
    // and in order; else why not, with the app's keyboard lines since `since`.
    QString terminalGets(const QByteArray &expected, qsizetype since)
    {
        if (QTest::qWaitFor([&] { return recorded() == expected; }, scaledWaitMs(10000)))
            return {};
        return QStringLiteral("the terminal got %1, not %2; the request: %3; the app:\n%4")
            .arg(shown(recorded()), shown(expected), heldAnswer(), appSaid(since));
    }

    // The attention dot in the opened panel's header (amber), from a screenshot.
    std::optional<QPoint> attentionDot()
    {
        const QString path = m_root.filePath(QStringLiteral("screen.png"));
        if (!m_x->screenshot(path))
            return std::nullopt;
        return halcyra::testing::centreOf(
            QImage(path), QRect(0, 0, m_x->size().width(), 40),
            [](const QColor &c) { return c.red() > 180 && c.blue() < 110 && c.red() - c.blue() > 100; }, 12);
    }

    // The user opens the queue with a click on the attention dot of the
    // panel's header, and clicks again when the panel was still moving. The
    // dot is clicked where the screenshot that found it showed it: it glows,
    // and a second screenshot can catch it too dim to be found.
    bool openQueueByTheDot()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::optional<QPoint> dot;
            if (!QTest::qWaitFor([&] { return (dot = attentionDot()).has_value(); }, scaledWaitMs(20000)))
                continue;
            if (m_x->click(*dot) &&
                m_app->waitForLog(QStringLiteral("Panel opened on approvalQueue"), 5s).has_value())
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xterm", "setxkbmap"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP_ABSENT(
                    QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool)));
        m_run = recordedRun();
        CHECK(m_run.contains(QStringLiteral("PermissionRequest")), "the recorded run is missing");
        m_x = std::make_unique<halcyra::testing::PrivateDesktop>();
        START_PRIVATE_DESKTOP(*m_x, {QSize(1440, 900), !m_bare, !m_bare});
        m_keyboard = std::make_unique<UserKeyboard>(m_x->displayName());
        QVERIFY(m_keyboard->isOpen());
        QVERIFY(useLayout(QStringLiteral("us")));

        m_app = std::make_unique<halcyra::testing::AppProcess>(QStringLiteral(HALCYRA_APP_PATH),
                                                               m_root.path(), m_x->displayName());
        // Where the keyboard goes back to, for a failure's log.
        m_app->addLogRules(QStringLiteral("halcyra.FocusReturn.debug=true"));
        m_app->seedReturningUser();
        m_app->start();
        CHECK(m_app->waitForLog(QStringLiteral("Listening on ")), qPrintable(m_app->tail()));
        m_app->rewind();
        CHECK(m_app->waitForLog(QStringLiteral("Panel closed")), "the launch flash stayed open");

        // The user's terminal: an xterm running the byte recorder, in a
        // UTF-8 locale (a dead key and its letter arrive as one character).
        // Its clicks with Control held pop no menus (which would take the
        // keyboard): Control held for a click selects, or does nothing.
        m_recording = m_root.filePath(QStringLiteral("typed.bin"));
        const QList<quint64> before = m_x->managedWindows();
        m_terminal = std::make_unique<QProcess>();
        QProcessEnvironment env = m_app->userEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_terminal->setProcessEnvironment(env);
        halcyra::testing::endWithTest(*m_terminal);
        m_terminal->start(QStringLiteral("xterm"),
                          {QStringLiteral("-geometry"), QStringLiteral("80x20+60+300"),
                           QStringLiteral("-xrm"), QStringLiteral("XTerm*omitTranslation: popup-menu"),
                           QStringLiteral("-e"), QStringLiteral("python3"),
                           QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/app/keyrecorder.py"), m_recording});
        CHECK(m_terminal->waitForStarted(scaledWaitMs(10000)), "xterm did not start");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_recording), 30000);
        if (m_bare) {
            QTRY_VERIFY_WITH_TIMEOUT((m_terminalWindow = m_keyboard->topLevelOf("XTerm")) != 0, 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_x->managedWindows().size() > before.size(), 30000);
            for (const quint64 window : m_x->managedWindows())
                if (!before.contains(window))
                    m_terminalWindow = window;
        }
        CHECK(terminalHasTheKeyboard(), "the terminal did not take the focus");

        // A Claude Code session at work in another terminal: its prompt is in.
        halcyra::testing::endWithTest(m_claude);
        m_claude.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"), QStringLiteral("exec -a claude sleep 100000")});
        QVERIFY(m_claude.waitForStarted(scaledWaitMs(5000)));
        QVERIFY(sendAndFinish(m_run.value(QStringLiteral("SessionStart"))));
        QVERIFY(sendAndFinish(m_run.value(QStringLiteral("UserPromptSubmit"))));
    }

    void cleanup()
    {
        // A request a failed row left open is dropped (Claude Code gone).
        if (m_waiting) {
            m_waiting->kill();
            m_waiting->waitForFinished(scaledWaitMs(5000));
            m_waiting.reset();
            sendAndFinish(aboutCall(QStringLiteral("PostToolUse"), m_waitingCall));
        }
        if (m_held) {
            m_held->kill();
            m_held->waitForFinished(scaledWaitMs(5000));
            m_held.reset();
            m_heldOutput.clear();
            m_app->waitForLog(QStringLiteral("No card"), 10s);
            sendAndFinish(aboutCall(QStringLiteral("PostToolUse"), m_calls));
        }
        const QFileInfo info(m_recording);
        m_recorded = info.exists() ? info.size() : 0;
    }

    void cleanupTestCase()
    {
        if (m_terminal && m_terminal->state() != QProcess::NotRunning) {
            m_terminal->kill();
            m_terminal->waitForFinished(scaledWaitMs(5000));
        }
        m_claude.kill();
        m_claude.waitForFinished(scaledWaitMs(5000));
        if (m_app)
            QCOMPARE(m_app->quit(), 0);
    }

    // {a card pops while the user types in the terminal} x {the user pauses}
    // x {the keys the user then types there}: every byte reaches the
    // terminal in order, and the card is neither answered nor moved.
    void cardPopsWhileTheUserTypes_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QByteArray>("bytes"); // what the terminal sends for them

        struct Keys
        {
            const char *name;
            const char *keys;
            QByteArray bytes;
        };
        const QList<Keys> keys{
            {"Return", "Return", "\r"},
            {"a digit", "2", "2"},
            {"Down, Return", "Down Return", "\x1b[B\r"},
            {"Up, Return", "Up Return", "\x1b[A\r"},
            {"Tab", "Tab", "\t"},
            {"a dead key", "dead_circumflex e", "\xc3\xaa"},
            {"me@x{y}", "m e at x braceleft y braceright", "me@x{y}"},
        };
        // The pauses on one layout; the other layouts after the pause that
        // tempted the card most.
        for (const int pauseMs : {500, 2000, 5000})
            for (const Keys &k : keys)
                if (qstrcmp(k.name, "a dead key") != 0) // the us layout has none
                    QTest::addRow("us, %.1f s, %s", pauseMs / 1000.0, k.name)
                        << QStringLiteral("us") << pauseMs << QString::fromLatin1(k.keys) << k.bytes;
        for (const char *layout : {"de", "fr"})
            for (const Keys &k : keys)
                QTest::addRow("%s, 2.0 s, %s", layout, k.name)
                    << QString::fromLatin1(layout) << 2000 << QString::fromLatin1(k.keys) << k.bytes;
    }

    void cardPopsWhileTheUserTypes()
    {
        QFETCH(QString, layout);
        QFETCH(int, pauseMs);
        QFETCH(QString, keys);
        QFETCH(QByteArray, bytes);
        CHECK(useLayout(layout), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();

        // The user types; the card pops meanwhile.
        const QString typing = QStringLiteral("ls -la /tmp/dir");
        QString typed = typing.left(2);
        QString failure = typeKeys(keySymsOf(typed), 40);
        CHECK(failure.isEmpty(), qPrintable(failure));
        QVERIFY(askNext());
        bool popped = false;
        for (qsizetype i = typed.size(); i < typing.size() && !popped; ++i) {
            failure = typeKeys(keySymsOf(typing.mid(i, 1)), 40);
            CHECK(failure.isEmpty(), qPrintable(failure));
            typed += typing.at(i);
            popped = cardOnScreen();
        }
        if (!popped)
            popped = cardPops();
        CHECK(popped, qPrintable(u"the card did not pop " + appSaid(since)));

        // The user pauses (reading the card, thinking), then types on.
        QTest::qWait(pauseMs);
        failure = typeKeys(keySyms(keys), 40);
        CHECK(failure.isEmpty(), qPrintable(failure));
        const QByteArray expected = typed.toLatin1() + bytes;
        failure = terminalGets(expected, since);
        CHECK(failure.isEmpty(), qPrintable(failure));
        m_app->seek(since);
        CHECK(m_app->linesSinceMatch(QStringLiteral("Key down:|Panel became key window")).isEmpty(),
              qPrintable(u"keys typed for the terminal reached the panel:\n" + appSaid(since)));
        QCOMPARE(keyboardOwner(), m_terminalWindow);

        // Only now does the user turn to the card.
        failure = giveKeyboardAndAnswer();
        CHECK(failure.isEmpty(), qPrintable(failure + u"\n" + appSaid(since)));
        CHECK_TERMINAL_HAS_IT_BACK(since);
    }

    // Keys typed right after the answer, 10 or 40 ms apart, line after line
    // in one app life: the user gives the panel the keyboard (a tap of the
    // left Control key), answers the card with its digit and types on as
    // soon as the panel has handed the keyboard back (at the digit's
    // release); every byte reaches the terminal the keyboard came from, in
    // order.
    void keysAfterTheAnswerReachTheTerminal_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("10 ms a key") << 10;
        QTest::newRow("40 ms a key") << 40;
    }

    void keysAfterTheAnswerReachTheTerminal()
    {
        QFETCH(int, gapMs);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        QByteArray expected;
        for (int line = 1; line <= 3; ++line) {
            CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
            m_app->skipToEnd();
            const qsizetype since = m_app->position();
            QVERIFY(askNext());
            CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
            CHECK(tapGivesTheKeyboard(),
                  qPrintable(u"the tap did not give the panel the keyboard " + appSaid(since)));
            const qsizetype beforeAnswer = m_app->position();
            PRESS_CARD_KEY(*m_x, *m_app, XK_1);
            CHECK(keyboardHandedBack(beforeAnswer),
                  qPrintable(u"the keyboard was not handed back " + appSaid(since)));
            const QString text = QStringLiteral("git status --short # line %1 after the answer\r").arg(line);
            const QString failure = typeKeys(keySymsOf(text), gapMs);
            CHECK(failure.isEmpty(), qPrintable(failure));
            expected += text.toLatin1();
            const QString lost = terminalGets(expected, since);
            CHECK(lost.isEmpty(), qPrintable(lost));
            const QString answer = waitForAnswer();
            CHECK(answer.contains(u"\"allow\""), qPrintable(u"the card's 1 answered: " + answer));
            QVERIFY(callRan());
        }
    }

    // Only the double tap of the left Control key gives the card that
    // popped the keyboard, each tap on its own. Control held for the wheel
    // (a zoom) or a click, pressed while Shift, Alt, a letter or a button of
    // the pointer is held (a shortcut given up, a drag, a pan), or tapped
    // between two words the user types gives nothing: the Return the user
    // types 0.3 s later reaches the terminal and answers nothing, and a
    // double tap afterwards is the one that gives the card the keyboard. A
    // single tap closes the panel, as on the open notch it always did. A
    // double tap gives it, at a human pace too: the Return 0.3 s after it
    // answers nothing (it is held back, or, on a machine slow to move the
    // keyboard, reaches the terminal it was typed for). Each row then
    // answers the card with a fresh Return, and the keyboard goes back to
    // the terminal; by then the app has handled every gesture before: one
    // gift, by a double tap. A left click into the terminal and a single
    // tap close the panel: there the row ends once the Return has reached
    // the terminal.
    // Gesture steps, 40 ms apart as the server keeps them ("@ms": that long
    // after the step before): "Name+" / "Name-" a key (its keysym's name; "C"
    // the left Control key) down / up, "B<n>" a click of button n over the
    // terminal (4 and 5: the wheel), "B<n>+" / "B<n>-" its press / release,
    // "pause" a pause of 0.4 s.
    void onlyAPlainTapGivesTheKeys_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QByteArray>("bytes"); // what the terminal gets for the gesture
        QTest::addColumn<bool>("gives");
        QTest::addColumn<bool>("closes"); // a left click elsewhere or a single tap closes the panel
        QTest::newRow("Control + wheel up") << "C+ B4 B4 C-" << QByteArray() << false << false;
        QTest::newRow("Control + wheel down") << "C+ B5 B5 C-" << QByteArray() << false << false;
        QTest::newRow("Control + right click") << "C+ B3 C-" << QByteArray() << false << false;
        QTest::newRow("Control + middle click") << "C+ B2 C-" << QByteArray() << false << false;
        QTest::newRow("Control + left click") << "C+ B1 C-" << QByteArray() << false << true;
        QTest::newRow("Shift held, then a double tap")
            << "Shift_L+ C+ C- C+ C- Shift_L-" << QByteArray() << false << false;
        QTest::newRow("Alt held, then a double tap")
            << "Alt_L+ C+ C- C+ C- Alt_L-" << QByteArray() << false << false;
        QTest::newRow("a letter held, then a double tap")
            << "a+ C+ C- C+ C- a-" << QByteArray("a") << false << false;
        QTest::newRow("a double tap within typing")
            << "l+ l- s+ s- C+ C- C+ C- minus+ minus- l+ l- a+ a-" << QByteArray("ls-la") << false << false;
        // A button held from before (a drag, a pan, a side button), any button.
        QTest::newRow("button 1 held, a double tap")
            << "pause B1+ C+ C- C+ C- B1-" << QByteArray() << false << true;
        QTest::newRow("button 2 held, a double tap")
            << "pause B2+ C+ C- C+ C- B2-" << QByteArray() << false << false;
        QTest::newRow("button 3 held, a double tap")
            << "pause B3+ C+ C- C+ C- B3-" << QByteArray() << false << false;
        QTest::newRow("button 8 held, a double tap")
            << "pause B8+ C+ C- C+ C- B8-" << QByteArray() << false << false;
        QTest::newRow("button 8 held, a tap, let go, a tap")
            << "pause B8+ C+ C- B8- C+ C-" << QByteArray() << false << true;
        QTest::newRow("a single tap closes") << "pause C+ C-" << QByteArray() << false << true;
        QTest::newRow("a double tap") << "pause C+ C- C+ C-" << QByteArray() << true << false;
        QTest::newRow("a double tap at a human pace")
            << "pause C+ C-@80 C+@70 C-@80" << QByteArray() << true << false;
    }

    void onlyAPlainTapGivesTheKeys()
    {
        QFETCH(QString, gesture);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, gives);
        QFETCH(bool, closes);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        QVERIFY(m_x->movePointer(QPoint(300, 420))); // over the terminal
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));

        // The gesture, then Return 0.3 s after its last event.
        int delayMs = 40;
        for (QString step : gesture.split(u' ')) {
            if (step == u"pause") {
                delayMs = 400;
                continue;
            }
            if (const qsizetype at = step.indexOf(u'@'); at > 0) {
                delayMs = step.mid(at + 1).toInt();
                step.truncate(at);
            }
            const bool edge = step.endsWith(u'+') || step.endsWith(u'-');
            if (step.startsWith(u'B') && !edge) {
                m_keyboard->click(step.mid(1).toUInt(), delayMs);
            } else if (step.startsWith(u'B')) {
                m_keyboard->button(step.mid(1).chopped(1).toUInt(), step.endsWith(u'+'), delayMs);
            } else {
                const QString name = step.chopped(1) == u"C" ? QStringLiteral("Control_L") : step.chopped(1);
                m_keyboard->key(XStringToKeysym(name.toLatin1().constData()), step.endsWith(u'+'), delayMs);
            }
            delayMs = 40;
        }
        m_keyboard->key(XK_Return, true, 300);
        m_keyboard->key(XK_Return, false);
        m_keyboard->sync();

        const QByteArray withReturn = bytes + QByteArrayLiteral("\r");
        // The app's lines since the row began that say the panel took the
        // keyboard or a tap closed it.
        const auto takes = [&] {
            m_app->seek(since);
            const QStringList lines =
                m_app->linesSinceMatch(QStringLiteral("The panel takes the keyboard, given by"));
            m_app->seek(since);
            return lines;
        };
        if (closes) {
            const QString failure = terminalGets(withReturn, since);
            CHECK(failure.isEmpty(), qPrintable(failure));
            CHECK(m_app->waitForLog(QStringLiteral("Panel closed on inputRequest"), 20s),
                  qPrintable(u"the click elsewhere or the tap did not close the panel " + appSaid(since)));
            CHECK(takes().isEmpty(), qPrintable(u"the gesture gave the card the keyboard " + appSaid(since)));
            CHECK(!answered(), qPrintable(u"the Return typed for the terminal answered: " + heldAnswer()));
            return;
        }
        if (gives) {
            // The Return comes to rest: held back on the panel, or typed
            // into the terminal; it answers nothing either way.
            const bool rested = QTest::qWaitFor(
                [&] {
                    m_app->seek(since);
                    const bool heldBack =
                        !m_app->linesSinceMatch(QStringLiteral("Card key held back")).isEmpty();
                    m_app->seek(since);
                    return heldBack || recorded() == withReturn;
                },
                scaledWaitMs(20000));
            CHECK(rested, qPrintable(u"the Return went nowhere " + appSaid(since)));
            CHECK(!answered(), qPrintable(u"the Return 0.3 s after the tap answered: " + heldAnswer()));
            CHECK(panelTakesTheKeyboard(), qPrintable(u"the panel has not the keyboard " + appSaid(since)));
        } else {
            const QString failure = terminalGets(withReturn, since);
            CHECK(failure.isEmpty(), qPrintable(failure));
            // Had the gesture given the panel the keyboard, this double tap
            // would close it.
            CHECK(tapGivesTheKeyboard(),
                  qPrintable(u"a double tap did not give the keyboard " + appSaid(since)));
            CHECK(!answered(), qPrintable(u"the Return typed for the terminal answered: " + heldAnswer()));
        }
        // A fresh Return answers the card; by then the app has handled every
        // gesture and tap before it: the panel took the keyboard once, for a tap.
        PRESS_CARD_KEY(*m_x, *m_app, XK_Return);
        const QStringList given = takes();
        CHECK(given.size() == 1 && given.first().contains(u"given by the double tap"),
              qPrintable(u"not one gift by the double tap " + appSaid(since)));
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"allow\""), qPrintable(u"Return answered: " + answer));
        QVERIFY(callRan());
        CHECK_TERMINAL_HAS_IT_BACK(since);
    }

    // The card holds the keys the user gave it (the double tap), and the
    // user types on for the terminal: the first key that is not the card's
    // own ends the gift at once. Nothing is answered, the keyboard goes back
    // to the terminal, and that key and every key after it reach the
    // terminal as typed (with Shift, AltGr and dead keys, on the us, German
    // and French layouts). Keys given and not used for 10 s go back alike:
    // the Return typed after 11 s reaches the terminal.
    void aKeyNotTheCardsEndsTheGift_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("waitMs"); // after the gift, before the keys
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QByteArray>("bytes"); // what the terminal gets for them
        QTest::newRow("us, ab Return") << "us" << 0 << "a b Return" << QByteArray("ab\r");
        QTest::newRow("us, space, -n 1")
            << "us" << 0 << "space minus n space 1 Return" << QByteArray(" -n 1\r");
        QTest::newRow("us, Tab") << "us" << 0 << "Tab Return" << QByteArray("\t\r");
        QTest::newRow("us, Shift+a") << "us" << 0 << "A 2 Return" << QByteArray("A2\r");
        QTest::newRow("us, Control+c") << "us" << 0 << "Control_L+c" << QByteArray("\x03");
        QTest::newRow("de, a dead key")
            << "de" << 0 << "dead_circumflex e Return" << QByteArray("\xc3\xaa\r");
        QTest::newRow("de, AltGr") << "de" << 0 << "at 1 Return" << QByteArray("@1\r");
        QTest::newRow("fr, a dead key")
            << "fr" << 0 << "dead_circumflex e Return" << QByteArray("\xc3\xaa\r");
        QTest::newRow("fr, the digit row unshifted")
            << "fr" << 0 << "ampersand eacute Return" << QByteArray("&\xc3\xa9\r");
        QTest::newRow("us, 11 s unused, Return") << "us" << 11000 << "Return" << QByteArray("\r");
    }

    void aKeyNotTheCardsEndsTheGift()
    {
        QFETCH(QString, layout);
        QFETCH(int, waitMs);
        QFETCH(QString, keys);
        QFETCH(QByteArray, bytes);
        CHECK(useLayout(layout), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
        CHECK(tapGivesTheKeyboard(),
              qPrintable(u"the double tap did not give the keyboard " + appSaid(since)));
        CHECK(m_app->waitForLog(QStringLiteral("Key gate: the panel's keys are looked at"), 20s),
              qPrintable(u"the card's keys are not gated " + appSaid(since)));
        if (waitMs > 0) {
            QTest::qWait(waitMs);
            CHECK(m_app->waitForLog(QStringLiteral("its keys were not used for 10 s"), 20s),
                  qPrintable(u"the unused keys did not go back " + appSaid(since)));
            CHECK_TERMINAL_HAS_IT_BACK(since);
        }
        QString failure;
        if (keys == u"Control_L+c") {
            m_keyboard->key(XK_Control_L, true, 100);
            m_keyboard->key(XK_c, true, 40);
            m_keyboard->key(XK_c, false, 40);
            m_keyboard->key(XK_Control_L, false, 40);
            m_keyboard->sync();
        } else {
            failure = typeKeys(keySyms(keys), 40, 100);
            CHECK(failure.isEmpty(), qPrintable(failure));
        }
        failure = terminalGets(bytes, since);
        CHECK(failure.isEmpty(), qPrintable(failure));
        CHECK_TERMINAL_HAS_IT_BACK(since);
        CHECK(!answered(), qPrintable(u"a key typed for the terminal answered: " + heldAnswer()));
        m_app->seek(since);
        CHECK(m_app->linesSinceMatch(QStringLiteral("Card key taken")).isEmpty(),
              qPrintable(u"the card took a key " + appSaid(since)));
    }

    // The window the keys came from closes while the card holds them: the
    // answer still goes, and the keyboard does not stay on the panel: it
    // goes to the window the window manager makes active (or, with none,
    // follows the pointer), so what the user types next reaches the
    // terminal now in front.
    void keysGoOnWhenTheirWindowCloses()
    {
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        QVERIFY(m_x->movePointer(QPoint(300, 420))); // over the user's terminal
        // A second terminal the user types in, which the card pops over.
        const QList<quint64> before = m_x->managedWindows();
        QProcess other;
        other.setProcessEnvironment(m_app->userEnvironment());
        halcyra::testing::endWithTest(other);
        other.start(QStringLiteral("xterm"),
                    {QStringLiteral("-geometry"), QStringLiteral("40x5+700+100"), QStringLiteral("-e"),
                     QStringLiteral("sleep"), QStringLiteral("100000")});
        CHECK(other.waitForStarted(scaledWaitMs(10000)), "xterm did not start");
        quint64 otherWindow = 0;
        if (m_bare) {
            // The newest top-level XTerm that is not the user's terminal.
            const auto newest = [&] {
                Window root = 0, parent = 0;
                Window *children = nullptr;
                unsigned count = 0;
                Display *d = XOpenDisplay(m_x->displayName().toLatin1().constData());
                if (d && XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
                    for (unsigned i = 0; i < count; ++i) {
                        XClassHint hint{};
                        if (children[i] != m_terminalWindow && XGetClassHint(d, children[i], &hint)) {
                            if (hint.res_class && qstrcmp(hint.res_class, "XTerm") == 0)
                                otherWindow = children[i];
                            XFree(hint.res_name);
                            XFree(hint.res_class);
                        }
                    }
                    XFree(children);
                }
                if (d)
                    XCloseDisplay(d);
                return otherWindow != 0;
            };
            QTRY_VERIFY_WITH_TIMEOUT(newest(), 30000);
            // The window is listed before it is mapped, and the X server
            // focuses no unmapped window: asked until the focus is on it.
            QTRY_VERIFY_WITH_TIMEOUT(m_x->focusWindow(otherWindow) && m_x->inputFocus() == otherWindow,
                                     30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_x->managedWindows().size() > before.size(), 30000);
            for (const quint64 window : m_x->managedWindows())
                if (!before.contains(window))
                    otherWindow = window;
            QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), otherWindow, 10000);
        }
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
        // The user is still in the second terminal when they double-tap
        // (a hand-back the last test left may have landed meanwhile).
        if (m_bare)
            QTRY_VERIFY_WITH_TIMEOUT(m_x->focusWindow(otherWindow) && m_x->inputFocus() == otherWindow,
                                     30000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), otherWindow, 10000);
        CHECK(tapGivesTheKeyboard(),
              qPrintable(u"the double tap did not give the keyboard " + appSaid(since)));
        // The server plays the taps a moment later, and the keyboard is not
        // the first terminal's already: the gift is made once the second
        // terminal lost it. Closed before, the keys would have come from no
        // window at all.
        CHECK(QTest::qWaitFor([&] { return keyboardOwner() != otherWindow; }, scaledWaitMs(20000)),
              qPrintable(u"the double tap did not take the keyboard from the second terminal " +
                         appSaid(since)));
        other.kill();
        other.waitForFinished(scaledWaitMs(5000));
        if (!m_bare) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_x->managedWindows().contains(otherWindow), 10000);
        } else {
            // The X server destroys the window once it has read the end of
            // its client's connection, which a busy server does later.
            const auto gone = [&] {
                Display *d = XOpenDisplay(m_x->displayName().toLatin1().constData());
                if (!d)
                    return false;
                Window root = 0, parent = 0;
                Window *children = nullptr;
                unsigned count = 0;
                bool found = false;
                if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
                    found = std::find(children, children + count, Window(otherWindow)) != children + count;
                    XFree(children);
                }
                XCloseDisplay(d);
                return !found;
            };
            QTRY_VERIFY_WITH_TIMEOUT(gone(), 10000);
        }
        PRESS_CARD_KEY(*m_x, *m_app, XK_Return);
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"allow\""), qPrintable(u"Return answered: " + answer));
        // Without a window manager the keys follow the pointer, which is
        // over the user's terminal.
        if (m_bare) {
            m_app->seek(since);
            CHECK(m_app->waitForLog(QStringLiteral("Keyboard handed on: it follows the pointer"), 20s),
                  qPrintable(u"the keyboard stayed on the panel " + appSaid(since)));
        } else {
            CHECK_TERMINAL_HAS_IT_BACK(since);
        }
        const QString line = QStringLiteral("echo after # typed after the answer\r");
        QVERIFY(typeKeys(keySymsOf(line), 40, 300).isEmpty());
        const QString lost = terminalGets(line.toLatin1(), since);
        CHECK(lost.isEmpty(), qPrintable(lost));
        QVERIFY(callRan());
    }

    // With the keyboard's accessibility controls on, XKB may latch, lock,
    // hold back or drop a Control before any window sees it, which the raw
    // keys the taps are read from cannot tell: no Control gives a card the
    // keys then (a click does). Sticky keys: a Control shortcut typed as
    // Control and then the key, or a double tap (which locks Control); slow
    // keys: a double tap with taps shorter than the delay. The Return 0.5 s
    // later reaches the terminal (held past the slow keys' delay), and
    // nothing is given or answered.
    void accessControlsGiveNoKeys_data()
    {
        QTest::addColumn<unsigned>("controls");
        QTest::addColumn<QString>("gesture");  // "C" a tap of Control, else a key's name typed
        QTest::addColumn<QByteArray>("bytes"); // what the terminal gets, the Return's included
        QTest::newRow("sticky: Control then c")
            << unsigned(XkbStickyKeysMask) << "C c" << QByteArray("\x03\r");
        QTest::newRow("sticky: Control then l")
            << unsigned(XkbStickyKeysMask) << "C l" << QByteArray("\x0c\r");
        QTest::newRow("sticky: a double tap") << unsigned(XkbStickyKeysMask) << "C C" << QByteArray("\r");
        QTest::newRow("slow keys: a double tap shorter than the delay")
            << unsigned(XkbSlowKeysMask) << "C C" << QByteArray("\r");
        QTest::newRow("bounce keys: a double tap")
            << unsigned(XkbBounceKeysMask) << "C C" << QByteArray("\r");
    }

    void accessControlsGiveNoKeys()
    {
        QFETCH(unsigned, controls);
        QFETCH(QString, gesture);
        QFETCH(QByteArray, bytes);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
        QVERIFY(m_keyboard->setAccessControls(controls));
        CHECK(m_app->waitForLog(QStringLiteral("Sticky, slow or bounce keys on"), 20s),
              qPrintable(u"the app did not see the controls " + appSaid(since)));
        const auto off = qScopeGuard([&] { m_keyboard->setAccessControls(0); });
        int delayMs = 400;
        for (const QString &step : gesture.split(u' ')) {
            const KeySym key =
                step == u"C" ? KeySym(XK_Control_L) : XStringToKeysym(step.toLatin1().constData());
            m_keyboard->key(key, true, delayMs);
            m_keyboard->key(key, false, 60);
            delayMs = 100;
        }
        // Held past the slow keys' delay, as a user of slow keys holds it.
        m_keyboard->key(XK_Return, true, 500);
        m_keyboard->key(XK_Return, false, 400);
        m_keyboard->sync();
        const QString failure = terminalGets(bytes, since);
        CHECK(failure.isEmpty(), qPrintable(failure));
        m_app->seek(since);
        CHECK(m_app->linesSinceMatch(QStringLiteral("The panel takes the keyboard")).isEmpty(),
              qPrintable(u"a Control gave the card the keys " + appSaid(since)));
        CHECK(!answered(), qPrintable(u"a key typed for the terminal answered: " + heldAnswer()));
        QCOMPARE(keyboardOwner(), m_terminalWindow);
    }

    // The approval queue the user opened stays the queue: with two requests
    // listed, a third that comes joins the list and opens no card over it,
    // and the queue's Return 0.6 s later answers the oldest listed; the
    // others wait.
    void queueKeepsTheQueue()
    {
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        const QString two = twoRequestsWait(since);
        CHECK(two.isEmpty(), qPrintable(two));
        const int first = m_waitingCall - 1;
        CHECK(openQueueByTheDot(), qPrintable(u"the queue did not open:\n" + appSaid(since)));
        CHECK(panelTakesTheKeyboard(), qPrintable(u"the queue has not the keyboard " + appSaid(since)));
        // A third request comes.
        const int third = ++m_calls;
        QVERIFY(sendAndFinish(aboutCall(QStringLiteral("PreToolUse"), third)));
        std::unique_ptr<QProcess> thirdHook = runHook(aboutCall(QStringLiteral("PermissionRequest"), third));
        QVERIFY(thirdHook);
        const auto dropThird = qScopeGuard([&] {
            thirdHook->kill();
            thirdHook->waitForFinished(scaledWaitMs(5000));
            sendAndFinish(aboutCall(QStringLiteral("PostToolUse"), third));
        });
        CHECK(
            m_app->waitForLog(QStringLiteral("opens nothing: the approval queue on the panel lists it"), 20s),
            qPrintable(u"the newcomer did not join the queue " + appSaid(since)));
        QTest::qWait(600);
        QVERIFY(typeKeys({XK_Return}, 0).isEmpty());
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"allow\""),
              qPrintable(u"the queue's Return did not answer the oldest: " + answer + u' ' + appSaid(since)));
        CHECK(thirdHook->state() == QProcess::Running, "the newcomer was answered");
        CHECK(m_waiting && m_waiting->state() == QProcess::Running, "the second request was answered");
        CHECK(m_app->lastMatch(QStringLiteral("Panel \\w+ on \\w+")).captured(0) ==
                  u"Panel opened on approvalQueue",
              qPrintable(u"the queue went away:\n" + appSaid(since)));
        QVERIFY(callRan(first));
    }

    // The answering key held down, past the auto-repeat's delay or not: one
    // answer, and none of its repeats reaches the terminal (they stay on the
    // panel until the key is let go, when the keyboard goes back); the line
    // typed next reaches the terminal whole.
    void heldAnsweringKeyTypesNothing_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::newRow("0.3 s") << 300;
        QTest::newRow("0.9 s") << 900;
        QTest::newRow("2 s") << 2000;
    }

    void heldAnsweringKeyTypesNothing()
    {
        QFETCH(int, holdMs);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        QVERIFY2(m_x->setKeyRepeat(660, 40), "the private X server does not repeat keys");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
        CHECK(tapGivesTheKeyboard(),
              qPrintable(u"the tap did not give the panel the keyboard " + appSaid(since)));
        // Held again while the card holds the key back (pressed within its
        // answer guard, it answers nothing, nor do its repeats).
        for (int hold = 1;; ++hold) {
            m_app->skipToEnd();
            QVERIFY(m_x->holdKey(XK_Return, std::chrono::milliseconds(holdMs)));
            const auto said = m_app->waitForLog(QStringLiteral("Card key (taken|held back|passed on)"), 30s);
            CHECK(said, qPrintable(u"the app said nothing of the held key " + appSaid(since)));
            if (said->captured(1) == u"taken")
                break;
            CHECK(hold < 20, qPrintable(u"the card never took the held key " + appSaid(since)));
        }
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"allow\""), qPrintable(u"the held Return answered: " + answer));
        CHECK_TERMINAL_HAS_IT_BACK(since);
        const QString line = QStringLiteral("ok\r");
        QVERIFY(typeKeys(keySymsOf(line), 40).isEmpty());
        const QString failure = terminalGets(line.toLatin1(), since);
        CHECK(failure.isEmpty(), qPrintable(failure));
        QVERIFY(callRan());
    }

    // Two decisions wait. The user gives the keyboard with a tap, answers
    // the first, and types a line 30 ms or 300 ms after the keyboard went
    // back (at the answering key's release): every byte reaches the terminal
    // the keyboard came from, and the second card stays unanswered, waiting
    // for its own tap, which then gives it the keyboard.
    void eachAnswerTakesItsOwnTap_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::newRow("30 ms after") << 30;
        QTest::newRow("300 ms after") << 300;
    }

    void eachAnswerTakesItsOwnTap()
    {
        QFETCH(int, afterMs);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        const QString two = twoRequestsWait(since);
        CHECK(two.isEmpty(), qPrintable(two));
        const int first = m_waitingCall - 1;
        CHECK(tapGivesTheKeyboard(),
              qPrintable(u"the tap did not give the panel the keyboard " + appSaid(since)));
        const qsizetype beforeAnswer = m_app->position();
        PRESS_CARD_KEY(*m_x, *m_app, XK_Return);
        CHECK(keyboardHandedBack(beforeAnswer),
              qPrintable(u"the keyboard was not handed back with the answer " + appSaid(since)));
        const QString line = QStringLiteral("echo next # typed after the answer\r");
        QVERIFY(typeKeys(keySymsOf(line), 40, afterMs).isEmpty());
        const QString lost = terminalGets(line.toLatin1(), since);
        CHECK(lost.isEmpty(), qPrintable(lost));
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"allow\""), qPrintable(u"Return answered: " + answer));
        QVERIFY(callRan(first));
        nextRequest();
        // The second waits, on screen, for its own tap.
        CHECK(m_app->waitForLog(QStringLiteral("Card: \\w+ for \\w+, .*\\(1 of 1\\)"), 20s),
              qPrintable(u"the second card is not shown " + appSaid(since)));
        CHECK(!answered(), qPrintable(u"the second request was answered: " + heldAnswer()));
        QCOMPARE(keyboardOwner(), m_terminalWindow);
        const QString failure = giveKeyboardAndAnswer();
        CHECK(failure.isEmpty(), qPrintable(failure + u"\n" + appSaid(since)));
        CHECK_TERMINAL_HAS_IT_BACK(since);
    }

    // The approval queue open on screen while the user types in the
    // terminal (brought to the front through the window manager): its
    // Return and Escape answer nothing typed there; with the keyboard given
    // back to the panel (a click on it), its Escape refuses the request.
    void queueAnswersNothingTypedElsewhere_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Return") << QStringLiteral("Return") << QByteArray("\r");
        QTest::newRow("Escape") << QStringLiteral("Escape") << QByteArray("\x1b");
        QTest::newRow("Down, Return") << QStringLiteral("Down Return") << QByteArray("\x1b[B\r");
    }

    void queueAnswersNothingTypedElsewhere()
    {
        QFETCH(QString, keys);
        QFETCH(QByteArray, bytes);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        QVERIFY(askNext());
        CHECK(cardPops(), qPrintable(u"the card did not pop " + appSaid(since)));
        CHECK(openQueueByTheDot(), qPrintable(u"the queue did not open:\n" + appSaid(since)));
        // Then goes back to the terminal without closing the panel.
        m_keyboard->switchTo(m_terminalWindow);
        QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), m_terminalWindow, 10000);
        const QByteArray expected = QByteArrayLiteral("ls") + bytes;
        QString failure = typeKeys(keySymsOf(QStringLiteral("ls")) + keySyms(keys), 40);
        CHECK(failure.isEmpty(), qPrintable(failure));
        failure = terminalGets(expected, since);
        CHECK(failure.isEmpty(), qPrintable(failure));
        CHECK(m_app->lastMatch(QStringLiteral("Panel \\w+ on \\w+")).captured(0) ==
                  u"Panel opened on approvalQueue",
              qPrintable(u"the queue went away:\n" + appSaid(since)));

        // The user clicks on the panel and refuses the request there. The
        // dot glows: a screenshot can catch it too dim to be found.
        std::optional<QPoint> dot;
        CHECK(QTest::qWaitFor([&] { return (dot = attentionDot()).has_value(); }, scaledWaitMs(20000)),
              "the attention dot went away");
        QVERIFY(m_x->click(*dot));
        CHECK(panelTakesTheKeyboard(),
              qPrintable(u"the click did not give the panel the keyboard " + appSaid(since)));
        CHECK(!answered(), qPrintable(u"a key typed in the terminal answered the queue: " + heldAnswer() +
                                      u'\n' + appSaid(since)));
        // Escape within 0.4 s of the keyboard's gift is held back (it was
        // meant for the window the keyboard came from): pressed again until
        // the queue takes it.
        for (int press = 1;; ++press) {
            QVERIFY(typeKeys({XK_Escape}, 0).isEmpty());
            const auto said = m_app->waitForLog(QStringLiteral("Esc: denying|Queue key held back"), 20s);
            CHECK(said, qPrintable(u"the queue said nothing of Escape " + appSaid(since)));
            if (said->captured(0).startsWith(u"Esc"))
                break;
            CHECK(press < 20, qPrintable(u"the queue never took Escape " + appSaid(since)));
        }
        const QString answer = waitForAnswer();
        CHECK(answer.contains(u"\"deny\""),
              qPrintable(u"Escape on the queue answered: " + answer + u' ' + appSaid(since)));
        QVERIFY(callRan());
        CHECK_TERMINAL_HAS_IT_BACK(since);
    }

    // The user opens the session list (a click on the notch), or a chat
    // from it (a double click on the session's row): the click gives the
    // panel the keys for it. A request that comes meanwhile covers the view
    // but takes none of those keys: the Return and the 1 typed next for the
    // list or the chat answer nothing, and the card waits for its own
    // gesture.
    void keysGivenForAViewStayWithIt_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::newRow("session list") << false;
        QTest::newRow("chat") << true;
    }

    void keysGivenForAViewStayWithIt()
    {
        QFETCH(bool, chat);
        CHECK(useLayout(QStringLiteral("us")), "setxkbmap failed");
        CHECK(terminalHasTheKeyboard(), "the terminal does not have the keyboard");
        m_app->skipToEnd();
        const qsizetype since = m_app->position();
        const QPoint notch = halcyra::testing::notchOn(*m_x);
        const auto closeIfOpen = [&] {
            if (m_app->lastMatch(QStringLiteral("Panel (opened|closed) on")).captured(1) == u"opened") {
                m_x->click(notch);
                m_app->waitForLog(QStringLiteral("Panel closed"), 10s);
            }
        };
        // The panel is closed at the end, whatever it shows.
        const auto close = qScopeGuard(closeIfOpen);
        // A click while the panel still moves opens nothing: a user clicks again.
        const QString view = chat ? QStringLiteral("Panel opened on chat")
                                  : QStringLiteral("Panel opened on instances \\(click\\)");
        bool opened = false;
        for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
            m_app->skipToEnd();
            closeIfOpen();
            QVERIFY(m_x->click(notch));
            if (!m_app->waitForLog(QStringLiteral("Panel opened on instances \\(click\\)"), 10s))
                continue;
            if (!chat) {
                opened = true;
                break;
            }
            // The list's rows take clicks once the panel has opened out.
            if (!halcyra::testing::settledMark(*m_x, m_root.path(), halcyra::testing::findMenuButton))
                continue;
            const QPoint row = halcyra::testing::firstListRowOn(*m_x);
            QVERIFY(m_x->click(row));
            QVERIFY(m_x->click(row));
            opened = m_app->waitForLog(view, 10s).has_value();
        }
        CHECK(opened, qPrintable(u"the view did not open " + appSaid(since)));
        // The click gave the panel the keys (the window manager focused it).
        CHECK(panelTakesTheKeyboard(),
              qPrintable(u"the click did not give the panel the keys " + appSaid(since)));
        CHECK(QTest::qWaitFor(
                  [&] {
                      return m_app
                          ->lastMatch(QStringLiteral("The panel takes the keyboard|The keyboard goes back"))
                          .captured(0)
                          .startsWith(u"The panel takes");
                  },
                  scaledWaitMs(20000)),
              qPrintable(u"the panel did not take the keys " + appSaid(since)));

        // A request comes.
        QVERIFY(askNext());
        CHECK(m_app->waitForLog(QStringLiteral("A card opens the panel"), 20s),
              qPrintable(u"the request's card did not come " + appSaid(since)));
        CHECK(
            m_app->waitForLog(QStringLiteral("The card covers what the panel showed without the keys"), 10s),
            qPrintable(u"the card took the keys given to the view " + appSaid(since)));
        // The user, still at the list or the chat, types Return and 1 there.
        QTest::qWait(600);
        const qsizetype typed = m_app->position();
        QVERIFY(typeKeys({XK_Return, XK_1}, 150).isEmpty());
        // Both reach the panel, where the card's keys pass them on or hold them back.
        int reached = 0;
        while (reached < 2 && !answered() &&
               m_app->waitForLog(QStringLiteral("Card key (passed on|held back|taken): "), 20s))
            ++reached;
        CHECK(!QTest::qWaitFor([&] { return answered(); }, scaledWaitMs(1500)),
              qPrintable(u"a key meant for the view answered the card: " + heldAnswer() + u' ' +
                         appSaid(since)));
        CHECK(reached == 2, qPrintable(u"the keys did not reach the panel " + appSaid(typed)));
        const qsizetype now = m_app->position();
        m_app->seek(typed);
        CHECK(m_app->linesSinceMatch(QStringLiteral("Card key taken")).isEmpty(),
              qPrintable(u"the card took a key " + appSaid(since)));
        m_app->seek(now);
    }
};

QTEST_GUILESS_MAIN(TstKeyboardX)
#include "tst_keyboardx.moc"
