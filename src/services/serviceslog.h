#pragma once

#include "platform/logging.h"

// "halcyra.Analytics": usage analytics and the consent to it.
HALCYRA_DECLARE_LOG(lcAnalytics)
// "halcyra.CrashReporter"
HALCYRA_DECLARE_LOG(lcCrashReporter)
// "halcyra.Auth": the account service and its backend.
HALCYRA_DECLARE_LOG(lcAuth)
// "halcyra.AuthFlow": one sign-in attempt at a time.
HALCYRA_DECLARE_LOG(lcAuthFlow)
