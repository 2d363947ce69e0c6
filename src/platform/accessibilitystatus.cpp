/*
 * Tracks whether the AT-SPI accessibility bus is on by reading and writing the launcher's
 * `IsEnabled` property over D-Bus. It also has two free helpers: one starts the current desktop's
 * settings program, the other resets GNOME's stored setting with gsettings. Every D-Bus call is
 * asynchronous, and its watcher is parented to the status object, which also runs the reply
 * lambda. `m_enabled` caches the last read, while the flag in AppSettings persists that this app
 * switched accessibility on; switchedOnHere() needs both. requestEnable() sets the property and
 * then reads it back, and requestDisable() sets it off, resets the stored setting, clears the flag
 * and reads again.
 */
#include "platform/accessibilitystatus.h"

#include "platform/appsettings.h"
#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>

HALCYRA_DEFINE_LOG(lcA11yStatus, "AccessibilityStatus")

namespace halcyra::platform {

namespace {
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kInterface = QStringLiteral("org.a11y.Status");
const QString kProperty = QStringLiteral("IsEnabled");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Applies to each Get and Set; a launcher that does not answer within two seconds yields an error
// reply, which refresh() treats as off.
constexpr int kTimeoutMs = 2000;

// A null `argument` starts the program with no arguments.
struct SettingsProgram
{
    const char *desktop; // a word of XDG_CURRENT_DESKTOP
    const char *program;
    const char *argument;
};

// Searched in order for each desktop word, so when a word matches several rows the first usable
// row wins.
constexpr SettingsProgram kSettingsPrograms[] = {
    {"GNOME", "gnome-control-center", "universal-access"},
    {"Unity", "gnome-control-center", "universal-access"},
    {"Budgie", "gnome-control-center", "universal-access"},
    {"KDE", "systemsettings", "kcm_access"},
    {"XFCE", "xfce4-accessibility-settings", nullptr},
    {"MATE", "mate-at-properties", nullptr},
    {"X-Cinnamon", "cinnamon-settings", "universal-access"},
};
} // namespace

bool openDesktopAccessibilitySettings()
{
    // "ubuntu:GNOME" gives ["ubuntu", "GNOME"]; "ubuntu" matches no row, "GNOME" starts
    // gnome-control-center with universal-access. An unset variable gives an empty list and ends
    // in the warning and false.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        for (const SettingsProgram &p : kSettingsPrograms) {
            if (desktop.compare(QLatin1String(p.desktop), Qt::CaseInsensitive) != 0)
                continue;
            // An empty path means the program was not found, so the next matching row or desktop
            // word is tried.
            const QString program = findProgram(QLatin1String(p.program));
            if (program.isEmpty())
                continue;
            QStringList args;
            if (p.argument)
                args << QLatin1String(p.argument);
            // A failed start does not end the search; a later row or desktop word may still
            // succeed.
            if (QProcess::startDetached(program, args))
                return true;
            qCWarning(lcA11yStatus) << "Could not start" << program;
        }
    }
    qCWarning(lcA11yStatus) << "No accessibility settings known for the desktop" << desktops;
    return false;
}

// `done` is called with false at once when gsettings cannot be found; otherwise it is called from
// the process outcome callback with whether the run succeeded.
void resetDesktopAccessibilitySetting(QObject *context, std::function<void(bool)> done)
{
    const QString gsettings = findProgram(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) {
        qCWarning(lcA11yStatus)
            << "gsettings is not installed: the desktop's accessibility setting stays as the "
               "bus launcher left it";
        done(false);
        return;
    }
    processRunner().runWithResult(gsettings,
                                  {QStringLiteral("reset"), QStringLiteral("org.gnome.desktop.interface"),
                                   QStringLiteral("toolkit-accessibility")},
                                  context, [done = std::move(done)](const ProcessOutcome &outcome) {
                                      if (!outcome)
                                          qCWarning(lcA11yStatus).noquote()
                                              << "Could not reset the desktop's accessibility setting:"
                                              << outcome.error().description();
                                      done(outcome.has_value());
                                  });
}

AtspiAccessibilityStatus::AtspiAccessibilityStatus(AppSettings &settings, QDBusConnection bus,
                                                   std::function<bool()> openSettings,
                                                   ResetStoredSetting resetStoredSetting, QObject *parent)
    : AccessibilityStatus(parent), m_settings(settings), m_bus(std::move(bus)),
      m_openSettings(std::move(openSettings)), m_resetStoredSetting(std::move(resetStoredSetting))
{
}

// The stored flag outlives restarts even when the bus is now off, so it only counts while the last
// read saw the bus on.
bool AtspiAccessibilityStatus::switchedOnHere() const
{
    return m_enabled && m_settings.accessibilitySwitchedOnHere();
}

void AtspiAccessibilityStatus::setEnabled(bool enabled)
{
    // Repeated refreshes with the same answer emit nothing.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void AtspiAccessibilityStatus::setSwitchedOnHere(bool here)
{
    // Compares the combined value, because writing the stored flag while `m_enabled` is false
    // leaves switchedOnHere() unchanged and must not signal. sync() writes the flag to disk
    // straight away.
    const bool was = switchedOnHere();
    m_settings.setAccessibilitySwitchedOnHere(here);
    m_settings.sync();
    if (switchedOnHere() != was)
        Q_EMIT enabledChanged();
}

void AtspiAccessibilityStatus::refresh()
{
    refresh(nullptr);
}

// `then` runs after the cached value is updated, on both error and success replies.
void AtspiAccessibilityStatus::refresh(std::function<void()> then)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kInterface << kProperty;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, then = std::move(then)](QDBusPendingCallWatcher *w) {
                // deleteLater() because the watcher is still inside its own finished signal.
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (reply.isError()) {
                    qCDebug(lcA11yStatus) << "Accessibility bus not answering:" << reply.error().message();
                    setEnabled(false);
                } else {
                    const QVariant value = reply.value().variant();
                    // A reply that is not a bool counts as off, as does an error reply (no
                    // launcher, timeout).
                    const bool on = value.typeId() == QMetaType::Bool && value.toBool();
                    // Switched off elsewhere (the desktop's settings): nothing
                    // of ours is left to undo.
                    if (!on && m_settings.accessibilitySwitchedOnHere())
                        setSwitchedOnHere(false);
                    // The flag is cleared before `m_enabled` changes, so a true-to-false switch
                    // can emit enabledChanged() twice: once for the flag, once here.
                    setEnabled(on);
                }
                if (then)
                    then();
            });
}

// `then` is called on every reply with whether the Set succeeded, so callers must pass a callable.
void AtspiAccessibilityStatus::setIsEnabled(bool on, std::function<void(bool)> then)
{
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
    set << kInterface << kProperty << QVariant::fromValue(QDBusVariant(on));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [on, then = std::move(then)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (w->isError())
                    qCInfo(lcA11yStatus) << "The desktop did not switch accessibility"
                                         << (on ? "on:" : "off:") << w->error().message();
                then(!w->isError());
            });
}

void AtspiAccessibilityStatus::requestEnable()
{
    if (m_enabled)
        return;
    // The Set result is ignored; only the read-back decides. A launcher that accepts the Set but
    // still reads false leads to the settings being opened.
    setIsEnabled(true, [this](bool) {
        // Read back: a launcher that takes the value but stays off counts as a refusal.
        refresh([this] {
            if (m_enabled) {
                qCInfo(lcA11yStatus) << "Accessibility switched on for the whole desktop (its "
                                        "toolkit-accessibility setting); the menu's Turn off undoes it";
                // The flag is written only after the bus is seen on, so a refused enable leaves
                // nothing for requestDisable() to undo.
                setSwitchedOnHere(true);
                return;
            }
            qCInfo(lcA11yStatus) << "Accessibility is still off; opening the desktop's settings";
            // An empty `m_openSettings` makes a refused enable do nothing more than log.
            if (m_openSettings)
                m_openSettings();
        });
    });
}

void AtspiAccessibilityStatus::requestDisable()
{
    // Only what this app switched on is undone; an accessibility bus switched on elsewhere is left
    // alone.
    if (!switchedOnHere())
        return;
    // Off first, so it is off at once; the launcher stores that as an
    // explicit false, which the reset then takes back to the default.
    setIsEnabled(false, [this](bool switchedOff) {
        // The flag is cleared if either step worked. For example, a failed Set followed by a
        // successful reset still clears it. The closing refresh() brings `m_enabled` back in line
        // with the bus either way.
        const auto finish = [this, switchedOff](bool reset) {
            if (reset)
                qCInfo(lcA11yStatus) << "Accessibility switched off again and the desktop's setting reset";
            // What was written is undone as far as it can be; a screen reader
            // the desktop runs may keep the bus on all the same.
            if (switchedOff || reset)
                setSwitchedOnHere(false);
            refresh();
        };
        // Without a reset function, finish(false) clears the flag only if the Set succeeded.
        if (m_resetStoredSetting)
            m_resetStoredSetting(this, finish);
        else
            finish(false);
    });
}

} // namespace halcyra::platform
