/*
 * Runs the sign-in attempt for the UI. startAuth sets the service phase to in-progress and may
 * wait for the sign-in card to render. race() then starts the backend sign-in alongside a timeout
 * on the injected clock. Every start, cancel and sign-out advances m_epoch, and each queued call,
 * timer and backend result checks the epoch it captured, so stale ones do nothing. Success stores
 * the user and holds the succeeded phase briefly before idle; a failure or timeout leaves a failed
 * phase for retry or dismissFailure.
 */
#include "services/authflow.h"

#include "services/authbackend.h"
#include "services/authservice.h"
#include "services/serviceslog.h"

#include <QSet>

namespace halcyra::services {

bool isBrowserWindowClass(const QString &windowClass)
{
    // The names are lowercase and the argument is lowered before lookup, so "Firefox" matches
    // "firefox".
    static const QSet<QString> browsers{
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefoxdeveloperedition"),
        QStringLiteral("navigator"),
        QStringLiteral("librewolf"),
        QStringLiteral("waterfox"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("brave-browser"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("microsoft-edge-beta"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("vivaldi"),
        QStringLiteral("opera"),
        QStringLiteral("epiphany"),
        QStringLiteral("org.gnome.epiphany"),
        QStringLiteral("falkon"),
        QStringLiteral("qutebrowser"),
        QStringLiteral("konqueror"),
        QStringLiteral("midori"),
        QStringLiteral("zen"),
    };
    return browsers.contains(windowClass.toLower());
}

AuthFlowController::AuthFlowController(AuthService &service, platform::Clock &clock,
                                       std::function<QStringList()> frontWindowClass, QObject *parent)
    : QObject(parent), m_service(service), m_clock(clock), m_frontWindowClass(std::move(frontWindowClass))
{
}

// Cancels every timer and the render wait, and has the backend drop its sign-in so its result
// never arrives. It does not advance the epoch; callers that need that do it themselves.
void AuthFlowController::stopAttempt()
{
    m_renderWait.cancel();
    m_limit.cancel();
    m_successHold.cancel();
    disconnect(m_renderConnection);
    m_service.backend().cancelSignIn();
}

void AuthFlowController::startAuth(AuthProvider provider)
{
    // A second start during an attempt is ignored, so the running attempt keeps its epoch and
    // timers.
    if (m_service.phase().kind == AuthPhase::Kind::InProgress) {
        qCInfo(lcAuthFlow) << "startAuth called while already in flight, ignoring";
        return;
    }
    stopAttempt();
    const qint64 epoch = ++m_epoch;
    m_service.setLastAttemptedProvider(provider);
    m_service.setPhase(AuthPhase::inProgress(provider));

    // Without a presence object, or with the card already shown, race is queued rather than
    // called, so startAuth returns before the backend sign-in begins.
    if (!m_presence || m_presence->rendered()) {
        QMetaObject::invokeMethod(
            this, [this, provider, epoch] { race(provider, epoch); }, Qt::QueuedConnection);
        return;
    }
    // Let the card come on screen first, at most kRenderWait.
    auto go = std::make_shared<bool>(false);
    // `go` is shared by the signal handler and the timer, so whichever fires first proceeds and
    // the other does nothing.
    auto proceed = [this, provider, epoch, go](bool timedOut) {
        if (*go)
            return;
        *go = true;
        m_renderWait.cancel();
        disconnect(m_renderConnection);
        if (timedOut)
            qCInfo(lcAuthFlow) << "Render confirmation timed out, proceeding anyway";
        race(provider, epoch);
    };
    m_renderConnection = connect(m_presence, &AuthCardPresence::renderedChanged, this, [this, proceed] {
        if (m_presence && m_presence->rendered())
            proceed(false);
    });
    m_renderWait = m_clock.schedule(kRenderWait, this, [proceed] { proceed(true); });
}

void AuthFlowController::race(AuthProvider provider, qint64 epoch)
{
    // A queued race can run after a cancel or a newer start; a stale epoch drops it.
    if (epoch != m_epoch)
        return;
    AuthBackend &backend = m_service.backend();
    // Clears any earlier tokens so the attempt begins with nobody signed in.
    backend.signOut();
    // Example: at 90 s, if any front window class is a browser, another 210 s (300 − 90) is
    // scheduled, giving 300 s in all; otherwise the attempt times out at 90 s.
    m_limit = m_clock.schedule(kBaseTimeout, this, [this, epoch] {
        if (epoch != m_epoch)
            return;
        // The browser is looked at once, at the 90-s mark.
        const QStringList classes = m_frontWindowClass ? m_frontWindowClass() : QStringList();
        const bool browser = std::any_of(classes.begin(), classes.end(), isBrowserWindowClass);
        if (browser)
            m_limit =
                m_clock.schedule(kExtendedTimeout - kBaseTimeout, this, [this, epoch] { timedOut(epoch); });
        else
            timedOut(epoch);
    });
    backend.signIn(provider, [this, provider, epoch](AuthBackend::UserResult result) {
        // Results of older attempts are dropped; only late successes are logged.
        if (epoch != m_epoch) {
            if (result)
                qCInfo(lcAuthFlow) << "Late success (epoch mismatch), discarding";
            return;
        }
        m_limit.cancel();
        if (result) {
            m_service.setCurrentUser(*result);
            m_service.setLastAttemptedProvider(std::nullopt);
            m_service.setPhase(AuthPhase::succeeded(provider));
            // The succeeded phase shows for 1.5 s, then becomes idle only if no newer attempt has
            // started.
            m_successHold = m_clock.schedule(kSuccessHold, this, [this, epoch] {
                if (epoch == m_epoch)
                    m_service.setPhase(AuthPhase::idle());
            });
            return;
        }
        qCWarning(lcAuthFlow, "Auth failed: %s", qPrintable(result.error().description));
        m_service.setPhase(
            AuthPhase::failed(classifyAuthError(result.error().description, result.error().networkError)));
    });
}

void AuthFlowController::timedOut(qint64 epoch)
{
    if (epoch != m_epoch)
        return;
    // The epoch is not advanced here, but stopAttempt cancels the backend sign-in, so no result
    // follows; signOut drops any partial tokens.
    qCInfo(lcAuthFlow) << "Auth timed out";
    stopAttempt();
    m_service.backend().signOut();
    m_service.setPhase(AuthPhase::failed(AuthFailure::of(AuthFailure::Kind::Timeout)));
}

void AuthFlowController::cancel()
{
    // Only an in-progress attempt can be cancelled; otherwise a failed or succeeded phase stays as
    // it is.
    if (m_service.phase().kind != AuthPhase::Kind::InProgress)
        return;
    ++m_epoch;
    stopAttempt();
    m_service.backend().signOut();
    m_service.setPhase(AuthPhase::failed(AuthFailure::of(AuthFailure::Kind::Cancelled)));
}

void AuthFlowController::retry(AuthProvider provider)
{
    const AuthPhase::Kind kind = m_service.phase().kind;
    // Retry does nothing while an attempt is in progress or just succeeded.
    if (kind == AuthPhase::Kind::Failed || kind == AuthPhase::Kind::Idle)
        startAuth(provider);
}

void AuthFlowController::signOut()
{
    // Advancing the epoch also stops a pending success hold from later setting idle.
    ++m_epoch;
    stopAttempt();
    m_service.signOut();
}

void AuthFlowController::dismissFailure()
{
    if (m_service.phase().kind == AuthPhase::Kind::Failed)
        m_service.setPhase(AuthPhase::idle());
}

void AuthFlowController::handleCallbackUrl(const QUrl &url)
{
    // The callback only prompts a fresh read of the user through the service.
    Q_UNUSED(url) // its contents are not read: the loopback return carries the sign-in
    qCInfo(lcAuthFlow) << "Received auth callback URL";
    m_service.refresh();
}

} // namespace halcyra::services
