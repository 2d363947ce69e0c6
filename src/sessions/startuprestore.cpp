#include "sessions/startuprestore.h"

#include "sessions/sessiondiscoveryservice.h"
#include "transcripts/transcriptfiles.h"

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

model::SessionPhase::Kind restoredPhase(const QString &logged, transcripts::LastTurn lastTurn)
{
    using Kind = model::SessionPhase::Kind;
    using transcripts::LastTurn;
    switch (model::SessionPhase::kindFromName(logged).value_or(Kind::idle)) {
    case Kind::processing:
        return lastTurn == LastTurn::Ended         ? Kind::waitingForInput
               : lastTurn == LastTurn::Interrupted ? Kind::idle
                                                   : Kind::processing;
    case Kind::compacting:
        return Kind::compacting;
    case Kind::waitingForInput:
    case Kind::waitingForApproval: // its held request ended with the app that held it
        return Kind::waitingForInput;
    case Kind::idle:
    case Kind::ended:
        break;
    }
    return Kind::idle;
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
        // Only how a working session's turn stands can change its phase.
        auto lastTurn = transcripts::LastTurn::Unknown;
        if (model::SessionPhase::kindFromName(session.phase) == model::SessionPhase::Kind::processing) {
            if (const QString transcript = transcripts::sessionTranscriptPath(session.cwd, session.sessionId);
                !transcript.isEmpty())
                lastTurn = transcripts::lastTurnInTranscript(transcript);
        }
        kept.append({session.sessionId, session.cwd, session.pid, session.tmuxSocket,
                     restoredPhase(session.phase, lastTurn)});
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
    // Only the logged processes' own rows: not the whole table.
    platform::ProcessSnapshot rows;
    for (const ReplayedSession &session : logged) {
        if (session.pid && *session.pid >= 2 && !rows.contains(*session.pid))
            rows.insert(processes.lineage(*session.pid, 1));
    }
    for (model::events::SessionDiscovered &session : restorableSessions(logged, rows)) {
        discovered(std::move(session));
        ++count;
    }
    for (model::events::SessionDiscovered &session : discovery.discover()) {
        discovered(std::move(session));
        ++count;
    }
    return count;
}

} // namespace halcyra::sessions
