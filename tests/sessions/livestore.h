#pragma once

#include "manualclock.h"
#include "sessions/processlivenessmonitor.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"

#include <QSemaphore>
#include <QTemporaryDir>

namespace halcyra::testing {

// The real store on its own thread over the real process table, with real
// caches in a temporary folder; the liveness monitor runs on a manual clock
// of its own on the test thread.
struct LiveStore
{
    QTemporaryDir stateDir;
    ManualClock storeClock; // used on the store's thread only
    ManualClock clock;
    platform::ProcProcessTable processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{storeClock};
    sessions::SessionStoreThread store{
        sessions::SessionStoreServices{storeClock, processes, focusCache, summaries, parser}};
    sessions::ProcessLivenessMonitor monitor{clock, processes, store};

    void discover(const QString &id, std::optional<qint64> pid)
    {
        store.post(model::SessionEvent(model::events::SessionDiscovered{id, stateDir.path(), pid}));
    }

    // The store's session ids, sorted, once everything queued before has been applied.
    QStringList ids()
    {
        QStringList list;
        QSemaphore done;
        store.invoke([&](sessions::SessionStore &s) {
            for (const auto &session : s.sortedSessions())
                list << session.sessionId;
            done.release();
        });
        done.acquire();
        list.sort();
        return list;
    }
};

} // namespace halcyra::testing
