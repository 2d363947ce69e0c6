#include "overlaywindow.h"

#include "platform/processrunner.h"
#include "platform/windowhints.h"

#include <QFileInfo>
#include <QRegion>
#include <QScreen>

namespace halcyra::walkthrough {

OverlayWindow::OverlayWindow(QScreen *screen, QWindow *parent) : QQuickView(parent), m_screen(screen)
{
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setTitle(QStringLiteral("Halcyra walkthrough"));
    setColor(QColor::fromRgbF(0.03f, 0.03f, 0.03f));
    setResizeMode(QQuickView::SizeRootObjectToView);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    m_fade.setTargetObject(this);
    m_fade.setPropertyName("opacity");
    // A window manager raises the window it activates, after whatever was
    // raised while it had the request queued: the windows kept in front are
    // raised again once the overlay is mapped and active.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (isActive())
            keepOthersAbove();
    });
}

void OverlayWindow::keepOthersAbove()
{
    if (m_keepAbove && isExposed() && isActive())
        m_keepAbove();
}

void OverlayWindow::fadeTo(qreal opacity, std::chrono::milliseconds duration, QEasingCurve curve)
{
    m_fade.stop();
    m_fade.setStartValue(this->opacity());
    m_fade.setEndValue(opacity);
    m_fade.setDuration(int(duration.count()));
    m_fade.setEasingCurve(curve);
    m_fade.start();
}

void OverlayWindow::showFaded(std::chrono::milliseconds duration)
{
    setOpacity(0);
    if (m_screen)
        setGeometry(m_screen->geometry());
    create();
    platform::applyPanelWindowHints(this);
    show();
    bringForward();
    fadeTo(1, duration, QEasingCurve::InQuad);
}

void OverlayWindow::fadeOut(std::chrono::milliseconds duration)
{
    m_hiding = true;
    fadeTo(0, duration, QEasingCurve::InOutQuad);
}

void OverlayWindow::setClickThrough()
{
    platform::setInputRegion(this, QRegion());
}

void OverlayWindow::bringForward()
{
    raise();
    requestActivate();
    if (m_activate)
        m_activate(this);
    if (m_keepAbove)
        m_keepAbove();
}

bool OverlayWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close && !m_hiding) {
        emit closedByUser();
        m_hiding = true;
    }
    const bool handled = QQuickView::event(event);
    // Active before it was mapped: the restack waits for the mapping.
    if (event->type() == QEvent::Expose)
        keepOthersAbove();
    return handled;
}

} // namespace halcyra::walkthrough
