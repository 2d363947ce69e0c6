/*
 * Copies the compile-time macro values into one BuildEndpoints, in the struct's field order.
 */
#include "services/endpoints.h"

namespace halcyra::services {

BuildEndpoints BuildEndpoints::fromBuild()
{
    return {QStringLiteral(HALCYRA_ANALYTICS_ENDPOINT), QStringLiteral(HALCYRA_ANALYTICS_APP_ID),
            QStringLiteral(HALCYRA_CRASH_DSN), QStringLiteral(HALCYRA_AUTH_ISSUER),
            QStringLiteral(HALCYRA_AUTH_CLIENT_ID)};
}

} // namespace halcyra::services
