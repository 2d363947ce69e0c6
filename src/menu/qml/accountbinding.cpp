/*
 * Binds a MenuViewModel to the account service through two lambdas. Each runs once right away and
 * then on every matching signal. The first offers or withdraws the sign-out callback as the
 * service's configuration changes. The second pushes the current user and whether the last sign-in
 * failed.
 */
#include "menu/qml/accountbinding.h"

#include "menu/qml/menuviewmodel.h"
#include "services/authflow.h"
#include "services/authservice.h"

namespace halcyra::menu {

void followAccount(MenuViewModel &menu, services::AuthService &account, services::AuthFlowController &flow)
{
    // A build without the sign-in service offers no account row at all.
    const auto offer = [&menu, &account, &flow] {
        // An empty std::function makes setAccountService clear hasAccountService, which removes
        // the account section from the rows.
        menu.setAccountService(account.isConfigured() ? std::function<void()>([&flow] { flow.signOut(); })
                                                      : std::function<void()>());
    };
    // Passing &menu as the context object ends these connections when the menu is destroyed.
    QObject::connect(&account, &services::AuthService::configuredChanged, &menu, offer);
    offer();
    const auto update = [&menu, &account] {
        std::optional<AccountUser> user;
        if (const auto &current = account.currentUser())
            user = AccountUser{current->email, current->name};
        // The failed flag comes from the phase alone. When a user is present, menuRows still shows
        // the signed-in row.
        menu.setAccountState(std::move(user), account.phase().kind == services::AuthPhase::Kind::Failed);
    };
    QObject::connect(&account, &services::AuthService::currentUserChanged, &menu, update);
    QObject::connect(&account, &services::AuthService::phaseChanged, &menu, update);
    update();
}

} // namespace halcyra::menu
