/*
 * Turns the delegate's checking, pending and error state into what the menu row shows and does.
 * Each of the delegate's three change signals re-emits changed, and every property reads the
 * delegate again instead of caching.
 */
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

UpdateRowModel::State UpdateRowModel::state() const
{
    // The order matters: a check in progress hides a held update, and a held update hides an
    // earlier error. A destroyed delegate also leaves the row Off, because the QPointer turns
    // null.
    if (!m_offReason.isEmpty() || !m_delegate)
        return State::Off;
    if (m_delegate->isChecking())
        return State::Checking;
    if (m_delegate->hasPendingItem())
        return State::Ready;
    if (m_delegate->hasLastError())
        return State::Failed;
    return State::Idle;
}

QString UpdateRowModel::text() const
{
    switch (state()) {
    case State::Checking:
        return QStringLiteral("Checking…");
    case State::Ready:
        return QStringLiteral("Update ready · installs when idle");
    case State::Failed:
        return QStringLiteral("Update failed");
    case State::Off:
        return QStringLiteral("Updates off");
    case State::Idle:
        break;
    }
    return QStringLiteral("Check for Updates");
}

QString UpdateRowModel::readyVersion() const
{
    return m_delegate ? m_delegate->pendingDisplayVersion() : QString();
}

void UpdateRowModel::performAction()
{
    const State s = state();
    if (s == State::Ready) {
        // In Ready the click asks the delegate to install; Checking and Off ignore it.
        m_delegate->tryInstallPendingUpdate();
    } else if (s == State::Idle || s == State::Failed) {
        // The error is cleared first, so the row leaves Failed even when checkNow is null and no
        // check runs.
        m_delegate->setLastError(std::nullopt);
        if (m_checkNow)
            m_checkNow();
    }
}

} // namespace halcyra::updates
