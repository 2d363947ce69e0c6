#pragma once

#include "platform/appsettings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;
class QNetworkReply;

namespace halcyra::services {

struct Breadcrumb
{
    QDateTime timestamp;
    QString category;
    QString message;
    std::optional<QVariantMap> data;
};

// Where reports go: the project's ingest address and public key, read from a
// DSN of the form https://<public key>@<host>[:port]/<project id>.
struct CrashDsn
{
    QUrl envelopeUrl;  // https://<host>/api/<project id>/envelope/
    QString publicKey; // 32 hex digits
    static std::optional<CrashDsn> parse(const QString &dsn);
};

// Crash reports, following the user's consent ("telemetryOptIn").
// While configured, handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// run on an alternate stack and write a small report into the private folder
// with async-signal-safe calls only (the stack through libunwind, as module
// name + offset), and a watchdog thread writes a hang report when the main
// thread does not answer for `hangTimeout`. Breadcrumbs are scrubbed before
// they are recorded; every event loses its user before it is sent. Reports are
// sent at the next start, only while opted in, as envelopes to the DSN's
// endpoint; a refusal closes the reporter and deletes what was not sent.
// Main thread (the handlers and the watchdog aside).
class CrashReporter final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString directory; // the private folder that holds the reports
        QString release;   // the app's version
        std::chrono::milliseconds hangTimeout{5000};
    };

    CrashReporter(platform::AppSettings &settings, QNetworkAccessManager &network, Options options,
                  QObject *parent = nullptr);
    ~CrashReporter() override;

    bool isConfigured() const { return m_configured; }

    // At launch: starts when opted in (and sends what earlier runs left).
    void startIfOptedIn(const QString &dsn);
    // After the flag was written: starts once when on, closes when off.
    void configure(const QString &dsn);
    // Removes the handlers and stops the watchdog; this run ended cleanly.
    void close();

    void addBreadcrumb(Breadcrumb breadcrumb);

    // The two scrub hooks: a breadcrumb loses its "path" and "filename" data
    // (an absent data map stays absent); an event loses its user.
    static Breadcrumb beforeBreadcrumb(Breadcrumb breadcrumb);
    static QJsonObject beforeSend(QJsonObject event);

    // Reports waiting in the folder (crashes and hangs of earlier runs).
    QStringList pendingReports() const;

signals:
    void reportSent(const QString &eventId);

private:
    bool optedIn() const;
    void start(const QString &dsn);
    void sendPending();
    void deletePending();
    void sendPreviousSession();
    QString sessionPath() const;
    QNetworkReply *postEnvelope(const QString &type, const QString &eventId, const QJsonObject &payload);
    void publishContext();
    void beat();

    platform::AppSettings &m_settings;
    QNetworkAccessManager &m_network;
    Options m_options;
    bool m_configured = false;
    std::optional<CrashDsn> m_dsn;
    QList<Breadcrumb> m_breadcrumbs;
    struct Watchdog;
    std::unique_ptr<Watchdog> m_watchdog;
    QTimer *m_heartbeat = nullptr;
};

} // namespace halcyra::services
