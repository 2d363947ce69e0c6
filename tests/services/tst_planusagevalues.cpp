/*
 * Pins down, with table-driven cases and fixed inputs, the pure conversions the usage service
 * relies on. These run from the credentials JSON and token to ClaudeCredentials, its email and
 * plan name, and from the usage reply to PlanUsage with its percents and reset labels. A separate
 * check covers how states compare. Where time matters, each case passes a fixed now, so no result
 * depends on the system clock, network or files.
 */
#include "services/planusagetypes.h"

#include <QtTest>

using namespace halcyra::services;

namespace {

QByteArray oauth(const QByteArray &inner)
{
    // inner must be comma-separated members without braces; they become the members of
    // claudeAiOauth inside a top-level object.
    return "{\"claudeAiOauth\":{" + inner + "}}";
}

// A token whose payload is the given JSON, encoded without padding and with
// the URL-safe alphabet, as issuers write them.
QString tokenWithPayload(const QByteArray &payload)
{
    // Base64url without trailing equals, so payloads whose length needs padding test how the
    // reader restores it.
    const QByteArray encoded =
        payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The payload is the middle of three dot-separated pieces; the first and last pieces are fixed
    // text and are not tied to the payload.
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(encoded) + QStringLiteral(".sig");
}

} // namespace

class TestPlanUsageValues : public QObject
{
    Q_OBJECT
private slots:
    // Rows give the JSON, whether parse succeeds, whether expiresAt is kept, and the subscription.
    void parsesCredentials_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasExpiry");
        QTest::addColumn<QString>("subscription");

        // expiresAt is in milliseconds since the epoch, and unknown members such as other are
        // ignored.
        QTest::newRow("full") << oauth(R"("accessToken":"t","refreshToken":"r","expiresAt":1767225600000,)"
                                       R"("subscriptionType":"pro","rateLimitTier":"x","other":1)")
                              << true << true << "pro";
        QTest::newRow("token only") << oauth(R"("accessToken":"t")") << true << false << "";
        // A string, out-of-range or negative expiresAt, or a subscription that is not a string, is
        // dropped while the credentials stay valid.
        QTest::newRow("expiresAt as string")
            << oauth(R"("accessToken":"t","expiresAt":"1767225600000")") << true << false << "";
        QTest::newRow("expiresAt too large for a date")
            << oauth(R"("accessToken":"t","expiresAt":1e300)") << true << false << "";
        QTest::newRow("expiresAt far before 1970")
            << oauth(R"("accessToken":"t","expiresAt":-1e300)") << true << false << "";
        QTest::newRow("subscription of another type")
            << oauth(R"("accessToken":"t","subscriptionType":3)") << true << false << "";
        // A missing, non-string or empty accessToken, or a claudeAiOauth that is missing or not an
        // object, rejects the whole blob.
        QTest::newRow("token missing") << oauth(R"("refreshToken":"r")") << false << false << "";
        QTest::newRow("token not a string") << oauth(R"("accessToken":42)") << false << false << "";
        QTest::newRow("token empty") << oauth(R"("accessToken":"")") << false << false << "";
        QTest::newRow("no claudeAiOauth") << QByteArray(R"({"accessToken":"t"})") << false << false << "";
        QTest::newRow("claudeAiOauth not an object")
            << QByteArray(R"({"claudeAiOauth":"t"})") << false << false << "";
        QTest::newRow("top level array") << QByteArray("[]") << false << false << "";
        QTest::newRow("not JSON") << QByteArray("{\"claudeAiOauth\":") << false << false << "";
    }
    void parsesCredentials()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(bool, hasExpiry);
        QFETCH(QString, subscription);
        const auto credentials = ClaudeCredentials::parse(json);
        QCOMPARE(credentials.has_value(), valid);
        // Rejected rows have nothing further to check.
        if (!valid)
            return;
        QCOMPARE(credentials->accessToken, QStringLiteral("t"));
        QCOMPARE(credentials->expiresAt.has_value(), hasExpiry);
        if (hasExpiry)
            QCOMPARE(*credentials->expiresAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(credentials->subscriptionType.value_or(QString()), subscription);
    }

    void readsEmailFromToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email"); // empty: none

        // Payload lengths that leave 2 and 3 characters over a multiple of 4.
        const QByteArray pad2 = R"({"email":"ab@b.io"})";
        const QByteArray pad3 = R"({"email":"abc@b.io"})";
        // Guards the rows themselves: if a payload changed length, these checks fail here rather
        // than in the email reader.
        QVERIFY(pad2.toBase64(QByteArray::OmitTrailingEquals).size() % 4 == 2);
        QVERIFY(pad3.toBase64(QByteArray::OmitTrailingEquals).size() % 4 == 3);
        QTest::newRow("padding 2") << tokenWithPayload(pad2) << "ab@b.io";
        QTest::newRow("padding 3") << tokenWithPayload(pad3) << "abc@b.io";
        // "?>" and "?" encode to characters of the URL-safe alphabet.
        const QByteArray urlSafe = R"({"email":"x@y.z","n":"?>?"})";
        QVERIFY(urlSafe.toBase64(QByteArray::Base64UrlEncoding).contains('_') ||
                urlSafe.toBase64(QByteArray::Base64UrlEncoding).contains('-'));
        QTest::newRow("url-safe characters") << tokenWithPayload(urlSafe) << "x@y.z";
        // The two leading dots add empty pieces, which are skipped, so the payload is still the
        // second non-empty piece.
        QTest::newRow("empty pieces dropped") << QStringLiteral("..") + tokenWithPayload(pad2) << "ab@b.io";
        QTest::newRow("no dot") << QStringLiteral("opaque-token") << "";
        // The characters ! and * belong to neither base64 alphabet.
        QTest::newRow("bad base64") << QStringLiteral("h.!!!*.s") << "";
        // The payload must be a JSON object whose email is a non-empty string; anything else gives
        // no email.
        QTest::newRow("not JSON") << tokenWithPayload("not json") << "";
        QTest::newRow("array payload") << tokenWithPayload(R"(["email"])") << "";
        QTest::newRow("no claim") << tokenWithPayload(R"({"sub":"1"})") << "";
        QTest::newRow("empty claim") << tokenWithPayload(R"({"email":""})") << "";
        QTest::newRow("claim not a string") << tokenWithPayload(R"({"email":7})") << "";
    }
    void readsEmailFromToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, email);
        ClaudeCredentials credentials;
        credentials.accessToken = token;
        QCOMPARE(credentials.email().value_or(QString()), email);
    }

    void namesPlans_data()
    {
        QTest::addColumn<QString>("tier"); // "-" absent
        QTest::addColumn<QString>("type"); // "-" absent
        QTest::addColumn<QString>("name");
        // In these rows, a tier naming max_20x or max_5x wins over the type; otherwise the type
        // decides.
        QTest::newRow("tier 20x beats pro") << "default_claude_max_20x"
                                            << "pro"
                                            << "Max 20x";
        QTest::newRow("tier 5x") << "claude_max_5x"
                                 << "-"
                                 << "Max 5x";
        QTest::newRow("tier without max, type pro") << "standard"
                                                    << "pro"
                                                    << "Pro";
        QTest::newRow("empty tier, no type") << ""
                                             << "-"
                                             << "Connected";
        QTest::newRow("no type") << "-"
                                 << "-"
                                 << "Connected";
        QTest::newRow("empty type") << "-"
                                    << ""
                                    << "Connected";
        // The types max and max_20x name Max 20x, max_5x names Max 5x and free names Free. Any
        // other text is capitalized word by word with its separators kept, and an empty or absent
        // value gives Connected.
        QTest::newRow("bare max") << "-"
                                  << "max"
                                  << "Max 20x";
        QTest::newRow("max_20x") << "-"
                                 << "max_20x"
                                 << "Max 20x";
        QTest::newRow("max_5x") << "-"
                                << "max_5x"
                                << "Max 5x";
        QTest::newRow("free") << "-"
                              << "free"
                              << "Free";
        // PRO is not the exact word pro, so it goes through the word capitalization and comes out
        // as Pro.
        QTest::newRow("capitals miss the exact rules") << "-"
                                                       << "PRO"
                                                       << "Pro";
        QTest::newRow("other word") << "-"
                                    << "team"
                                    << "Team";
        QTest::newRow("several words") << "-"
                                       << "enterprise PLUS\tone"
                                       << "Enterprise Plus\tOne";
    }
    void namesPlans()
    {
        QFETCH(QString, tier);
        QFETCH(QString, type);
        QFETCH(QString, name);
        ClaudeCredentials credentials;
        // The token is set so the credentials are otherwise complete; only tier and type vary per
        // row.
        credentials.accessToken = QStringLiteral("t");
        if (tier != u"-")
            credentials.rateLimitTier = tier;
        if (type != u"-")
            credentials.subscriptionType = type;
        QCOMPARE(credentials.planName(), name);
    }

    void roundsAndClamps_data()
    {
        QTest::addColumn<double>("utilization");
        QTest::addColumn<int>("percent");
        // Halves round up, so 0.5 gives 1 and 99.5 gives 100. Results clamp to 0 to 100, so 150
        // and 1e300 give 100 and -2 gives 0; NaN gives 0.
        QTest::newRow("0.49") << 0.49 << 0;
        QTest::newRow("0.5") << 0.5 << 1;
        QTest::newRow("42.4") << 42.4 << 42;
        QTest::newRow("99.5") << 99.5 << 100;
        QTest::newRow("150") << 150.0 << 100;
        QTest::newRow("-2") << -2.0 << 0;
        QTest::newRow("huge") << 1e300 << 100;
        QTest::newRow("nan") << std::nan("") << 0;
    }
    void roundsAndClamps()
    {
        QFETCH(double, utilization);
        QFETCH(int, percent);
        QCOMPARE(roundedPercent(utilization), percent);
    }

    void labelsResets_data()
    {
        QTest::addColumn<QString>("resetsAt"); // "-" absent
        QTest::addColumn<QString>("label");
        // Now is 2026-01-01T12:00:00Z.
        QTest::newRow("absent") << "-"
                                << "";
        QTest::newRow("unreadable") << "tomorrow"
                                    << "";
        QTest::newRow("date only") << "2026-01-02"
                                   << "";
        QTest::newRow("past") << "2026-01-01T11:00:00Z"
                              << "now";
        QTest::newRow("exactly now") << "2026-01-01T12:00:00Z"
                                     << "now";
        // Under an hour the label is whole minutes, but at least 1m: 30 s gives 1m and 59 min 59 s
        // gives 59m.
        QTest::newRow("30 s") << "2026-01-01T12:00:30Z"
                              << "1m";
        QTest::newRow("59 min 59 s") << "2026-01-01T12:59:59Z"
                                     << "59m";
        QTest::newRow("1 h") << "2026-01-01T13:00:00Z"
                             << "1h";
        // Under 48 h the label is whole hours rounded down, so 47 h 59 min gives 47h; from 48 h it
        // is whole days rounded down, so 71 h 59 min gives 2d.
        QTest::newRow("47 h 59 min") << "2026-01-03T11:59:00Z"
                                     << "47h";
        QTest::newRow("48 h") << "2026-01-03T12:00:00Z"
                              << "2d";
        QTest::newRow("71 h 59 min") << "2026-01-04T11:59:00Z"
                                     << "2d";
        QTest::newRow("72 h") << "2026-01-04T12:00:00Z"
                              << "3d";
        QTest::newRow("fractional seconds") << "2026-01-01T15:00:00.123456Z"
                                            << "3h";
        // The offset is honoured: 15:00 at +02:00 is 13:00 UTC, one hour after now.
        QTest::newRow("offset") << "2026-01-01T15:00:00+02:00"
                                << "1h";
    }
    void labelsResets()
    {
        QFETCH(QString, resetsAt);
        QFETCH(QString, label);
        const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // The - marker becomes nullopt, so an absent value stays distinct from an unreadable
        // string.
        const std::optional<QString> text = resetsAt == u"-" ? std::nullopt : std::optional(resetsAt);
        QCOMPARE(formatResetLabel(text, now), label);
    }

    void decodesUsage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("present"); // which of f, w, s, d are present
        QTest::newRow("empty object") << QByteArray("{}") << true << "";
        // A null bucket counts as absent, and a null resets_at is accepted.
        QTest::newRow("five_hour null, seven_day set")
            << QByteArray(R"({"five_hour":null,"seven_day":{"utilization":3,"resets_at":null}})") << true
            << "w";
        QTest::newRow("all four")
            << QByteArray(R"({"five_hour":{"utilization":1.5,"resets_at":"2026-01-01T13:00:00Z"},)"
                          R"("seven_day":{"utilization":2},"seven_day_sonnet":{"utilization":3},)"
                          R"("seven_day_design":{"utilization":4},"extra":true})")
            << true << "fwsd";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << "";
        QTest::newRow("empty body") << QByteArray() << false << "";
        QTest::newRow("top level array") << QByteArray("[]") << false << "";
        // A present bucket needs a numeric utilization and a resets_at that is a string or null.
        // One bad bucket, or a bucket that is not an object, rejects the whole reply.
        QTest::newRow("utilization missing") << QByteArray(R"({"five_hour":{}})") << false << "";
        QTest::newRow("utilization string")
            << QByteArray(R"({"five_hour":{"utilization":"3"}})") << false << "";
        QTest::newRow("resets_at number")
            << QByteArray(R"({"five_hour":{"utilization":3,"resets_at":5}})") << false << "";
        QTest::newRow("bucket not an object") << QByteArray(R"({"seven_day":3})") << false << "";
    }
    void decodesUsage()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(QString, present);
        const auto response = UsageResponse::decode(body);
        QCOMPARE(response.has_value(), valid);
        if (!valid)
            return;
        // Each letter in present marks one bucket that must decode; buckets without a letter must
        // be empty.
        QCOMPARE(response->fiveHour.has_value(), present.contains(u'f'));
        QCOMPARE(response->sevenDay.has_value(), present.contains(u'w'));
        QCOMPARE(response->sevenDaySonnet.has_value(), present.contains(u's'));
        QCOMPARE(response->sevenDayDesign.has_value(), present.contains(u'd'));
    }

    void buildsUsageFromAnswer()
    {
        const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        const auto response = UsageResponse::decode(
            R"({"five_hour":{"utilization":42.5,"resets_at":"2026-01-01T15:00:00Z"},"seven_day_design":{"utilization":90}})");
        QVERIFY(response);
        const PlanUsage usage = makePlanUsage(*response, now);
        QCOMPARE(usage.fiveHour, (PlanBar{43, QStringLiteral("3h")}));
        QCOMPARE(usage.weeklyAll, std::nullopt);
        QCOMPARE(usage.weeklyDesign, (PlanBar{90, QString()}));
        QCOMPARE(usage.dailyRoutines, std::nullopt);
        QVERIFY(!usage.extraUsageEnabled);
        QCOMPARE(usage.fetchedAt, now);
    }

    void comparesStatesByPayloadOnlyWhereTheyHaveOne()
    {
        PlanUsage a;
        a.fiveHour = PlanBar{1, {}};
        PlanUsage b = a;
        b.fiveHour->percent = 2;
        // Ok states differ when their usage differs, and failed states when their error differs.
        QVERIFY(!(PlanUsageState::ok(a) == PlanUsageState::ok(b)));
        QVERIFY(!(PlanUsageState::failed(PlanUsageError::NetworkError) ==
                  PlanUsageState::failed(PlanUsageError::Unauthorized)));
        PlanUsageState idle = PlanUsageState::of(PlanUsageState::Kind::Idle);
        // An Idle state carrying usage still equals a plain Idle, because the usage is only
        // compared for ok.
        idle.usage = a; // ignored outside ok
        QVERIFY(idle == PlanUsageState::of(PlanUsageState::Kind::Idle));
    }
};

QTEST_GUILESS_MAIN(TestPlanUsageValues)
#include "tst_planusagevalues.moc"
