/*
 * Ends sessions whose process is gone, by two paths. Each watched process has a pidfd in one epoll
 * set, and a QSocketNotifier on that set calls processesExited() on the main thread when a process
 * exits. A check every Interval on the store's thread runs endedSessions() over the sessions that
 * are not standalone. followSessions() keeps three maps in step: m_watched holds one pidfd per pid
 * with the sessions sharing it, m_pidOf maps each session to its watched pid, and m_pidOfFd maps
 * each fd back to its pid. Both paths process SessionEnded in the store and then emit
 * sessionsEnded on the main thread through announceEnded().
 */
#include "processlivenessmonitor.h"

#include "platform/logging.h"

#include "sessions/sessionstore.h"
#include "sessions/startuprestore.h"
#include <QCoreApplication>
#include <QPointer>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcLiveness, "Liveness")

namespace halcyra::sessions {

namespace {
// Runs on the store's thread: the sessions that ended are told on the main one.
void announceEnded(const QPointer<ProcessLivenessMonitor> &self, const QStringList &ended)
{
    // An empty list emits nothing.
    if (ended.isEmpty())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ended] {
            // The QPointer is checked only when the queued call runs, so a monitor destroyed in
            // between emits nothing.
            if (self)
                emit self->sessionsEnded(ended);
        },
        Qt::QueuedConnection);
}
} // namespace

QStringList endedSessions(const QList<model::SessionState> &sessions,
                          const platform::ProcessSnapshot &snapshot, const QDateTime &now)
{
    QStringList ended;
    // With now 12:00 and PidlessLifetime 30 min, the cut-off is 11:30. A pid-less session last
    // active at 11:30 ends, one active at 11:31 stays, and one with an invalid lastActivity never
    // ends here.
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
        // A pid absent from the snapshot counts as alive; only a row whose command is not Claude
        // Code's ends the session.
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
    // The notifier goes before the epoll fd it watches is closed.
    m_notifier.reset();
    for (const Watch &watch : std::as_const(m_watched))
        ::close(watch.fd);
    if (m_epoll >= 0)
        ::close(m_epoll);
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
    // If this fails, m_epoll stays -1, followSessions() does nothing, and only the periodic check
    // ends sessions.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this,
                &ProcessLivenessMonitor::processesExited);
    } else {
        qCWarning(lcLiveness, "No process watch (%s): sessions end at the 30 s check", std::strerror(errno));
    }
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
    // The time is read on the main thread when the check is queued, not when the store runs it.
    m_store.invoke([self = QPointer(this), &processes = m_processes,
                    now = m_clock.now()](SessionStore &store) {
        QList<model::SessionState> sessions = store.sortedSessions();
        // A standalone session has no process to check, by design.
        sessions.removeIf([&store](const model::SessionState &s) { return store.isStandalone(s.sessionId); });
        if (sessions.isEmpty())
            return;
        const QStringList ended = endedSessions(sessions, processes.snapshot(), now);
        for (const QString &id : ended)
            store.process(model::SessionEvent(model::events::SessionEnded{id}));
        announceEnded(self, ended);
    });
}

void ProcessLivenessMonitor::followSessions(const SessionPublication &publication, bool whole)
{
    if (!m_running || m_epoll < 0)
        return;
    const SessionChanges &changes = publication.changes;
    // On a whole list, every listed session is (re)watched, and any followed session the list
    // lacks is unwatched.
    if (whole || changes.everything || changes.reordered) {
        QSet<QString> listed;
        for (const model::SessionState &session : publication.sessions) {
            listed.insert(session.sessionId);
            watchSession(session.sessionId, session.pid);
        }
        // keys() is a copy, so unwatchSession() may erase from m_pidOf during the loop.
        for (const QString &id : m_pidOf.keys())
            if (!listed.contains(id))
                unwatchSession(id);
        return;
    }
    for (const QString &id : changes.ids()) {
        const model::SessionState *session = publication.find(id);
        // An id the publication no longer finds gets no pid, which drops its watch.
        watchSession(id, session ? session->pid : std::nullopt);
    }
}

void ProcessLivenessMonitor::watchSession(const QString &sessionId, std::optional<qint64> pid)
{
    // The walkthrough's demo sessions have no process of their own.
    if (pid && (*pid <= 1 || *pid > std::numeric_limits<pid_t>::max() ||
                sessionId.startsWith(QStringLiteral("demo-"))))
        pid.reset();
    const auto known = m_pidOf.constFind(sessionId);
    // The same pid needs nothing. A changed pid drops the old watch first, closing its fd if no
    // other session shares it.
    if (known != m_pidOf.cend() && pid == *known)
        return;
    unwatchSession(sessionId);
    if (!pid)
        return;
    // Sessions under one pid share a single pidfd; the process's exit ends them all.
    if (auto watch = m_watched.find(*pid); watch != m_watched.end()) {
        watch->sessions.insert(sessionId);
        m_pidOf.insert(sessionId, *pid);
        return;
    }
    // The limit counts processes, not sessions. A session refused here is not put in m_pidOf, so a
    // later publication naming it tries again.
    if (m_watched.size() >= MaxWatchedProcesses)
        return; // left to the 30 s check
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(*pid), 0));
#else
    const int fd = -1;
    errno = ENOSYS;
#endif
    if (fd < 0) {
        // ESRCH means the process no longer exists, so its session is ended at once on the store's
        // thread.
        if (errno == ESRCH)
            endSessionsOf(*pid, {sessionId}); // gone already
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    // The fd is what processesExited() gets back, to find the pid through m_pidOfFd.
    event.data.fd = fd;
    // On failure nothing is recorded, so the session is tried again at the next publication that
    // names it.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return;
    }
    m_watched.insert(*pid, Watch{fd, {sessionId}});
    m_pidOfFd.insert(fd, *pid);
    m_pidOf.insert(sessionId, *pid);
}

void ProcessLivenessMonitor::unwatchSession(const QString &sessionId)
{
    const auto known = m_pidOf.constFind(sessionId);
    if (known == m_pidOf.cend())
        return;
    const qint64 pid = *known;
    m_pidOf.erase(known);
    const auto watch = m_watched.find(pid);
    if (watch == m_watched.end())
        return;
    watch->sessions.remove(sessionId);
    // Other sessions still run under this pid, so the pidfd stays open.
    if (!watch->sessions.isEmpty())
        return;
    ::close(watch->fd); // leaves the epoll set with it
    // The fd is read before the entry holding it is erased.
    m_pidOfFd.remove(watch->fd);
    m_watched.erase(watch);
}

void ProcessLivenessMonitor::processesExited()
{
    std::array<epoll_event, 32> events{};
    // A zero timeout never blocks. At most 32 exits are taken per call; the others keep the epoll
    // fd readable, so the notifier fires again.
    const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), 0);
    for (int i = 0; i < count; ++i) {
        const int fd = events[size_t(i)].data.fd;
        const auto pid = m_pidOfFd.constFind(fd);
        // A ready fd that is no longer mapped was already unwatched and is skipped.
        if (pid == m_pidOfFd.cend())
            continue;
        const qint64 exited = *pid;
        // All bookkeeping for the pid is cleared before its sessions are ended, so no later
        // publication finds a stale watch.
        const Watch watch = m_watched.take(exited);
        m_pidOfFd.remove(fd);
        ::close(fd);
        for (const QString &id : watch.sessions)
            m_pidOf.remove(id);
        endSessionsOf(exited, watch.sessions);
    }
}

void ProcessLivenessMonitor::endSessionsOf(qint64 pid, const QSet<QString> &sessionIds)
{
    m_store.invoke([self = QPointer(this), pid, sessionIds](SessionStore &store) {
        QStringList ended;
        for (const QString &id : sessionIds) {
            // The session may have moved on to another process since.
            const std::optional<model::SessionState> session = store.session(id);
            // This runs later on the store's thread. A session that is gone, moved to another pid,
            // or became standalone in the meantime is left alone.
            if (!session || session->pid != pid || store.isStandalone(id))
                continue;
            qCInfo(lcLiveness, "Process %lld exited for session %s, removing", static_cast<long long>(pid),
                   qUtf8Printable(platform::shortSessionId(id)));
            store.process(model::SessionEvent(model::events::SessionEnded{id}));
            ended << id;
        }
        announceEnded(self, ended);
    });
}

} // namespace halcyra::sessions
