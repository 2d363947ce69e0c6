#include "sessions/startuprestore.h"

#include "model/anycodable.h"
#include "sessions/sessiondiscoveryservice.h"
#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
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

// The transcript's last 256 KiB as whole lines, oldest first.
QList<QByteArray> tailLines(const QString &transcriptPath)
{
    QList<QByteArray> lines;
    if (transcriptPath.isEmpty())
        return lines;
    constexpr quint64 kTail = 256 * 1024;
    if (!transcripts::scanLastLines(transcriptPath, kTail, [&](std::string_view line) {
            lines.append(QByteArray(line.data(), qsizetype(line.size())));
        }))
        lines.clear();
    return lines;
}

// A small whole JSON object from a file, or an empty one.
QJsonObject smallJsonFile(const QString &path)
{
    const auto head = transcripts::readHead(path, 64 * 1024);
    if (!head || !head->whole)
        return {};
    return QJsonDocument::fromJson(head->bytes).object();
}

// Claude Code's record of its process `pid` under `home`.
QJsonObject processRecord(const QString &home, qint64 pid)
{
    return smallJsonFile(home + QStringLiteral("/.claude/sessions/%1.json").arg(pid));
}

} // namespace

QString dialogWaitingFor(const QString &home, qint64 pid, const QString &sessionId)
{
    if (pid <= 0)
        return {};
    // A small regular file: anything larger is not Claude Code's record.
    const QJsonObject record = processRecord(home, pid);
    if (record.value(u"sessionId").toString() != sessionId)
        return {};
    return record.value(u"waitingFor").toString();
}

bool waitsAtPermissionPrompt(const QString &home, qint64 pid, const QString &sessionId)
{
    return dialogWaitingFor(home, pid, sessionId) == u"permission prompt";
}

std::optional<bool> recordShowsDialog(const QString &home, qint64 pid, const QString &sessionId)
{
    if (pid <= 0)
        return std::nullopt;
    const QJsonObject record = processRecord(home, pid);
    const QJsonValue recorded = record.value(u"sessionId");
    if (!recorded.isString())
        return std::nullopt;
    return recorded.toString() == sessionId && !record.value(u"waitingFor").toString().isEmpty();
}

RecordVerdict claudeRecordVerdict(const QString &home, qint64 pid, const QString &sessionId)
{
    if (pid <= 0)
        return RecordVerdict::None;
    const QJsonValue recorded = processRecord(home, pid).value(u"sessionId");
    if (!recorded.isString())
        return RecordVerdict::None;
    return recorded.toString() == sessionId ? RecordVerdict::Same : RecordVerdict::Other;
}

namespace {

// The first tool call of a transcript's last turn still without a result.
struct OpenCall
{
    QString id;
    QString name;
    QJsonObject input;
    QDateTime at; // of its entry
};
std::optional<OpenCall> oldestOpenCall(const QList<QByteArray> &lines)
{
    std::optional<OpenCall> open;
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
                open =
                    OpenCall{id, b.value(u"name").toString(), b.value(u"input").toObject(),
                             QDateTime::fromString(entry.value(u"timestamp").toString(), Qt::ISODateWithMs)};
            }
        }
    }
    return open;
}

// The transcript of the subagent an Agent (or Task) call `call` started, in
// the session's "subagents" folder next to `transcriptPath`: the one whose
// description file names the call (Claude Code writes it as the agent
// starts), else the first started since the call whose first prompt is the
// call's (an agent run twice with one prompt is told apart by when it
// started). Its agent id and kind come with it; none when no file is found.
struct SubagentFile
{
    QString path;
    QString agentId;
    QString agentType;
};
std::optional<SubagentFile> subagentOf(const QString &transcriptPath, const OpenCall &call)
{
    if (!transcriptPath.endsWith(u".jsonl"))
        return std::nullopt;
    const QDir folder(transcriptPath.chopped(6) + QStringLiteral("/subagents"));
    // Newest first, and only so many: a long session keeps every agent it ran.
    constexpr qsizetype kMostLooked = 64;
    QFileInfoList files = folder.entryInfoList({QStringLiteral("agent-*.jsonl")}, QDir::Files, QDir::Time);
    files = files.mid(0, kMostLooked);
    const auto found = [](const QFileInfo &file, const QString &agentType) -> std::optional<SubagentFile> {
        const QString id = file.completeBaseName().mid(6);
        if (!transcripts::isSafeTranscriptId(id))
            return std::nullopt;
        return SubagentFile{file.filePath(), id, agentType};
    };
    for (const QFileInfo &file : std::as_const(files)) {
        const QJsonObject meta =
            smallJsonFile(file.path() + u'/' + file.completeBaseName() + QStringLiteral(".meta.json"));
        if (meta.value(u"toolUseId").toString() == call.id)
            return found(file, meta.value(u"agentType").toString());
    }
    const QString prompt = call.input.value(u"prompt").toString();
    if (prompt.isEmpty())
        return std::nullopt;
    std::optional<std::pair<QDateTime, QFileInfo>> first;
    for (const QFileInfo &file : std::as_const(files)) {
        const auto head = transcripts::readHead(file.filePath(), 256 * 1024);
        if (!head)
            continue;
        const QJsonObject entry =
            QJsonDocument::fromJson(head->bytes.left(head->bytes.indexOf('\n'))).object();
        const QDateTime started =
            QDateTime::fromString(entry.value(u"timestamp").toString(), Qt::ISODateWithMs);
        if (entry.value(u"message").toObject().value(u"content").toString() != prompt ||
            (call.at.isValid() && !(started >= call.at)) || (first && !(started < first->first)))
            continue;
        first = {started, file};
    }
    if (!first)
        return std::nullopt;
    return found(first->second, call.input.value(u"subagent_type").toString());
}

} // namespace

model::PermissionContext dialogRequest(const QString &transcriptPath, const QDateTime &now)
{
    model::PermissionContext request;
    request.receivedAt = now;
    request.inTerminalDialog = true;
    std::optional<OpenCall> open = oldestOpenCall(tailLines(transcriptPath));
    // While an agent works, its call stays open in the session's transcript:
    // what the dialog asks is the agent's own open call, in its transcript
    // (and so on down, for an agent's agents). An agent with no call open is
    // asked about itself.
    for (int depth = 0; open && depth < 4 && (open->name == u"Agent" || open->name == u"Task"); ++depth) {
        const std::optional<SubagentFile> agent = subagentOf(transcriptPath, *open);
        if (!agent)
            break;
        const std::optional<OpenCall> inner = oldestOpenCall(tailLines(agent->path));
        if (!inner)
            break;
        open = inner;
        request.agentId = agent->agentId;
        request.agentType = agent->agentType.isEmpty() ? std::nullopt : std::optional(agent->agentType);
    }
    if (open) {
        request.toolUseId = open->id;
        request.toolName = open->name;
        request.toolInput = model::anyCodableMapFromJson(open->input);
    }
    return request;
}

namespace {

// The plan file `named`, read only when it is a regular file directly in
// `home`/.claude/plans, of at most 1 MiB, opened by the rule of Claude Code's
// files (neither the folder nor the file a link; what is read is the file
// checked, however the folder's entries change meanwhile).
std::optional<QByteArray> readPlanFile(const QString &home, const QString &named)
{
    constexpr qint64 kMaxPlanBytes = 1024 * 1024;
    const QString plansPath = transcripts::claudeFolder(home) + QStringLiteral("/plans");
    const QFileInfo file(named);
    const QString name = file.fileName();
    // Only its name counts, once its folder is the plans folder (by either
    // path where ~/.claude is a link): the file is opened from ~/.claude.
    const QString folder = QDir::cleanPath(file.path());
    const QString canonical = QDir(folder).canonicalPath();
    if (!file.isAbsolute() || name.isEmpty() || name == u"." || name == u".." ||
        (folder != plansPath && (canonical.isEmpty() || canonical != QDir(plansPath).canonicalPath()))) {
        transcripts::logRefusedOnce(named, "not a plan file of ~/.claude/plans");
        return std::nullopt;
    }
    return transcripts::readSmallClaudeFile(plansPath + u'/' + name, kMaxPlanBytes);
}

} // namespace

std::optional<QString> planText(const QString &transcriptPath, const QString &toolUseId, const QString &home)
{
    const QList<QByteArray> lines = tailLines(transcriptPath);
    QString planFile;
    // Newest first: the call's own input, then the plan file Claude Code
    // named last (the call's input, or its plan-mode notes).
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->contains("ExitPlanMode") && !line->contains("planFilePath"))
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(*line).object();
        if (planFile.isEmpty())
            planFile = entry.value(u"attachment").toObject().value(u"planFilePath").toString();
        for (const QJsonValue &block : entry.value(u"message").toObject().value(u"content").toArray()) {
            const QJsonObject b = block.toObject();
            if (b.value(u"type").toString() != u"tool_use" ||
                b.value(u"name").toString() != u"ExitPlanMode" ||
                (!toolUseId.isEmpty() && b.value(u"id").toString() != toolUseId))
                continue;
            const QJsonObject input = b.value(u"input").toObject();
            if (const QString plan = input.value(u"plan").toString(); !plan.trimmed().isEmpty())
                return plan;
            if (const QString named = input.value(u"planFilePath").toString(); !named.isEmpty())
                planFile = named;
        }
    }
    if (planFile.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readPlanFile(home, planFile);
    if (!bytes)
        return std::nullopt;
    const QString plan = QString::fromUtf8(*bytes);
    if (plan.trimmed().isEmpty())
        return std::nullopt;
    return plan;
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
    const QString waitingFor = dialogWaitingFor(home, pid, sessionId);
    if (waitingFor != u"permission prompt" && waitingFor != u"input needed" && waitingFor != u"dialog open")
        return std::nullopt;
    const QString transcript = transcripts::sessionTranscriptPath(cwd, sessionId);
    model::PermissionContext request = dialogRequest(transcript, QDateTime::currentDateTimeUtc());
    const bool plan = request.toolName == u"ExitPlanMode";
    if (waitingFor == u"input needed" && !plan && request.toolName != u"AskUserQuestion")
        return std::nullopt;
    if (waitingFor == u"dialog open" && request.toolName.isEmpty())
        return std::nullopt;
    if (plan && !(request.toolInput && request.toolInput->value(QStringLiteral("plan")).toString())) {
        if (const auto text = planText(transcript, request.toolUseId, home)) {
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
        if (claudeRecordVerdict(QDir::homePath(), *session.pid, session.sessionId) == RecordVerdict::Other)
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
