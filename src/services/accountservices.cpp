/*
 * Builds the account objects of one run and orders their start-up. configure() has the service
 * read the kept sign-in, and a refresh() asked for during that read is held in a flag and run once
 * the read completes. The destructor cancels any sign-in attempt in progress.
 */
#include "services/accountservices.h"

#include "services/serviceslog.h"

namespace halcyra::services {

// Members are built in declaration order, so m_backend gets an already built m_tokens, and
// m_service and m_flow get the objects built before them.
AccountServices::AccountServices(Environment env, QObject *parent)
    : QObject(parent), m_backend(env.network, m_tokens, env.endpoints.authIssuer, env.endpoints.authClientId,
                                 std::move(env.openBrowser)),
      m_service(m_backend, env.analytics), m_flow(m_service, env.clock, std::move(env.frontWindowClass))
{
}

AccountServices::~AccountServices()
{
    m_backend.cancelSignIn();
}

void AccountServices::configure()
{
    m_configuring = true;
    m_service.configure([this] {
        m_configuring = false;
        if (std::exchange(m_refreshWaiting, false))
            m_service.refresh();
    });
}

// A refresh asked for while the kept sign-in is still being read runs once it is.
void AccountServices::refresh()
{
    if (m_configuring)
        m_refreshWaiting = true;
    else
        m_service.refresh();
}

void AccountServices::followCard()
{
    m_flow.setCardPresence(&m_presence);
}

void AccountServices::handleCallbackUrl(const QUrl &url)
{
    m_flow.handleCallbackUrl(url);
}

} // namespace halcyra::services
