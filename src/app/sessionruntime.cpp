/*
 * Builds the application's session runtime and keeps two users of the monitor's publications in
 * step: the chat histories and the title sink. Each instancesChanged publication reaches them
 * either as a whole list or as changes against the places taken before. StoreTitleSink holds a
 * locked copy of each session's id and focus for the terminal's title capture. It sends learned
 * titles back to the store thread through invoke.
 */
#include "sessionruntime.h"

#include "model/sparse.h"
#include "platform/logging.h"

#include <algorithm>
#include <functional>

HALCYRA_DEFINE_LOG(lcRuntime, "SessionRuntime")

namespace halcyra::app {

void StoreTitleSink::setSessions(const sessions::SessionList &sessions)
{
    // The copy is built before locking, so the lock covers only the swap.
    QList<Session> copy;
    copy.reserve(sessions.size());
    for (const model::SessionState &session : sessions)
        copy.append({session.sessionId, session.enrichedFocus});
    QMutexLocker locker(&m_lock);
    m_sessions = std::move(copy);
    // A list set this way has no known places, so the next takePublication copies the whole list
    // again.
    m_places.reset();
}

void StoreTitleSink::takePublication(const sessions::SessionPublication &publication)
{
    const sessions::SessionChanges &changes = publication.changes;
    // The sink updates in place only when the places of the previous list are known and the
    // publication neither says everything nor reorders.
    if (!m_places || changes.everything || changes.reordered) {
        setSessions(publication.sessions);
        m_places = publication.places;
        return;
    }
    // The sessions not named keep their order.
    QMutexLocker locker(&m_lock);
    sessions::followNamedPlaces(m_sessions, *m_places, publication, [](const model::SessionState &session) {
        return terminal::SessionTitleSink::Session{session.sessionId, session.enrichedFocus};
    });
    model::shrinkWhenSparse(m_sessions);
    // The new places become the base for the next incremental update.
    m_places = publication.places;
}

QList<terminal::SessionTitleSink::Session> StoreTitleSink::sessionsForTitles()
{
    QMutexLocker locker(&m_lock);
    return m_sessions;
}

void StoreTitleSink::updateRuntimeTabTitle(const QString &sessionId, const QString &title)
{
    // sessionId and title are captured by value, so the task holds its own copies when the store
    // thread runs it.
    m_store.invoke(
        [sessionId, title](sessions::SessionStore &store) { store.updateRuntimeTabTitle(sessionId, title); });
}

SessionRuntime::SessionRuntime(platform::Clock &clock, platform::WindowSystem &windows,
                               platform::AccessibilityReader &accessibility, const Paths &paths,
                               QObject *parent)
    : QObject(parent), m_clock(clock), m_runner(clock), m_focusCache(paths.focusCache),
      m_summaries(paths.summaries), m_parser(clock), m_log(paths.log, clock),
      m_store({clock, m_processes, m_focusCache, m_summaries, m_parser}), m_watchers(clock),
      m_server(clock, m_activity),
      m_monitor({m_store, m_server, m_watchers, clock, m_runner, m_processes, m_tmuxPaths, m_analytics}),
      m_lifecycle({m_store, m_log, m_processes, clock, paths.homeDir}),
      m_terminal(windows, accessibility, m_processes, m_runner, clock), m_titles(m_store)
{
    // The lifecycle follows the monitor from construction, before any publication can arrive.
    m_lifecycle.follow(m_monitor);
    connect(&m_monitor, &sessions::SessionMonitor::instancesChanged, this, [this] {
        const sessions::SessionPublication &publication = m_monitor.publication();
        const sessions::SessionChanges &changes = publication.changes;
        // The first publication always goes to the histories as a whole list, because there are no
        // earlier places to apply changes against.
        if (!m_tookList || changes.everything || changes.reordered)
            m_histories.updateFromSessions(publication.sessions);
        else
            m_histories.updateSessions(publication.sessions, *publication.places, changes.ids());
        m_tookList = true;
        m_titles.takePublication(publication);
    });
    connect(&m_histories, &transcripts::ChatHistoryManager::historyLoadRequested, this,
            [this](const QString &sessionId, const QString &cwd) {
                // History loads are posted to the store as an event, so they run on the store's
                // thread.
                m_store.post(model::events::LoadHistory{sessionId, cwd});
            });
    connect(&m_lifecycle, &sessions::SessionLifecycle::restoreFinished, this,
            [](int count) { qCInfo(lcRuntime) << "Start-up restore brought back" << count << "sessions"; });
}

SessionRuntime::~SessionRuntime() = default;

void SessionRuntime::startTitleCapture()
{
    m_terminal.startTitleCapture(m_titles);
}

} // namespace halcyra::app
