#pragma once

#include "platform/clock.h"
#include "updates/appcast.h"
#include "updates/archive.h"
#include "updates/installlayout.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace halcyra::updates {

// Why an update cycle ended without an install.
struct UpdateError
{
    static inline const QString kDomain = QStringLiteral("Halcyra.Updater");
    enum Code {
        Off = 1,
        Feed = 2,
        Download = 3,
        Verification = 4,
        Unpack = 5,
        Install = 6,
        // The feed offers nothing newer than what runs: the normal end of most checks.
        NoUpdate = 1001,
    };

    QString domain = kDomain;
    int code = 0;
    QString description; // for people
    // Domain, code and description, for logs and reports.
    QString fullDescription() const
    {
        return QStringLiteral("%1 error %2: %3").arg(domain).arg(code).arg(description);
    }
};

// The steps of an update that could involve the user. Each answer is given
// before the call returns.
class UpdateUserDriver
{
public:
    enum class Choice { Install, Dismiss };
    virtual ~UpdateUserDriver() = default;

    // Whether to check automatically.
    virtual bool permissionToCheckAutomatically() = 0;
    virtual void showUserInitiatedCheck() = 0;
    virtual void showUpdateNotFound(const UpdateError &error) = 0;
    virtual void showUpdaterError(const UpdateError &error) = 0;
    virtual Choice showUpdateFound(const UpdateItem &item) = 0;
    virtual void showDownloadStarted() {}
    // Bytes of the archive received so far.
    virtual void showDownloadReceived(qint64 /*bytes*/) {}
    virtual void showExtractionStarted() {}
    virtual Choice showReadyToInstallAndRelaunch() = 0;
    virtual void showInstallingUpdate() {}
    virtual void dismissUpdateInstallation() = 0;
};

// What the updater reports about an update cycle.
class UpdateObserver
{
public:
    virtual ~UpdateObserver() = default;
    // A newer update passed the feed checks and is about to be downloaded.
    virtual void didFindValidUpdate(const UpdateItem &item) = 0;
    // The update is unpacked, verified and ready. Returning true holds it:
    // `installNow` installs and relaunches when called (or the install happens
    // when the app quits). Returning false installs at once.
    virtual bool willInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> installNow) = 0;
    virtual void didAbortWithError(const UpdateError &error) = 0;
};

struct UpdaterSettings
{
    // The build's settings; either empty means updates are off.
    QUrl feedUrl;
    QByteArray publicKey; // ed25519, 32 bytes
    QString currentVersion;
    // Where this copy runs from, or why it cannot be replaced.
    std::expected<InstallLayout, QString> layout = std::unexpected(QString());
    // Downloads land here (created 0700).
    QString cacheDirectory;
    std::chrono::milliseconds firstCheckDelay{std::chrono::seconds(30)};
    std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
    // What one update may unpack to.
    UnpackLimits unpackLimits;
    // Starts the installed executable and quits this copy.
    std::function<void(const QString &executable)> relaunch;
};

// Reads the feed, downloads the newest update to a private cache folder,
// verifies its length and signature, unpacks it beside the installed version
// and, when told, switches the install's `current` link and relaunches.
// Main thread; verifying and unpacking run on a worker thread.
class Updater : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::seconds kTransferTimeout{60};
    // Time the feed and an archive may take overall, on the engine's clock,
    // and the rate an archive must keep over each window (a server sending a
    // byte now and then never trips the transfer timeout above).
    static constexpr std::chrono::seconds kFeedDeadline{60};
    static constexpr std::chrono::minutes kDownloadDeadline{60};
    static constexpr std::chrono::seconds kRateWindow{60};
    static constexpr qint64 kMinDownloadBytesPerSecond = 4 * 1024;

    Updater(platform::Clock &clock, QNetworkAccessManager &network, UpdaterSettings settings,
            UpdateUserDriver &driver, UpdateObserver &observer, QObject *parent = nullptr);
    ~Updater() override;

    void setAutomaticallyChecksForUpdates(bool on) { m_automaticChecks = on; }
    bool automaticallyChecksForUpdates() const { return m_automaticChecks; }

    // Starts automatic checks (when on). An error says why updates are off.
    std::expected<void, QString> start();
    // Empty while updates can run.
    QString offReason() const { return m_offReason; }
    bool canCheckForUpdates() const { return m_started && m_offReason.isEmpty(); }

    // A check the user asked for; the driver follows it from start to end.
    void checkForUpdates();
    // A check nobody waits for.
    void checkForUpdatesInBackground();
    // At quit: switches to an update that is ready but was held, without
    // relaunching. True when it switched.
    bool installOnQuit();

    bool isBusy() const { return m_stage != Stage::Idle && m_stage != Stage::Held; }
    std::optional<UpdateItem> heldItem() const;

private:
    enum class Stage { Idle, Checking, Downloading, Preparing, Held, Installing };

    void beginCheck(bool userInitiated);
    void feedFinished(QNetworkReply *reply);
    void download(const UpdateItem &item);
    void downloadFinished(QNetworkReply *reply);
    void prepared(const UpdateItem &item, const std::expected<void, QString> &result);
    void offer(const UpdateItem &item);
    void install(quint64 generation, bool relaunch);
    void fail(UpdateError::Code code, const QString &description);
    void endCycle();
    void scheduleNextCheck(std::chrono::milliseconds delay);
    QNetworkReply *get(const QUrl &url);
    // Ends `reply` when it runs past `deadline` or, with a minimum rate (for
    // the archive), when a window brings less than that rate; the reason is
    // kept on the reply.
    void watch(QNetworkReply *reply, std::chrono::milliseconds deadline, qint64 minBytesPerSecond);
    void checkRate(QPointer<QNetworkReply> reply, qint64 minBytesPerSecond);
    void stopWatching();

    platform::Clock &m_clock;
    QNetworkAccessManager &m_network;
    UpdaterSettings m_settings;
    UpdateUserDriver &m_driver;
    UpdateObserver &m_observer;
    bool m_automaticChecks = false;
    bool m_started = false;
    QString m_offReason;

    Stage m_stage = Stage::Idle;
    bool m_userInitiated = false;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_download;
    qint64 m_received = 0;
    std::optional<UpdateItem> m_item;  // the one being fetched
    std::optional<UpdateItem> m_ready; // unpacked and in place, not yet current
    quint64 m_offerGeneration = 0;
    platform::ScheduledTask m_nextCheck;
    platform::ScheduledTask m_deadline;
    platform::ScheduledTask m_rateCheck;
    qint64 m_transferred = 0; // bytes of the watched reply so far
    qint64 m_windowStart = 0; // m_received when the rate window began
    QThreadPool m_worker;
};

} // namespace halcyra::updates
