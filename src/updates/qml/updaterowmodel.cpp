#include "updaterowmodel.h"

namespace halcyra::updates {

UpdateRowModel::UpdateRowModel(UpdaterDelegate *delegate, std::function<void()> checkNow,
                               const QString &appVersion, const QString &offReason, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_checkNow(std::move(checkNow)),
      m_appVersionLabel(u'v' + (appVersion.isEmpty() ? QStringLiteral("1.0") : appVersion)),
      m_offReason(offReason)
{
    if (delegate) {
        connect(delegate, &UpdaterDelegate::isCheckingChanged, this, &UpdateRowModel::changed);
        connect(delegate, &UpdaterDelegate::pendingItemChanged, this, &UpdateRowModel::changed);
        connect(delegate, &UpdaterDelegate::lastErrorChanged, this, &UpdateRowModel::changed);
    }
}

QString UpdateRowModel::state() const
{
    if (!m_offReason.isEmpty() || !m_delegate)
        return QStringLiteral("off");
    if (m_delegate->isChecking())
        return QStringLiteral("checking");
    if (m_delegate->hasPendingItem())
        return QStringLiteral("ready");
    if (m_delegate->hasLastError())
        return QStringLiteral("failed");
    return QStringLiteral("idle");
}

QString UpdateRowModel::text() const
{
    const QString s = state();
    if (s == u"checking")
        return QStringLiteral("Checking...");
    if (s == u"ready")
        return QStringLiteral("Update ready · installs when idle");
    if (s == u"failed")
        return QStringLiteral("Update failed");
    if (s == u"off")
        return QStringLiteral("Updates off");
    return QStringLiteral("Check for Updates");
}

QString UpdateRowModel::readyVersion() const
{
    return m_delegate ? m_delegate->pendingDisplayVersion() : QString();
}

void UpdateRowModel::performAction()
{
    const QString s = state();
    if (s == u"ready") {
        m_delegate->tryInstallPendingUpdate();
    } else if (s == u"idle" || s == u"failed") {
        m_delegate->setLastError(std::nullopt);
        if (m_checkNow)
            m_checkNow();
    }
}

} // namespace halcyra::updates
