#include "startupparts.h"

#include "services/accountservices.h"
#include "ui/panel/notchviewmodel.h"
#include "updates/updateservice.h"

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

void UpdateServiceStartup::checkOnLaunch()
{
    m_updates.checkOnLaunch();
}

void UpdateServiceStartup::holdUntil(const QDateTime &until)
{
    m_updates.holdUntil(until);
}

void UpdateServiceStartup::presentToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                                        const QString &notes)
{
    m_updates.presentToast(viewModel, version, notes);
}

} // namespace halcyra::app
