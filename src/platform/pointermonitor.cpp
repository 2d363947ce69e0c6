#include "pointermonitor.h"

#include "platform/logging.h"

#include <QCursor>
#include <QGuiApplication>
#include <QList>
#include <QSocketNotifier>

#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

HALCYRA_DEFINE_LOG(lcPointer, "Pointer")

namespace halcyra::platform {

struct X11PointerMonitor::Private
{
    // Set by the opening thread; read on the main thread once it has been joined.
    Display *display = nullptr;
    int xiOpcode = 0;
    Atom activeWindow = None;
    std::thread opening;
    // The main thread's: set once the connection is open.
    std::unique_ptr<QSocketNotifier> notifier;
    qreal scale = 1;

    ~Private()
    {
        if (opening.joinable())
            opening.join();
        notifier.reset();
        if (display)
            XCloseDisplay(display);
    }

    // On the opening thread: the connection, listening to raw motion and presses.
    void open()
    {
        Display *opened = XOpenDisplay(nullptr);
        if (!opened) {
            qCWarning(lcPointer) << "Cannot open the X display; no global pointer monitor";
            return;
        }
        int event = 0, error = 0, opcode = 0;
        int major = 2, minor = 0;
        if (!XQueryExtension(opened, "XInputExtension", &opcode, &event, &error)) {
            qCWarning(lcPointer) << "X server lacks XInput; no global pointer monitor";
        } else if (XIQueryVersion(opened, &major, &minor) != Success) {
            qCWarning(lcPointer) << "X server lacks XInput 2; no global pointer monitor";
        } else {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XISetMask(bits, XI_RawButtonPress);
            XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
            XISelectEvents(opened, DefaultRootWindow(opened), &mask, 1);
            // The window manager's active window, as it changes.
            activeWindow = XInternAtom(opened, "_NET_ACTIVE_WINDOW", False);
            XSelectInput(opened, DefaultRootWindow(opened), PropertyChangeMask);
            XSync(opened, False); // listening once this returns
            display = opened;
            xiOpcode = opcode;
            return;
        }
        XCloseDisplay(opened);
    }

    // The root window's _NET_ACTIVE_WINDOW now; 0 for none.
    quint64 readActiveWindow() const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        quint64 window = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), activeWindow, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data)
            window = *reinterpret_cast<const unsigned long *>(data); // format 32 comes as long
        if (data)
            XFree(data);
        return window;
    }

    QPointF query() const
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY,
                           &mask))
            return {};
        return QPointF(rootX, rootY) / scale;
    }
};

std::unique_ptr<X11PointerMonitor> X11PointerMonitor::create(QObject *parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return std::unique_ptr<X11PointerMonitor>(new X11PointerMonitor(parent));
}

X11PointerMonitor::X11PointerMonitor(QObject *parent) : PointerMonitor(parent), d(std::make_unique<Private>())
{
    if (const qreal ratio = qGuiApp->devicePixelRatio(); ratio > 0)
        d->scale = ratio;
}

X11PointerMonitor::~X11PointerMonitor() = default;

void X11PointerMonitor::start()
{
    if (d->opening.joinable() || d->notifier)
        return;
    d->opening = std::thread([this, opener = d.get()] {
        opener->open();
        // Back on the main thread; dropped with this object if it goes first.
        QMetaObject::invokeMethod(this, &X11PointerMonitor::attach, Qt::QueuedConnection);
    });
}

void X11PointerMonitor::attach()
{
    d->opening.join();
    if (d->display) {
        d->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d->display), QSocketNotifier::Read);
        connect(d->notifier.get(), &QSocketNotifier::activated, this, &X11PointerMonitor::drain);
        // Events that came while the notifier was being made.
        drain();
        qCInfo(lcPointer) << "Global pointer monitor started (XInput2)";
    }
    Q_EMIT ready(d->display != nullptr);
}

bool X11PointerMonitor::isListening() const
{
    return d->notifier != nullptr;
}

QPointF X11PointerMonitor::position() const
{
    if (!d->notifier)
        return QCursor::pos();
    const QPointF where = d->query();
    const_cast<X11PointerMonitor *>(this)->drainQueuedLater();
    return where;
}

void X11PointerMonitor::drain()
{
    bool movedNow = false;
    bool activeChanged = false;
    QList<quint64> presses;
    while (XPending(d->display) > 0) {
        XEvent event;
        XNextEvent(d->display, &event);
        if (event.type == PropertyNotify) {
            activeChanged = activeChanged || event.xproperty.atom == d->activeWindow;
            continue;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != d->xiOpcode)
            continue;
        if (!XGetEventData(d->display, cookie))
            continue;
        if (cookie->evtype == XI_RawMotion) {
            movedNow = true;
        } else if (cookie->evtype == XI_RawButtonPress) {
            const auto *raw = static_cast<XIRawEvent *>(cookie->data);
            if (raw->detail == Button1)
                presses.append(raw->time);
        }
        XFreeEventData(d->display, cookie);
    }
    // The window named now: after a quick succession of changes, the last.
    if (activeChanged)
        Q_EMIT activeWindowChanged(d->readActiveWindow());
    if (movedNow || !presses.isEmpty()) {
        // One position per batch: the position now, not the one carried by each event.
        const QPointF where = d->query();
        if (movedNow)
            Q_EMIT moved(where);
        for (const quint64 pressTime : std::as_const(presses))
            Q_EMIT leftPressed(where, pressTime);
    }
    drainQueuedLater();
}

void X11PointerMonitor::drainQueuedLater()
{
    // A round trip (reading a property, the pointer's position) reads the
    // events that came meanwhile into Xlib's queue, off the socket: the
    // notifier never fires for them.
    if (d->notifier && XEventsQueued(d->display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &X11PointerMonitor::drain, Qt::QueuedConnection);
}

QPointF NullPointerMonitor::position() const
{
    return QCursor::pos();
}

} // namespace halcyra::platform
