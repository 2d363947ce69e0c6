#include "startuprestore.h"

#include "sessions/livenessmonitor.h"
#include "sessions/sessiondiscovery.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"

#include <QThread>

#include <csignal>
#include <limits>

namespace halcyra::sessions {

bool runsClaudeCode(const QString &command)
{
    const qsizetype blank = command.indexOf(QLatin1Char(' '));
    const QString first = blank < 0 ? command : command.left(blank);
    if (first == QLatin1String("claude") || first.endsWith(QLatin1String("/claude")))
        return true;
    return command.contains(QLatin1String("claude-code"), Qt::CaseInsensitive);
}

bool processExists(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

QList<model::events::SessionDiscovered> restorableSessions(const QList<ReplayedSession> &logged,
                                                           const platform::ProcessSnapshot &snapshot)
{
    QList<model::events::SessionDiscovered> kept;
    for (const ReplayedSession &session : logged) {
        if (!session.pid || !processExists(*session.pid))
            continue;
        const auto row = snapshot.constFind(*session.pid);
        if (row == snapshot.constEnd() || !runsClaudeCode(row->command))
            continue;
        kept.append({session.sessionId, session.cwd, session.pid});
    }
    return kept;
}

int restoreAndDiscoverSessions(SessionPersistence &log, platform::ProcessTable &processes,
                               const SessionDiscoveryService &discovery,
                               const std::function<void(model::events::SessionDiscovered)> &discovered)
{
    if (qEnvironmentVariableIsSet("HALCYRA_DISABLE_DISCOVERY"))
        return 0;
    int count = 0;
    const QList<ReplayedSession> logged = log.replay();
    for (model::events::SessionDiscovered &session : restorableSessions(logged, processes.snapshot())) {
        discovered(std::move(session));
        ++count;
    }
    for (model::events::SessionDiscovered &session : discovery.discover()) {
        discovered(std::move(session));
        ++count;
    }
    return count;
}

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
