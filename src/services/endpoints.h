#pragma once

#include "platform/http.h"

#include <QString>
#include <QUrl>

namespace halcyra::services {

// The outside services' addresses and keys, fixed when the app is built (CMake
// cache variables). An empty value turns that service off.
struct BuildEndpoints
{
    QString analyticsEndpoint; // HALCYRA_ANALYTICS_ENDPOINT
    QString analyticsAppId;    // HALCYRA_ANALYTICS_APP_ID
    QString crashDsn;          // HALCYRA_CRASH_DSN
    QString authIssuer;        // HALCYRA_AUTH_ISSUER: base address of the hosted sign-in service
    QString authClientId;      // HALCYRA_AUTH_CLIENT_ID: this app's public OAuth client id

    static BuildEndpoints fromBuild();
};

// The address rules every service follows (platform/http.h).
using platform::checkedServiceUrl;

} // namespace halcyra::services
