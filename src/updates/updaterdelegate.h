#pragma once

#include "platform/appsettings.h"
#include "updates/idlegate.h"
#include "updates/updater.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace halcyra::updates {

// Sends one analytics event (the sender applies the user's consent).
using AnalyticsSink = std::function<void(const QString &event, const QVariantMap &properties)>;

// Follows the updater for the menu and holds a ready update until the idle
// gate lets it quit and relaunch the app. Main thread; every updater report
// is answered at once and its state change lands in a queued task.
class UpdaterDelegate : public QObject, public UpdateObserver
{
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool hasPendingItem READ hasPendingItem NOTIFY pendingItemChanged)
    Q_PROPERTY(QString pendingDisplayVersion READ pendingDisplayVersion NOTIFY pendingItemChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // Release notes are kept up to this many UTF-16 units (the toast shows
    // their first line); the rest of a longer text is dropped.
    static constexpr qsizetype kMaxStoredNotesLength = 4096;

    UpdaterDelegate(platform::AppSettings &appSettings, IdleGate &gate, AnalyticsSink analytics,
                    QObject *parent = nullptr);

    bool isChecking() const { return m_isChecking; }
    const std::optional<UpdateItem> &pendingItem() const { return m_pendingItem; }
    bool hasPendingItem() const { return m_pendingItem.has_value(); }
    QString pendingDisplayVersion() const
    {
        return m_pendingItem ? m_pendingItem->displayVersion : QString();
    }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool hasLastError() const { return m_lastError.has_value(); }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    bool holdsInstall() const { return m_pendingInstall != nullptr; }

    void setIsChecking(bool checking);
    void setLastError(std::optional<QString> error);

    // Installs the held update when the gate finds the user idle; otherwise
    // records why not and keeps it held. Nothing held: nothing happens.
    Q_INVOKABLE void tryInstallPendingUpdate();

    // UpdateObserver
    void didFindValidUpdate(const UpdateItem &item) override;
    bool willInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> installNow) override;
    void didAbortWithError(const UpdateError &error) override;

signals:
    void isCheckingChanged();
    void pendingItemChanged();
    void lastErrorChanged();

private:
    void hold(const UpdateItem &item, std::function<void()> installNow);
    void send(const QString &event, const QVariantMap &properties) const;

    platform::AppSettings &m_appSettings;
    IdleGate &m_gate;
    AnalyticsSink m_analytics;
    std::function<void()> m_pendingInstall;
    std::optional<UpdateItem> m_pendingItem;
    std::optional<QString> m_lastError;
    bool m_isChecking = false;
};

// Shows nothing and answers every question of the updater at once: check
// automatically, install. Mirrors a user-requested check into the delegate.
class SilentUserDriver final : public UpdateUserDriver
{
public:
    explicit SilentUserDriver(UpdaterDelegate &delegate) : m_delegate(&delegate) {}

    bool permissionToCheckAutomatically() override { return true; }
    void showUserInitiatedCheck() override;
    void showUpdateNotFound(const UpdateError &error) override;
    void showUpdaterError(const UpdateError &error) override;
    Choice showUpdateFound(const UpdateItem &item) override;
    Choice showReadyToInstallAndRelaunch() override { return Choice::Install; }
    void dismissUpdateInstallation() override;

private:
    void later(std::function<void(UpdaterDelegate &)> work);

    QPointer<UpdaterDelegate> m_delegate;
};

} // namespace halcyra::updates
