#pragma once

#include "services/planusagetypes.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>

class QNetworkAccessManager;

namespace halcyra::platform {
class Clock;
}

namespace halcyra::services {

using UsageResult = std::expected<UsageResponse, UsageFailure>;

// Cancels a fetch: its request is aborted and its callback never runs.
using CancelFetch = std::function<void()>;

// The usage endpoint of the Claude API.
class PlanUsageApi
{
public:
    virtual ~PlanUsageApi() = default;
    // Asynchronous: `done` runs once on `context`'s thread unless the fetch is
    // cancelled or `context` is gone first.
    virtual CancelFetch fetch(const QString &accessToken, QObject *context,
                              std::function<void(UsageResult)> done) = 0;
};

// The usage address this build talks to: HTTPS on the configured Claude API
// host, path "/api/oauth/usage". An override is taken only when it names a
// loopback address (a local stand-in); any other override is ignored.
QUrl usageUrl(const QUrl &loopbackOverride = {});

// QtNetwork client: GET with the bearer token, a 10 s limit on the given clock;
// 401 is unauthorized, any other status outside 2xx a network error, a body
// that is not the expected JSON object an invalid response. Nothing it logs
// carries the token.
class NetworkPlanUsageApi final : public PlanUsageApi
{
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024; // a larger answer is cut off: invalid

    NetworkPlanUsageApi(QNetworkAccessManager &network, platform::Clock &clock, QUrl loopbackOverride = {});

    CancelFetch fetch(const QString &accessToken, QObject *context,
                      std::function<void(UsageResult)> done) override;
    QUrl url() const { return m_url; }

private:
    QNetworkAccessManager &m_network;
    platform::Clock &m_clock;
    QUrl m_url;
};

// Keeps Qt's own network debug categories off for the life of the process, so
// no request detail can reach the log whatever the logging rules say.
void keepNetworkDebugOff();

} // namespace halcyra::services
