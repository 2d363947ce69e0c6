#pragma once

#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "services/analytics.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionlifecycle.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionpersistence.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "terminal/terminalintegration.h"
#include "terminal/tmux/tmux.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "transcripts/interruptwatcher.h"

#include <QMutex>
#include <QObject>

namespace halcyra::app {

// Where the terminal integration's title capture reads the sessions and
// hands learned titles: a copy of the last published list, kept under a lock
// because the capture asks from its worker thread, and the store's thread.
class StoreTitleSink final : public terminal::SessionTitleSink
{
public:
    explicit StoreTitleSink(sessions::SessionStoreThread &store) : m_store(store) {}
    void setSessions(const sessions::SessionList &sessions);
    // The same as setSessions(publication.sessions), copying only the
    // sessions the publication names when it follows the list taken before
    // (the whole list when it is the first, says everything or reorders).
    void takePublication(const sessions::SessionPublication &publication);
    QList<Session> sessionsForTitles() override;
    void updateRuntimeTabTitle(const QString &sessionId, const QString &title) override;

private:
    sessions::SessionStoreThread &m_store;
    QMutex m_lock;
    QList<Session> m_sessions;
    std::shared_ptr<const sessions::SessionPlaces> m_places; // of the list taken last
};

// The live session model and everything that feeds it, built once for the
// application: the write-ahead log, the store on its thread, the hook socket
// server, the interrupt watchers, the session monitor, the start-up restore
// and liveness checks, the chat histories and the terminal integration.
// Members are declared in dependency order, so they are destroyed in the
// reverse: the lifecycle before the store thread, the store before its log,
// and the last publications reach the disk on quit.
class SessionRuntime final : public QObject
{
    Q_OBJECT
public:
    struct Paths
    {
        QString focusCache = sessions::SessionFocusCache::defaultFilePath();
        QString summaries = sessions::SummaryCache::defaultFolder();
        QString log = sessions::WriteAheadLog::defaultPath();
        QString homeDir; // where ".claude/projects" is; empty: the user's home
    };

    SessionRuntime(platform::Clock &clock, platform::WindowSystem &windows,
                   platform::AccessibilityReader &accessibility, const Paths &paths,
                   QObject *parent = nullptr);
    ~SessionRuntime() override;

    sessions::SessionMonitor &monitor() { return m_monitor; }
    sessions::SessionStoreThread &store() { return m_store; }
    hooks::HookSocketServer &server() { return m_server; }
    hooks::HookActivityTracker &hookActivity() { return m_activity; }
    transcripts::ChatHistoryManager &histories() { return m_histories; }
    terminal::TerminalIntegration &terminal() { return m_terminal; }
    // The session store's usage events; main() points it at the analytics service.
    services::AnalyticsRelay &analytics() { return m_analytics; }
    sessions::SessionLifecycle &lifecycle() { return m_lifecycle; }
    platform::ProcessTable &processes() { return m_processes; }

    // Starts the once-a-second tab-title capture into the store.
    void startTitleCapture();

private:
    platform::Clock &m_clock;
    platform::ProcProcessTable m_processes;
    platform::ProcessRunner m_runner;
    sessions::SessionFocusCache m_focusCache;
    sessions::SummaryCache m_summaries;
    transcripts::ConversationParser m_parser;
    sessions::SessionPersistence m_log;
    sessions::SessionStoreThread m_store;
    // Before the server: its thread's handler posts to the watchers until
    // the server has stopped, so they go after it.
    transcripts::InterruptWatcherManager m_watchers;
    hooks::HookActivityTracker m_activity;
    hooks::HookSocketServer m_server;
    terminal::TmuxPathFinder m_tmuxPaths;
    services::AnalyticsRelay m_analytics;
    sessions::SessionMonitor m_monitor;
    sessions::SessionLifecycle m_lifecycle;
    transcripts::ChatHistoryManager m_histories;
    terminal::TerminalIntegration m_terminal;
    StoreTitleSink m_titles;
    bool m_tookList = false; // whether the histories took a whole list yet
};

} // namespace halcyra::app
