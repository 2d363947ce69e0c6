#include "sessions/startuprestore.h"

#include "model/anycodable.h"
#include "sessions/sessiondiscoveryservice.h"
#include "transcripts/jsonlines.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFileInfo>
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

bool waitsAtPermissionPrompt(const QString &home, qint64 pid, const QString &sessionId)
{
    if (pid <= 0)
        return false;
    // A small regular file: anything larger is not Claude Code's record.
    const auto head =
        transcripts::readHead(home + QStringLiteral("/.claude/sessions/%1.json").arg(pid), 64 * 1024);
    if (!head || !head->whole)
        return false;
    const QJsonObject record = QJsonDocument::fromJson(head->bytes).object();
    return record.value(u"sessionId").toString() == sessionId &&
           record.value(u"waitingFor").toString() == u"permission prompt";
}

RecordVerdict claudeRecordVerdict(const QString &home, qint64 pid, const QString &sessionId)
{
    if (pid <= 0)
        return RecordVerdict::None;
    const auto head =
        transcripts::readHead(home + QStringLiteral("/.claude/sessions/%1.json").arg(pid), 64 * 1024);
    if (!head || !head->whole)
        return RecordVerdict::None;
    const QJsonObject record = QJsonDocument::fromJson(head->bytes).object();
    const QJsonValue recorded = record.value(u"sessionId");
    if (!recorded.isString())
        return RecordVerdict::None;
    return recorded.toString() == sessionId ? RecordVerdict::Same : RecordVerdict::Other;
}

model::PermissionContext dialogRequest(const QString &transcriptPath, const QDateTime &now)
{
    model::PermissionContext request;
    request.receivedAt = now;
    request.inTerminalDialog = true;
    if (transcriptPath.isEmpty())
        return request;
    constexpr qint64 kTail = 256 * 1024;
    const quint64 start = quint64(std::max<qint64>(0, QFileInfo(transcriptPath).size() - kTail));
    QList<QByteArray> lines;
    transcripts::ScanOptions options;
    options.insideLongLine = start > 0; // begun inside a line
    if (!transcripts::scanLines(
            transcriptPath, start,
            [&](std::string_view line) { lines.append(QByteArray(line.data(), qsizetype(line.size()))); },
            options))
        return request;
    // Newest first, back to the turn's prompt: a result seen later in the
    // file answers its call; of the calls left, the dialog asks the first.
    QSet<QString> answered;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QJsonObject entry = QJsonDocument::fromJson(*line).object();
        const QJsonValue content = entry.value(u"message").toObject().value(u"content");
        if (entry.value(u"type").toString() == u"user" && content.isString())
            break;
        const QJsonArray blocks = content.toArray();
        for (qsizetype i = blocks.size() - 1; i >= 0; --i) {
            const QJsonObject b = blocks.at(i).toObject();
            const QString type = b.value(u"type").toString();
            if (type == u"tool_result") {
                answered.insert(b.value(u"tool_use_id").toString());
            } else if (type == u"tool_use") {
                const QString id = b.value(u"id").toString();
                if (id.isEmpty() || answered.contains(id))
                    continue;
                request.toolUseId = id;
                request.toolName = b.value(u"name").toString();
                request.toolInput = model::anyCodableMapFromJson(b.value(u"input").toObject());
            }
        }
    }
    return request;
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
        // The pid runs Claude Code, but maybe another session of it (the pid
        // reused, or the session cleared): Claude Code's record of the
        // process says which.
        if (claudeRecordVerdict(QDir::homePath(), *session.pid, session.sessionId) == RecordVerdict::Other)
            continue;
        // Claude Code's own dialog asks for a permission (its hook went with
        // the app that held it): only the terminal can answer.
        const bool atPrompt = waitsAtPermissionPrompt(QDir::homePath(), *session.pid, session.sessionId);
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
            restored.request =
                dialogRequest(transcripts::sessionTranscriptPath(session.cwd, session.sessionId),
                              QDateTime::currentDateTimeUtc());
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
