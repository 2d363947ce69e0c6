#pragma once

#include "platform/appsettings.h"
#include "platform/clock.h"
#include "services/planusageapi.h"
#include "services/planusagetypes.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace halcyra::services {

class CliPresenceProbing;
class CredentialStore;

// The Claude plan usage behind the panel's footer and the menu's account
// section. Main thread. Reads Claude Code's credentials only when the user
// asks to connect, fetches the usage, keeps the last good figures through later
// failures and refreshes them only while the panel is open, slowing down after
// failures. The credential read and the CLI probe run on a worker thread; the
// fetch is asynchronous; every delay goes through the clock.
class PlanUsageService final : public QObject
{
    Q_OBJECT
public:
    static inline const QByteArray kDisableVariable = QByteArrayLiteral("HALCYRA_DISABLE_PLAN_USAGE");
    static constexpr std::chrono::seconds kPollInterval{60};
    static constexpr std::chrono::seconds kMaxBackoffWait{540};
    static constexpr std::chrono::seconds kStaleAfter{60};
    static constexpr std::chrono::seconds kPromptingTimeout{60};

    struct Dependencies
    {
        platform::Clock &clock;
        platform::AppSettings &settings;
        CredentialStore &credentials;
        CliPresenceProbing &cliProbe;
        PlanUsageApi &api;
    };

    explicit PlanUsageService(Dependencies deps, QObject *parent = nullptr);
    ~PlanUsageService() override;

    const PlanUsageState &state() const { return m_state; }
    const std::optional<ClaudeCredentials> &cachedCredentials() const { return m_cachedCredentials; }
    quint64 backoffSeconds() const { return m_backoffSeconds; }
    bool isPolling() const { return m_polling; }

    // At launch: unless HALCYRA_DISABLE_PLAN_USAGE is set, connects again when
    // an earlier run had connected; otherwise works out idle or CLI-missing off
    // the main thread, reading no secret and fetching nothing.
    void start();
    // The footer's Connect, Retry and Reconnect: previewing, except while
    // previewing, prompting or showing usage.
    void requestConnect();
    // The footer's Continue: only while previewing, runs connect().
    void continueConnect();
    // Reads the credentials (off the main thread) and, on success, fetches.
    void connect();
    // The footer's Cancel: only while previewing, back to idle or CLI-missing.
    void endPreview();
    // Forgets the credentials and the usage; a fetch in flight changes nothing.
    void disconnect();
    void notchDidOpen();
    void notchDidClose();

signals:
    void stateChanged();
    void cachedCredentialsChanged();

private:
    enum class FetchKind { Connect, Refetch, Poll };

    void setState(PlanUsageState state);
    void setCachedCredentials(std::optional<ClaudeCredentials> credentials);
    void resolveIdleState(bool onlyIfPreviewing);
    void applyLoadResult(const CredentialsLoadResult &result);
    void fetchUsage(const ClaudeCredentials &credentials, FetchKind kind);
    bool hasExpired(const ClaudeCredentials &credentials) const;
    void rereadThenFetch(FetchKind kind);
    void applyFetch(const ClaudeCredentials &credentials, const UsageResult &result);
    void stepBackoff();
    void startPollingIfNeeded();
    void schedulePollRound();
    void pollRound();
    void stopPolling();

    Dependencies m_deps;
    PlanUsageState m_state;
    std::optional<PlanUsage> m_lastGoodUsage;
    std::optional<ClaudeCredentials> m_cachedCredentials;
    quint64 m_backoffSeconds = 0;

    // Advanced by disconnect: a fetch or read begun before it changes nothing.
    quint64 m_generation = 0;
    quint64 m_readGeneration = 0;
    quint64 m_resolveGeneration = 0;
    bool m_polling = false; // cleared only by close and disconnect
    platform::ScheduledTask m_pollTimer;
    CancelFetch m_pollFetch;
    platform::ScheduledTask m_promptingTimeout;
    // The credential reads and the CLI probe, one at a time; waited for on
    // destruction, so they never outlive the stores they use.
    QThreadPool m_workers;
};

} // namespace halcyra::services
