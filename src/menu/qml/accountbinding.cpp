#include "menu/qml/accountbinding.h"

#include "menu/qml/menuviewmodel.h"
#include "services/authflow.h"
#include "services/authservice.h"

namespace halcyra::menu {

void followAccount(MenuViewModel &menu, services::AuthService &account, services::AuthFlowController &flow)
{
    menu.setAccountService([&flow] { flow.signOut(); });
    const auto update = [&menu, &account] {
        std::optional<AccountUser> user;
        if (const auto &current = account.currentUser())
            user = AccountUser{current->email, current->name};
        menu.setAccountState(std::move(user), account.phase().kind == services::AuthPhase::Kind::Failed);
    };
    QObject::connect(&account, &services::AuthService::currentUserChanged, &menu, update);
    QObject::connect(&account, &services::AuthService::phaseChanged, &menu, update);
    update();
}

} // namespace halcyra::menu
