#include "platform/accessibilitystatus.h"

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
constexpr int kTimeoutMs = 2000;

struct SettingsProgram
{
    const char *desktop; // a word of XDG_CURRENT_DESKTOP
    const char *program;
    const char *argument;
};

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
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        for (const SettingsProgram &p : kSettingsPrograms) {
            if (desktop.compare(QLatin1String(p.desktop), Qt::CaseInsensitive) != 0)
                continue;
            const QString program = findProgram(QLatin1String(p.program));
            if (program.isEmpty())
                continue;
            QStringList args;
            if (p.argument)
                args << QLatin1String(p.argument);
            if (QProcess::startDetached(program, args))
                return true;
            qCWarning(lcA11yStatus) << "Could not start" << program;
        }
    }
    qCWarning(lcA11yStatus) << "No accessibility settings known for the desktop" << desktops;
    return false;
}

AtspiAccessibilityStatus::AtspiAccessibilityStatus(QDBusConnection bus, std::function<bool()> openSettings,
                                                   QObject *parent)
    : AccessibilityStatus(parent), m_bus(std::move(bus)), m_openSettings(std::move(openSettings))
{
}

void AtspiAccessibilityStatus::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void AtspiAccessibilityStatus::refresh()
{
    refresh(nullptr);
}

void AtspiAccessibilityStatus::refresh(std::function<void()> then)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kInterface << kProperty;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, then = std::move(then)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (reply.isError()) {
                    qCDebug(lcA11yStatus) << "Accessibility bus not answering:" << reply.error().message();
                    setEnabled(false);
                } else {
                    const QVariant value = reply.value().variant();
                    setEnabled(value.typeId() == QMetaType::Bool && value.toBool());
                }
                if (then)
                    then();
            });
}

void AtspiAccessibilityStatus::requestEnable()
{
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
    set << kInterface << kProperty << QVariant::fromValue(QDBusVariant(true));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            qCInfo(lcA11yStatus) << "The desktop did not switch accessibility on:" << w->error().message();
        // Read back: a launcher that takes the value but stays off counts as a refusal.
        refresh([this] {
            if (m_enabled)
                return;
            qCInfo(lcA11yStatus) << "Accessibility is still off; opening the desktop's settings";
            if (m_openSettings)
                m_openSettings();
        });
    });
}

} // namespace halcyra::platform
