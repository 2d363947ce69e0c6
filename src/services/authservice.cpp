/*
 * Keeps the signed-in account state for the views: the user, whether the backend is configured,
 * the phase of a sign-in attempt and the provider last tried. Every setter emits its signal only
 * when the value really changes. refresh(), configure() and signOut() pass work to the backend and
 * then write the results back through those setters. Only publishUser() and signOut() touch the
 * analytics property that carries the user's id.
 */
#include "services/authservice.h"

#include "services/analytics.h"
#include "services/authbackend.h"
#include "services/serviceslog.h"

#include <QPointer>

namespace halcyra::services {

namespace {
const QString kUserIdProperty = QStringLiteral("clerk_user_id");
}

AuthService::AuthService(AuthBackend &backend, AnalyticsTracker &analytics, QObject *parent)
    : QObject(parent), m_backend(backend), m_analytics(analytics)
{
}

std::optional<AuthProvider> AuthService::activeProvider() const
{
    // The phase's provider is meaningful only in these two kinds. Once the phase is Failed or
    // Idle, the caller gets the provider last tried, which may be none.
    if (m_phase.kind == AuthPhase::Kind::InProgress || m_phase.kind == AuthPhase::Kind::Succeeded)
        return m_phase.provider;
    return m_lastProvider;
}

bool AuthService::remembersSignIn() const
{
    return m_backend.remembersSignIn();
}

void AuthService::setCurrentUser(std::optional<AuthUser> user)
{
    // This comparison uses AuthUser's defaulted ==. Setting an equal user again therefore emits
    // nothing.
    if (m_user == user)
        return;
    m_user = std::move(user);
    emit currentUserChanged();
}

void AuthService::setPhase(AuthPhase phase)
{
    // AuthPhase's == ignores the provider unless the phase is InProgress or Succeeded. Two Failed
    // phases with equal failures therefore count as the same and emit nothing.
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void AuthService::setLastAttemptedProvider(std::optional<AuthProvider> provider)
{
    if (m_lastProvider == provider)
        return;
    m_lastProvider = provider;
    emit lastAttemptedProviderChanged();
}

void AuthService::publishUser(const AuthUser &user)
{
    setCurrentUser(user);
    m_analytics.setContextProperty(kUserIdProperty, user.id);
}

void AuthService::refresh()
{
    // The backend may call back after this service is destroyed. The QPointer turns that case into
    // a no-op.
    QPointer<AuthService> self(this);
    m_backend.fetchCurrentUser([self](std::optional<AuthUser> user) {
        if (!self)
            return;
        // When the fetch yields nothing, the backend's cached user is used instead. When both are
        // empty, the current user is kept and never cleared.
        if (!user)
            user = self->m_backend.currentUser();
        if (user)
            self->publishUser(*user);
    });
}

void AuthService::configure(std::function<void()> done)
{
    QPointer<AuthService> self(this);
    m_backend.configure([self, done = std::move(done)] {
        // configuredChanged fires only when the backend's answer differs from the stored one.
        // `done` still runs if the service is gone.
        if (self && self->m_configured != self->m_backend.isConfigured()) {
            self->m_configured = self->m_backend.isConfigured();
            emit self->configuredChanged();
        }
        if (done)
            done();
    });
}

void AuthService::signOut()
{
    // The backend is signed out first, then the local user and analytics id are cleared. The
    // provider and phase are reset last, so each signal fires at most once.
    m_backend.signOut();
    setCurrentUser(std::nullopt);
    m_analytics.removeContextProperty(kUserIdProperty);
    setLastAttemptedProvider(std::nullopt);
    setPhase(AuthPhase::idle());
    qCInfo(lcAuth) << "Signed out";
}

} // namespace halcyra::services
