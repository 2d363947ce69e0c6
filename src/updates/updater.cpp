/*
 * Drives one update cycle at a time through a stage machine: beginCheck fetches the feed,
 * feedFinished picks the newest item that is newer than what runs, download streams its archive
 * into a temporary file, a single worker thread verifies and unpacks it, prepared brings the
 * result back to this thread, and offer and install switch to it. Each reply is watched by a
 * deadline and, for archives, a rate check; these abort it and leave the reason in a "stalled"
 * property, which the finished handlers read before the reply's own error. fail and endCycle
 * return to Held while an unpacked item waits in m_ready, and to Idle otherwise. Each offer
 * carries a generation number, so an install callback from a replaced offer does nothing.
 */
#include "updater.h"

#include "platform/files.h"
#include "platform/http.h"
#include "platform/logging.h"
#include "updates/archive.h"
#include "updates/version.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

HALCYRA_DEFINE_LOG(lcUpdater, "Updater")

namespace halcyra::updates {

Updater::Updater(platform::Clock &clock, QNetworkAccessManager &network, UpdaterSettings settings,
                 UpdateUserDriver &driver, UpdateObserver &observer, QObject *parent)
    : QObject(parent), m_clock(clock), m_network(network), m_settings(std::move(settings)), m_driver(driver),
      m_observer(observer)
{
    // With one thread, verify and unpack jobs run one at a time, in the order they were queued.
    m_worker.setMaxThreadCount(1);
}

Updater::~Updater()
{
    // Timers go first so that no scheduled callback runs during teardown.
    m_nextCheck.cancel();
    stopWatching();
    if (m_reply) {
        // Disconnecting before abort keeps the reply's finished signal from reaching feedFinished
        // or downloadFinished.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // Blocks until a running verify or unpack job ends. The result it queues finds its QPointer to
    // this object null and is dropped.
    m_worker.waitForDone();
}

std::expected<void, QString> Updater::start()
{
    // Set even when updates turn out to be off, so canCheckForUpdates fails on m_offReason rather
    // than on m_started.
    m_started = true;
    // The first failing test gives the reason: a build with neither a feed nor a key reports only
    // the missing feed.
    if (m_settings.feedUrl.isEmpty())
        m_offReason = QStringLiteral("development build: no update feed is configured");
    else if (m_settings.publicKey.isEmpty())
        m_offReason = QStringLiteral("development build: no update key is configured");
    else if (m_settings.publicKey.size() != 32)
        m_offReason = QStringLiteral("the configured update key is not an ed25519 public key");
    else if (!platform::isAllowedServiceUrl(m_settings.feedUrl))
        m_offReason = QStringLiteral("the update feed is not an HTTPS address");
    else if (!m_settings.layout)
        m_offReason = m_settings.layout.error();
    // The reason stays in m_offReason, so each later check logs it and returns.
    if (!m_offReason.isEmpty()) {
        qCInfo(lcUpdater).noquote() << "Updates are off:" << m_offReason;
        return std::unexpected(m_offReason);
    }
    // Runs only once every setting has passed.
    m_settings.layout->removeStaleStaging();
    // Needs both the setting and the driver's permission, so setAutomaticallyChecksForUpdates must
    // be called before start to matter here. Without both, no timer is set and checks run only on
    // request.
    if (m_automaticChecks && m_driver.permissionToCheckAutomatically())
        scheduleNextCheck(m_settings.firstCheckDelay);
    qCInfo(lcUpdater).noquote() << "Updates on: feed" << m_settings.feedUrl.toString() << "installed in"
                                << m_settings.layout->root() << "version" << m_settings.currentVersion;
    return {};
}

void Updater::scheduleNextCheck(std::chrono::milliseconds delay)
{
    // Cancelling first leaves at most one pending check.
    m_nextCheck.cancel();
    // Each run schedules the next one, even when the check itself was skipped as busy. With the
    // defaults the first check comes after 30 s and the rest every 24 h.
    m_nextCheck = m_clock.schedule(delay, this, [this] {
        checkForUpdatesInBackground();
        scheduleNextCheck(m_settings.checkInterval);
    });
}

std::optional<UpdateItem> Updater::heldItem() const
{
    // During Installing m_ready may still be set, but nothing is reported as held.
    return m_stage == Stage::Held ? m_ready : std::nullopt;
}

void Updater::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        qCInfo(lcUpdater).noquote() << "No update check: updates are off:" << m_offReason;
        return;
    }
    beginCheck(true);
}

void Updater::checkForUpdatesInBackground()
{
    if (canCheckForUpdates())
        beginCheck(false);
}

void Updater::beginCheck(bool userInitiated)
{
    // The flag is set even when a cycle is already running, so that cycle's ending (fail, NoUpdate
    // or offer) tells the user.
    if (userInitiated) {
        m_userInitiated = true;
        m_driver.showUserInitiatedCheck();
    }
    if (isBusy() || m_stage == Stage::Installing)
        return; // the running cycle reports to the user as well
    // Held with an item ready.
    if (m_stage == Stage::Held && m_ready) {
        // A ready update waits for the user to be idle: no new cycle may take
        // its place meanwhile (its install would find the updater busy). A
        // check the user asks for offers it again.
        if (std::exchange(m_userInitiated, false)) {
            m_driver.showUpdateFound(*m_ready);
            offer(*m_ready);
        }
        return;
    }
    // A rate of 0 means only the overall feed deadline applies, not the rate check.
    m_stage = Stage::Checking;
    qCInfo(lcUpdater) << "Checking" << m_settings.feedUrl.toString();
    QNetworkReply *reply = platform::limitReplySize(get(m_settings.feedUrl), kMaxFeedBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedFinished(reply); });
    watch(reply, kFeedDeadline, 0);
}

void Updater::watch(QNetworkReply *reply, std::chrono::milliseconds deadline, qint64 minBytesPerSecond)
{
    // Only one reply is watched at a time. m_received is reset by download, not here.
    stopWatching();
    m_windowStart = 0;
    const QPointer<QNetworkReply> guarded(reply);
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    // The QPointer makes the task skip a reply that is already deleted. seconds only goes into the
    // message, for example 60 for the feed and 3600 for an archive.
    m_deadline = m_clock.schedule(deadline, this, [guarded, seconds] {
        if (guarded && guarded->isRunning()) {
            guarded->setProperty("stalled", QStringLiteral("it took longer than %1 s").arg(seconds));
            guarded->abort();
        }
    });
    if (minBytesPerSecond > 0)
        m_rateCheck = m_clock.schedule(
            kRateWindow, this, [this, guarded, minBytesPerSecond] { checkRate(guarded, minBytesPerSecond); });
}

void Updater::checkRate(QPointer<QNetworkReply> reply, qint64 minBytesPerSecond)
{
    if (!reply || !reply->isRunning())
        return;
    // With a 60 s window and 4096 B/s, each window must bring 245760 bytes. If m_received went
    // from 1000000 to 1200000 (200000 bytes), the reply is aborted.
    const qint64 window = std::chrono::duration_cast<std::chrono::seconds>(kRateWindow).count();
    if (m_received - m_windowStart < minBytesPerSecond * window) {
        reply->setProperty("stalled", QStringLiteral("it brought %1 bytes in %2 s, less than %3 bytes/s")
                                          .arg(m_received - m_windowStart)
                                          .arg(window)
                                          .arg(minBytesPerSecond));
        reply->abort();
        return;
    }
    // The next window counts from here, and the check keeps rescheduling itself only while the
    // reply keeps pace.
    m_windowStart = m_received;
    m_rateCheck = m_clock.schedule(kRateWindow, this,
                                   [this, reply, minBytesPerSecond] { checkRate(reply, minBytesPerSecond); });
}

void Updater::stopWatching()
{
    m_deadline.cancel();
    m_rateCheck.cancel();
}

QNetworkReply *Updater::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted. The handler
    // below emits it only for allowed service addresses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(int(std::chrono::milliseconds(kTransferTimeout).count()));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Halcyra/%1 (Linux)").arg(m_settings.currentVersion));
    QNetworkReply *reply = m_network.get(request);
    // Keeps the latest reply so that the destructor can abort it.
    m_reply = reply;
    // The reply is the context object, so this handler lives exactly as long as the reply.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
        if (platform::isAllowedServiceUrl(to)) {
            emit reply->redirectAllowed();
        } else {
            qCWarning(lcUpdater).noquote() << "Refused a redirect to" << to.toString(QUrl::RemoveUserInfo);
            reply->abort();
        }
    });
    return reply;
}

void Updater::feedFinished(QNetworkReply *reply)
{
    // deleteLater keeps the reply readable for the rest of this handler.
    reply->deleteLater();
    stopWatching();
    // Every abort made here surfaces as a cancellation error. For that reason the stalled reason
    // and the size cap are checked before reply->error(), so the report names the real cause.
    if (const QString stalled = reply->property("stalled").toString(); !stalled.isEmpty()) {
        fail(UpdateError::Feed, QStringLiteral("The update feed was cut off: %1.").arg(stalled));
        return;
    }
    // A feed over its cap is cut off (and would read as "Operation canceled"): name the cap.
    const QString tooLarge =
        QStringLiteral("The update feed is larger than %1 MiB.").arg(kMaxFeedBytes / (1024 * 1024));
    if (platform::replyTooLarge(reply)) {
        fail(UpdateError::Feed, tooLarge);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(UpdateError::Feed,
             QStringLiteral("The update feed could not be read: %1").arg(reply->errorString()));
        return;
    }
    const QByteArray body = reply->readAll();
    // Covers a body that is read in full but still exceeds the cap.
    if (body.size() > kMaxFeedBytes) {
        fail(UpdateError::Feed, tooLarge);
        return;
    }
    const auto appcast = parseAppcast(body);
    if (!appcast) {
        fail(UpdateError::Feed, QStringLiteral("The update feed is unusable: %1").arg(appcast.error()));
        return;
    }
    for (const QString &why : appcast->skipped)
        qCWarning(lcUpdater).noquote() << "Feed item left out:" << why;
    const std::optional<UpdateItem> newest = newestItem(appcast->items);
    // Must be strictly newer. An equal or lower version ends the cycle as NoUpdate.
    const bool newer = newest && compareVersions(newest->version, m_settings.currentVersion) > 0;
    if (!newer) {
        // Nothing newer than what runs: a downgrade or the same version is never offered.
        UpdateError error{UpdateError::kDomain, UpdateError::NoUpdate,
                          QStringLiteral("Version %1 is the newest.").arg(m_settings.currentVersion)};
        if (newest && !newer)
            qCInfo(lcUpdater).noquote()
                << "Newest offer" << newest->version << "is not newer than" << m_settings.currentVersion;
        // NoUpdate always goes to the observer. The driver hears of it only when the user asked.
        const bool user = std::exchange(m_userInitiated, false);
        m_stage = Stage::Idle;
        if (user)
            m_driver.showUpdateNotFound(error);
        m_observer.didAbortWithError(error);
        return;
    }
    // The archive's address and size are checked before any byte is fetched.
    if (!newest->archiveUrl.isValid() || !platform::isAllowedServiceUrl(newest->archiveUrl)) {
        fail(UpdateError::Feed, QStringLiteral("The update's archive is not at an HTTPS address."));
        return;
    }
    if (newest->length > kMaxArchiveBytes) {
        fail(UpdateError::Feed, QStringLiteral("The update's archive is larger than an update may be "
                                               "(%1 bytes, at most %2).")
                                    .arg(newest->length)
                                    .arg(kMaxArchiveBytes));
        return;
    }
    // Kept for the download handlers, which compare byte counts with its length.
    m_item = *newest;
    m_observer.didFindValidUpdate(*newest);
    // Any answer other than Install ends the cycle without a download.
    if (m_driver.showUpdateFound(*newest) != UpdateUserDriver::Choice::Install) {
        endCycle();
        return;
    }
    download(*newest);
}

void Updater::download(const UpdateItem &item)
{
    // The private folder is made before the temporary file goes into it.
    if (auto made = platform::ensurePrivateDirectory(m_settings.cacheDirectory); !made) {
        fail(UpdateError::Download,
             QStringLiteral("The download folder cannot be made: %1").arg(made.error()));
        return;
    }
    m_download =
        std::make_unique<QTemporaryFile>(m_settings.cacheDirectory + QStringLiteral("/download-XXXXXX"));
    if (!m_download->open()) {
        const QString why = m_download->errorString();
        m_download.reset();
        fail(UpdateError::Download, QStringLiteral("The download cannot be stored: %1").arg(why));
        return;
    }
    m_received = 0;
    m_stage = Stage::Downloading;
    m_driver.showDownloadStarted();
    qCInfo(lcUpdater).noquote() << "Downloading" << item.displayVersion << "from"
                                << item.archiveUrl.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    QNetworkReply *reply = get(item.archiveUrl);
    // If the feed said 10 MB and the server announces 12 MB, the reply is aborted at the headers,
    // before any body arrives.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // A body announced longer than the feed said is not waited for.
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > m_item->length) {
            reply->setProperty("tooLong", true);
            reply->abort();
        }
    });
    // The running count also catches bodies that announce no length or a wrong one. Each flag is
    // set before abort, so downloadFinished reports the cause and not a cancellation.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const QByteArray chunk = reply->readAll();
        m_received += chunk.size();
        if (m_received > m_item->length) {
            reply->setProperty("tooLong", true);
            reply->abort();
            return;
        }
        if (m_download->write(chunk) != chunk.size()) {
            reply->setProperty("writeFailed", true);
            reply->abort();
            return;
        }
        m_driver.showDownloadReceived(m_received);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { downloadFinished(reply); });
    // Archives get the hour-long deadline and the minimum rate.
    watch(reply, kDownloadDeadline, kMinDownloadBytesPerSecond);
}

void Updater::downloadFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    stopWatching();
    if (const QString stalled = reply->property("stalled").toString(); !stalled.isEmpty()) {
        fail(UpdateError::Download, QStringLiteral("The download was cut off: %1.").arg(stalled));
        return;
    }
    // An overlong body is treated as a verification failure, not as a download error.
    if (reply->property("tooLong").toBool()) {
        fail(UpdateError::Verification,
             QStringLiteral("The download is longer than the feed said (%1 bytes).").arg(m_item->length));
        return;
    }
    if (reply->property("writeFailed").toBool()) {
        fail(UpdateError::Download,
             QStringLiteral("The download cannot be stored: %1").arg(m_download->errorString()));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(UpdateError::Download,
             QStringLiteral("The update could not be downloaded: %1").arg(reply->errorString()));
        return;
    }
    const QByteArray rest = reply->readAll();
    // Flushing makes every byte visible to the worker, which opens the file by name.
    if (m_download->write(rest) != rest.size() || !m_download->flush()) {
        fail(UpdateError::Download,
             QStringLiteral("The download cannot be stored: %1").arg(m_download->errorString()));
        return;
    }
    m_stage = Stage::Preparing;
    m_driver.showExtractionStarted();
    // Values are copied so that the worker touches no Updater member. It reaches back only through
    // the QPointer.
    const UpdateItem item = *m_item;
    const QString archive = m_download->fileName();
    const InstallLayout layout = *m_settings.layout;
    const QByteArray key = m_settings.publicKey;
    const UnpackLimits limits = m_settings.unpackLimits;
    QPointer<Updater> self(this);
    m_worker.start([self, item, archive, layout, key, limits] {
        auto result = [&]() -> std::expected<void, QString> {
            // Verification comes before staging, so unverified bytes are never unpacked. The
            // "verify:" and "unpack:" prefixes let prepared choose the error code.
            if (auto verified = verifyArchive(archive, item.version, item.length, item.signature, key);
                !verified)
                return std::unexpected(QStringLiteral("verify:") + verified.error());
            auto staging = layout.makeStaging();
            if (!staging)
                return std::unexpected(QStringLiteral("unpack:") + staging.error());
            auto unpacked = unpackArchive(archive, *staging, limits);
            if (unpacked)
                unpacked = layout.commitStaging(*staging, item.version);
            // A failed unpack or commit removes its staging folder.
            if (!unpacked) {
                QDir(*staging).removeRecursively();
                return std::unexpected(QStringLiteral("unpack:") + unpacked.error());
            }
            return {};
        }();
        // Queued to the Updater's thread. The QPointer check drops the result if the Updater is
        // gone.
        QMetaObject::invokeMethod(
            self.data(),
            [self, item, result] {
                if (self)
                    self->prepared(item, result);
            },
            Qt::QueuedConnection);
    });
}

void Updater::prepared(const UpdateItem &item, const std::expected<void, QString> &result)
{
    m_download.reset(); // the archive goes once it is unpacked or refused
    if (!result) {
        const QString error = result.error();
        // "verify:bad signature" gives Verification with "bad signature". Only the first colon is
        // cut, so colons inside the reason stay.
        const bool verification = error.startsWith(u"verify:");
        const QString why = error.mid(error.indexOf(u':') + 1);
        fail(verification ? UpdateError::Verification : UpdateError::Unpack,
             verification ? QStringLiteral("The update failed its check: %1").arg(why)
                          : QStringLiteral("The update could not be unpacked: %1").arg(why));
        return;
    }
    qCInfo(lcUpdater).noquote() << "Update" << item.displayVersion << "is ready in"
                                << m_settings.layout->versionDirectory(item.version);
    m_ready = item;
    offer(item);
}

void Updater::offer(const UpdateItem &item)
{
    m_stage = Stage::Held;
    // The user's check has been answered by this offer.
    m_userInitiated = false;
    // Dismissing leaves the item held. A later check the user asks for offers it again.
    if (m_driver.showReadyToInstallAndRelaunch() != UpdateUserDriver::Choice::Install) {
        m_driver.dismissUpdateInstallation();
        return;
    }
    // Each offer gets a new number, and the callback carries it. A callback from an earlier offer
    // then fails the check in install.
    const quint64 generation = ++m_offerGeneration;
    QPointer<Updater> self(this);
    const bool hold = m_observer.willInstallUpdateOnQuit(item, [self, generation] {
        if (self)
            self->install(generation, true);
    });
    // The observer chose not to hold the update, so it installs at once.
    if (!hold)
        install(generation, true);
}

void Updater::install(quint64 generation, bool relaunch)
{
    if (generation != m_offerGeneration || m_stage != Stage::Held || !m_ready)
        return; // a newer offer replaced this one, or it ran already
    const UpdateItem item = *m_ready;
    // The version is checked again just before switching.
    if (compareVersions(item.version, m_settings.currentVersion) <= 0) {
        m_ready.reset();
        fail(UpdateError::Install,
             QStringLiteral("Version %1 is not newer than %2.").arg(item.version, m_settings.currentVersion));
        return;
    }
    m_stage = Stage::Installing;
    m_driver.showInstallingUpdate();
    if (auto activated = m_settings.layout->activate(item.version); !activated) {
        m_ready.reset();
        fail(UpdateError::Install,
             QStringLiteral("The update could not be installed: %1").arg(activated.error()));
        return;
    }
    qCInfo(lcUpdater).noquote() << "Installed" << item.displayVersion << "over" << m_settings.currentVersion;
    m_ready.reset();
    // Relaunch happens only when asked for and a callback exists, through the current link and not
    // the versioned folder.
    if (relaunch && m_settings.relaunch)
        m_settings.relaunch(m_settings.layout->currentLink() + u'/' + InstallLayout::kExecutable);
}

bool Updater::installOnQuit()
{
    if (m_stage != Stage::Held || !m_ready)
        return false;
    install(m_offerGeneration, false);
    // A failed install resets m_ready, so fail sets Idle. True therefore means only that the
    // switch succeeded.
    return m_stage == Stage::Installing;
}

void Updater::fail(UpdateError::Code code, const QString &description)
{
    const UpdateError error{UpdateError::kDomain, code, description};
    qCWarning(lcUpdater).noquote() << "Update failed:" << error.fullDescription();
    m_download.reset();
    const bool user = std::exchange(m_userInitiated, false);
    // A failure in a later cycle keeps an earlier ready item held.
    m_stage = m_ready ? Stage::Held : Stage::Idle;
    if (user)
        m_driver.showUpdaterError(error);
    m_observer.didAbortWithError(error);
}

void Updater::endCycle()
{
    // Ends the cycle without reporting an error.
    m_download.reset();
    m_userInitiated = false;
    m_stage = m_ready ? Stage::Held : Stage::Idle;
    m_driver.dismissUpdateInstallation();
}

} // namespace halcyra::updates
