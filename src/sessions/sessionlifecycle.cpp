#include "sessions/sessionlifecycle.h"

#include "sessions/processlivenessmonitor.h"
#include "sessions/sessiondiscoveryservice.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"

#include <QThread>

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
        const SessionDiscoveryService discovery(m_services.clock, m_services.processes, m_services.homeDir);
        const int count = restoreAndDiscoverSessions(
            m_services.log, m_services.processes, discovery,
            [&store](model::events::SessionDiscovered session) { store.post(std::move(session)); });
        QMetaObject::invokeMethod(
            this, [this, count] { emit restoreFinished(count); }, Qt::QueuedConnection);
    }));
    m_restore->setObjectName(QStringLiteral("session-restore"));
    m_restore->start();
}

} // namespace halcyra::sessions
