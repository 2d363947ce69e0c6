/*
 * Receives updater events and turns them into UI state and analytics. A ready update is held and
 * installed only when the idle gate evaluates true, which is tried again each time the gate calls
 * back. Most handlers queue their work with invokeMethod, so it runs after the updater's call has
 * returned. SilentUserDriver answers showUpdateFound with Install and no prompt, and passes check
 * state and errors on to the delegate the same queued way.
 */
#include "updaterdelegate.h"

#include "platform/logging.h"
#include "updates/version.h"

HALCYRA_DEFINE_LOG(lcUpdaterDelegate, "UpdaterDelegate")

namespace halcyra::updates {

namespace {
const QString kVersion = QStringLiteral("version");
}

UpdaterDelegate::UpdaterDelegate(platform::AppSettings &appSettings, IdleGate &gate, AnalyticsSink analytics,
                                 QObject *parent)
    : QObject(parent), m_appSettings(appSettings), m_gate(gate), m_analytics(std::move(analytics))
{
}

void UpdaterDelegate::send(const QString &event, const QVariantMap &properties) const
{
    // With no sink, events are dropped.
    if (m_analytics)
        m_analytics(event, properties);
}

void UpdaterDelegate::setIsChecking(bool checking)
{
    // Signals fire only on a real change.
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingChanged();
}

void UpdaterDelegate::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void UpdaterDelegate::didFindValidUpdate(const UpdateItem &item)
{
    if (item.releaseNotes) {
        QString notes = item.releaseNotes->left(kMaxStoredNotesLength);
        // Cutting at a limit of N would split a surrogate pair if character N-1 is a high
        // surrogate. That half is dropped, leaving N-1.
        if (notes.size() == kMaxStoredNotesLength && notes.back().isHighSurrogate())
            notes.chop(1);
        m_appSettings.setPendingUpdateNotes(item.displayVersion, notes);
    } else
        m_appSettings.removePendingUpdateNotes(item.displayVersion);
    // Queued, so analytics run after the updater's call has returned.
    QMetaObject::invokeMethod(
        this,
        [this, version = item.displayVersion] {
            send(QStringLiteral("update.downloaded"), {{kVersion, version}});
        },
        Qt::QueuedConnection);
}

bool UpdaterDelegate::willInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> installNow)
{
    QMetaObject::invokeMethod(
        this, [this, item, installNow = std::move(installNow)] { hold(item, installNow); },
        Qt::QueuedConnection);
    // Always true: the Updater never installs at once, and hold runs later on this thread.
    return true;
}

void UpdaterDelegate::hold(const UpdateItem &item, std::function<void()> installNow)
{
    // An older offer never replaces a newer held one. An equal version replaces it and brings the
    // newer callback.
    if (m_pendingItem && compareVersions(m_pendingItem->version, item.version) > 0) {
        qCInfo(lcUpdaterDelegate).noquote() << QStringLiteral("Ignoring older offered version %1 (held: %2)")
                                                   .arg(item.version, m_pendingItem->version);
        return;
    }
    m_pendingInstall = std::move(installNow);
    m_pendingItem = item;
    emit pendingItemChanged();
    // The gate calls back whenever it may be idle again, and each time the install is tried again.
    m_gate.start([self = QPointer(this)] {
        if (self)
            self->tryInstallPendingUpdate();
    });
    tryInstallPendingUpdate();
}

void UpdaterDelegate::tryInstallPendingUpdate()
{
    if (!m_pendingInstall || !m_pendingItem)
        return;
    const QString version = m_pendingItem->displayVersion;
    if (m_gate.evaluate()) {
        send(QStringLiteral("update.install_invoked"), {{kVersion, version}});
        // The callback is taken out before stop and install, so a re-entrant call finds nothing
        // and cannot install twice.
        std::function<void()> install = std::exchange(m_pendingInstall, nullptr);
        m_gate.stop();
        qCInfo(lcUpdaterDelegate).noquote() << "Installing" << version << "now: the user is idle";
        install();
        return;
    }
    qCInfo(lcUpdaterDelegate).noquote() << "Holding" << version << "while:" << m_gate.blockingReason();
    send(QStringLiteral("update.install_blocked"),
         {{QStringLiteral("reason"), m_gate.blockingReason()}, {kVersion, version}});
}

void UpdaterDelegate::didAbortWithError(const UpdateError &error)
{
    // NoUpdate is the normal end of a check, not a failure.
    if (error.domain == UpdateError::kDomain && error.code == UpdateError::NoUpdate)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            // The version comes from the held item, when one exists.
            const QString version = m_pendingItem ? m_pendingItem->displayVersion : QStringLiteral("unknown");
            setLastError(error.description);
            qCCritical(lcUpdaterDelegate).noquote() << "Update" << version << "failed:" << error.description;
            send(QStringLiteral("update.failed"),
                 {{kVersion, version}, {QStringLiteral("error"), error.fullDescription()}});
        },
        Qt::QueuedConnection);
}

void SilentUserDriver::later(std::function<void(UpdaterDelegate &)> work)
{
    // Does nothing once the delegate is gone or was never set.
    if (!m_delegate)
        return;
    QMetaObject::invokeMethod(
        m_delegate.data(),
        [delegate = m_delegate, work = std::move(work)] {
            if (delegate)
                work(*delegate);
        },
        Qt::QueuedConnection);
}

void SilentUserDriver::showUserInitiatedCheck()
{
    later([](UpdaterDelegate &d) { d.setIsChecking(true); });
}

void SilentUserDriver::showUpdateNotFound(const UpdateError &)
{
    later([](UpdaterDelegate &d) { d.setIsChecking(false); });
}

void SilentUserDriver::showUpdaterError(const UpdateError &error)
{
    later([description = error.description](UpdaterDelegate &d) {
        d.setIsChecking(false);
        d.setLastError(description);
    });
}

UpdateUserDriver::Choice SilentUserDriver::showUpdateFound(const UpdateItem &)
{
    later([](UpdaterDelegate &d) { d.setIsChecking(false); });
    // An update is always accepted for download without asking.
    return Choice::Install;
}

void SilentUserDriver::dismissUpdateInstallation()
{
    later([](UpdaterDelegate &d) { d.setIsChecking(false); });
}

} // namespace halcyra::updates
