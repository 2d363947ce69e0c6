/*
 * X11-only helpers that act on a QWindow's native window through Xlib: EWMH states for a panel
 * shown on all desktops, WM_TRANSIENT_FOR to keep one window above another, and the input shape
 * that lets clicks pass through. Each helper gets the Xlib display only when Qt runs on the xcb
 * platform. Without it the panel hints do nothing, stackAbove() only raises the window, and
 * setInputRegion() uses Qt's mask. Each helper flushes the connection at the end, since no reply
 * is awaited that would send the requests.
 */
#include "windowhints.h"

#include "platform/logging.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <vector>

HALCYRA_DEFINE_LOG(lcWindowHints, "WindowHints")

namespace halcyra::platform {

namespace {
Display *x11Display()
{
    // Any other platform plugin, such as Wayland, has no Xlib display; null tells every caller
    // here to skip the X11 path.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Atom atom(Display *display, const char *name)
{
    // Passing False for only_if_exists makes the server create the atom when it does not exist
    // yet.
    return XInternAtom(display, name, False);
}
} // namespace

void applyPanelWindowHints(QWindow *window)
{
    if (!window)
        return;
    Display *display = x11Display();
    if (!display || window->winId() == 0)
        return;
    const Window id = static_cast<Window>(window->winId());
    const Window root = DefaultRootWindow(display);
    const Atom netWmState = atom(display, "_NET_WM_STATE");
    const Atom states[] = {
        atom(display, "_NET_WM_STATE_ABOVE"),
        atom(display, "_NET_WM_STATE_STICKY"),
        atom(display, "_NET_WM_STATE_SKIP_TASKBAR"),
        atom(display, "_NET_WM_STATE_SKIP_PAGER"),
    };
    // Under EWMH a _NET_WM_DESKTOP of 0xFFFFFFFF means the window is on all desktops.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    if (!window->isVisible()) {
        // Before mapping the window manager reads the properties themselves.
        XChangeProperty(display, id, netWmState, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char *>(states), std::size(states));
        XChangeProperty(display, id, atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&allDesktops), 1);
    } else {
        // A mapped window asks the window manager by client messages.
        for (const Atom state : states) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = id;
            event.xclient.message_type = netWmState;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
            event.xclient.data.l[1] = static_cast<long>(state);
            event.xclient.data.l[3] = 1; // source: application
            // EWMH requests go to the root window with both substructure masks, which is where the
            // window manager listens for them.
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
        XEvent desktop{};
        desktop.xclient.type = ClientMessage;
        desktop.xclient.window = id;
        desktop.xclient.message_type = atom(display, "_NET_WM_DESKTOP");
        desktop.xclient.format = 32;
        desktop.xclient.data.l[0] = static_cast<long>(allDesktops);
        // The second field is the source indication, 1 for an ordinary application.
        desktop.xclient.data.l[1] = 1;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &desktop);
    }
    XFlush(display);
    qCDebug(lcWindowHints) << "Panel hints applied to window" << Qt::hex << id;
}

void stackAbove(QWindow *window, QWindow *owner)
{
    if (!window)
        return;
    Display *display = x11Display();
    if (display && window->handle()) {
        // What the window was transient for before the first call (Qt's group leader).
        static const char *const kOriginal = "halcyraTransientFor";
        const Window id = static_cast<Window>(window->winId());
        // The first call records the current hint as a dynamic property of the QWindow. When the
        // window has no hint, XGetTransientForHint leaves original at None, and None is what gets
        // recorded.
        if (!window->property(kOriginal).isValid()) {
            Window original = None;
            XGetTransientForHint(display, id, &original);
            window->setProperty(kOriginal, quint64(original));
        }
        // The owner's native window when it has one; otherwise, including an owner that exists but
        // has no native window yet, the recorded original is restored.
        const Window target = owner && owner->handle()
                                  ? static_cast<Window>(owner->winId())
                                  : static_cast<Window>(window->property(kOriginal).toULongLong());
        if (target != None)
            XSetTransientForHint(display, id, target);
        else
            XDeleteProperty(display, id, XA_WM_TRANSIENT_FOR);
        // A null owner clears the record after restoring it, so the next call with an owner reads
        // the hint afresh.
        if (!owner)
            window->setProperty(kOriginal, QVariant());
        XFlush(display);
    }
    // Raising happens on every platform, and only when there is an owner to stack above.
    if (owner)
        window->raise();
}

void setInputRegion(QWindow *window, const QRegion &region)
{
    if (!window)
        return;
    Display *display = x11Display();
    int eventBase = 0;
    int errorBase = 0;
    // Without the SHAPE extension, Qt's mask is used; it also clips drawing.
    if (!display || !XShapeQueryExtension(display, &eventBase, &errorBase)) {
        window->setMask(region);
        return;
    }
    // The native window must exist before its shape can be set.
    const Window id = static_cast<Window>(window->winId());
    // Qt regions are in device-independent pixels and X shapes in device pixels. Example: at scale
    // 1.5, rect (10,10 20x20) becomes (15,15 30x30).
    const qreal scale = window->devicePixelRatio();
    std::vector<XRectangle> rectangles;
    for (const QRect &rect : region) {
        const QRect device(QPoint(qRound(rect.x() * scale), qRound(rect.y() * scale)),
                           QSize(qRound(rect.width() * scale), qRound(rect.height() * scale)));
        rectangles.push_back({static_cast<short>(device.x()), static_cast<short>(device.y()),
                              static_cast<unsigned short>(device.width()),
                              static_cast<unsigned short>(device.height())});
    }
    // ShapeSet replaces the whole input shape with these rectangles; an empty region gives zero
    // rectangles, so the window takes no pointer input at all.
    XShapeCombineRectangles(display, id, ShapeInput, 0, 0, rectangles.data(), int(rectangles.size()),
                            ShapeSet, Unsorted);
    XFlush(display);
}

} // namespace halcyra::platform
