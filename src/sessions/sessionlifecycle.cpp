#include "sessions/sessionlifecycle.h"

#include "sessions/processlivenessmonitor.h"
#include "sessions/sessiondiscoveryservice.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"

#include "platform/logging.h"

#include <QThread>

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

SessionLifecycle::~SessionLifecycle() = default;

void SessionLifecycle::follow(SessionMonitor &monitor)
{
    connect(&monitor, &SessionMonitor::monitoringStarted, this, &SessionLifecycle::start);
}

void SessionLifecycle::start()
{
    m_liveness->start();
    if (m_restore)
        return;
    // Reading the log, the process table and transcripts blocks: not here.
    m_restore.reset(QThread::create([this] {
        SessionStoreThread &store = m_services.store;
        SessionPersistence *log = &m_services.log;
        const SessionDiscoveryService discovery(m_services.clock, m_services.processes, m_services.homeDir);
        log->beginRestore();
        const int count = restoreAndDiscoverSessions(
            *log, m_services.processes, discovery, [&store, log](model::events::SessionDiscovered session) {
                // Asked on the store's thread, in order with the hook events:
                // a session whose end the store has applied stays ended.
                store.invoke([log, session = std::move(session)](SessionStore &s) {
                    if (log->endedDuringRestore(session.sessionId)) {
                        qCInfo(lcLifecycle).noquote()
                            << "Not restoring" << platform::shortSessionId(session.sessionId)
                            << "- it ended meanwhile";
                        return;
                    }
                    s.process(model::SessionEvent(session));
                });
            });
        // After everything handed over has been applied.
        store.invoke([log](SessionStore &) { log->finishRestore(); });
        QMetaObject::invokeMethod(
            this, [this, count] { emit restoreFinished(count); }, Qt::QueuedConnection);
    }));
    m_restore->setObjectName(QStringLiteral("session-restore"));
    m_restore->start();
}

} // namespace halcyra::sessions
