#include "sessions/calloutcome.h"

#include "transcripts/claudefiles.h"
#include "transcripts/transcriptfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halcyra::sessions {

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
    transcripts::scanLastLines(transcriptPath, kTail, [&](std::string_view line) {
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
            if (text.startsWith(u"The user doesn't want to proceed with this tool use") ||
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
    if (!transcripts::isSafeTranscriptId(agentId))
        return {};
    return sessionTranscript.chopped(6) + QStringLiteral("/subagents/agent-") + agentId +
           QStringLiteral(".jsonl");
}

QString outcomeDisagreement(CallOutcome outcome, bool refused, const QString &toolName)
{
    const bool plan = toolName == u"ExitPlanMode";
    const bool question = toolName == u"AskUserQuestion";
    const QString what = plan                  ? QStringLiteral("the plan")
                         : question            ? QStringLiteral("the question")
                         : toolName == u"Bash" ? QStringLiteral("the command")
                                               : QStringLiteral("the call");
    switch (outcome) {
    case CallOutcome::Open:
        return {};
    case CallOutcome::Ran:
        if (!refused)
            return {};
        return plan ? QStringLiteral("Claude Code approved the plan: a key in its terminal chose Yes")
               : question
                   ? QStringLiteral("Claude Code took an answer to the question: a key in its terminal "
                                    "chose it")
                   : QStringLiteral("Claude Code ran %1: a key in its terminal chose Yes").arg(what);
    case CallOutcome::Refused:
        if (refused)
            return {};
        return plan ? QStringLiteral("Claude Code kept planning: a key in its terminal refused the plan")
                    : QStringLiteral("Claude Code did not run %1: a key in its terminal chose No").arg(what);
    case CallOutcome::Interrupted:
        if (refused)
            return {};
        return QStringLiteral("Claude Code stopped %1: it was interrupted in its terminal").arg(what);
    }
    return {};
}

} // namespace halcyra::sessions
