#pragma once

#include "updates/idlegate.h"
#include "updates/updater.h"
#include "updates/updaterdelegate.h"
#include "updates/updatetoastpresenter.h"

#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace halcyra::updates {

// The build's update feed address and public key (base64 in the build
// setting); empty when not set, which means updates are off.
QUrl configuredFeedUrl();
QByteArray configuredPublicKey();

// Starts `executable` (detached, in its own session) once this process has
// exited and released what a new copy needs (the single-instance lock).
void relaunchAtExit(const QString &executable);

// Everything updates need at run time, built once at start-up: the gate, the
// delegate and silent driver, the updater and the toast presenter. Main thread.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        platform::Clock &clock;
        QNetworkAccessManager &network;
        platform::AppSettings &appSettings;
        SessionPhaseSource &sessions;
        HookActivitySource &hooks;
        AnalyticsSink analytics;
        // Production builds check (and download) automatically.
        bool production = false;
    };

    UpdateService(Environment env, UpdaterSettings settings, QObject *parent = nullptr);
    ~UpdateService() override;

    // The settings of this copy: the build's feed and key, the install it
    // runs from, the cache folder; relaunching quits the app and starts the
    // new executable after exit.
    static UpdaterSettings settingsForThisCopy(const QString &appVersion);

    // Starts the updater; a failure is logged and the app runs on without updates.
    void start();
    QString offReason() const { return m_updater->offReason(); }
    // A check the user asked for (the menu's row).
    void checkForUpdates() { m_updater->checkForUpdates(); }
    // The check a non-production build makes at every launch.
    void checkOnLaunch() { m_updater->checkForUpdatesInBackground(); }
    // No install before `until` (after the computer wakes).
    void holdUntil(const QDateTime &until) { m_gate.setEarliestNextCheck(until); }
    void presentToast(QObject *viewModel, const QString &version, const QString &notes);
    // At quit: an update that was held is switched to for the next launch.
    bool installOnQuit() { return m_updater->installOnQuit(); }

    IdleGate &gate() { return m_gate; }
    UpdaterDelegate &delegate() { return m_delegate; }
    UpdateToastPresenter &toasts() { return m_toasts; }

private:
    bool m_production;
    IdleGate m_gate;
    UpdaterDelegate m_delegate;
    SilentUserDriver m_driver;
    UpdateToastPresenter m_toasts;
    std::unique_ptr<Updater> m_updater;
};

} // namespace halcyra::updates
