/*
 * Ends sessions whose process is gone or whose pid now runs something other than Claude Code.
 * start() arms a repeating timer on the clock. Each tick hands checkLiveness() to the store's
 * thread, where endedSessions() judges every session against processExists() and one process
 * snapshot, and a SessionEnded event is processed for each id it names.
 */
#include "livenessmonitor.h"

#include "platform/logging.h"
#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"

HALCYRA_DEFINE_LOG(lcLiveness, "Liveness")

namespace halcyra::sessions {

// A session is named at most once: a dead process ends it before the snapshot is looked at.
QStringList endedSessions(const QList<model::SessionState> &sessions, const platform::ProcessSnapshot &snapshot)
{
    QStringList ended;
    for (const model::SessionState &session : sessions) {
        const std::optional<qint64> pid = session.pid;
        // Sessions without a pid and demo sessions are never judged here, so they never end
        // through this check.
        if (!pid || session.sessionId.startsWith(QLatin1String("demo-")))
            continue;

        const QString shortId = platform::shortSessionId(session.sessionId);
        if (!processExists(*pid)) {
            qCInfo(lcLiveness, "Process %lld dead for session %s, removing", static_cast<long long>(*pid),
                   qUtf8Printable(shortId));
            ended.append(session.sessionId);
            continue;
        }
        // A pid missing from the snapshot counts as alive; only a row whose command is not Claude
        // Code's ends the session.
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
    qCDebug(lcLiveness, "Liveness monitor started (interval: %llds)", static_cast<long long>(Interval.count()));
}

void ProcessLivenessMonitor::scheduleNext()
{
    // Each tick first schedules the next one, so checks repeat every Interval, the first one
    // Interval after start().
    m_timer = m_clock.schedule(Interval, this, [this] {
        scheduleNext();
        checkLiveness();
    });
}

void ProcessLivenessMonitor::checkLiveness()
{
    // Runs inside the store's invoke, so the sessions read and the SessionEnded events processed
    // belong to the same store state.
    m_store.invoke([&processes = m_processes](SessionStore &store) {
        const QList<model::SessionState> sessions = store.sortedSessions();
        if (sessions.isEmpty())
            return;
        for (const QString &id : endedSessions(sessions, processes.snapshot()))
            store.process(model::SessionEvent(model::events::SessionEnded{id}));
    });
}

} // namespace halcyra::sessions
