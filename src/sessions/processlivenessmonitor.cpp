#include "processlivenessmonitor.h"

#include "platform/logging.h"
#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"

HALCYRA_DEFINE_LOG(lcLiveness, "Liveness")

namespace halcyra::sessions {

QStringList endedSessions(const QList<model::SessionState> &sessions,
                          const platform::ProcessSnapshot &snapshot, const QDateTime &now)
{
    QStringList ended;
    const QDateTime pidlessCutOff = now.addSecs(-std::chrono::seconds(PidlessLifetime).count());
    for (const model::SessionState &session : sessions) {
        const QString shortId = platform::shortSessionId(session.sessionId);
        const std::optional<qint64> pid = session.pid;
        if (!pid) {
            // Nothing tells when such a session ends: it goes once it has been quiet long enough.
            if (session.lastActivity.isValid() && session.lastActivity <= pidlessCutOff) {
                qCInfo(lcLiveness, "Session %s has no process and was quiet for %lld min, removing",
                       qUtf8Printable(shortId), static_cast<long long>(PidlessLifetime.count()));
                ended.append(session.sessionId);
            }
            continue;
        }

        if (!processExists(*pid)) {
            qCInfo(lcLiveness, "Process %lld dead for session %s, removing", static_cast<long long>(*pid),
                   qUtf8Printable(shortId));
            ended.append(session.sessionId);
            continue;
        }
        const auto row = snapshot.constFind(*pid);
        if (row != snapshot.constEnd() && !runsClaudeCode(row->command)) {
            qCInfo(lcLiveness, "PID %lld reused (no longer Claude) for session %s, removing",
                   static_cast<long long>(*pid), qUtf8Printable(shortId));
            ended.append(session.sessionId);
        }
    }
    return ended;
}

ProcessLivenessMonitor::ProcessLivenessMonitor(platform::Clock &clock, platform::ProcessTable &processes,
                                               SessionStoreThread &store, QObject *parent)
    : QObject(parent), m_clock(clock), m_processes(processes), m_store(store)
{
}

ProcessLivenessMonitor::~ProcessLivenessMonitor()
{
    m_timer.cancel();
}

void ProcessLivenessMonitor::start()
{
    if (m_running)
        return;
    if (qEnvironmentVariableIsSet("HALCYRA_DISABLE_LIVENESS_MONITOR")) {
        qCDebug(lcLiveness, "Liveness monitor disabled via env var");
        return;
    }
    m_running = true;
    scheduleNext();
    qCDebug(lcLiveness, "Liveness monitor started (interval: %llds)",
            static_cast<long long>(Interval.count()));
}

void ProcessLivenessMonitor::scheduleNext()
{
    m_timer = m_clock.schedule(Interval, this, [this] {
        scheduleNext();
        checkLiveness();
    });
}

void ProcessLivenessMonitor::checkLiveness()
{
    m_store.invoke([&processes = m_processes, now = m_clock.now()](SessionStore &store) {
        QList<model::SessionState> sessions = store.sortedSessions();
        // A standalone session has no process to check, by design.
        sessions.removeIf([&store](const model::SessionState &s) { return store.isStandalone(s.sessionId); });
        if (sessions.isEmpty())
            return;
        for (const QString &id : endedSessions(sessions, processes.snapshot(), now))
            store.process(model::SessionEvent(model::events::SessionEnded{id}));
    });
}

} // namespace halcyra::sessions
