/*
 * Drives the walkthrough's overlay window for the coordinator. It gives the coordinator its two
 * ways to end the overlay, feeds it keys from the key router and the desktop monitor, and fades
 * the window out before calling complete(). The first end of any kind sets m_closing, and from
 * then on it blocks showing, key watching and a second fade.
 */
#include "overlaycontroller.h"

#include "approvals/keyrouter.h"
#include "walkthrough/coordinator.h"

namespace halcyra::walkthrough {

OverlayController::OverlayController(Coordinator &coordinator, OverlaySurface *surface,
                                     platform::Clock &clock, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_surface(surface), m_clock(clock)
{
    // These are registered here so that the coordinator's end goes through the fade; the
    // destructor clears them so that no callback can reach a destroyed controller.
    m_coordinator.setDismissOverlayForAuth([this] { dismissForAuth(); });
    m_coordinator.setCloseOverlay([this] { close(); });
}

OverlayController::~OverlayController()
{
    stopWatchingKeys();
    m_coordinator.setDismissOverlayForAuth({});
    m_coordinator.setCloseOverlay({});
}

void OverlayController::watchKeys(approvals::KeyRouter &router, platform::KeyMonitor *desktop,
                                  std::function<bool()> applicationActive)
{
    // Drops the handlers of any earlier call first, so calling this again does not register them
    // twice.
    stopWatchingKeys();
    if (!m_surface || m_closing)
        return;
    m_router = &router;
    m_routerHandler =
        router.addHandler(approvals::KeyRouter::Priority::Walkthrough, this,
                          [this](const platform::KeyEvent &e) { return m_coordinator.handleLocalKey(e); });
    if (desktop) {
        m_desktop = desktop;
        m_desktopConnection =
            connect(desktop, &platform::KeyMonitor::keyEvent, this,
                    [this, active = std::move(applicationActive)](const platform::KeyEvent &e) {
                        // A missing `applicationActive` counts as no window of ours having the
                        // keyboard.
                        m_coordinator.handleDesktopKey(e, active && active());
                    });
    }
}

void OverlayController::stopWatchingKeys()
{
    // m_router is a QPointer, so a router that has already been destroyed is skipped instead of
    // called.
    if (m_router && m_routerHandler)
        m_router->remove(m_routerHandler);
    m_routerHandler = 0;
    disconnect(m_desktopConnection);
}

void OverlayController::show()
{
    if (m_surface && !m_closing)
        m_surface->showFaded(kFadeIn);
}

void OverlayController::applicationFocusChanged(bool active)
{
    if (active && m_surface && !m_closing && m_coordinator.isActive())
        m_surface->bringForward();
}

void OverlayController::dismissForAuth()
{
    if (m_closing)
        return;
    if (m_surface)
        m_surface->setClickThrough();
    fadeOutThenComplete(kFadeOutForSignIn);
}

void OverlayController::close()
{
    if (!m_closing)
        fadeOutThenComplete(kFadeOutAfterSkip);
}

void OverlayController::fadeOutThenComplete(std::chrono::milliseconds duration)
{
    // This is set before anything else, so a surfaceClosed() or a second end during the fade is
    // ignored.
    m_closing = true;
    stopWatchingKeys();
    if (!m_surface) {
        m_coordinator.complete();
        return;
    }
    m_surface->fadeOut(duration);
    m_clock.schedule(duration, this, [this] {
        m_surface->hide();
        m_coordinator.complete();
    });
}

void OverlayController::surfaceClosed()
{
    if (m_closing)
        return;
    // Because closing is marked first, a close() that the coordinator may trigger from
    // overlayClosed() finds it set and starts no fade.
    m_closing = true;
    stopWatchingKeys();
    m_coordinator.overlayClosed();
}

} // namespace halcyra::walkthrough
