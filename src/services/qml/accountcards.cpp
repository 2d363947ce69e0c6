/*
 * Backs two onboarding cards in QML. TelemetryOptInModel records the usage-data answer and then
 * asks the panel for the session list. SignInCardModel computes every face and text on demand from
 * AuthService's phase, active provider and current user, and sends actions to AuthFlowController.
 * It passes rendering presence to AuthCardPresence. All collaborators sit behind QPointer and are
 * checked before each use, so a deleted one makes actions do nothing and reads fall back to Idle
 * or defaults.
 */
#include "accountcards.h"

#include "services/authbackend.h"

namespace halcyra::services {

TelemetryOptInModel::TelemetryOptInModel(ConsentState *consent, QObject *parent)
    : QObject(parent), m_consent(consent)
{
}

void TelemetryOptInModel::accept()
{
    // The answer is stored before the prompt is marked shown. sessionListRequested is emitted even
    // without a consent object, so the panel still moves on.
    if (m_consent) {
        m_consent->setOptIn(true);
        m_consent->markPromptShown();
    }
    emit sessionListRequested();
}

void TelemetryOptInModel::decline()
{
    if (m_consent) {
        m_consent->setOptIn(false);
        m_consent->markPromptShown();
    }
    emit sessionListRequested();
}

SignInCardModel::SignInCardModel(AuthService *service, AuthFlowController *flow, AuthCardPresence *presence,
                                 QObject *parent)
    : QObject(parent), m_service(service), m_flow(flow), m_presence(presence)
{
    if (m_service) {
        // All four service signals feed the one changed signal, because every text property mixes
        // phase, user, provider and configuration.
        connect(m_service, &AuthService::phaseChanged, this, &SignInCardModel::changed);
        connect(m_service, &AuthService::currentUserChanged, this, &SignInCardModel::changed);
        connect(m_service, &AuthService::lastAttemptedProviderChanged, this, &SignInCardModel::changed);
        connect(m_service, &AuthService::configuredChanged, this, &SignInCardModel::changed);
    }
    if (m_presence)
        connect(m_presence, &AuthCardPresence::renderedChanged, this, &SignInCardModel::renderedChanged);
}

SignInCardModel::Face SignInCardModel::face() const
{
    // A missing service reads as Idle. Succeeded shares the Progress face, and title and subtitle
    // use succeeded() to tell the two apart.
    switch (m_service ? m_service->phase().kind : AuthPhase::Kind::Idle) {
    case AuthPhase::Kind::InProgress:
    case AuthPhase::Kind::Succeeded:
        return Face::Progress;
    case AuthPhase::Kind::Failed:
        return Face::Failure;
    case AuthPhase::Kind::Idle:
        break;
    }
    return Face::Idle;
}

bool SignInCardModel::succeeded() const
{
    return m_service && m_service->phase().kind == AuthPhase::Kind::Succeeded;
}

QString SignInCardModel::providerName() const
{
    const std::optional<AuthProvider> p = m_service ? m_service->activeProvider() : std::nullopt;
    // Email and no provider both give an empty name, and callers fall back to wording without a
    // provider.
    if (!p || *p == AuthProvider::Email)
        return {};
    return providerTitle(*p);
}

AuthProvider SignInCardModel::otherProvider() const
{
    const std::optional<AuthProvider> p = m_service ? m_service->activeProvider() : std::nullopt;
    // Only an active GitHub gives Google. Google, Email or no provider at all (an empty optional
    // never equals a value) gives GitHub.
    return p == AuthProvider::GitHub ? AuthProvider::Google : AuthProvider::GitHub;
}

QString SignInCardModel::otherProviderName() const
{
    return providerTitle(otherProvider());
}

bool SignInCardModel::badgeIsGitHub() const
{
    return m_service && m_service->activeProvider() == AuthProvider::GitHub;
}

bool SignInCardModel::retryIsGitHub() const
{
    return badgeIsGitHub();
}

QString SignInCardModel::title() const
{
    if (face() == Face::Failure) {
        const QString name = providerName();
        // An empty provider name drops the "with …" part: "Sign-in didn't finish".
        return name.isEmpty() ? QStringLiteral("Sign-in didn't finish")
                              : QStringLiteral("Sign-in with ") + name + QStringLiteral(" didn't finish");
    }
    if (succeeded())
        return QStringLiteral("Signed in with ") + providerName();
    return QStringLiteral("Signing in with ") + providerName() + QStringLiteral("\u2026");
}

QString SignInCardModel::subtitle() const
{
    // The Failure face needs a service, because a null service reads as Idle, so the dereference
    // here and in accessibleName has an object.
    if (face() == Face::Failure)
        return m_service->phase().failure.message();
    // succeeded() is true only with a service present.
    if (succeeded()) {
        const std::optional<AuthUser> &user = m_service->currentUser();
        // Falls back to "Welcome" when there is no user, no e-mail or an empty one.
        return user && user->email && !user->email->isEmpty() ? *user->email : QStringLiteral("Welcome");
    }
    return QStringLiteral("Complete sign-in in your browser");
}

QString SignInCardModel::tryAgainLabel() const
{
    const QString name = providerName();
    // An empty name shows GitHub, the provider tryAgain retries when none is active.
    return QStringLiteral("Try again with ") + (name.isEmpty() ? QStringLiteral("GitHub") : name);
}

QString SignInCardModel::tryAgainAccessibleName() const
{
    return QStringLiteral("Try again with ") + providerName();
}

QString SignInCardModel::useOtherLabel() const
{
    return QStringLiteral("Use ") + otherProviderName();
}

QString SignInCardModel::useOtherAccessibleName() const
{
    return QStringLiteral("Sign in with ") + otherProviderName() + QStringLiteral(" instead");
}

QString SignInCardModel::accessibleName() const
{
    if (face() == Face::Failure) {
        return QStringLiteral("Sign-in with ") + providerName() + QStringLiteral(" didn't finish. ") +
               m_service->phase().failure.message() + QStringLiteral(". Primary action: try again with ") +
               providerName() + QStringLiteral(". Also available: use ") + otherProviderName() +
               QStringLiteral(" or dismiss.");
    }
    if (succeeded())
        return QStringLiteral("Signed in successfully");
    return QStringLiteral("Signing in with ") + providerName();
}

bool SignInCardModel::signInAvailable() const
{
    return m_service && m_service->isConfigured();
}

bool SignInCardModel::remembered() const
{
    // With no service the sign-in is reported as remembered.
    return !m_service || m_service->remembersSignIn();
}

void SignInCardModel::setRendered(bool rendered)
{
    // Without a presence object the call is dropped and rendered() stays false.
    if (m_presence)
        m_presence->setRendered(rendered);
}

void SignInCardModel::signIn(AuthProvider provider)
{
    if (m_flow)
        m_flow->startAuth(provider);
}

void SignInCardModel::cancel()
{
    if (m_flow)
        m_flow->cancel();
}

void SignInCardModel::tryAgain()
{
    // Retries the active provider, or GitHub when none is set.
    if (m_flow)
        m_flow->retry(m_service && m_service->activeProvider() ? *m_service->activeProvider()
                                                               : AuthProvider::GitHub);
}

void SignInCardModel::useOther()
{
    if (m_flow)
        m_flow->retry(otherProvider());
}

void SignInCardModel::dismiss()
{
    if (m_flow)
        m_flow->dismissFailure();
}

void SignInCardModel::skip()
{
    // The model only signals. The walkthrough or panel decides what skipping does.
    emit skipRequested();
}

} // namespace halcyra::services
