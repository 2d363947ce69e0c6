// What Claude Code's own files say: its process records, the request its
// dialog shows (from the transcripts' tails), a plan's text.
#include "transcripts/claudereaders.h"

#include "model/anycodable.h"
#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
#include "transcripts/toolresults.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

namespace halcyra::transcripts {

namespace {

// The transcript's last 256 KiB as whole lines, oldest first.
QList<QByteArray> tailLines(const QString &transcriptPath)
{
    QList<QByteArray> lines;
    if (transcriptPath.isEmpty())
        return lines;
    constexpr quint64 kTail = 256 * 1024;
    if (!scanLastLines(transcriptPath, kTail, [&](std::string_view line) {
            lines.append(QByteArray(line.data(), qsizetype(line.size())));
        }))
        lines.clear();
    return lines;
}

// A small whole JSON object from a file, or an empty one.
QJsonObject smallJsonFile(const QString &path)
{
    const auto head = readHead(path, 64 * 1024);
    if (!head || !head->whole)
        return {};
    return QJsonDocument::fromJson(head->bytes).object();
}

} // namespace

std::optional<ClaudeProcessRecord> readProcessRecord(const QString &home, qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // A small regular file read whole: anything larger is not Claude Code's record.
    const auto head =
        readHead(claudeFolder(home) + QStringLiteral("/sessions/%1.json").arg(pid), MaxProcessRecordBytes);
    if (!head || !head->whole)
        return std::nullopt;
    const QJsonObject record = QJsonDocument::fromJson(head->bytes).object();
    const QJsonValue recordedPid = record.value(u"pid");
    ClaudeProcessRecord read{pid, record.value(u"sessionId").toString(), record.value(u"cwd").toString(),
                             record.value(u"waitingFor").toString()};
    bool started = false;
    if (const qint64 at = record.value(u"procStart").toString().toLongLong(&started); started && at > 0)
        read.procStart = at;
    if (!recordedPid.isDouble() || qint64(recordedPid.toDouble()) != pid ||
        !isSafeTranscriptId(read.sessionId))
        return std::nullopt;
    return read;
}

QString dialogWaitingFor(const QString &home, qint64 pid, const QString &sessionId)
{
    const std::optional<ClaudeProcessRecord> record = readProcessRecord(home, pid);
    if (!record || record->sessionId != sessionId)
        return {};
    return record->waitingFor;
}

bool waitsAtPermissionPrompt(const QString &home, qint64 pid, const QString &sessionId)
{
    return dialogWaitingFor(home, pid, sessionId) == u"permission prompt";
}

std::optional<bool> recordShowsDialog(const QString &home, qint64 pid, const QString &sessionId)
{
    const std::optional<ClaudeProcessRecord> record = readProcessRecord(home, pid);
    if (!record)
        return std::nullopt;
    return record->sessionId == sessionId && !record->waitingFor.isEmpty();
}

RecordVerdict claudeRecordVerdict(const QString &home, qint64 pid, const QString &sessionId)
{
    const std::optional<ClaudeProcessRecord> record = readProcessRecord(home, pid);
    if (!record)
        return RecordVerdict::None;
    return record->sessionId == sessionId ? RecordVerdict::Same : RecordVerdict::Other;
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
// The calls `passOver` count as answered; `passedOver` is set when one of
// them was left open.
std::optional<OpenCall> oldestOpenCall(const QList<QByteArray> &lines, const QSet<QString> &passOver,
                                       bool &passedOver)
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
                if (passOver.contains(id)) {
                    passedOver = true;
                    continue;
                }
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
        if (!isSafeTranscriptId(id))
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
        const auto head = readHead(file.filePath(), 256 * 1024);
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

bool isAgentCall(const OpenCall &call)
{
    return call.name == u"Agent" || call.name == u"Task";
}

// The call an agent asks about: the agent's own first open call in its
// transcript, and so on down for an agent's agents, named by the innermost
// agent that has one open. None when the agent has no call open.
struct AgentCall
{
    OpenCall call;
    SubagentFile agent;
};
std::optional<AgentCall> agentsOpenCall(const QString &transcriptPath, SubagentFile agent,
                                        const QSet<QString> &passOver, bool &passedOver)
{
    std::optional<AgentCall> found;
    for (int depth = 0; depth < 4; ++depth) {
        const std::optional<OpenCall> inner = oldestOpenCall(tailLines(agent.path), passOver, passedOver);
        if (!inner)
            break;
        found = AgentCall{*inner, agent};
        if (!isAgentCall(*inner))
            break;
        const std::optional<SubagentFile> deeper = subagentOf(transcriptPath, *inner);
        if (!deeper)
            break;
        agent = *deeper;
    }
    return found;
}

// The background agents a transcript's lines launched (an Agent call whose
// result says "async_launched") that have not told of their end since (a
// task notification naming them), with the calls that launched them.
QList<std::pair<OpenCall, QString>> runningBackgroundAgents(const QList<QByteArray> &lines)
{
    QHash<QString, OpenCall> calls;            // tool-use id -> the Agent or Task call
    QList<std::pair<QString, QString>> agents; // launching call's id, agent id; oldest first
    for (const QByteArray &line : lines) {
        const bool launch = line.contains("async_launched");
        const bool notice = line.contains("<task-notification>");
        const bool call = line.contains("\"Agent\"") || line.contains("\"Task\"");
        if (!launch && !notice && !call)
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QJsonValue content = entry.value(u"message").toObject().value(u"content");
        if (notice && content.isString()) {
            if (const auto ended = transcripts::parseTaskNotification(content.toString()))
                agents.removeIf([&](const auto &agent) { return agent.second == ended->taskId; });
            continue;
        }
        const QJsonObject result = entry.value(u"toolUseResult").toObject();
        for (const QJsonValue &block : content.toArray()) {
            const QJsonObject b = block.toObject();
            const QString type = b.value(u"type").toString();
            if (type == u"tool_use" &&
                (b.value(u"name").toString() == u"Agent" || b.value(u"name").toString() == u"Task")) {
                const QString id = b.value(u"id").toString();
                calls.insert(id, OpenCall{id, b.value(u"name").toString(), b.value(u"input").toObject(),
                                          QDateTime::fromString(entry.value(u"timestamp").toString(),
                                                                Qt::ISODateWithMs)});
            } else if (type == u"tool_result" && result.value(u"status").toString() == u"async_launched") {
                const QString agentId = result.value(u"agentId").toString();
                if (!agentId.isEmpty()) {
                    agents.removeIf([&](const auto &agent) { return agent.second == agentId; });
                    agents.append({b.value(u"tool_use_id").toString(), agentId});
                }
            }
        }
    }
    QList<std::pair<OpenCall, QString>> running;
    for (const auto &[callId, agentId] : std::as_const(agents))
        running.append({calls.value(callId, OpenCall{callId, QStringLiteral("Agent"), {}, {}}), agentId});
    return running;
}

// The transcript of the background agent `agentId` that `call` launched:
// the file named by its id in the session's "subagents" folder, else found
// as a foreground agent's is.
std::optional<SubagentFile> backgroundAgentFile(const QString &transcriptPath, const OpenCall &call,
                                                const QString &agentId)
{
    if (transcriptPath.endsWith(u".jsonl") && transcripts::isSafeTranscriptId(agentId)) {
        const QString base = transcriptPath.chopped(6) + QStringLiteral("/subagents/agent-") + agentId;
        if (QFileInfo(base + QStringLiteral(".jsonl")).isFile()) {
            QString agentType =
                smallJsonFile(base + QStringLiteral(".meta.json")).value(u"agentType").toString();
            if (agentType.isEmpty())
                agentType = call.input.value(u"subagent_type").toString();
            return SubagentFile{base + QStringLiteral(".jsonl"), agentId, agentType};
        }
    }
    return subagentOf(transcriptPath, call);
}

} // namespace

model::PermissionContext dialogRequest(const QString &transcriptPath, const QDateTime &now,
                                       const QSet<QString> &passOver, bool *passedOver)
{
    model::PermissionContext request;
    request.receivedAt = now;
    request.inTerminalDialog = true;
    bool skipped = false;
    const QList<QByteArray> lines = tailLines(transcriptPath);
    std::optional<OpenCall> open = oldestOpenCall(lines, passOver, skipped);
    const auto nameAgent = [&request](const SubagentFile &agent) {
        request.agentId = agent.agentId;
        request.agentType = agent.agentType.isEmpty() ? std::nullopt : std::optional(agent.agentType);
    };
    // While an agent works, its call stays open in the session's transcript:
    // what the dialog asks is the agent's own open call, in its transcript
    // (and so on down, for an agent's agents). An agent with no call open is
    // asked about itself.
    if (open && isAgentCall(*open)) {
        if (const std::optional<SubagentFile> agent = subagentOf(transcriptPath, *open)) {
            bool inside = false;
            if (const std::optional<AgentCall> inner =
                    agentsOpenCall(transcriptPath, *agent, passOver, inside)) {
                open = inner->call;
                nameAgent(inner->agent);
            } else if (inside) {
                open.reset(); // the call its agent asked was answered: the agent is not asked about
            }
            skipped = skipped || inside;
        }
    }
    // A background agent's call closes as soon as the agent is launched, and
    // the agent may ask long after the turn ended: with nothing open in the
    // session's own turn, the dialog asks the oldest call left open among
    // the agents still running.
    if (!open) {
        std::optional<AgentCall> oldest;
        for (const auto &[call, agentId] : runningBackgroundAgents(lines)) {
            const std::optional<SubagentFile> agent = backgroundAgentFile(transcriptPath, call, agentId);
            if (!agent)
                continue;
            const std::optional<AgentCall> asked = agentsOpenCall(transcriptPath, *agent, passOver, skipped);
            if (asked && (!oldest || (asked->call.at.isValid() && oldest->call.at.isValid() &&
                                      asked->call.at < oldest->call.at)))
                oldest = asked;
        }
        if (oldest) {
            open = oldest->call;
            nameAgent(oldest->agent);
        }
    }
    if (open) {
        request.toolUseId = open->id;
        request.toolName = open->name;
        request.toolInput = model::anyCodableMapFromJson(open->input);
    }
    if (passedOver)
        *passedOver = skipped;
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
    const QString plansPath = claudeFolder(home) + QStringLiteral("/plans");
    const QFileInfo file(named);
    const QString name = file.fileName();
    // Only its name counts, once its folder is the plans folder (by either
    // path where ~/.claude is a link): the file is opened from ~/.claude.
    const QString folder = QDir::cleanPath(file.path());
    const QString canonical = QDir(folder).canonicalPath();
    if (!file.isAbsolute() || name.isEmpty() || name == u"." || name == u".." ||
        (folder != plansPath && (canonical.isEmpty() || canonical != QDir(plansPath).canonicalPath()))) {
        logRefusedOnce(named, "not a plan file of ~/.claude/plans");
        return std::nullopt;
    }
    return readSmallClaudeFile(plansPath + u'/' + name, kMaxPlanBytes);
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

std::optional<QString> transcriptCwd(const QString &transcriptPath)
{
    // Opened without blocking, and only a regular file.
    auto read = readHead(transcriptPath, CwdHeadBytes);
    if (!read)
        return std::nullopt;
    QByteArray head = std::move(read->bytes);
    // The line cut at the limit would not parse anyway; dropping it also keeps
    // a character split by the limit from failing the whole head.
    if (!read->whole)
        head.truncate(head.lastIndexOf('\n') + 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (decoder.hasError())
        return std::nullopt;

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), CwdHeadLines); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i].toUtf8());
        if (!document.isObject())
            continue;
        // Claude Code writes the working directory into most records (user,
        // assistant, attachment, system), but not into its first bookkeeping
        // ones: the first record that carries one names it.
        const QJsonValue cwd = document.object().value(QLatin1String("cwd"));
        if (cwd.isString() && !cwd.toString().isEmpty())
            return cwd.toString();
    }
    return std::nullopt;
}

namespace {

QString resultText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    QStringList texts;
    for (const QJsonValue &block : content.toArray())
        texts << block.toObject().value(u"text").toString();
    return texts.join(u'\n');
}

} // namespace

CallOutcome callOutcome(const QString &transcriptPath, const QString &toolUseId)
{
    if (transcriptPath.isEmpty() || toolUseId.isEmpty())
        return CallOutcome::Open;
    constexpr quint64 kTail = 256 * 1024;
    const QByteArray id = toolUseId.toUtf8();
    CallOutcome outcome = CallOutcome::Open;
    scanLastLines(transcriptPath, kTail, [&](std::string_view line) {
        // Only a line that names the call is parsed.
        if (outcome != CallOutcome::Open ||
            std::string_view(line).find(std::string_view(id.constData(), std::size_t(id.size()))) ==
                std::string_view::npos)
            return;
        const QJsonObject entry =
            QJsonDocument::fromJson(QByteArray(line.data(), qsizetype(line.size()))).object();
        if (entry.value(u"type").toString() != u"user")
            return;
        for (const QJsonValue &block : entry.value(u"message").toObject().value(u"content").toArray()) {
            const QJsonObject b = block.toObject();
            if (b.value(u"type").toString() != u"tool_result" ||
                b.value(u"tool_use_id").toString() != toolUseId)
                continue;
            const QString text = resultText(b.value(u"content"));
            const QJsonValue recorded = entry.value(u"toolUseResult");
            // A call stopped while it ran is recorded as a refusal too, with
            // where it ended beside it.
            if (entry.value(u"toolCallEnded").toString() == u"stopped_during_run")
                outcome = CallOutcome::Interrupted;
            else if (text.startsWith(u"The user doesn't want to proceed with this tool use") ||
                     recorded.toString() == u"User rejected tool use")
                outcome = CallOutcome::Refused;
            else if (text.startsWith(u"[Request interrupted by user") ||
                     recorded.toObject().value(u"interrupted").toBool())
                outcome = CallOutcome::Interrupted;
            else
                outcome = CallOutcome::Ran;
        }
    });
    return outcome;
}

QString callTranscript(const QString &sessionTranscript, const QString &agentId)
{
    if (agentId.isEmpty() || !sessionTranscript.endsWith(u".jsonl"))
        return sessionTranscript;
    if (!isSafeTranscriptId(agentId))
        return {};
    return sessionTranscript.chopped(6) + QStringLiteral("/subagents/agent-") + agentId +
           QStringLiteral(".jsonl");
}

} // namespace halcyra::transcripts
