#pragma once

#include "services/authtypes.h"

#include <QObject>

#include <memory>
#include <optional>

namespace halcyra::services {

class AnalyticsTracker;
class AuthBackend;

// The account as the views see it: the signed-in user, whether sign-in is
// ready, the phase of the attempt and the provider last tried. The sign-in flow
// writes phase, user and provider; refresh/configure/signOut are its own.
// Main thread.
class AuthService final : public QObject
{
    Q_OBJECT
public:
    AuthService(AuthBackend &backend, AnalyticsTracker &analytics, QObject *parent = nullptr);

    AuthBackend &backend() { return m_backend; }

    const std::optional<AuthUser> &currentUser() const { return m_user; }
    bool isConfigured() const { return m_configured; }
    const AuthPhase &phase() const { return m_phase; }
    std::optional<AuthProvider> lastAttemptedProvider() const { return m_lastProvider; }
    // The attempt's provider while one runs or has just succeeded, else the one last tried.
    std::optional<AuthProvider> activeProvider() const;
    bool remembersSignIn() const;

    void setCurrentUser(std::optional<AuthUser> user);
    void setPhase(AuthPhase phase);
    void setLastAttemptedProvider(std::optional<AuthProvider> provider);

    // Asks for the signed-in user and publishes it (never clears one).
    void refresh();
    // Readies the backend (reading a kept sign-in); `done` when known.
    void configure(std::function<void()> done = {});
    void signOut();

signals:
    void currentUserChanged();
    void configuredChanged();
    void phaseChanged();
    void lastAttemptedProviderChanged();

private:
    void publishUser(const AuthUser &user);

    AuthBackend &m_backend;
    AnalyticsTracker &m_analytics;
    std::optional<AuthUser> m_user;
    bool m_configured = false;
    AuthPhase m_phase;
    std::optional<AuthProvider> m_lastProvider;
};

} // namespace halcyra::services
