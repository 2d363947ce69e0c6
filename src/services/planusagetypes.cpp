/*
 * Turns Claude Code's stored credentials and the usage endpoint's JSON into typed values, and
 * those into what the footer shows. parse and decode reject malformed input outright.
 * makePlanUsage then maps each bucket to a bar through roundedPercent and formatResetLabel,
 * stamping the fetch time that the service later checks for staleness. planName and email read
 * labels from the credentials, and the name functions give the enums their text form.
 */
#include "services/planusagetypes.h"
#include "services/planusagelog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

HALCYRA_DEFINE_LOG(lcPlanUsage, "PlanUsage")

namespace halcyra::services {

namespace {

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    // Missing, null and non-string values all give none.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Each word (between blanks, tabs and line ends) with its first character in
// upper case and the rest in lower case.
QString capitalized(const QString &text)
{
    // Lower-casing first makes every non-initial letter lower: "TEAM plan" becomes "Team Plan";
    // underscores do not start words, so "max_team" becomes "Max_team".
    QString out = text.toLower();
    bool atWordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            atWordStart = true;
        } else if (atWordStart) {
            out[i] = c.toUpper();
            atWordStart = false;
        }
    }
    return out;
}

// One bucket of the usage answer: absent for a missing key or null, an error
// for anything but an object with a numeric "utilization" and a string or null
// "resets_at".
bool readBucket(const QJsonObject &top, QLatin1StringView key, std::optional<UsageBucket> &out)
{
    const QJsonValue value = top.value(key);
    // Absence leaves out untouched and succeeds; only a present but malformed bucket fails.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject bucket = value.toObject();
    const QJsonValue utilization = bucket.value(QLatin1StringView("utilization"));
    if (!utilization.isDouble())
        return false;
    UsageBucket result;
    result.utilization = utilization.toDouble();
    const QJsonValue resets = bucket.value(QLatin1StringView("resets_at"));
    // Example: {"utilization": 42.5, "resets_at": null} gives 42.5 with no reset time, while a
    // string utilization fails the whole bucket.
    if (resets.isString())
        result.resetsAt = resets.toString();
    else if (!resets.isUndefined() && !resets.isNull())
        return false;
    out = result;
    return true;
}

} // namespace

std::optional<ClaudeCredentials> ClaudeCredentials::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue oauth = doc.object().value(QLatin1StringView("claudeAiOauth"));
    if (!oauth.isObject())
        return std::nullopt;
    const QJsonObject object = oauth.toObject();
    const QJsonValue token = object.value(QLatin1StringView("accessToken"));
    // An empty token fails like a missing one, which upholds the non-empty rule on accessToken.
    if (!token.isString() || token.toString().isEmpty())
        return std::nullopt;

    ClaudeCredentials credentials;
    credentials.accessToken = token.toString();
    credentials.refreshToken = optionalString(object, QLatin1StringView("refreshToken"));
    credentials.subscriptionType = optionalString(object, QLatin1StringView("subscriptionType"));
    credentials.rateLimitTier = optionalString(object, QLatin1StringView("rateLimitTier"));
    const QJsonValue expires = object.value(QLatin1StringView("expiresAt"));
    // Only a time a date can hold (within 100 million days of 1970, as in
    // JavaScript); any other number, 1e300 or NaN among them, counts as absent.
    constexpr double kMaxMs = 8.64e15;
    // The value is read as milliseconds since the epoch; the cast drops any fraction toward zero,
    // so 1500.9 becomes 1500 ms.
    if (expires.isDouble() && std::isfinite(expires.toDouble()) && std::abs(expires.toDouble()) <= kMaxMs)
        credentials.expiresAt =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(expires.toDouble()), Qt::UTC);
    return credentials;
}

std::optional<QString> ClaudeCredentials::email() const
{
    // A token without at least two dot-separated pieces has no payload to read.
    const QStringList pieces = accessToken.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QString payload = pieces.at(1);
    // Converts URL-safe base64 to the standard alphabet and pads to a multiple of four: a
    // 10-character payload gets "==".
    payload.replace(u'-', u'+').replace(u'_', u'/');
    if (const auto rest = payload.size() % 4; rest != 0)
        payload.append(QString(4 - rest, u'='));
    // Aborting on errors makes any character outside the alphabet yield none instead of skipped
    // bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue email = doc.object().value(QLatin1StringView("email"));
    if (!email.isString() || email.toString().isEmpty())
        return std::nullopt;
    return email.toString();
}

QString ClaudeCredentials::planName() const
{
    // The tier is checked first and wins over the subscription type, matching "max_20x" or
    // "max_5x" anywhere in it.
    if (rateLimitTier && !rateLimitTier->isEmpty()) {
        if (rateLimitTier->contains(QLatin1StringView("max_20x")))
            return QStringLiteral("Max 20x");
        if (rateLimitTier->contains(QLatin1StringView("max_5x")))
            return QStringLiteral("Max 5x");
    }
    if (!subscriptionType || subscriptionType->isEmpty())
        return QStringLiteral("Connected");
    const QString &type = *subscriptionType;
    // Plain "max" counts as Max 20x; an unlisted type such as "team" falls through to "Team".
    if (type == u"max" || type == u"max_20x")
        return QStringLiteral("Max 20x");
    if (type == u"max_5x")
        return QStringLiteral("Max 5x");
    if (type == u"pro")
        return QStringLiteral("Pro");
    if (type == u"free")
        return QStringLiteral("Free");
    return capitalized(type);
}

QString errorName(PlanUsageError error)
{
    switch (error) {
    case PlanUsageError::KeychainUnavailable:
        return QStringLiteral("keychainUnavailable");
    case PlanUsageError::InvalidCredentialBlob:
        return QStringLiteral("invalidCredentialBlob");
    case PlanUsageError::NetworkError:
        return QStringLiteral("networkError");
    case PlanUsageError::InvalidResponse:
        return QStringLiteral("invalidResponse");
    case PlanUsageError::Unauthorized:
        return QStringLiteral("unauthorized");
    }
    // Reached only for a value outside the enumerators, giving empty text.
    return {};
}

std::optional<UsageResponse> UsageResponse::decode(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject top = doc.object();
    UsageResponse response;
    // Any malformed bucket rejects the whole answer; missing buckets and unknown keys do not, so
    // {} decodes with all four buckets absent.
    if (!readBucket(top, QLatin1StringView("five_hour"), response.fiveHour) ||
        !readBucket(top, QLatin1StringView("seven_day"), response.sevenDay) ||
        !readBucket(top, QLatin1StringView("seven_day_sonnet"), response.sevenDaySonnet) ||
        !readBucket(top, QLatin1StringView("seven_day_design"), response.sevenDayDesign))
        return std::nullopt;
    return response;
}

int roundedPercent(double utilization)
{
    // NaN gives 0; infinities round to themselves and clamp to 0 or 100.
    if (std::isnan(utilization))
        return 0;
    // Examples: 42.5 gives 43, 42.4 gives 42, -3 gives 0, 150.2 gives 100.
    const double rounded = std::round(utilization); // halves away from zero
    if (rounded <= 0)
        return 0;
    if (rounded >= 100)
        return 100;
    return static_cast<int>(rounded);
}

std::optional<QDateTime> parseResetDate(const QString &text)
{
    // Qt's ISO reader takes fractions and offsets alike; insist on the full
    // internet form (date, "T", time with seconds, "Z" or a "+hh:mm" offset).
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    // The pattern rejects missing seconds, a date alone and an offset without its colon before Qt
    // parses anything.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Out-of-range fields such as a month of 13 pass the pattern but fail here.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

QString formatResetLabel(const std::optional<QString> &resetsAt, const QDateTime &now)
{
    if (!resetsAt)
        return {};
    const auto when = parseResetDate(*resetsAt);
    if (!when)
        return {};
    // Whole seconds from now to the reset; a time already passed, or exactly now, shows "now".
    const qint64 seconds = now.secsTo(*when);
    if (seconds <= 0)
        return QStringLiteral("now");
    const qint64 hours = seconds / 3600;
    // Example: 277200 s is 77 h, so "3d" with days rounded down; 172799 s is 47 h, so "47h".
    if (hours >= 48)
        return QString::number(hours / 24) + u'd';
    if (hours >= 1)
        return QString::number(hours) + u'h';
    // Under an hour, the time rounds down to whole minutes but never below 1: 30 s shows "1m", 150
    // s shows "2m".
    return QString::number(std::max<qint64>(seconds / 60, 1)) + u'm';
}

std::optional<PlanBar> makePlanBar(const std::optional<UsageBucket> &bucket, const QDateTime &now)
{
    // An absent bucket gives no bar, not a zero bar.
    if (!bucket)
        return std::nullopt;
    return PlanBar{roundedPercent(bucket->utilization), formatResetLabel(bucket->resetsAt, now)};
}

PlanUsage makePlanUsage(const UsageResponse &response, const QDateTime &now)
{
    PlanUsage usage;
    // dailyRoutines and extraUsageEnabled are not set here and keep their defaults.
    usage.fiveHour = makePlanBar(response.fiveHour, now);
    usage.weeklyAll = makePlanBar(response.sevenDay, now);
    usage.weeklySonnet = makePlanBar(response.sevenDaySonnet, now);
    usage.weeklyDesign = makePlanBar(response.sevenDayDesign, now);
    // The service compares this stamp with the clock when the panel opens to decide whether to
    // refetch.
    usage.fetchedAt = now;
    return usage;
}

bool PlanUsageState::operator==(const PlanUsageState &other) const
{
    // Payloads count only where they matter: two Idle states are equal whatever their leftover
    // fields, so setState emits nothing for a repeat.
    if (kind != other.kind)
        return false;
    if (kind == Kind::Ok)
        return usage == other.usage;
    if (kind == Kind::Error)
        return error == other.error && problem == other.problem && status == other.status;
    return true;
}

QString kindName(PlanUsageState::Kind kind)
{
    using K = PlanUsageState::Kind;
    switch (kind) {
    case K::Ok:
        return QStringLiteral("ok");
    case K::Error:
        return QStringLiteral("error");
    case K::Idle:
        return QStringLiteral("idle");
    case K::Previewing:
        return QStringLiteral("previewing");
    case K::Prompting:
        return QStringLiteral("prompting");
    case K::Denied:
        return QStringLiteral("denied");
    case K::ReconnectRequired:
        return QStringLiteral("reconnectRequired");
    case K::CliMissing:
        return QStringLiteral("cliMissing");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

} // namespace halcyra::services
