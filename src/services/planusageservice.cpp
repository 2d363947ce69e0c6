/*
 * Drives the plan-usage state on the main thread. The footer's actions lead through previewing and
 * prompting to a credential read on a one-thread pool, whose result comes back and becomes a
 * fetch. applyFetch turns each fetch result into state, keeping the last good usage and stepping a
 * backoff that stretches the poll wait. Polling runs only while the panel is open. Three counters
 * drop late work: work begun before a disconnect, a read superseded by a newer one, or an idle
 * resolution superseded by a newer one.
 */
#include "services/planusageservice.h"

#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"
#include "services/planusagelog.h"

namespace halcyra::services {

using Kind = PlanUsageState::Kind;

PlanUsageService::PlanUsageService(Dependencies deps, QObject *parent) : QObject(parent), m_deps(deps)
{
    // One thread runs the credential reads and the CLI probe strictly in the order they were
    // queued.
    m_workers.setMaxThreadCount(1);
    m_workers.setObjectName(QStringLiteral("plan-usage-reader"));
}

PlanUsageService::~PlanUsageService()
{
    // Timers and the poll fetch are cancelled first; waiting on the pool then keeps worker tasks
    // from outliving the stores they point to.
    m_pollTimer.cancel();
    m_promptingTimeout.cancel();
    if (m_pollFetch)
        m_pollFetch();
    m_workers.waitForDone();
}

void PlanUsageService::setState(PlanUsageState state)
{
    // Ok emits even when equal, so every fetch that ends in Ok, fresh or cached, reaches the
    // views; other kinds emit only on a real change.
    const bool changed = !(state == m_state) || state.kind == Kind::Ok;
    m_state = std::move(state);
    if (changed)
        emit stateChanged();
}

void PlanUsageService::setCachedCredentials(std::optional<ClaudeCredentials> credentials)
{
    if (credentials == m_cachedCredentials)
        return;
    m_cachedCredentials = std::move(credentials);
    emit cachedCredentialsChanged();
}

void PlanUsageService::start()
{
    // Only presence counts: any value, empty included, switches the service off and leaves the
    // state at its default Idle.
    if (qEnvironmentVariableIsSet(kDisableVariable.constData())) {
        qCInfo(lcPlanUsage) << "Plan usage switched off by" << kDisableVariable.constData();
        return;
    }
    // Connected in an earlier run: the credentials are read again (a file
    // read, no prompt) instead of asking the user to connect at every launch.
    if (m_deps.settings.planUsageConnected()) {
        qCInfo(lcPlanUsage) << "Connected in an earlier run; reading the credentials again";
        connect();
        return;
    }
    resolveIdleState(false);
}

void PlanUsageService::resolveIdleState(bool onlyIfPreviewing)
{
    // Each call takes a fresh generation, so only the latest resolution applies.
    const quint64 generation = ++m_resolveGeneration;
    CredentialStore *store = &m_deps.credentials;
    CliPresenceProbing *probe = &m_deps.cliProbe;
    QPointer<PlanUsageService> self(this);
    m_workers.start([self, store, probe, generation, onlyIfPreviewing] {
        // Either an existing credential item or an installed CLI is enough to offer Connect.
        const bool connectable = store->itemExists() || probe->isInstalled();
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, onlyIfPreviewing, connectable] {
                if (!self || generation != self->m_resolveGeneration)
                    return;
                // Set by endPreview: a late answer must not overwrite a state the user has moved
                // on to.
                if (onlyIfPreviewing && self->m_state.kind != Kind::Previewing)
                    return;
                self->setState(PlanUsageState::of(connectable ? Kind::Idle : Kind::CliMissing));
            },
            Qt::QueuedConnection);
    });
}

void PlanUsageService::requestConnect()
{
    // Idle, Error, Denied, ReconnectRequired and CliMissing move to Previewing; the other three
    // kinds ignore the request.
    switch (m_state.kind) {
    case Kind::Previewing:
    case Kind::Prompting:
    case Kind::Ok:
        return;
    default:
        ++m_resolveGeneration; // a resolve still under way no longer applies
        setState(PlanUsageState::of(Kind::Previewing));
    }
}

void PlanUsageService::continueConnect()
{
    if (m_state.kind == Kind::Previewing)
        connect();
}

void PlanUsageService::endPreview()
{
    // Passing true lets a Continue pressed meanwhile win over the pending resolution.
    if (m_state.kind == Kind::Previewing)
        resolveIdleState(true);
}

void PlanUsageService::connect()
{
    setState(PlanUsageState::of(Kind::Prompting));
    // Only the latest connect's timeout can push Prompting back to Idle after 60 s.
    m_promptingTimeout.cancel();
    m_promptingTimeout = m_deps.clock.schedule(kPromptingTimeout, this, [this] {
        if (m_state.kind == Kind::Prompting) {
            qCWarning(lcPlanUsage) << "Credential read did not return in time; back to idle";
            setState(PlanUsageState::of(Kind::Idle));
        }
    });
    qCInfo(lcPlanUsage) << "Reading Claude Code's credentials";

    // A newer connect or a disconnect makes this read stale; a read that answers after the timeout
    // is still applied.
    const quint64 read = ++m_readGeneration;
    const quint64 generation = m_generation;
    CredentialStore *store = &m_deps.credentials;
    QPointer<PlanUsageService> self(this);
    m_workers.start([self, store, read, generation] {
        CredentialsLoadResult result = store->load();
        QMetaObject::invokeMethod(
            self.data(),
            [self, read, generation, result = std::move(result)] {
                if (!self || read != self->m_readGeneration || generation != self->m_generation)
                    return; // a newer read or a disconnect came first
                // The state stays Prompting through the fetch that follows; without this cancel, a
                // slow fetch would be pushed back to Idle.
                self->m_promptingTimeout.cancel();
                self->applyLoadResult(result);
            },
            Qt::QueuedConnection);
    });
}

void PlanUsageService::applyLoadResult(const CredentialsLoadResult &result)
{
    // Only Success fetches; NotFound and InvalidBlob also forget the cached credentials, while
    // Denied and Failure keep them.
    switch (result.status) {
    case CredentialsLoadStatus::Success:
        fetchUsage(*result.credentials, FetchKind::Connect);
        return;
    case CredentialsLoadStatus::Denied:
        qCWarning(lcPlanUsage) << "Credentials file not readable";
        setState(PlanUsageState::of(Kind::Denied));
        return;
    case CredentialsLoadStatus::NotFound:
        setCachedCredentials(std::nullopt);
        setState(PlanUsageState::of(Kind::ReconnectRequired));
        return;
    case CredentialsLoadStatus::InvalidBlob:
        setCachedCredentials(std::nullopt);
        setState(PlanUsageState::failed(PlanUsageError::InvalidCredentialBlob));
        return;
    case CredentialsLoadStatus::Failure:
        setState(PlanUsageState::failed(PlanUsageError::KeychainUnavailable));
        return;
    }
}

bool PlanUsageService::hasExpired(const ClaudeCredentials &credentials) const
{
    // Credentials with no expiry never count as expired; an expiry equal to now already does.
    return credentials.expiresAt && *credentials.expiresAt <= m_deps.clock.now();
}

void PlanUsageService::fetchUsage(const ClaudeCredentials &credentials, FetchKind kind)
{
    // An expired token is never sent: a Connect has just loaded it and fails as Unauthorized,
    // while refetches and polls reread the store first.
    if (hasExpired(credentials)) {
        if (kind != FetchKind::Connect) {
            // Claude Code renews its token in the file: the kept one is read again.
            rereadThenFetch(kind);
            return;
        }
        qCWarning(lcPlanUsage) << "Claude Code's access token has expired; not sent";
        applyFetch(credentials, std::unexpected(UsageFailure{PlanUsageError::Unauthorized}));
        return;
    }
    const quint64 generation = m_generation;
    auto handle = std::make_shared<CancelFetch>();
    *handle = m_deps.api.fetch(credentials.accessToken, this,
                               [this, credentials, generation, kind, handle](const UsageResult &result) {
                                   // Cleared before the generation check, so a finished poll fetch
                                   // is never cancelled later.
                                   if (kind == FetchKind::Poll)
                                       m_pollFetch = nullptr;
                                   if (generation != m_generation) {
                                       qCInfo(lcPlanUsage) << "Usage fetched before a disconnect; ignored";
                                       return;
                                   }
                                   applyFetch(credentials, result);
                                   // Each round schedules the next only once its fetch completes,
                                   // so rounds never overlap.
                                   if (kind == FetchKind::Poll && m_polling)
                                       schedulePollRound();
                               });
    // Only poll fetches are kept, so closing the panel cancels a poll but lets a connect or
    // refetch finish.
    if (kind == FetchKind::Poll)
        m_pollFetch = *handle;
}

void PlanUsageService::rereadThenFetch(FetchKind kind)
{
    const quint64 generation = m_generation;
    CredentialStore *store = &m_deps.credentials;
    QPointer<PlanUsageService> self(this);
    m_workers.start([self, store, generation, kind] {
        CredentialsLoadResult result = store->load();
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, kind, result = std::move(result)] {
                if (!self || generation != self->m_generation)
                    return; // disconnected meanwhile
                if (kind == FetchKind::Poll && !self->m_polling)
                    return; // the panel closed meanwhile: this round has no outcome
                if (result.status == CredentialsLoadStatus::Success &&
                    !self->hasExpired(*result.credentials)) {
                    self->fetchUsage(*result.credentials, kind);
                    return;
                }
                qCWarning(lcPlanUsage)
                    << "Claude Code's access token has expired and was not renewed; not sent";
                // applyFetch's failure path reads no credentials, so the empty default used when
                // nothing is cached changes nothing.
                const ClaudeCredentials kept = self->m_cachedCredentials.value_or(ClaudeCredentials{});
                self->applyFetch(kept, std::unexpected(UsageFailure{PlanUsageError::Unauthorized}));
                // A failed reread still keeps the poll loop going.
                if (kind == FetchKind::Poll && self->m_polling)
                    self->schedulePollRound();
            },
            Qt::QueuedConnection);
    });
}

void PlanUsageService::applyFetch(const ClaudeCredentials &credentials, const UsageResult &result)
{
    // Success also resets the backoff and records the connection, so the next start reconnects
    // without asking.
    if (result) {
        PlanUsage usage = makePlanUsage(*result, m_deps.clock.now());
        m_lastGoodUsage = usage;
        setCachedCredentials(credentials);
        m_backoffSeconds = 0;
        setState(PlanUsageState::ok(std::move(usage)));
        qCInfo(lcPlanUsage) << "fetchUsage success; state=.ok";
        m_deps.settings.setPlanUsageConnected(true);
        return;
    }
    const UsageFailure &failure = result.error();
    const PlanUsageError error = failure.error;
    // With earlier figures, every failure keeps Ok with them; without them, the error decides the
    // state.
    const bool cached = m_lastGoodUsage.has_value();
    switch (error) {
    case PlanUsageError::NetworkError:
        // Network errors lengthen the backoff even without a cache; an invalid response never
        // does.
        stepBackoff();
        qCCritical(lcPlanUsage).noquote()
            << (cached ? "fetchUsage networkError; staying in .ok with cached usage"
                       : "fetchUsage networkError without cache; state=.error(.networkError)");
        setState(cached ? PlanUsageState::ok(*m_lastGoodUsage) : PlanUsageState::failed(failure));
        return;
    case PlanUsageError::InvalidResponse:
        qCCritical(lcPlanUsage).noquote()
            << (cached ? "fetchUsage invalidResponse; staying in .ok with cached usage"
                       : "fetchUsage invalidResponse without cache; state=.error(.invalidResponse)");
        setState(cached ? PlanUsageState::ok(*m_lastGoodUsage) : PlanUsageState::failed(failure));
        return;
    // Unauthorized and any other error share the tail: with a cache the backoff steps and Ok
    // stays, without one the user must reconnect.
    case PlanUsageError::Unauthorized:
        qCCritical(lcPlanUsage).noquote()
            << (cached ? "fetchUsage 401; staying in .ok with cached usage"
                       : "fetchUsage 401 without cache; state=.reconnectRequired");
        break;
    default:
        qCCritical(lcPlanUsage).noquote() << "fetchUsage unexpected error:" << errorName(error);
        break;
    }
    if (cached) {
        stepBackoff();
        setState(PlanUsageState::ok(*m_lastGoodUsage));
    } else {
        setState(PlanUsageState::of(Kind::ReconnectRequired));
    }
}

void PlanUsageService::stepBackoff()
{
    // Steps 0, 10, 30, 120, then 600 for good; after two failures it is 30, so the next round
    // waits 60 + 30 = 90 s.
    switch (m_backoffSeconds) {
    case 0:
        m_backoffSeconds = 10;
        break;
    case 10:
        m_backoffSeconds = 30;
        break;
    case 30:
        m_backoffSeconds = 120;
        break;
    default:
        m_backoffSeconds = 600;
        break;
    }
}

void PlanUsageService::notchDidOpen()
{
    // Refetches only figures more than 60 s old: figures fetched 61 s ago are refreshed, figures
    // fetched 60 s ago are not.
    if (m_state.kind == Kind::Ok && m_cachedCredentials &&
        m_state.usage.fetchedAt.secsTo(m_deps.clock.now()) > kStaleAfter.count())
        fetchUsage(*m_cachedCredentials, FetchKind::Refetch);
    // Polling starts only from Ok, also when no refetch was needed.
    startPollingIfNeeded();
}

void PlanUsageService::notchDidClose()
{
    stopPolling();
}

void PlanUsageService::startPollingIfNeeded()
{
    if (m_polling || m_state.kind != Kind::Ok)
        return;
    m_polling = true;
    schedulePollRound();
}

void PlanUsageService::schedulePollRound()
{
    // The backoff is capped at 540 s: a backoff of 0 gives a 60 s wait, 120 gives 180 s, and 600
    // gives 600 s.
    const auto wait = kPollInterval + std::min(std::chrono::seconds(m_backoffSeconds), kMaxBackoffWait);
    m_pollTimer.cancel();
    m_pollTimer = m_deps.clock.schedule(wait, this, [this] { pollRound(); });
}

void PlanUsageService::pollRound()
{
    if (!m_polling)
        return;
    if (m_state.kind == Kind::Ok && m_cachedCredentials)
        fetchUsage(*m_cachedCredentials, FetchKind::Poll);
    // Otherwise the loop ends here; m_polling stays set until close or disconnect.
}

void PlanUsageService::stopPolling()
{
    m_polling = false;
    m_pollTimer.cancel();
    if (m_pollFetch) {
        // A fetch cut short by closing the panel has no outcome.
        CancelFetch cancel = std::exchange(m_pollFetch, nullptr);
        cancel();
    }
}

void PlanUsageService::disconnect()
{
    // Advanced first, so every read, reread and fetch still under way changes nothing when it
    // returns.
    ++m_generation;
    m_lastGoodUsage.reset();
    setCachedCredentials(std::nullopt);
    stopPolling();
    m_deps.settings.setPlanUsageConnected(false);
    setState(PlanUsageState::of(Kind::Idle));
    qCInfo(lcPlanUsage) << "Disconnected";
}

} // namespace halcyra::services
