/*
 * Defines the four logging categories of the hook code, each with its shown name.
 */
#include "hooks/hookslog.h"

namespace halcyra::hooks {

HALCYRA_DEFINE_LOG(lcHooks, "Hooks")
HALCYRA_DEFINE_LOG(lcHookInstaller, "HookInstaller")
HALCYRA_DEFINE_LOG(lcHookPrefs, "HookPrefs")
HALCYRA_DEFINE_LOG(lcShellRc, "ShellRc")

} // namespace halcyra::hooks
