/*
 * Builds the plain view values the chat's QML rows draw from a tool call, its sub-agent calls and
 * a thinking text, plus short texts for a turn's working word, the new-message count and
 * background-task notices. toolRowView takes the row's subtitle from subtitleFor, sets its colours
 * and expansion flags from the call's status and name, and for agent calls adds the last two inner
 * calls through subagentRows. chatRowShapes walks a whole item list through the same functions and
 * writes each row as its kind, tool names, statuses and text lengths, never the text itself.
 */
#include "chat/qml/chatrows.h"

#include "model/text.h"
#include "model/tooldisplay.h"
#include "model/toolresult.h"
#include "ui/theme/palette.h"

#include <QHash>
#include <QVariantList>

#include <algorithm>

namespace halcyra::chat {

namespace theme = ui::theme;
using model::ToolStatus;

namespace {

QColor faded(QColor colour, double factor)
{
    // Scales only the alpha: a factor of 0.5 on an opaque colour gives alpha 0.5.
    colour.setAlphaF(float(colour.alphaF() * factor));
    return colour;
}

QString subtitleFor(const model::ToolCallItem &tool, const AgentDescriptionLookup &agentDescription)
{
    // An agent call is named by its description input, else by a placeholder; an unfinished one
    // without inner calls falls through to the checks below.
    if (model::isSubagentTool(tool.name)) {
        const auto description = tool.input.constFind(QStringLiteral("description"));
        const QString agent =
            description != tool.input.cend() ? *description : QStringLiteral("Running agent…");
        // A description of "Fix tests" with 4 inner calls gives "Fix tests (4 tools)".
        if (!tool.subagentTools.isEmpty())
            return agent + QStringLiteral(" (") + QString::number(tool.subagentTools.size()) +
                   QStringLiteral(" tools)");
        // A background agent's call ends at its launch, with only a status
        // ("async_launched") as its result: the agent is what it is about.
        if (tool.status == ToolStatus::success)
            return agent;
    }
    // AgentOutputTool names the agent its agentId input points at, prefixed "Waiting: " when its
    // block input is "true"; a missing id, or one the lookup has no description for, falls
    // through.
    if (tool.name == u"AgentOutputTool" && agentDescription) {
        const auto agentId = tool.input.constFind(QStringLiteral("agentId"));
        if (agentId != tool.input.cend()) {
            if (const std::optional<QString> description = agentDescription(*agentId)) {
                if (tool.input.value(QStringLiteral("block")) == u"true")
                    return QStringLiteral("Waiting: ") + *description;
                return *description;
            }
        }
    }
    // Tools whose names start with "mcp__" and that have input show a summary line of that input,
    // or an empty subtitle when none comes back.
    if (tool.name.startsWith(u"mcp__") && !tool.input.isEmpty())
        return model::inputSummaryLine(tool.input, 30, 3).value_or(QString());
    // Every other call shows what its status means.
    switch (tool.status) {
    case ToolStatus::running:
        return model::runningStatusText(tool.name, tool.input);
    case ToolStatus::waitingForApproval:
        return QStringLiteral("Waiting for approval…");
    case ToolStatus::success:
        return model::completionSummaryText(tool.structuredResult);
    case ToolStatus::error:
        // Claude Code's error results are plain text, never a structured
        // result: the summary of a success would read "Completed".
        return model::failureSummaryText(tool.name, tool.result);
    case ToolStatus::interrupted:
        return QStringLiteral("Interrupted");
    }
    return {};
}

} // namespace

QList<SubagentRowView> subagentRows(const QList<model::SubagentToolCall> &tools)
{
    QList<SubagentRowView> rows;
    // Only the last two inner calls get rows: with 5 calls, first is 3 and rows are made for calls
    // 3 and 4; toolRowView counts the rest in moreText.
    const qsizetype first = tools.size() > 2 ? tools.size() - 2 : 0;
    for (qsizetype i = first; i < tools.size(); ++i) {
        const model::SubagentToolCall &tool = tools.at(i);
        SubagentRowView row;
        row.id = tool.id;
        row.name = tool.name;
        switch (tool.status) {
        case ToolStatus::running:
        case ToolStatus::waitingForApproval:
            row.status = model::runningStatusText(tool.name, tool.input);
            break;
        case ToolStatus::success:
            // A finished call tells its outcome, as a call of the chat's own does.
            row.status = model::completionSummaryText(tool.result);
            break;
        case ToolStatus::error:
            // Why, as a call of the chat's own says it.
            row.status = model::failureSummaryText(tool.name, tool.error);
            break;
        case ToolStatus::interrupted:
            row.status = QStringLiteral("Interrupted");
            break;
        }
        // Running pulses at half opacity; waiting for approval shares its orange, with only the
        // colour set.
        switch (tool.status) {
        case ToolStatus::running:
            row.dotColor = theme::orange();
            row.dotOpacity = 0.5;
            row.pulsing = true;
            break;
        case ToolStatus::waitingForApproval:
            row.dotColor = theme::orange();
            break;
        case ToolStatus::success:
            row.dotColor = theme::green();
            break;
        case ToolStatus::error:
        case ToolStatus::interrupted:
            row.dotColor = theme::red();
            break;
        }
        rows.append(row);
    }
    return rows;
}

ToolRowView toolRowView(const model::ToolCallItem &tool, const AgentDescriptionLookup &agentDescription)
{
    ToolRowView view;
    view.name = model::toolDisplayName(tool.name);
    view.subtitle = subtitleFor(tool, agentDescription);

    // Either kind of result counts as one.
    const bool hasResult = tool.result.has_value() || tool.structuredResult.has_value();
    const bool isTask = model::isSubagentTool(tool.name);
    const bool isEdit = tool.name == u"Edit";
    const bool finished = tool.status == ToolStatus::success || tool.status == ToolStatus::error ||
                          tool.status == ToolStatus::interrupted;
    // Agent and Edit calls never expand: agent calls list their inner calls, and Edit shows its
    // result once not running (resultAlways) or, while running, its proposed diff (editInput).
    view.expandable = hasResult && !isTask && !isEdit;
    // The chevron waits for the call to finish; a call waiting for approval that has a result
    // still shows it on expand but gets no chevron.
    view.chevron = view.expandable && finished;
    view.resultAlways = isEdit && tool.status != ToolStatus::running;
    view.resultOnExpand = view.expandable && tool.status != ToolStatus::running;
    view.editInput = isEdit && tool.status == ToolStatus::running;

    switch (tool.status) {
    case ToolStatus::running:
        view.dotColor = theme::white(1);
        view.pulsing = true;
        view.nameColor = theme::white(0.6);
        break;
    case ToolStatus::waitingForApproval:
        view.dotColor = theme::orange();
        view.pulsing = true;
        view.nameColor = faded(theme::orange(), 0.9);
        break;
    case ToolStatus::success:
        view.dotColor = theme::green();
        view.nameColor = theme::white(0.7);
        break;
    case ToolStatus::error:
    case ToolStatus::interrupted:
        view.dotColor = theme::red();
        view.nameColor = faded(theme::red(), 0.8);
        break;
    }
    // A failure's reason is read to decide what to do next: readable.
    view.subtitleColor = tool.status == ToolStatus::error || tool.status == ToolStatus::interrupted
                             ? theme::failureText()
                             : faded(view.nameColor, 0.7);

    if (isTask && !tool.subagentTools.isEmpty()) {
        view.subagents = subagentRows(tool.subagentTools);
        // moreText counts the calls subagentRows leaves out: with 5 inner calls two show and it
        // reads "+3 more tool uses"; with 2 or fewer it stays empty.
        if (tool.subagentTools.size() >= 3)
            view.moreText = QStringLiteral("+") + QString::number(tool.subagentTools.size() - 2) +
                            QStringLiteral(" more tool uses");
    }
    return view;
}

QVariantList ToolRowView::subagentList() const
{
    // QML reads the rows as a list of variants, each holding a SubagentRowView.
    QVariantList rows;
    for (const SubagentRowView &row : subagents)
        rows.append(QVariant::fromValue(row));
    return rows;
}

ThinkingView thinkingView(const QString &text)
{
    constexpr qsizetype limit = 80;
    ThinkingView view;
    // Text longer than 80 characters, as characterCount counts them, collapses to its first 80 and
    // an ellipsis; shorter text shows whole and cannot expand.
    view.expandable = model::characterCount(text) > limit;
    view.collapsed = view.expandable ? model::prefixCharacters(text, limit) + QStringLiteral("…") : text;
    return view;
}

QString processingBaseText(const QString &turnId)
{
    static const QString texts[] = {QStringLiteral("Processing"), QStringLiteral("Working")};
    // The fixed seed of 0 makes the hash, and so the word, depend on the turn id alone, so a turn
    // keeps its word on every call.
    return texts[qHash(turnId, size_t(0)) % 2];
}

QString newMessagesText(int count)
{
    // Only a count of exactly 1 is singular; 0 reads "0 new messages".
    return count == 1 ? QStringLiteral("1 new message")
                      : QString::number(count) + QStringLiteral(" new messages");
}

std::optional<QString> taskNotificationLine(const QString &text)
{
    static const QString opening = QStringLiteral("<task-notification>");
    const QStringView trimmed = QStringView(text).trimmed();
    // Only text that starts, once trimmed, with the opening tag is a notice; anything else stays a
    // user message.
    if (!trimmed.startsWith(opening))
        return std::nullopt;
    // Finds the first opening tag of `name` anywhere in the trimmed text and the first closing tag
    // after it, and returns what lies between, trimmed; a missing tag gives an empty string.
    auto element = [&trimmed](QStringView name) -> QString {
        const QString open = QStringLiteral("<") + name.toString() + QStringLiteral(">");
        const QString close = QStringLiteral("</") + name.toString() + QStringLiteral(">");
        const qsizetype start = trimmed.indexOf(open);
        if (start < 0)
            return {};
        const qsizetype end = trimmed.indexOf(close, start + open.size());
        if (end < 0)
            return {};
        return trimmed.sliced(start + open.size(), end - start - open.size()).trimmed().toString();
    };
    const QString summary = element(u"summary");
    // A non-empty summary wins, cut to 200 characters; an empty one counts as missing.
    if (!summary.isEmpty())
        return model::prefixCharacters(summary, 200);
    const QString status = element(u"status");
    // Without a summary the status is shown, cut to 40 characters: a status of "completed" gives
    // "Background task completed".
    return status.isEmpty() ? QStringLiteral("Background task finished")
                            : QStringLiteral("Background task ") + model::prefixCharacters(status, 40);
}

QStringList chatRowShapes(const model::ChatItemList &items, const AgentDescriptionLookup &agentDescription)
{
    // What the user and Claude wrote, what a tool was given and gave back,
    // and an agent's description are the conversation: only their lengths.
    auto length = [](QStringView text) -> QString { return QString::number(model::characterCount(text)); };
    // Each tool row reads its kind prefix and display name, then the status description and the
    // subtitle's length, each after a space.
    auto call = [&length](const QString &kind, const QString &name, ToolStatus status,
                          QStringView shown) -> QString {
        return kind + model::toolDisplayName(name) + QLatin1Char(' ') + model::description(status) +
               QLatin1Char(' ') + length(shown);
    };
    QStringList rows;
    for (const model::ChatHistoryItem &item : items) {
        // User text is checked for a notice first, as data does, so a notice is a "line" row here
        // too.
        if (const auto *user = item.type.get<model::UserChatText>()) {
            if (const std::optional<QString> line = taskNotificationLine(user->text))
                rows << QStringLiteral("line:") + length(*line);
            else
                rows << QStringLiteral("user:") + length(user->text);
        } else if (const auto *assistant = item.type.get<model::AssistantChatText>()) {
            rows << QStringLiteral("assistant:") + length(assistant->text);
        } else if (const auto *thinking = item.type.get<model::ThinkingChatText>()) {
            rows << QStringLiteral("thinking:") + length(thinking->text);
        } else if (item.type.kind() == model::ChatItemKind::interrupted) {
            rows << QStringLiteral("interrupted");
        } else if (item.type.kind() == model::ChatItemKind::compacted) {
            rows << QStringLiteral("compacted");
        } else if (const model::ToolCallItem *tool = item.toolCall()) {
            // Built with the same toolRowView the list model uses, so the subtitle measured is the
            // one shown.
            const ToolRowView view = toolRowView(*tool, agentDescription);
            rows << call(model::isSubagentTool(tool->name) ? QStringLiteral("agent:")
                                                           : QStringLiteral("tool:"),
                         tool->name, tool->status, view.subtitle);
            if (!view.moreText.isEmpty())
                rows << QStringLiteral("agent-more:") + view.moreText;
            // view.subagents holds the last inner calls, so first lines it up with the end of
            // subagentTools: 5 calls and 2 rows give first 3. Non-agent calls have no rows and
            // skip the loop.
            const qsizetype first =
                std::max<qsizetype>(0, tool->subagentTools.size() - view.subagents.size());
            for (qsizetype i = 0; i < view.subagents.size(); ++i) {
                const model::SubagentToolCall &inner = tool->subagentTools.at(first + i);
                rows << call(QStringLiteral("agent-tool:"), inner.name, inner.status,
                             view.subagents.at(i).status);
            }
        }
    }
    return rows;
}

} // namespace halcyra::chat
