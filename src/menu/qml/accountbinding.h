#pragma once

namespace halcyra::services {
class AuthFlowController;
class AuthService;
} // namespace halcyra::services

namespace halcyra::menu {

class MenuViewModel;

// The menu's account row follows the account service: the signed-in user,
// else a failed sign-in, else Sign In; the signed-in row signs out through
// the sign-in flow. Both objects must outlive the menu.
void followAccount(MenuViewModel &menu, services::AuthService &account, services::AuthFlowController &flow);

} // namespace halcyra::menu
