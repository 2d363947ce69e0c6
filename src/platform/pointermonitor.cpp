#include "pointermonitor.h"

#include "platform/logging.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

HALCYRA_DEFINE_LOG(lcPointer, "Pointer")

namespace halcyra::platform {

struct X11PointerMonitor::Private
{
    Display *display = nullptr;
    int xiOpcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    qreal scale = 1;

    ~Private()
    {
        notifier.reset();
        if (display)
            XCloseDisplay(display);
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
    auto d = std::make_unique<Private>();
    d->display = XOpenDisplay(nullptr);
    if (!d->display) {
        qCWarning(lcPointer) << "Cannot open the X display; no global pointer monitor";
        return nullptr;
    }
    int event = 0, error = 0;
    if (!XQueryExtension(d->display, "XInputExtension", &d->xiOpcode, &event, &error)) {
        qCWarning(lcPointer) << "X server lacks XInput; no global pointer monitor";
        return nullptr;
    }
    int major = 2, minor = 0;
    if (XIQueryVersion(d->display, &major, &minor) != Success) {
        qCWarning(lcPointer) << "X server lacks XInput 2; no global pointer monitor";
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(d->display, DefaultRootWindow(d->display), &mask, 1);
    XFlush(d->display);
    if (const qreal ratio = qGuiApp->devicePixelRatio(); ratio > 0)
        d->scale = ratio;
    return std::unique_ptr<X11PointerMonitor>(new X11PointerMonitor(std::move(d), parent));
}

X11PointerMonitor::X11PointerMonitor(std::unique_ptr<Private> priv, QObject *parent)
    : PointerMonitor(parent), d(std::move(priv))
{
    d->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d->display), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &X11PointerMonitor::drain);
    qCInfo(lcPointer) << "Global pointer monitor started (XInput2)";
}

X11PointerMonitor::~X11PointerMonitor() = default;

QPointF X11PointerMonitor::position() const
{
    return d->query();
}

void X11PointerMonitor::drain()
{
    bool movedNow = false;
    int presses = 0;
    while (XPending(d->display) > 0) {
        XEvent event;
        XNextEvent(d->display, &event);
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
                ++presses;
        }
        XFreeEventData(d->display, cookie);
    }
    if (!movedNow && presses == 0)
        return;
    // One position per batch: the position now, not the one carried by each event.
    const QPointF where = d->query();
    if (movedNow)
        Q_EMIT moved(where);
    for (int i = 0; i < presses; ++i)
        Q_EMIT leftPressed(where);
}

QPointF NullPointerMonitor::position() const
{
    return QCursor::pos();
}

} // namespace halcyra::platform
