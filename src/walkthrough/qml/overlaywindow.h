#pragma once

#include "walkthrough/overlaycontroller.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickView>

#include <functional>

namespace halcyra::walkthrough {

// The walkthrough's dark window over one whole screen: frameless, above other
// windows, on every desktop, out of the taskbar. It takes the keyboard when
// shown and again on bringForward(); `keepAbove` then raises the windows that
// must stay in front of it (the notch panel, where the demo cards show), and
// again once the window manager has made this one active.
// Fades change the window's opacity, which needs a compositor; without one
// they are instant.
class OverlayWindow final : public QQuickView, public OverlaySurface
{
    Q_OBJECT
public:
    explicit OverlayWindow(QScreen *screen, QWindow *parent = nullptr);

    void setActivator(std::function<void(QWindow *)> activate) { m_activate = std::move(activate); }
    void setKeepAbove(std::function<void()> keepAbove) { m_keepAbove = std::move(keepAbove); }

    void showFaded(std::chrono::milliseconds duration) override;
    void fadeOut(std::chrono::milliseconds duration) override;
    void hide() override { QQuickView::hide(); }
    void setClickThrough() override;
    void bringForward() override;

signals:
    // The window manager closed the window.
    void closedByUser();

protected:
    bool event(QEvent *event) override;

private:
    void fadeTo(qreal opacity, std::chrono::milliseconds duration, QEasingCurve curve);
    // Raises the windows kept in front when this one is mapped and active.
    void keepOthersAbove();

    QPointer<QScreen> m_screen;
    QPropertyAnimation m_fade;
    std::function<void(QWindow *)> m_activate;
    std::function<void()> m_keepAbove;
    bool m_hiding = false;
};

} // namespace halcyra::walkthrough
