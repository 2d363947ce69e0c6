/*
 * Implements WindowSystem over XCB. X11WindowSystem answers queries about windows and focus on one
 * connection and serialises each request/reply pair under m_mutex. On request it starts an
 * ActiveWindowWatch, which opens a second connection and a thread that waits for property changes
 * on the root window and on the window in front, then calls the caller's callback from that
 * thread. createWindowSystem() uses X11 when DISPLAY is set and the connection succeeds, otherwise
 * NoWindowSystem, whose answers are all empty. XCB replies are malloc'd, and each is released with
 * free(); PropertyReply does this for property reads.
 */
#include "windowsystem.h"

#include "logging.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcWindowSystem, "WindowSystem")

namespace halcyra::platform {
namespace {

// A window system that cannot see anything: the answer under a pure Wayland
// session, where no protocol tells an ordinary client which window is in front.
class NoWindowSystem final : public WindowSystem
{
public:
    std::optional<DesktopWindow> activeWindow() override { return std::nullopt; }
    QList<DesktopWindow> clientWindows() override { return {}; }
    bool activateWindow(quint64) override { return false; }
};

// Owns one GetProperty reply and frees it when it goes out of scope; a null reply reads as length
// 0 and data null, so callers can test the length alone.
struct PropertyReply
{
    xcb_get_property_reply_t *reply = nullptr;
    ~PropertyReply() { std::free(reply); }
    // The length is in bytes, so a single 32-bit value needs at least 4.
    int length() const { return reply ? xcb_get_property_value_length(reply) : 0; }
    const char *data() const
    {
        return reply ? static_cast<const char *>(xcb_get_property_value(reply)) : nullptr;
    }
};

// The root window of screen `screenNumber` (0: no such screen).
xcb_window_t rootWindow(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    return it.data ? it.data->root : 0;
}

// Follows the window in front on a connection of its own: the root window's
// _NET_ACTIVE_WINDOW and the title of the window it names, through
// PropertyNotify, so that nothing asks the server while nothing changes. A
// thread sleeps in poll() on the connection and an eventfd that wakes it to
// stop.
class ActiveWindowWatch
{
public:
    // Either both the connection and the eventfd are set up and a running watch is returned, or
    // whatever was opened is released and null is returned.
    static std::unique_ptr<ActiveWindowWatch> start(const QByteArray &displayName,
                                                    std::function<void()> changed)
    {
        int screenNumber = 0;
        // A connection of its own: its thread blocks in poll() without holding the query
        // connection's mutex. Because X keeps event selections per client, the masks set here
        // affect only this connection.
        xcb_connection_t *connection =
            xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection)
                xcb_disconnect(connection);
            return nullptr;
        }
        // Non-blocking, so a second write can never stall the destructor.
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return std::unique_ptr<ActiveWindowWatch>(
            new ActiveWindowWatch(connection, screenNumber, wake, std::move(changed)));
    }

    ~ActiveWindowWatch()
    {
        // Writing 1 makes the eventfd readable, which wakes poll() in run() and makes it return.
        // The thread is joined before the descriptor is closed and the connection dropped, because
        // run() uses both.
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0)
            qCWarning(lcWindowSystem) << "cannot wake the active window watch:" << strerror(errno);
        m_thread.join();
        close(m_wake);
        xcb_disconnect(m_connection);
    }

private:
    ActiveWindowWatch(xcb_connection_t *connection, int screenNumber, int wake, std::function<void()> changed)
        : m_connection(connection), m_wake(wake), m_changed(std::move(changed))
    {
        // The root window is followed before the active window is first read, so a change made
        // right after that read still arrives as an event. The thread starts last, once every
        // member it reads is set.
        m_root = rootWindow(connection, screenNumber);
        m_activeAtom = atom("_NET_ACTIVE_WINDOW");
        m_nameAtom = atom("_NET_WM_NAME");
        follow(m_root);
        m_active = activeWindow();
        follow(m_active);
        // Sends the selection requests now; the thread will sit in poll() and flush nothing
        // itself.
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    // Property changes of `window` reach this connection from now on; a
    // window that is gone only makes the request fail.
    void follow(xcb_window_t window)
    {
        if (!window)
            return;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The request is unchecked, so a window that is gone yields an error that run() receives
        // as an ordinary event and discards.
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
    }
    void unfollow(xcb_window_t window)
    {
        // The root keeps its selection, because losing it would end all tracking of
        // _NET_ACTIVE_WINDOW.
        if (!window || window == m_root)
            return;
        const uint32_t none = 0;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
    }

    xcb_window_t activeWindow()
    {
        // Reads one 32-bit value of type WINDOW; a missing property, or one of another type, has
        // no value and gives 0.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, m_activeAtom, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        xcb_window_t id = 0;
        if (reply && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&id, xcb_get_property_value(reply), 4);
        std::free(reply);
        return id;
    }

    void run()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            bool changed = false;
            // Drains everything XCB already holds before polling. Events that were read into XCB's
            // queue while waiting for the reply in activeWindow() no longer make the socket
            // readable, so poll() alone would miss them.
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                // The top bit marks events sent with SendEvent; masking it lets those count too.
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                    changed =
                        noteProperty(*reinterpret_cast<xcb_property_notify_event_t *>(event)) || changed;
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection)) {
                qCWarning(lcWindowSystem) << "the active window watch lost the X display";
                return;
            }
            // The callback runs once per drained batch, however many events the batch held.
            if (changed)
                m_changed();
            // No timeout: it blocks until the X socket or the wake fd is readable. EINTR just
            // loops back to draining.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                qCWarning(lcWindowSystem) << "the active window watch stopped:" << strerror(errno);
                return;
            }
            // The stop request wins: pending X data is not handled once the eventfd fires.
            if (fds[1].revents & POLLIN)
                return;
        }
    }

    // Whether the event changes the window in front or its title.
    bool noteProperty(const xcb_property_notify_event_t &event)
    {
        // A PropertyNotify carries no value, so the active window is read again. Setting
        // _NET_ACTIVE_WINDOW to the same window causes no callback.
        if (event.window == m_root) {
            if (event.atom != m_activeAtom)
                return false;
            const xcb_window_t active = activeWindow();
            if (active == m_active)
                return false;
            // The property selection moves from the old window to the new one, so only the title
            // of the window in front is watched. The flush is needed because the thread goes back
            // to poll() next.
            unfollow(m_active);
            m_active = active;
            follow(m_active);
            xcb_flush(m_connection);
            return true;
        }
        // Both title properties count, since describe() reads _NET_WM_NAME and falls back to
        // WM_NAME.
        return event.window == m_active && (event.atom == m_nameAtom || event.atom == XCB_ATOM_WM_NAME);
    }

    xcb_connection_t *m_connection;
    int m_wake;
    std::function<void()> m_changed;
    xcb_window_t m_root = 0;
    xcb_window_t m_active = 0;
    xcb_atom_t m_activeAtom = XCB_ATOM_NONE;
    xcb_atom_t m_nameAtom = XCB_ATOM_NONE;
    std::thread m_thread;
};

// EWMH over XCB. XCB reports errors per request, so a window that vanishes
// between two requests only makes that one request fail.
class X11WindowSystem final : public WindowSystem
{
public:
    X11WindowSystem(xcb_connection_t *connection, int screenNumber, QByteArray displayName)
        : m_connection(connection), m_displayName(std::move(displayName))
    {
        // m_root stays 0 when there is no such screen; property() then sends nothing, and
        // activateWindow() returns false.
        m_root = rootWindow(connection, screenNumber);
    }
    ~X11WindowSystem() override
    {
        // Stops and joins the watch thread first, so no callback runs while this object is being
        // torn down.
        m_watch.reset();
        xcb_disconnect(m_connection);
    }

    bool watchActiveWindow(std::function<void()> changed) override
    {
        // A separate mutex: starting or stopping a watch joins a thread, and that would otherwise
        // hold up queries waiting on m_mutex. Any earlier watch is stopped first, so at most one
        // runs, and an empty callback just stops it.
        QMutexLocker lock(&m_watchMutex);
        m_watch.reset();
        if (!changed)
            return false;
        m_watch = ActiveWindowWatch::start(m_displayName, std::move(changed));
        if (!m_watch)
            qCWarning(lcWindowSystem) << "cannot follow the window in front; it is asked for instead";
        return m_watch != nullptr;
    }

    std::optional<DesktopWindow> activeWindow() override
    {
        QMutexLocker lock(&m_mutex);
        const PropertyReply active = property(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (active.length() < 4)
            return std::nullopt;
        xcb_window_t id = 0;
        std::memcpy(&id, active.data(), 4);
        // A _NET_ACTIVE_WINDOW of 0 means the window manager has no window in front.
        if (id == 0)
            return std::nullopt;
        return describe(id);
    }

    quint64 windowManagerWindow() override
    {
        QMutexLocker lock(&m_mutex);
        // Returns the id as the root names it, without checking that window; 0 when the property
        // is missing.
        const PropertyReply check = property(m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        if (check.length() < 4)
            return 0;
        xcb_window_t id = 0;
        std::memcpy(&id, check.data(), 4);
        return id;
    }

    QList<DesktopWindow> clientWindows() override
    {
        QMutexLocker lock(&m_mutex);
        // Asks for at most 4096 32-bit values, so at most 4096 windows are listed. describe()
        // drops windows that disappeared meanwhile, so the result can be shorter than the
        // property.
        const PropertyReply list = property(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096);
        QList<DesktopWindow> windows;
        for (int offset = 0; offset + 4 <= list.length(); offset += 4) {
            xcb_window_t id = 0;
            std::memcpy(&id, list.data() + offset, 4);
            if (auto window = describe(id))
                windows << *window;
        }
        return windows;
    }

    bool activateWindow(quint64 id) override
    {
        QMutexLocker lock(&m_mutex);
        // X window ids are 32 bits, so anything larger cannot name a window.
        if (!m_root || id == 0 || id > 0xffffffffu)
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(id);
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2; // source: a pager-like tool acting for the user
        // CurrentTime as the timestamp, so the window manager has no user time to compare.
        event.data.data32[1] = XCB_CURRENT_TIME;
        // The checked send with xcb_request_check waits for the server's verdict. True means the
        // server accepted the event, not that the window manager acted on it.
        const auto cookie =
            xcb_send_event_checked(m_connection, 0, m_root,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char *>(&event));
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            qCWarning(lcWindowSystem) << "activating window" << id << "failed, X error" << error->error_code;
            std::free(error);
            return false;
        }
        return true;
    }

    std::optional<quint64> inputFocus() override
    {
        QMutexLocker lock(&m_mutex);
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        if (!reply)
            return std::nullopt;
        const xcb_window_t focus = reply->focus;
        std::free(reply);
        // PointerRoot maps to kPointerRoot; None and the root window both mean that keys go to no
        // window and map to 0.
        if (focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return kPointerRoot;
        if (focus == XCB_NONE || focus == m_root)
            return 0;
        return focus;
    }

    bool setInputFocus(quint64 window) override
    {
        QMutexLocker lock(&m_mutex);
        if (window == 0 || window > 0xffffffffu)
            return false;
        const xcb_window_t target =
            window == kPointerRoot ? xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT) : xcb_window_t(window);
        const auto cookie =
            xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            qCWarning(lcWindowSystem)
                << "focusing window" << window << "failed, X error" << error->error_code;
            std::free(error);
            return false;
        }
        return true;
    }

    bool isViewable(quint64 window) override
    {
        // kPointerRoot needs no request, so it is answered before taking the mutex.
        if (window == kPointerRoot)
            return true;
        QMutexLocker lock(&m_mutex);
        if (window == 0 || window > 0xffffffffu)
            return false;
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, xcb_window_t(window)), nullptr);
        // VIEWABLE means the window and all its ancestors are mapped. A window that no longer
        // exists fails the request, and a null reply gives false.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    quint64 clientOf(quint64 window) override
    {
        QMutexLocker lock(&m_mutex);
        if (window == 0 || window == kPointerRoot || window > 0xffffffffu)
            return 0;
        // The client list is read afresh on every call, with the same 4096-window limit as
        // clientWindows().
        const PropertyReply list = property(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096);
        QSet<xcb_window_t> clients;
        for (int offset = 0; offset + 4 <= list.length(); offset += 4) {
            xcb_window_t id = 0;
            std::memcpy(&id, list.data() + offset, 4);
            clients.insert(id);
        }
        // Up the tree from the window to the root's child (a frame, or the
        // window itself without a window manager).
        for (xcb_window_t w = xcb_window_t(window); w && w != m_root;) {
            if (clients.contains(w))
                return w;
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr);
            // The tree query fails when a window in the chain disappeared during the walk.
            if (!tree)
                return 0;
            w = tree->parent;
            std::free(tree);
        }
        return 0;
    }

private:
    // Atoms are cached per name for the connection's lifetime; a failed intern is cached as None
    // as well and is not retried. Callers hold m_mutex.
    xcb_atom_t atom(const char *name)
    {
        const QByteArray key(name);
        if (auto it = m_atoms.constFind(key); it != m_atoms.constEnd())
            return *it;
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(key.size()), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        m_atoms.insert(key, value);
        return value;
    }

    // Reads from offset 0, at most `longs` 32-bit units. A type mismatch returns a reply without a
    // value, so length() is 0. A null window or atom sends no request at all.
    PropertyReply property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longs = 1024)
    {
        PropertyReply result;
        if (!window || name == XCB_ATOM_NONE)
            return result;
        result.reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, longs), nullptr);
        return result;
    }

    quint32 cardinal(xcb_window_t window, const char *name, quint32 fallback)
    {
        // The fallback is used when the property is missing, of another type or shorter than 4
        // bytes.
        const PropertyReply reply = property(window, atom(name), XCB_ATOM_CARDINAL);
        if (reply.length() < 4)
            return fallback;
        quint32 value = 0;
        std::memcpy(&value, reply.data(), 4);
        return value;
    }

    std::optional<DesktopWindow> describe(xcb_window_t id)
    {
        // A window that no longer exists fails the attribute request.
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, id), nullptr);
        if (!attributes)
            return std::nullopt;
        std::free(attributes);

        DesktopWindow window;
        window.id = id;
        // Missing properties read as 0, so desktop 0 and no desktop look the same. The
        // all-desktops value 0xFFFFFFFF turns into -1 through the int cast.
        window.pid = cardinal(id, "_NET_WM_PID", 0);
        window.desktop = int(cardinal(id, "_NET_WM_DESKTOP", 0));

        // Only a _NET_WM_NAME of type UTF8_STRING is used. Otherwise WM_NAME is read as Latin-1,
        // and with neither present the title is empty.
        const PropertyReply utf8Name = property(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (utf8Name.length() > 0) {
            window.title = QString::fromUtf8(utf8Name.data(), utf8Name.length());
        } else {
            const PropertyReply name = property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            window.title = QString::fromLatin1(name.data(), name.length());
        }

        // WM_CLASS holds two NUL-terminated texts: instance, then class.
        const PropertyReply wmClass = property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // Example: "xterm\0XTerm\0" splits into "xterm", "XTerm" and "". A missing property gives
        // one empty part, and value(1) then yields an empty class.
        const QList<QByteArray> parts = QByteArray(wmClass.data(), wmClass.length()).split('\0');
        if (!parts.isEmpty())
            window.appInstance = QString::fromLatin1(parts.value(0));
        window.appClass = QString::fromLatin1(parts.value(1));

        const PropertyReply state = property(id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        // Any _NET_WM_STATE_HIDDEN atom among the window's states marks it hidden.
        for (int offset = 0; offset + 4 <= state.length(); offset += 4) {
            xcb_atom_t value = 0;
            std::memcpy(&value, state.data() + offset, 4);
            window.hidden = window.hidden || value == hidden;
        }
        return window;
    }

    QMutex m_mutex; // guards m_atoms and serialises request/reply pairs
    xcb_connection_t *m_connection;
    QByteArray m_displayName;
    // Guards only m_watch.
    QMutex m_watchMutex;
    std::unique_ptr<ActiveWindowWatch> m_watch;
    xcb_window_t m_root = 0;
    QHash<QByteArray, xcb_atom_t> m_atoms;
};

} // namespace

std::unique_ptr<WindowSystem> createX11WindowSystem(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screen = 0;
    // An empty name lets XCB use $DISPLAY.
    xcb_connection_t *connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    // The X11WindowSystem takes over the connection and disconnects it in its destructor.
    return std::make_unique<X11WindowSystem>(connection, screen, name);
}

std::unique_ptr<WindowSystem> createWindowSystem()
{
    // Only DISPLAY is checked, so a Wayland session without XWayland lands here.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qCInfo(lcWindowSystem) << "no X display: the window in front is unknown";
        return std::make_unique<NoWindowSystem>();
    }
    // DISPLAY is set but the connection fails: the result is still a NoWindowSystem, with a
    // warning instead of the info message.
    if (auto x11 = createX11WindowSystem())
        return x11;
    qCWarning(lcWindowSystem) << "cannot connect to the X display: the window in front is unknown";
    return std::make_unique<NoWindowSystem>();
}

} // namespace halcyra::platform
