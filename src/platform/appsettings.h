#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

namespace halcyra::platform {

// The user's stored settings, one property and change signal per key. Every
// reader and writer of a setting goes through here; the keys and their stored
// formats are those earlier versions wrote, so an existing settings file keeps
// its meaning. Reads go to the store each time (nothing is cached), a write
// stores the value and signals when the value read back changed. Main thread.
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hoverAutoCloseEnabled READ hoverAutoCloseEnabled WRITE setHoverAutoCloseEnabled NOTIFY
                   hoverAutoCloseEnabledChanged)
    Q_PROPERTY(QString notificationSound READ notificationSound WRITE setNotificationSound NOTIFY
                   notificationSoundChanged)
    Q_PROPERTY(bool telemetryOptIn READ telemetryOptIn WRITE setTelemetryOptIn NOTIFY telemetryOptInChanged)
    Q_PROPERTY(bool telemetryPromptShown READ telemetryPromptShown WRITE setTelemetryPromptShown NOTIFY
                   telemetryPromptShownChanged)
    Q_PROPERTY(bool hasLaunchedBefore READ hasLaunchedBefore WRITE setHasLaunchedBefore NOTIFY
                   hasLaunchedBeforeChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY
                   hasCompletedOnboardingChanged)
    Q_PROPERTY(bool hasSeenFirstCardTip READ hasSeenFirstCardTip WRITE setHasSeenFirstCardTip NOTIFY
                   hasSeenFirstCardTipChanged)
    Q_PROPERTY(
        QString lastSeenVersion READ lastSeenVersion WRITE setLastSeenVersion NOTIFY lastSeenVersionChanged)
    Q_PROPERTY(bool planUsageConnected READ planUsageConnected WRITE setPlanUsageConnected NOTIFY
                   planUsageConnectedChanged)
    Q_PROPERTY(bool accessibilitySwitchedOnHere READ accessibilitySwitchedOnHere WRITE
                   setAccessibilitySwitchedOnHere NOTIFY accessibilitySwitchedOnHereChanged)
    Q_PROPERTY(QString screenSelectionMode READ screenSelectionMode WRITE setScreenSelectionMode NOTIFY
                   screenSelectionModeChanged)
    Q_PROPERTY(QByteArray selectedScreenIdentifier READ selectedScreenIdentifier WRITE
                   setSelectedScreenIdentifier NOTIFY selectedScreenIdentifierChanged)

public:
    // The stored keys. They are the file's format: never rename one.
    static inline const QString kHoverAutoCloseKey = QStringLiteral("hoverAutoCloseEnabled");
    static inline const QString kNotificationSoundKey = QStringLiteral("notificationSound");
    static inline const QString kTelemetryOptInKey = QStringLiteral("telemetryOptIn");
    static inline const QString kTelemetryPromptShownKey = QStringLiteral("telemetryFirstLaunchPromptShown");
    static inline const QString kHasLaunchedBeforeKey = QStringLiteral("hasLaunchedBefore");
    static inline const QString kHasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
    static inline const QString kHasSeenFirstCardTipKey = QStringLiteral("hasSeenFirstCardTip");
    static inline const QString kLastSeenVersionKey = QStringLiteral("lastSeenInstalledVersion");
    static inline const QString kPlanUsageConnectedKey =
        QStringLiteral("com.morvane.Halcyra.planUsage.hasConnected");
    static inline const QString kAccessibilitySwitchedOnHereKey =
        QStringLiteral("accessibilitySwitchedOnHere");
    static inline const QString kScreenSelectionModeKey = QStringLiteral("screenSelectionMode");
    static inline const QString kSelectedScreenIdentifierKey = QStringLiteral("selectedScreenIdentifier");
    // One key per version: "pendingUpdateNotes:<version>".
    static inline const QString kPendingUpdateNotesPrefix = QStringLiteral("pendingUpdateNotes:");
    // Written by early versions, removed at launch.
    static inline const QString kLegacyAnalyticsIdKey = QStringLiteral("mixpanel_distinct_id");

    // The application's settings (organization and application name).
    explicit AppSettings(QObject *parent = nullptr);
    // The settings in one INI file (tests, a private configuration).
    explicit AppSettings(const QString &iniFile, QObject *parent = nullptr);
    ~AppSettings() override;

    // Auto-close the panel when the pointer leaves it (opened by hovering).
    bool hoverAutoCloseEnabled() const;
    void setHoverAutoCloseEnabled(bool enabled);
    // The raw name of the notification sound; empty when none was chosen.
    QString notificationSound() const;
    void setNotificationSound(const QString &rawValue);
    // The user allowed usage data and crash reports.
    bool telemetryOptIn() const;
    void setTelemetryOptIn(bool on);
    // The first-launch analytics question was answered.
    bool telemetryPromptShown() const;
    void setTelemetryPromptShown(bool shown);
    bool hasLaunchedBefore() const;
    void setHasLaunchedBefore(bool launched);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);
    // The first permission card's tip was shown.
    bool hasSeenFirstCardTip() const;
    void setHasSeenFirstCardTip(bool seen);
    // The version that ran last; empty and hasLastSeenVersion() false before
    // the first run that recorded one.
    QString lastSeenVersion() const;
    bool hasLastSeenVersion() const;
    void setLastSeenVersion(const QString &version);
    // Plan usage was connected in an earlier run.
    bool planUsageConnected() const;
    void setPlanUsageConnected(bool connected);
    // The menu's Enable switched the desktop's accessibility on (and its Off
    // has not undone it yet).
    bool accessibilitySwitchedOnHere() const;
    void setAccessibilitySwitchedOnHere(bool here);
    // "automatic" or "specificScreen"; empty when never chosen.
    QString screenSelectionMode() const;
    void setScreenSelectionMode(const QString &mode);
    // The chosen screen as JSON; empty when none is stored (an empty value
    // removes the key).
    QByteArray selectedScreenIdentifier() const;
    void setSelectedScreenIdentifier(const QByteArray &json);

    // Release notes kept for a downloaded update until it has run once.
    QString pendingUpdateNotes(const QString &version) const;
    void setPendingUpdateNotes(const QString &version, const QString &notes);
    void removePendingUpdateNotes(const QString &version);
    // Removes every version's notes.
    void clearPendingUpdateNotes();

    void removeLegacyAnalyticsId();
    // Writes what is pending to disk now.
    void sync();

Q_SIGNALS:
    void hoverAutoCloseEnabledChanged();
    void notificationSoundChanged();
    void telemetryOptInChanged();
    void telemetryPromptShownChanged();
    void hasLaunchedBeforeChanged();
    void hasCompletedOnboardingChanged();
    void hasSeenFirstCardTipChanged();
    void lastSeenVersionChanged();
    void planUsageConnectedChanged();
    void accessibilitySwitchedOnHereChanged();
    void screenSelectionModeChanged();
    void selectedScreenIdentifierChanged();
    void pendingUpdateNotesChanged(const QString &version);

private:
    bool flag(const QString &key) const;
    void storeFlag(const QString &key, bool on, void (AppSettings::*changed)());
    void storeText(const QString &key, const QString &text, void (AppSettings::*changed)());

    std::unique_ptr<QSettings> m_store;
};

} // namespace halcyra::platform
