#pragma once

#include "platform/clock.h"
#include "services/authbackend.h"
#include "services/authflow.h"
#include "services/authservice.h"
#include "services/endpoints.h"
#include "services/tokenstore.h"

#include <QObject>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace halcyra::services {

class AnalyticsTracker;

// The account objects of one run, built in order: the token store (the
// desktop's Secret Service), the browser sign-in, the account service, the
// sign-in flow and the card's on-screen flag. Start-up calls configure() and
// refresh(); sign-in addresses handed to the app go to handleCallbackUrl().
class AccountServices final : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        QNetworkAccessManager &network;
        platform::Clock &clock;
        AnalyticsTracker &analytics;
        BuildEndpoints endpoints;
        // The window in front: both parts of its class ("" when unknown).
        std::function<QStringList()> frontWindowClass;
        OAuthBackend::BrowserOpener openBrowser = &OAuthBackend::openInDesktopBrowser;
    };

    explicit AccountServices(Environment env, QObject *parent = nullptr);
    ~AccountServices() override;

    AuthService &service() { return m_service; }
    AuthFlowController &flow() { return m_flow; }
    AuthCardPresence &cardPresence() { return m_presence; }

    void configure();
    void refresh();
    // From now on an attempt waits (up to 0.5 s) for the sign-in card.
    void followCard();
    void handleCallbackUrl(const QUrl &url);

private:
    SecretServiceTokenStore m_tokens;
    OAuthBackend m_backend;
    AuthService m_service;
    AuthFlowController m_flow;
    AuthCardPresence m_presence;
    bool m_configuring = false;
    bool m_refreshWaiting = false;
};

} // namespace halcyra::services
