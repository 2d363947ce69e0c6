#include "chat/qml/chatrows.h"

#include "model/text.h"
#include "model/tooldisplay.h"
#include "model/toolresult.h"
#include "ui/theme/palette.h"

#include <QHash>
#include <QVariantList>

namespace halcyra::chat {

namespace theme = ui::theme;
using model::ToolStatus;

namespace {

QColor faded(QColor colour, double factor)
{
    colour.setAlphaF(float(colour.alphaF() * factor));
    return colour;
}

QString subtitleFor(const model::ToolCallItem &tool, const AgentDescriptionLookup &agentDescription)
{
    if (tool.name == u"Task" && !tool.subagentTools.isEmpty()) {
        const auto description = tool.input.constFind(QStringLiteral("description"));
        const QString agent =
            description != tool.input.cend() ? *description : QStringLiteral("Running agent...");
        return agent + QStringLiteral(" (") + QString::number(tool.subagentTools.size()) +
               QStringLiteral(" tools)");
    }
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
    if (tool.name.startsWith(u"mcp__") && !tool.input.isEmpty())
        return model::inputSummaryLine(tool.input, 30, 3).value_or(QString());
    switch (tool.status) {
    case ToolStatus::running:
        return model::runningStatusText(tool.name, tool.input);
    case ToolStatus::waitingForApproval:
        return QStringLiteral("Waiting for approval...");
    case ToolStatus::success:
    case ToolStatus::error:
        return model::completionSummaryText(tool.structuredResult);
    case ToolStatus::interrupted:
        return QStringLiteral("Interrupted");
    }
    return {};
}

} // namespace

QList<SubagentRowView> subagentRows(const QList<model::SubagentToolCall> &tools)
{
    QList<SubagentRowView> rows;
    const qsizetype first = tools.size() > 2 ? tools.size() - 2 : 0;
    for (qsizetype i = first; i < tools.size(); ++i) {
        const model::SubagentToolCall &tool = tools.at(i);
        SubagentRowView row;
        row.id = tool.id;
        row.name = tool.name;
        row.status = tool.status == ToolStatus::interrupted ? QStringLiteral("Interrupted")
                                                            : model::runningStatusText(tool.name, tool.input);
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

    const bool hasResult = tool.result.has_value() || tool.structuredResult.has_value();
    const bool isTask = tool.name == u"Task";
    const bool isEdit = tool.name == u"Edit";
    const bool finished = tool.status == ToolStatus::success || tool.status == ToolStatus::error ||
                          tool.status == ToolStatus::interrupted;
    view.expandable = hasResult && !isTask && !isEdit;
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
    view.subtitleColor = faded(view.nameColor, 0.7);

    if (isTask && !tool.subagentTools.isEmpty()) {
        view.subagents = subagentRows(tool.subagentTools);
        if (tool.subagentTools.size() >= 3)
            view.moreText = QStringLiteral("+") + QString::number(tool.subagentTools.size() - 2) +
                            QStringLiteral(" more tool uses");
    }
    return view;
}

QVariantList ToolRowView::subagentList() const
{
    QVariantList rows;
    for (const SubagentRowView &row : subagents)
        rows.append(QVariant::fromValue(row));
    return rows;
}

ThinkingView thinkingView(const QString &text)
{
    constexpr qsizetype limit = 80;
    ThinkingView view;
    view.expandable = model::characterCount(text) > limit;
    view.collapsed = view.expandable ? model::prefixCharacters(text, limit) + QStringLiteral("...") : text;
    return view;
}

QString processingBaseText(const QString &turnId)
{
    static const QString texts[] = {QStringLiteral("Processing"), QStringLiteral("Working")};
    return texts[qHash(turnId, size_t(0)) % 2];
}

QString newMessagesText(int count)
{
    return count == 1 ? QStringLiteral("1 new message")
                      : QString::number(count) + QStringLiteral(" new messages");
}

} // namespace halcyra::chat
