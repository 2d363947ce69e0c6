#include "sessions/sessionlifecycle.h"

#include "sessions/processlivenessmonitor.h"
#include "sessions/sessiondiscoveryservice.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"

#include "platform/logging.h"

#include <QSemaphore>
#include <QThread>

#include <memory>

HALCYRA_DEFINE_LOG(lcLifecycle, "Lifecycle")

namespace halcyra::sessions {

void SessionLifecycle::ThreadJoiner::operator()(QThread *thread) const
{
    thread->wait();
    delete thread;
}

SessionLifecycle::SessionLifecycle(Services services, QObject *parent)
    : QObject(parent), m_services(services),
      m_liveness(std::make_unique<ProcessLivenessMonitor>(services.clock, services.processes, services.store))
{
    m_services.store.invoke([log = &m_services.log](SessionStore &store) { store.setPublicationSink(log); });
}

SessionLifecycle::~SessionLifecycle()
{
    // The restore stops at its next piece; the thread is joined after this.
    m_stopping.store(true);
}

void SessionLifecycle::follow(SessionMonitor &monitor)
{
    m_followed = &monitor;
    connect(&monitor, &SessionMonitor::monitoringStarted, this, &SessionLifecycle::start);
    // Each session's process is watched as the sessions come and go; a
    // session that ends with its process closes what it still holds open.
    connect(&monitor, &SessionMonitor::instancesChanged, m_liveness.get(),
            [this, monitor = &monitor] { m_liveness->followSessions(monitor->publication()); });
    connect(m_liveness.get(), &ProcessLivenessMonitor::sessionsEnded, &monitor,
            &SessionMonitor::sessionsGone);
}

void SessionLifecycle::start()
{
    const bool wasRunning = m_liveness->isRunning();
    m_liveness->start();
    if (!wasRunning && m_followed)
        m_liveness->followSessions(m_followed->publication(), true); // the sessions already known
    if (m_restoreAsked)
        return;
    m_restoreAsked = true;
    const auto begin = [this, alive = QPointer<SessionLifecycle>(this)] {
        if (!alive || m_stopping.load())
            return;
        qCInfo(lcLifecycle) << "Start-up restore begins";
        // Reading the log, the process table and transcripts blocks: not here.
        m_restore.reset(QThread::create([this] { restore(); }));
        m_restore->setObjectName(QStringLiteral("session-restore"));
        m_restore->start();
    };
    if (m_restoreStart)
        m_restoreStart(begin);
    else
        begin();
}

void SessionLifecycle::restore()
{
    SessionStoreThread &store = m_services.store;
    SessionPersistence *log = &m_services.log;
    const SessionDiscoveryService discovery(m_services.clock, m_services.processes, m_services.homeDir);
    // Runs `work` on the store's thread and waits until it has run. Hook
    // events that arrived meanwhile were queued before it: they are applied
    // between one piece of the restore and the next.
    // A quit stops the waiting (the work still runs, on the store's thread):
    // false then.
    const auto onStore = [this,
                          &store](std::function<void(SessionStore &, const std::function<void()> &)> work) {
        auto done = std::make_shared<QSemaphore>();
        store.invoke(
            [work = std::move(work), done](SessionStore &s) { work(s, [done] { done->release(); }); });
        while (!done->tryAcquire(1, 50)) {
            if (m_stopping.load())
                return false;
        }
        return true;
    };
    QList<model::events::SessionDiscovered> chunk;
    const auto handOver = [&] {
        if (chunk.isEmpty() || m_stopping.load())
            return;
        // Those brought back working or waiting have their transcript
        // watched, as a hook event would have it: an interrupt, or an answer
        // in Claude Code's own dialog, shows only there.
        auto watched = std::make_shared<QList<std::pair<QString, QString>>>();
        const bool applied = onStore([log, watched, sessions = std::exchange(chunk, {})](
                                         SessionStore &s, const std::function<void()> &done) {
            // Asked on the store's thread, in order with the hook events: a
            // session whose end the store has applied stays ended.
            s.restoreSessions(sessions, [log](const QString &id) { return log->endedDuringRestore(id); });
            for (const model::events::SessionDiscovered &restored : sessions) {
                const std::optional<model::SessionState> session = s.session(restored.sessionId);
                if (session && model::watchesForInterrupt(session->phase))
                    watched->append({session->sessionId, session->cwd});
            }
            done();
        });
        if (applied && !watched->isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, watched] {
                    for (const auto &[sessionId, cwd] : std::as_const(*watched))
                        if (m_followed)
                            m_followed->watchTranscript(sessionId, cwd);
                },
                Qt::QueuedConnection);
    };
    log->beginRestore();
    const int count = restoreAndDiscoverSessions(*log, m_services.processes, discovery,
                                                 [&](model::events::SessionDiscovered session) {
                                                     chunk.append(std::move(session));
                                                     if (chunk.size() >= RestoreChunk)
                                                         handOver();
                                                 });
    handOver();
    if (m_stopping.load())
        return; // quitting: the log keeps what was not brought back, for the next start
    // After everything handed over has been applied.
    onStore([log](SessionStore &, const std::function<void()> &done) {
        log->finishRestore();
        done();
    });
    // The histories load on the store's thread, between hook events.
    onStore([](SessionStore &s, const std::function<void()> &done) { s.whenHistoriesLoaded(done); });
    QMetaObject::invokeMethod(
        this, [this, count] { emit restoreFinished(count); }, Qt::QueuedConnection);
}

} // namespace halcyra::sessions
