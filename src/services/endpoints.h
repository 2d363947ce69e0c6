#pragma once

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

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackUrl(const QUrl &url);

// The address to talk to: HTTPS anywhere, plain HTTP only on a loopback host
// (tests). Anything else gives an invalid URL, with the reason in `why`.
QUrl checkedServiceUrl(const QString &address, QString *why = nullptr);

} // namespace halcyra::services
