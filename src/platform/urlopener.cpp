/*
 * Hands an address to the user's browser, either through the desktop portal's OpenURI method on
 * D-Bus or through a detached xdg-open process. DesktopUrlOpener::open() first checks whether the
 * bus has the portal and, if not, calls the fallback at once. Otherwise it sends the call
 * asynchronously and returns true straight away; the fallback runs later only if the reply comes
 * back as an error.
 */
#include "platform/urlopener.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>

HALCYRA_DEFINE_LOG(lcUrlOpener, "UrlOpener")

namespace halcyra::platform {

bool launchXdgOpen(const QUrl &url)
{
    const QString program = findProgram(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        qCWarning(lcUrlOpener) << "xdg-open not found";
        return false;
    }
    // The process is detached, so nothing waits for it: true only means xdg-open was started, not
    // that a browser opened the address.
    return QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)});
}

DesktopUrlOpener::DesktopUrlOpener(QDBusConnection bus, std::function<bool(const QUrl &)> fallback)
    : m_bus(std::move(bus)), m_fallback(std::move(fallback))
{
}

bool DesktopUrlOpener::hasPortal() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QString service = QString::fromLatin1(kPortalService);
    // A portal that is already running is enough; failing that, one the bus can start on demand
    // (listed as activatable) also counts, because calling it would start it.
    if (m_bus.interface()->isServiceRegistered(service).value())
        return true;
    const QDBusReply<QStringList> activatable = m_bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (!hasPortal()) {
        qCInfo(lcUrlOpener) << "No desktop portal; opening the browser through xdg-open";
        // With no fallback set, open() reports that the address could not be handed on.
        return m_fallback && m_fallback(url);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    // OpenURI takes the parent window handle (an empty string for none), the address and an empty
    // options map.
    call << QString() << url.toString(QUrl::FullyEncoded) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = m_fallback, url](QDBusPendingCallWatcher *done) {
                         done->deleteLater();
                         if (!done->isError())
                             return;
                         qCWarning(lcUrlOpener).noquote()
                             << QStringLiteral(
                                    "The desktop portal did not open the browser (%1); trying xdg-open")
                                    .arg(done->error().name());
                         if (!fallback || !fallback(url))
                             qCWarning(lcUrlOpener) << "Could not open the web browser";
                     });
    // True means the request went out; a refusal is handled later in the watcher.
    return true;
}

} // namespace halcyra::platform
