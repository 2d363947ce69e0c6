#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace halcyra::hooks {

// One part of the integration check.
struct HealthStatus
{
    enum class Kind { degraded, failed, healthy };

    Kind kind = Kind::healthy;
    QString reason;
    std::optional<QString> fix; // only for `failed`, when there is a known remedy

    static HealthStatus healthy() { return {}; }
    static HealthStatus degraded(QString reason) { return {Kind::degraded, std::move(reason), std::nullopt}; }
    static HealthStatus failed(QString reason, std::optional<QString> fix = std::nullopt)
    {
        return {Kind::failed, std::move(reason), std::move(fix)};
    }
    bool isHealthy() const { return kind == Kind::healthy; }

    bool operator==(const HealthStatus &) const = default;
};

struct HealthReport
{
    HealthStatus hookInstallation;
    HealthStatus socketServer;
    HealthStatus pythonAvailability;
    HealthStatus settingsIntegrity;
    QDateTime timestamp;

    // The first problem in the order above: its reason and fix text.
    std::optional<std::pair<QString, std::optional<QString>>> primaryIssue() const;

    bool operator==(const HealthReport &) const = default;
};

// The four checks, each a blocking look at files or the socket.
namespace HealthChecks {
// Fails too when the installed script does not send its events to `socketPath`.
HealthStatus checkHookInstallation(const QString &homeDirectory, const QString &socketPath);
// `ownServerListening`, when known: whether this app's own server listens.
// When it does not, whoever answers on the path is another copy of the app.
HealthStatus checkSocketServer(const QString &socketPath,
                               std::optional<bool> ownServerListening = std::nullopt);
HealthStatus checkPythonAvailability(const QString &homeDirectory);
HealthStatus checkSettingsIntegrity(const QString &homeDirectory);
} // namespace HealthChecks

// Checks that the hook bridge can work (script installed, socket accepting,
// interpreter present, all hook entries in settings.json) on its own thread,
// and publishes every report. The Python check is repeated by periodic checks
// only while it is failing.
class HealthMonitor : public QObject
{
    Q_OBJECT

public:
    // `homeDirectory` empty: the current user's home.
    explicit HealthMonitor(platform::Clock &clock, QString homeDirectory = {}, QObject *parent = nullptr);
    ~HealthMonitor() override;

    // Runs every check on the monitor's own worker thread; `done` (optional)
    // gets the report on the thread the monitor lives on. reportChanged() is
    // emitted as well.
    void check(std::function<void(const HealthReport &)> done = {});
    void periodicCheck();
    // Runs periodicCheck() every `interval`; a second call replaces the timer.
    void startPeriodicChecks(std::chrono::milliseconds interval);

    std::optional<HealthReport> latestReport() const;
    // Tells the socket check whether this app's own server listens (asked on
    // the monitor's thread).
    void setOwnServer(std::function<bool()> listening);

signals:
    // Every new report, emitted on the monitor's own thread.
    void reportChanged(const halcyra::hooks::HealthReport &report);

private:
    void run(bool full, std::function<void(const HealthReport &)> done);
    void schedulePeriodic();

    platform::Clock &m_clock;
    QString m_home;
    mutable QMutex m_lock; // guards m_latest, the Python result and m_ownServerListening
    std::optional<HealthReport> m_latest;
    HealthStatus m_lastPythonCheck;
    bool m_lastPythonCheckFailed = false;
    std::function<bool()> m_ownServerListening;
    std::chrono::milliseconds m_interval{0};
    platform::ScheduledTask m_timer;

    struct ThreadStopper
    {
        void operator()(QThread *thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    QObject *m_executor = nullptr; // lives on m_thread
};

} // namespace halcyra::hooks

Q_DECLARE_METATYPE(halcyra::hooks::HealthReport)
