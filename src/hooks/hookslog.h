/*
 * Declares the logging categories shared by the hook installer, preferences, shell snippet and
 * socket code.
 */
#pragma once

#include "platform/logging.h"

namespace halcyra::hooks {

HALCYRA_DECLARE_LOG(lcHooks)
HALCYRA_DECLARE_LOG(lcHookInstaller)
HALCYRA_DECLARE_LOG(lcHookPrefs)
HALCYRA_DECLARE_LOG(lcShellRc)

} // namespace halcyra::hooks
