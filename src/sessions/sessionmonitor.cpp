#include "sessionmonitor.h"

#include "hooks/hooksocketserver.h"
#include "sessions/analytics.h"
#include "hooks/hookeventderivations.h"
#include "transcripts/interruptwatcher.h"

namespace halcyra::sessions {

using model::SessionPhase;

namespace {

bool startsWatching(const SessionPhase &phase)
{
    switch (phase.kind()) {
    case SessionPhase::Kind::waitingForApproval:
    case SessionPhase::Kind::processing:
    case SessionPhase::Kind::waitingForInput:
    case SessionPhase::Kind::compacting:
        return true;
    case SessionPhase::Kind::idle:
    case SessionPhase::Kind::ended:
        return false;
    }
    return false;
}

// Every decoded hook event: to the store, to the interrupt watchers, and back
// to the server for the held requests it makes moot. Runs on the server's thread.
void forwardHookEvent(const model::HookEvent &event, SessionStoreThread &store, hooks::HookSocketServer &server,
                      transcripts::InterruptWatcherManager &watchers, platform::Clock &clock)
{
    store.post(model::events::HookReceived{event});
    if (startsWatching(hooks::sessionPhase(event, clock.now())) && !qEnvironmentVariableIsSet("HALCYRA_DISABLE_DISCOVERY")) {
        QMetaObject::invokeMethod(
            &watchers, [w = &watchers, id = event.sessionId, cwd = event.cwd] { w->startWatching(id, cwd); },
            Qt::QueuedConnection);
    }
    if (event.status == QStringLiteral("ended")) {
        QMetaObject::invokeMethod(
            &watchers, [w = &watchers, id = event.sessionId] { w->stopWatching(id); }, Qt::QueuedConnection);
    }
    if (event.event == QStringLiteral("Stop"))
        server.cleanUpSessionPermissions(event.sessionId);
    if (event.event == QStringLiteral("PostToolUse") && event.toolUseId)
        server.closeCompletedPermission(*event.toolUseId);
}

} // namespace

SessionMonitor::SessionMonitor(Services services, QObject *parent) : QObject(parent), m_services(services)
{
    SessionStore *store = m_services.store.store();
    connect(store, &SessionStore::sessionsPublished, this, &SessionMonitor::updateFromSessions,
            Qt::QueuedConnection);
    connect(
        store, &SessionStore::sessionDetected, this,
        [this](const QString &terminalApp, int sessionCount) {
            const QString count = QString::number(sessionCount);
            m_services.analytics.send(QStringLiteral("app.session_detected"),
                                      {{QStringLiteral("session_count"), count},
                                       {QStringLiteral("terminal_app"), terminalApp}});
            m_services.analytics.setContextProperty(QStringLiteral("session_count"), count);
        },
        Qt::QueuedConnection);
    connect(&m_services.watchers, &transcripts::InterruptWatcherManager::interruptDetected, this,
            &SessionMonitor::didDetectInterrupt);
    connect(&m_services.watchers, &transcripts::InterruptWatcherManager::fileChangeDetected, this,
            &SessionMonitor::didDetectFileChange);
    // The current list arrives first, like every later one.
    m_services.store.invoke([](SessionStore &s) { emit s.sessionsPublished(s.sortedSessions()); });
}

SessionMonitor::~SessionMonitor() = default;

void SessionMonitor::updateFromSessions(const SessionList &sessions)
{
    m_instances = sessions;
    SessionList pending;
    for (const model::SessionState &session : sessions) {
        if (session.phase.needsUser())
            pending.append(session);
    }
    m_pendingInstances = std::move(pending);
    emit instancesChanged();
    emit pendingInstancesChanged();
}

std::optional<model::SessionState> SessionMonitor::session(const QString &sessionId) const
{
    for (const model::SessionState &s : m_instances) {
        if (s.sessionId == sessionId)
            return s;
    }
    return std::nullopt;
}

void SessionMonitor::startMonitoring()
{
    // The handlers refer to long-lived services only, never to the monitor.
    SessionStoreThread *store = &m_services.store;
    hooks::HookSocketServer *server = &m_services.server;
    transcripts::InterruptWatcherManager *watchers = &m_services.watchers;
    platform::Clock *clock = &m_services.clock;
    m_services.server.start(
        [store, server, watchers, clock](const model::HookEvent &event) {
            forwardHookEvent(event, *store, *server, *watchers, *clock);
        },
        [store](const QString &sessionId, const QString &toolUseId) {
            store->post(model::events::PermissionSocketFailed{sessionId, toolUseId});
        });
    emit monitoringStarted();
}

void SessionMonitor::receiveHookEvent(const model::HookEvent &event)
{
    forwardHookEvent(event, m_services.store, m_services.server, m_services.watchers, m_services.clock);
}

void SessionMonitor::receivePermissionFailure(const QString &sessionId, const QString &toolUseId)
{
    m_services.store.post(model::events::PermissionSocketFailed{sessionId, toolUseId});
}

void SessionMonitor::approvePermission(const QString &sessionId, const QString &toolUseId)
{
    m_services.server.sendPermissionResponse(toolUseId, QStringLiteral("allow"));
    m_services.store.post(model::events::PermissionApproved{sessionId, toolUseId});
}

void SessionMonitor::approvePermissionWithRule(const QString &sessionId, const QString &toolUseId,
                                               const model::PermissionRule &rule)
{
    m_services.server.sendPermissionResponse(toolUseId, QStringLiteral("allow"), std::nullopt, rule);
    m_services.store.post(model::events::PermissionApproved{sessionId, toolUseId});
}

void SessionMonitor::denyPermission(const QString &sessionId, const QString &toolUseId,
                                    const std::optional<QString> &reason)
{
    m_services.server.sendPermissionResponse(toolUseId, QStringLiteral("deny"), reason);
    m_services.store.post(model::events::PermissionDenied{sessionId, toolUseId, reason});
}

void SessionMonitor::respondToInputRequest(const QString &sessionId, const QString &toolUseId,
                                           const QString &answer)
{
    approvePermission(sessionId, toolUseId);
    m_services.clock.schedule(TypingDelay, this, [this, sessionId, answer] { typeAnswer(sessionId, answer); });
}

void SessionMonitor::typeAnswer(const QString &sessionId, const QString &answer)
{
    const std::optional<model::SessionState> session = this->session(sessionId);
    if (!session || !session->tty || session->tty->isEmpty()) {
        emit inputRequestSendFailed(sessionId);
        return;
    }
    const QString tty = *session->tty;
    const std::optional<qint64> pid = session->pid;
    const auto cachedIt = m_tmuxTargetCache.constFind(sessionId);
    const std::optional<terminal::TmuxPane> cached =
        cachedIt == m_tmuxTargetCache.cend() ? std::nullopt : std::optional(*cachedIt);

    platform::ProcessExecuting *runner = &m_services.runner;
    terminal::TmuxPathFinder *paths = &m_services.tmuxPaths;
    platform::ProcessTable *processes = &m_services.processes;
    const QStringList serverArgs = m_services.tmuxServerArgs;
    m_tmuxJobs.post<std::optional<terminal::TmuxPane>>(
        this,
        [=]() -> std::optional<terminal::TmuxPane> {
            terminal::Tmux tmux(*runner, *paths, serverArgs);
            auto pane = tmux.verifiedPaneForSession(tty, pid, cached, *processes);
            if (!pane || !tmux.sendText(pane->paneId, answer, true))
                return std::nullopt;
            return pane;
        },
        [this, sessionId](std::optional<terminal::TmuxPane> pane) {
            if (pane) {
                m_tmuxTargetCache.insert(sessionId, *pane);
            } else {
                m_tmuxTargetCache.remove(sessionId);
                emit inputRequestSendFailed(sessionId);
            }
        });
}

void SessionMonitor::didDetectInterrupt(const QString &sessionId)
{
    m_services.store.post(model::events::InterruptDetected{sessionId});
    m_services.watchers.stopWatching(sessionId);
}

void SessionMonitor::didDetectFileChange(const QString &sessionId, const QString &cwd)
{
    m_services.store.invoke([sessionId, cwd](SessionStore &store) { store.syncTranscriptIfTracked(sessionId, cwd); });
}

} // namespace halcyra::sessions
