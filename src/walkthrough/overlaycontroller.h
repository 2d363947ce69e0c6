#pragma once

#include "platform/clock.h"
#include "platform/keymonitor.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace halcyra::approvals {
class KeyRouter;
}

namespace halcyra::walkthrough {

class Coordinator;

// The full-screen window the walkthrough draws on.
class OverlaySurface
{
public:
    virtual ~OverlaySurface() = default;
    // Shows the window and fades it in over `duration` (at once without a compositor).
    virtual void showFaded(std::chrono::milliseconds duration) = 0;
    // Fades out over `duration`; the window stays mapped until hide().
    virtual void fadeOut(std::chrono::milliseconds duration) = 0;
    virtual void hide() = 0;
    // Clicks pass through to the windows underneath.
    virtual void setClickThrough() = 0;
    // Takes the keyboard again and comes to the front.
    virtual void bringForward() = 0;
};

// Runs the overlay window of one walkthrough: shows it, keeps it in front
// while the walkthrough runs, routes keys to the coordinator (this
// application's keys through the key router ahead of every other handler;
// Return typed into other applications through the desktop key monitor), and
// fades it out at the end, after which the coordinator completes.
class OverlayController final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFadeIn{500};
    static constexpr std::chrono::milliseconds kFadeOutAfterSkip{500};
    static constexpr std::chrono::milliseconds kFadeOutForSignIn{400};

    // `surface` may be null (no screen): then nothing shows and no key is watched.
    OverlayController(Coordinator &coordinator, OverlaySurface *surface, platform::Clock &clock,
                      QObject *parent = nullptr);
    ~OverlayController() override;

    // Installs the key handlers. `applicationActive` tells whether a window of
    // ours has the keyboard (desktop keys then arrive through the router too).
    void watchKeys(approvals::KeyRouter &router, platform::KeyMonitor *desktop,
                   std::function<bool()> applicationActive);
    void show();
    // Another of our windows or another application took the keyboard.
    void applicationFocusChanged(bool active);
    // The window went away without the walkthrough ending (closed by the window manager).
    void surfaceClosed();

    bool isClosing() const { return m_closing; }

private:
    void dismissForAuth();
    void close();
    void fadeOutThenComplete(std::chrono::milliseconds duration);
    void stopWatchingKeys();

    Coordinator &m_coordinator;
    OverlaySurface *m_surface;
    platform::Clock &m_clock;
    QPointer<approvals::KeyRouter> m_router;
    int m_routerHandler = 0;
    QPointer<platform::KeyMonitor> m_desktop;
    QMetaObject::Connection m_desktopConnection;
    bool m_closing = false;
};

} // namespace halcyra::walkthrough
