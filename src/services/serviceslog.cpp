/*
 * Defines the four service logging categories declared in the header.
 */
#include "services/serviceslog.h"

HALCYRA_DEFINE_LOG(lcAnalytics, "Analytics")
HALCYRA_DEFINE_LOG(lcCrashReporter, "CrashReporter")
HALCYRA_DEFINE_LOG(lcAuth, "Auth")
HALCYRA_DEFINE_LOG(lcAuthFlow, "AuthFlow")
