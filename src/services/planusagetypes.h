#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::services {

// Claude Code's OAuth credentials as it stores them. Only the access token is
// used (as the bearer of the usage request); it is never logged or written.
struct ClaudeCredentials
{
    QString accessToken; // never empty
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> subscriptionType;
    std::optional<QString> rateLimitTier;

    // Reads the stored JSON (object "claudeAiOauth"); none when it is not JSON,
    // lacks the object or a non-empty "accessToken". Optional keys of another
    // JSON type count as absent.
    static std::optional<ClaudeCredentials> parse(const QByteArray &json);
    // The "email" claim of the access token's payload; no signature or expiry check.
    std::optional<QString> email() const;
    // The plan label shown beside the e-mail: "Max 20x", "Max 5x", "Pro", "Free",
    // another subscription type capitalized, or "Connected".
    QString planName() const;

    bool operator==(const ClaudeCredentials &) const = default;
};

enum class CredentialsLoadStatus { Success, Denied, NotFound, InvalidBlob, Failure };

struct CredentialsLoadResult
{
    CredentialsLoadStatus status = CredentialsLoadStatus::Failure;
    std::optional<ClaudeCredentials> credentials; // with Success only

    bool operator==(const CredentialsLoadResult &) const = default;
};

enum class PlanUsageError {
    KeychainUnavailable,
    InvalidCredentialBlob,
    NetworkError,
    InvalidResponse,
    Unauthorized
};
// The case name ("networkError"), the error's only text form.
QString errorName(PlanUsageError error);

// What went wrong with a failed fetch, finer than its PlanUsageError (which
// decides what the service does): what the footer names.
enum class UsageProblem {
    None,
    Unreachable, // no connection, refused, dropped
    TimedOut,
    RateLimited, // 429
    ServerError, // 5xx
    Refused,     // any other status outside 2xx but 401
    BadReply,    // not the expected JSON
    TooLarge     // cut off at the reply cap
};

struct UsageFailure
{
    PlanUsageError error = PlanUsageError::NetworkError;
    UsageProblem problem = UsageProblem::None;
    int status = 0; // the HTTP status, when there was one
    bool operator==(const UsageFailure &) const = default;
};

// One limit window of the endpoint's answer.
struct UsageBucket
{
    double utilization = 0;
    std::optional<QString> resetsAt;
    bool operator==(const UsageBucket &) const = default;
};

struct UsageResponse
{
    std::optional<UsageBucket> fiveHour;
    std::optional<UsageBucket> sevenDay;
    std::optional<UsageBucket> sevenDaySonnet;
    std::optional<UsageBucket> sevenDayDesign;

    // The answer's JSON body; none when it is not an object of the expected shape.
    static std::optional<UsageResponse> decode(const QByteArray &body);
    bool operator==(const UsageResponse &) const = default;
};

struct PlanBar
{
    int percent = 0;    // 0 to 100
    QString resetLabel; // "now", "45m", "3h", "2d" or empty
    bool operator==(const PlanBar &) const = default;
};

struct PlanCount
{
    int used = 0;
    int total = 0;
    bool operator==(const PlanCount &) const = default;
};

struct PlanUsage
{
    std::optional<PlanBar> fiveHour;
    std::optional<PlanBar> weeklyAll;
    std::optional<PlanBar> weeklySonnet;
    std::optional<PlanBar> weeklyDesign;
    std::optional<PlanCount> dailyRoutines;
    bool extraUsageEnabled = false;
    QDateTime fetchedAt;

    bool operator==(const PlanUsage &) const = default;
};

// Utilization rounded half away from zero and clamped to 0..100.
int roundedPercent(double utilization);
// An ISO 8601 date-time with or without fractional seconds; none otherwise.
std::optional<QDateTime> parseResetDate(const QString &text);
// "now", whole minutes (at least 1) under an hour, hours under 48, else days;
// empty for an absent or unreadable time.
QString formatResetLabel(const std::optional<QString> &resetsAt, const QDateTime &now);
std::optional<PlanBar> makePlanBar(const std::optional<UsageBucket> &bucket, const QDateTime &now);
PlanUsage makePlanUsage(const UsageResponse &response, const QDateTime &now);

// What the plan-usage views render.
struct PlanUsageState
{
    enum class Kind { Ok, Error, Idle, Previewing, Prompting, Denied, ReconnectRequired, CliMissing };

    Kind kind = Kind::Idle;
    PlanUsage usage;                                     // Ok only
    PlanUsageError error = PlanUsageError::NetworkError; // Error only
    UsageProblem problem = UsageProblem::None;           // Error only: what the footer names
    int status = 0;                                      // Error only: the HTTP status, if any

    static PlanUsageState ok(PlanUsage usage) { return {Kind::Ok, std::move(usage), {}, {}, 0}; }
    static PlanUsageState failed(PlanUsageError error, UsageProblem problem = UsageProblem::None,
                                 int status = 0)
    {
        return {Kind::Error, {}, error, problem, status};
    }
    static PlanUsageState failed(const UsageFailure &failure)
    {
        return failed(failure.error, failure.problem, failure.status);
    }
    static PlanUsageState of(Kind kind) { return {kind, {}, {}, {}, 0}; }

    // Payloads count only for Ok and Error.
    bool operator==(const PlanUsageState &other) const;
};

QString kindName(PlanUsageState::Kind kind);

} // namespace halcyra::services
