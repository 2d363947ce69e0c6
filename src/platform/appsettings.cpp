/*
 * Wraps a QSettings store in which every getter reads the store afresh. Setters pass through
 * storeFlag or storeText: each reads the old value, writes the new one and emits the given member
 * signal only when the two differ. A missing flag reads as false and missing text as empty.
 * Selected-screen and update-notes keys remove the key instead of storing an empty value, and
 * notes carry the version in their key name.
 */
#include "platform/appsettings.h"

namespace halcyra::platform {

AppSettings::AppSettings(QObject *parent) : QObject(parent), m_store(std::make_unique<QSettings>()) {}

AppSettings::AppSettings(const QString &iniFile, QObject *parent)
    : QObject(parent), m_store(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

AppSettings::~AppSettings() = default;

bool AppSettings::flag(const QString &key) const
{
    // A key that was never written reads as false.
    return m_store->value(key, false).toBool();
}

void AppSettings::storeFlag(const QString &key, bool on, void (AppSettings::*changed)())
{
    // Read before writing: with false stored, setting false writes again but emits nothing.
    const bool was = flag(key);
    m_store->setValue(key, on);
    if (was != on)
        Q_EMIT(this->*changed)();
}

void AppSettings::storeText(const QString &key, const QString &text, void (AppSettings::*changed)())
{
    // A missing key reads as empty text, so writing "" to it stores the key but emits nothing.
    const QString was = m_store->value(key).toString();
    m_store->setValue(key, text);
    if (was != text)
        Q_EMIT(this->*changed)();
}

bool AppSettings::hoverAutoCloseEnabled() const
{
    return flag(kHoverAutoCloseKey);
}

void AppSettings::setHoverAutoCloseEnabled(bool enabled)
{
    storeFlag(kHoverAutoCloseKey, enabled, &AppSettings::hoverAutoCloseEnabledChanged);
}

QString AppSettings::notificationSound() const
{
    return m_store->value(kNotificationSoundKey).toString();
}

void AppSettings::setNotificationSound(const QString &rawValue)
{
    storeText(kNotificationSoundKey, rawValue, &AppSettings::notificationSoundChanged);
}

bool AppSettings::telemetryOptIn() const
{
    return flag(kTelemetryOptInKey);
}

void AppSettings::setTelemetryOptIn(bool on)
{
    storeFlag(kTelemetryOptInKey, on, &AppSettings::telemetryOptInChanged);
}

bool AppSettings::telemetryPromptShown() const
{
    return flag(kTelemetryPromptShownKey);
}

void AppSettings::setTelemetryPromptShown(bool shown)
{
    storeFlag(kTelemetryPromptShownKey, shown, &AppSettings::telemetryPromptShownChanged);
}

bool AppSettings::hasLaunchedBefore() const
{
    return flag(kHasLaunchedBeforeKey);
}

void AppSettings::setHasLaunchedBefore(bool launched)
{
    storeFlag(kHasLaunchedBeforeKey, launched, &AppSettings::hasLaunchedBeforeChanged);
}

bool AppSettings::hasCompletedOnboarding() const
{
    return flag(kHasCompletedOnboardingKey);
}

void AppSettings::setHasCompletedOnboarding(bool completed)
{
    storeFlag(kHasCompletedOnboardingKey, completed, &AppSettings::hasCompletedOnboardingChanged);
}

bool AppSettings::hasSeenFirstCardTip() const
{
    return flag(kHasSeenFirstCardTipKey);
}

void AppSettings::setHasSeenFirstCardTip(bool seen)
{
    storeFlag(kHasSeenFirstCardTipKey, seen, &AppSettings::hasSeenFirstCardTipChanged);
}

QString AppSettings::lastSeenVersion() const
{
    return m_store->value(kLastSeenVersionKey).toString();
}

bool AppSettings::hasLastSeenVersion() const
{
    // Tells a key never written from one that holds an empty string, which lastSeenVersion()
    // cannot do.
    return m_store->contains(kLastSeenVersionKey);
}

void AppSettings::setLastSeenVersion(const QString &version)
{
    storeText(kLastSeenVersionKey, version, &AppSettings::lastSeenVersionChanged);
}

bool AppSettings::planUsageConnected() const
{
    return flag(kPlanUsageConnectedKey);
}

void AppSettings::setPlanUsageConnected(bool connected)
{
    storeFlag(kPlanUsageConnectedKey, connected, &AppSettings::planUsageConnectedChanged);
}

bool AppSettings::accessibilitySwitchedOnHere() const
{
    return flag(kAccessibilitySwitchedOnHereKey);
}

void AppSettings::setAccessibilitySwitchedOnHere(bool here)
{
    storeFlag(kAccessibilitySwitchedOnHereKey, here, &AppSettings::accessibilitySwitchedOnHereChanged);
}

QString AppSettings::screenSelectionMode() const
{
    return m_store->value(kScreenSelectionModeKey).toString();
}

void AppSettings::setScreenSelectionMode(const QString &mode)
{
    storeText(kScreenSelectionModeKey, mode, &AppSettings::screenSelectionModeChanged);
}

QByteArray AppSettings::selectedScreenIdentifier() const
{
    return m_store->value(kSelectedScreenIdentifierKey).toByteArray();
}

void AppSettings::setSelectedScreenIdentifier(const QByteArray &json)
{
    const QByteArray was = selectedScreenIdentifier();
    // An empty value removes the key, so hasLastSeenVersion-style checks on it fail and reads give
    // an empty array again.
    if (json.isEmpty())
        m_store->remove(kSelectedScreenIdentifierKey);
    else
        m_store->setValue(kSelectedScreenIdentifierKey, json);
    // With nothing stored, `was` is empty, so clearing an already missing key emits nothing.
    if (was != json)
        Q_EMIT selectedScreenIdentifierChanged();
}

QString AppSettings::pendingUpdateNotes(const QString &version) const
{
    // Version "2.1" is stored under "pendingUpdateNotes:2.1".
    return m_store->value(kPendingUpdateNotesPrefix + version).toString();
}

void AppSettings::setPendingUpdateNotes(const QString &version, const QString &notes)
{
    const QString was = pendingUpdateNotes(version);
    m_store->setValue(kPendingUpdateNotesPrefix + version, notes);
    if (was != notes)
        Q_EMIT pendingUpdateNotesChanged(version);
}

void AppSettings::removePendingUpdateNotes(const QString &version)
{
    const QString key = kPendingUpdateNotesPrefix + version;
    // Removing notes that were stored as empty text emits nothing, matching how a missing key
    // reads.
    const bool had = !m_store->value(key).toString().isEmpty();
    m_store->remove(key);
    if (had)
        Q_EMIT pendingUpdateNotesChanged(version);
}

void AppSettings::clearPendingUpdateNotes()
{
    // allKeys() is a copy, so removing keys inside the loop is fine. Each key's text after the
    // prefix is its version, and one signal is emitted per version whose notes were not empty.
    for (const QString &key : m_store->allKeys()) {
        if (key.startsWith(kPendingUpdateNotesPrefix))
            removePendingUpdateNotes(key.mid(kPendingUpdateNotesPrefix.size()));
    }
}

void AppSettings::removeLegacyAnalyticsId()
{
    // Emits no signal; no property exposes this key.
    m_store->remove(kLegacyAnalyticsIdKey);
}

void AppSettings::sync()
{
    m_store->sync();
}

} // namespace halcyra::platform
