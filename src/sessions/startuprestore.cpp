#include "sessions/startuprestore.h"

#include "model/anycodable.h"
#include "sessions/sessiondiscoveryservice.h"
#include "transcripts/claudereaders.h"
#include "transcripts/transcriptfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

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

model::SessionPhase::Kind restoredPhase(const QString &logged, transcripts::LastTurn lastTurn,
                                        bool atPermissionPrompt)
{
    using Kind = model::SessionPhase::Kind;
    using transcripts::LastTurn;
    if (atPermissionPrompt)
        return Kind::waitingForApproval;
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

namespace {

// What Claude Code's own dialog asks of a session, by its record of the
// process under `home` ("permission prompt": a permission or a plan; "input
// needed": a question or a plan; "dialog open": another dialog of its own,
// such as auto mode's when it cannot check a call, counted only with a call
// left unanswered) and the call its transcript leaves unanswered; a plan's
// text from its plan file when the call holds none.
std::optional<model::PermissionContext> askedInDialog(const QString &sessionId, const QString &cwd,
                                                      qint64 pid, const QString &home)
{
    const QString waitingFor = transcripts::dialogWaitingFor(home, pid, sessionId);
    if (waitingFor != u"permission prompt" && waitingFor != u"input needed" && waitingFor != u"dialog open")
        return std::nullopt;
    const QString transcript = transcripts::sessionTranscriptPath(cwd, sessionId);
    model::PermissionContext request =
        transcripts::dialogRequest(transcript, QDateTime::currentDateTimeUtc());
    const bool plan = request.toolName == u"ExitPlanMode";
    if (waitingFor == u"input needed" && !plan && request.toolName != u"AskUserQuestion")
        return std::nullopt;
    if (waitingFor == u"dialog open" && request.toolName.isEmpty())
        return std::nullopt;
    if (plan && !(request.toolInput && request.toolInput->value(QStringLiteral("plan")).toString())) {
        if (const auto text = transcripts::planText(transcript, request.toolUseId, home)) {
            model::AnyCodableMap input = request.toolInput.value_or(model::AnyCodableMap{});
            input.insert(QStringLiteral("plan"), model::AnyCodable(*text));
            request.toolInput = input;
        }
    }
    return request;
}

} // namespace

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
        // The pid runs Claude Code, but maybe another session of it (the pid
        // reused, or the session cleared): Claude Code's record of the
        // process says which.
        if (transcripts::claudeRecordVerdict(QDir::homePath(), *session.pid, session.sessionId) ==
            transcripts::RecordVerdict::Other)
            continue;
        // Claude Code's own dialog asks (its hook went with the app that held
        // it): a permission, a plan or a question waits for the user's
        // decision, answered where it is asked.
        const std::optional<model::PermissionContext> asked =
            askedInDialog(session.sessionId, session.cwd, *session.pid, QDir::homePath());
        const bool atPrompt = asked.has_value();
        // Otherwise only how a working session's turn stands can change its phase.
        auto lastTurn = transcripts::LastTurn::Unknown;
        if (!atPrompt &&
            model::SessionPhase::kindFromName(session.phase) == model::SessionPhase::Kind::processing) {
            if (const QString transcript = transcripts::sessionTranscriptPath(session.cwd, session.sessionId);
                !transcript.isEmpty())
                lastTurn = transcripts::lastTurnInTranscript(transcript);
        }
        model::events::SessionDiscovered restored{session.sessionId, session.cwd, session.pid,
                                                  session.tmuxSocket,
                                                  restoredPhase(session.phase, lastTurn, atPrompt)};
        if (atPrompt)
            restored.request = asked;
        kept.append(std::move(restored));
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
    QSet<QString> handed;
    for (model::events::SessionDiscovered &session : restorableSessions(logged, rows)) {
        handed.insert(session.sessionId);
        discovered(std::move(session));
        ++count;
    }
    QHash<QString, QString> loggedPhases;
    for (const ReplayedSession &session : logged)
        loggedPhases.insert(session.sessionId, session.phase);
    // Each session once: one the log brought back is not handed over again.
    for (model::events::SessionDiscovered &session : discovery.discover()) {
        if (handed.contains(session.sessionId))
            continue;
        handed.insert(session.sessionId);
        // What Claude Code's own dialog asks of it, as for a logged session.
        std::optional<model::PermissionContext> asked;
        if (session.pid)
            asked = askedInDialog(session.sessionId, session.cwd, *session.pid, discovery.home());
        if (asked) {
            session.phase = model::SessionPhase::Kind::waitingForApproval;
            session.request = std::move(asked);
        } else if (const auto was = loggedPhases.constFind(session.sessionId); was != loggedPhases.cend()) {
            // Logged, though not found where the log left it (another pid):
            // it comes back as it was listed, as a restored one does.
            auto lastTurn = transcripts::LastTurn::Unknown;
            if (model::SessionPhase::kindFromName(*was) == model::SessionPhase::Kind::processing)
                lastTurn = transcripts::lastTurnInTranscript(
                    transcripts::sessionTranscriptPath(session.cwd, session.sessionId));
            session.phase = restoredPhase(*was, lastTurn);
        }
        discovered(std::move(session));
        ++count;
    }
    return count;
}

} // namespace halcyra::sessions
