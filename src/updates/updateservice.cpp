/*
 * Wires up updates for this build. settingsForThisCopy gathers the compiled-in feed and key, the
 * install layout and the cache folder, and hands the updater a relaunch callback that stores the
 * new executable and asks the app to quit. UpdateService builds the gate, delegate, silent driver,
 * toast presenter and updater in member order, because each later member is built from earlier
 * ones. The relaunch itself is started by a handler registered with std::atexit, so it runs during
 * normal process exit rather than at once.
 */
#include "updateservice.h"

#include "platform/files.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdlib>
#include <spawn.h>
#include <unistd.h>

#ifndef HALCYRA_UPDATE_FEED
#define HALCYRA_UPDATE_FEED ""
#endif
#ifndef HALCYRA_UPDATE_PUBLIC_KEY
#define HALCYRA_UPDATE_PUBLIC_KEY ""
#endif

extern char **environ;

HALCYRA_DEFINE_LOG(lcUpdateService, "UpdateService")

namespace halcyra::updates {

namespace {
// A function-local static holds the one path that relaunchAtExit writes and spawnRelaunch reads.
QByteArray &relaunchPath()
{
    static QByteArray path;
    return path;
}

// Runs as the exit handler. An empty path means no relaunch was ever requested, so nothing is
// spawned.
void spawnRelaunch()
{
    QByteArray &path = relaunchPath();
    if (path.isEmpty())
        return;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETSID gives the child its own session, so it is detached from the exiting
    // process's session.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, path.constData(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
}
} // namespace

QUrl configuredFeedUrl()
{
    // Trimmed so a setting with surrounding whitespace still parses. StrictMode makes a malformed
    // address give an invalid QUrl.
    const QString feed = QStringLiteral(HALCYRA_UPDATE_FEED).trimmed();
    return feed.isEmpty() ? QUrl() : QUrl(feed, QUrl::StrictMode);
}

QByteArray configuredPublicKey()
{
    // AbortOnBase64DecodingErrors fails the whole decode on any invalid character. A failed decode
    // then yields an empty key rather than partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(HALCYRA_UPDATE_PUBLIC_KEY).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

void relaunchAtExit(const QString &executable)
{
    // The static initializer runs once, so spawnRelaunch is registered only on the first call.
    // Later calls only replace the stored path, so the last executable set is the one started.
    static const bool registered = std::atexit(spawnRelaunch) == 0;
    if (!registered)
        qCWarning(lcUpdateService) << "Cannot arrange the relaunch; start Halcyra again by hand";
    relaunchPath() = QFile::encodeName(executable);
}

UpdaterSettings UpdateService::settingsForThisCopy(const QString &appVersion)
{
    UpdaterSettings settings;
    settings.feedUrl = configuredFeedUrl();
    settings.publicKey = configuredPublicKey();
    settings.currentVersion = appVersion;
    settings.layout = InstallLayout::forExecutable(QCoreApplication::applicationFilePath());
    settings.cacheDirectory = platform::cacheDirectory() + QStringLiteral("/halcyra/updates");
    // The updater calls this to start the new executable. The path is stored for the exit handler
    // and the event loop is asked to quit, so the new copy starts only after shutdown.
    settings.relaunch = [](const QString &executable) {
        qCInfo(lcUpdateService).noquote() << "Relaunching as" << executable;
        relaunchAtExit(executable);
        QCoreApplication::quit();
    };
    return settings;
}

// Members are initialized in declaration order, which this list follows. The delegate takes the
// gate, the driver takes the delegate, and the updater takes both by reference, so their order in
// the class must not change.
UpdateService::UpdateService(Environment env, UpdaterSettings settings, QObject *parent)
    : QObject(parent), m_production(env.production), m_gate(env.clock, env.sessions, env.hooks),
      m_delegate(env.appSettings, m_gate, std::move(env.analytics)), m_driver(m_delegate),
      m_toasts(env.clock),
      m_updater(std::make_unique<Updater>(env.clock, env.network, std::move(settings), m_driver, m_delegate))
{
}

UpdateService::~UpdateService()
{
    // Stops the gate before any member is destroyed.
    m_gate.stop();
}

void UpdateService::start()
{
    // Only production builds turn on automatic checks. The updater is started either way.
    if (m_production)
        m_updater->setAutomaticallyChecksForUpdates(true);
    if (auto started = m_updater->start(); !started)
        qCInfo(lcUpdateService).noquote() << "The app runs on without updates";
}

void UpdateService::presentToast(QObject *viewModel, const QString &version, const QString &notes)
{
    // An empty notes string is passed as no notes at all, so the toast then shows no notes line.
    m_toasts.present(viewModel, version, notes.isEmpty() ? std::nullopt : std::optional<QString>(notes));
}

} // namespace halcyra::updates
