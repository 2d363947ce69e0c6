#pragma once

#include "services/authflow.h"
#include "services/authservice.h"
#include "services/consent.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace halcyra::services {

// The sign-in providers as the cards name them (AuthProvider.GitHub, ...).
namespace authproviderforeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(halcyra::services::authproviders)
QML_NAMED_ELEMENT(AuthProvider)
} // namespace authproviderforeign

// The first-launch question about usage data. Either answer goes through the
// one opt-in setter, marks the question answered and asks for the session list.
class TelemetryOptInModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(bool available READ available CONSTANT)
public:
    explicit TelemetryOptInModel(ConsentState *consent, QObject *parent = nullptr);

    // False when this build has no analytics endpoint (the card says so).
    bool available() const { return m_consent && m_consent->analyticsAvailable(); }

    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();

signals:
    // The panel turns to the session list (and stays open).
    void sessionListRequested();

private:
    QPointer<ConsentState> m_consent;
};

// The sign-in card's texts and actions over the account service and the flow.
class SignInCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(Face face READ face NOTIFY changed)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY changed)
    Q_PROPERTY(bool badgeIsGitHub READ badgeIsGitHub NOTIFY changed)
    Q_PROPERTY(bool retryIsGitHub READ retryIsGitHub NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString tryAgainLabel READ tryAgainLabel NOTIFY changed)
    Q_PROPERTY(QString tryAgainAccessibleName READ tryAgainAccessibleName NOTIFY changed)
    Q_PROPERTY(QString useOtherLabel READ useOtherLabel NOTIFY changed)
    Q_PROPERTY(QString useOtherAccessibleName READ useOtherAccessibleName NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(bool signInAvailable READ signInAvailable NOTIFY changed)
    Q_PROPERTY(bool remembered READ remembered NOTIFY changed)
    Q_PROPERTY(bool rendered READ rendered WRITE setRendered NOTIFY renderedChanged)
public:
    // What the card shows: the sign-in buttons, the attempt (running or just
    // succeeded) or the failure.
    enum class Face { Idle, Progress, Failure };
    Q_ENUM(Face)

    SignInCardModel(AuthService *service, AuthFlowController *flow, AuthCardPresence *presence,
                    QObject *parent = nullptr);

    Face face() const;
    bool succeeded() const;
    bool badgeIsGitHub() const;
    bool retryIsGitHub() const;
    QString title() const;
    QString subtitle() const;
    QString tryAgainLabel() const;
    QString tryAgainAccessibleName() const;
    QString useOtherLabel() const;
    QString useOtherAccessibleName() const;
    QString accessibleName() const;
    bool signInAvailable() const;
    bool remembered() const;
    bool rendered() const { return m_presence && m_presence->rendered(); }
    void setRendered(bool rendered);

    Q_INVOKABLE void signIn(halcyra::services::AuthProvider provider);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void useOther();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void skip();

signals:
    void changed();
    void renderedChanged();
    // Skip: the walkthrough finishes when it runs, else the panel shows the session list.
    void skipRequested();

private:
    QString providerName() const;      // "" for email or none
    QString otherProviderName() const; // never empty
    AuthProvider otherProvider() const;

    QPointer<AuthService> m_service;
    QPointer<AuthFlowController> m_flow;
    QPointer<AuthCardPresence> m_presence;
};

} // namespace halcyra::services
