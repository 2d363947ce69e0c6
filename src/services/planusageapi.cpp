/*
 * Fetches plan usage with one authenticated GET and turns each outcome into a single UsageResult
 * passed to a callback. usageUrl uses the fixed HTTPS address unless an http or https loopback
 * override is given. The constructor also installs, once per process, a log filter that silences
 * Qt network debug output. fetch shares one small state among the timeout task, the reply's
 * finished handler and the returned cancel function, so whichever acts first settles the fetch and
 * the others do nothing.
 */
#include "services/planusageapi.h"

#include "platform/clock.h"
#include "platform/http.h"
#include "services/planusagelog.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>
#include <mutex>

#ifndef HALCYRA_CLAUDE_API_HOST
#define HALCYRA_CLAUDE_API_HOST "api.anthropic.com"
#endif

namespace halcyra::services {

namespace {

const QString kUsagePath = QStringLiteral("/api/oauth/usage");

// Filter that was installed before ours; it is called first so its settings still apply before the
// qt.network debug level is forced off.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void networkDebugFilter(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    // Matches every category whose name begins with the 10 characters "qt.network", for example
    // qt.network.ssl.
    if (qstrncmp(category->categoryName(), "qt.network", 10) == 0)
        category->setEnabled(QtDebugMsg, false);
}

} // namespace

void keepNetworkDebugOff()
{
    // The filter is installed only once even with many instances, so previousFilter never holds
    // our own filter, which would make it call itself.
    static std::once_flag once;
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(networkDebugFilter); });
}

QUrl usageUrl(const QUrl &loopbackOverride)
{
    // Only an http or https loopback address is used; only its scheme, host and port are kept, the
    // path is forced to the usage path, and the query, fragment and user info are dropped.
    if (platform::isLoopbackUrl(loopbackOverride) &&
        (loopbackOverride.scheme() == u"http" || loopbackOverride.scheme() == u"https")) {
        QUrl url = loopbackOverride;
        url.setPath(kUsagePath);
        url.setQuery(QString());
        url.setFragment(QString());
        url.setUserInfo(QString());
        return url;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(HALCYRA_CLAUDE_API_HOST));
    url.setPath(kUsagePath);
    return url;
}

NetworkPlanUsageApi::NetworkPlanUsageApi(QNetworkAccessManager &network, platform::Clock &clock,
                                         QUrl loopbackOverride)
    : m_network(network), m_clock(clock), m_url(usageUrl(loopbackOverride))
{
    keepNetworkDebugOff();
    // An empty override is the normal case and gets no warning.
    if (!loopbackOverride.isEmpty() && !platform::isLoopbackUrl(loopbackOverride))
        qCWarning(lcPlanUsage) << "Usage address override ignored: only a loopback address is taken";
}

CancelFetch NetworkPlanUsageApi::fetch(const QString &accessToken, QObject *context,
                                       std::function<void(UsageResult)> done)
{
    QNetworkRequest request(m_url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("anthropic-beta", "oauth-2025-04-20");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Redirects are not followed; a 3xx reply reaches the non-2xx branch below and ends as
    // Refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Caps the reply body at kMaxReplyBytes; an oversized reply is reported as TooLarge in the
    // finished handler.
    QNetworkReply *reply = platform::limitReplySize(m_network.get(request), kMaxReplyBytes);

    struct Fetch
    {
        bool finished = false;
        bool timedOut = false;
        platform::ScheduledTask timeout;
    };
    // Shared by the timeout, the finished handler and the cancel function, which may each outlive
    // this call.
    auto state = std::make_shared<Fetch>();
    const QPointer<QObject> guard(context);
    const QPointer<QNetworkReply> replyGuard(reply);

    // Settles the fetch at most once and stops the timeout; done runs only if context still
    // exists.
    auto finish = [state, guard, done](UsageResult result) {
        if (state->finished)
            return;
        state->finished = true;
        state->timeout.cancel();
        if (guard)
            done(std::move(result));
    };

    // The timeout only marks the fetch and aborts the reply; the finished handler that follows
    // reports TimedOut instead of Unreachable.
    state->timeout = m_clock.schedule(kTimeout, reply, [state, replyGuard] {
        state->timedOut = true;
        if (replyGuard)
            replyGuard->abort();
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, finish] {
        reply->deleteLater();
        // Cancelled or already settled: only the deleteLater above still matters.
        if (state->finished)
            return; // cancelled
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (platform::replyTooLarge(reply)) {
            qCCritical(lcPlanUsage).noquote()
                << "GET /oauth/usage failed:" << platform::replyTooLargeText(kMaxReplyBytes);
            finish(std::unexpected(UsageFailure{PlanUsageError::InvalidResponse, UsageProblem::TooLarge}));
            return;
        }
        // An error with no HTTP status is a transport failure; an error that still carries a
        // status, such as 404, falls through to the status checks.
        if (reply->error() != QNetworkReply::NoError && !statusAttribute.isValid()) {
            const QString why = state->timedOut ? QStringLiteral("timed out") : reply->errorString();
            qCCritical(lcPlanUsage).noquote() << "GET /oauth/usage transport failure:" << why;
            finish(std::unexpected(
                UsageFailure{PlanUsageError::NetworkError,
                             state->timedOut ? UsageProblem::TimedOut : UsageProblem::Unreachable}));
            return;
        }
        if (!statusAttribute.isValid()) {
            qCCritical(lcPlanUsage) << "GET /oauth/usage returned non-HTTP response";
            finish(std::unexpected(UsageFailure{PlanUsageError::InvalidResponse, UsageProblem::BadReply}));
            return;
        }
        const int status = statusAttribute.toInt();
        qCInfo(lcPlanUsage) << "GET /oauth/usage -> HTTP" << status;
        if (status == 401) {
            finish(
                std::unexpected(UsageFailure{PlanUsageError::Unauthorized, UsageProblem::Refused, status}));
            return;
        }
        // For example, 429 gives RateLimited, 503 gives ServerError, and 403 or 302 gives Refused,
        // all as NetworkError with the status kept.
        if (status < 200 || status > 299) {
            const UsageProblem problem = status == 429   ? UsageProblem::RateLimited
                                         : status >= 500 ? UsageProblem::ServerError
                                                         : UsageProblem::Refused;
            finish(std::unexpected(UsageFailure{PlanUsageError::NetworkError, problem, status}));
            return;
        }
        auto decoded = UsageResponse::decode(reply->readAll());
        if (!decoded) {
            finish(std::unexpected(
                UsageFailure{PlanUsageError::InvalidResponse, UsageProblem::BadReply, status}));
            return;
        }
        finish(std::move(*decoded));
    });

    // Marks the fetch finished before aborting, so the finished handler triggered by abort returns
    // early and done is never called.
    return [state, replyGuard] {
        if (state->finished)
            return;
        state->finished = true;
        state->timeout.cancel();
        if (replyGuard)
            replyGuard->abort();
    };
}

} // namespace halcyra::services
