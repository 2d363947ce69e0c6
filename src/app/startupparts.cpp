/*
 * Forwards each AccountStartup call unchanged to the referenced account services, which must
 * outlive this object.
 */
#include "startupparts.h"

#include "services/accountservices.h"

namespace halcyra::app {

void AccountServicesStartup::configure()
{
    m_account.configure();
}

void AccountServicesStartup::refresh()
{
    m_account.refresh();
}

void AccountServicesStartup::followCard()
{
    m_account.followCard();
}

void AccountServicesStartup::handleCallbackUrl(const QUrl &url)
{
    m_account.handleCallbackUrl(url);
}

} // namespace halcyra::app
