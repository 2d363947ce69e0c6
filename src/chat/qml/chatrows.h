#pragma once

#include "model/chathistory.h"
#include "model/chatitemlist.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

// What one chat row shows, decided in C++: texts, cuts, colours and which
// parts a tool-call row has. The QML delegates only lay these values out.
namespace halcyra::chat {

// Looks up the description a "Task" call gave its agent; absent when unknown.
using AgentDescriptionLookup = std::function<std::optional<QString>(const QString &agentId)>;

// The row values reach QML as gadgets: a delegate reads their properties.
struct SubagentRowView
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QColor dotColor MEMBER dotColor)
    Q_PROPERTY(double dotOpacity MEMBER dotOpacity)
    Q_PROPERTY(bool pulsing MEMBER pulsing)
public:
    QString id;
    QString name;   // the tool's own name, not its display name
    QString status; // "Interrupted" or the running-status text (a finished tool keeps it)
    QColor dotColor;
    double dotOpacity = 0.6;
    bool pulsing = false; // fades between 50 % and 20 % while running
};

struct ToolRowView
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QColor dotColor MEMBER dotColor)
    Q_PROPERTY(double dotOpacity MEMBER dotOpacity)
    Q_PROPERTY(bool pulsing MEMBER pulsing)
    Q_PROPERTY(QColor nameColor MEMBER nameColor)
    Q_PROPERTY(QColor subtitleColor MEMBER subtitleColor)
    Q_PROPERTY(bool expandable MEMBER expandable)
    Q_PROPERTY(bool chevron MEMBER chevron)
    Q_PROPERTY(QString moreText MEMBER moreText)
    Q_PROPERTY(QVariantList subagents READ subagentList)
    Q_PROPERTY(bool resultAlways MEMBER resultAlways)
    Q_PROPERTY(bool resultOnExpand MEMBER resultOnExpand)
    Q_PROPERTY(bool editInput MEMBER editInput)
public:
    QString name; // display name
    QString subtitle;
    QColor dotColor;
    double dotOpacity = 0.6; // the fixed opacity when not pulsing
    bool pulsing = false;    // running or waiting for approval: fades 60 % <-> 15 %
    QColor nameColor;
    QColor subtitleColor;
    bool expandable = false; // a tap toggles the result; hover lights the row
    bool chevron = false;
    QString moreText; // "+3 more tool uses", empty when not shown
    QList<SubagentRowView> subagents;
    bool resultAlways = false;   // shown without a tap (an Edit call that is no longer running)
    bool resultOnExpand = false; // shown while expanded
    bool editInput = false;      // the proposed edit under a running Edit call

    QVariantList subagentList() const; // the subagent rows as gadgets, for QML
};

ToolRowView toolRowView(const model::ToolCallItem &tool, const AgentDescriptionLookup &agentDescription);
QList<SubagentRowView> subagentRows(const QList<model::SubagentToolCall> &tools);

struct ThinkingView
{
    Q_GADGET
    Q_PROPERTY(QString collapsed MEMBER collapsed)
    Q_PROPERTY(bool expandable MEMBER expandable)
public:
    QString collapsed; // the first 80 characters, "..." appended when longer
    bool expandable = false;
};
ThinkingView thinkingView(const QString &text);

// "Processing" or "Working", chosen by a hash of the turn's id that is stable
// while the process runs.
QString processingBaseText(const QString &turnId);

// "1 new message", "2 new messages".
QString newMessagesText(int count);

// The quiet line a user record stands for when Claude Code wrote it to tell
// that a background agent or task ended (a <task-notification> element): its
// summary, e.g. Agent "Inspect project files" finished. None for any other text.
std::optional<QString> taskNotificationLine(const QString &text);

// The rows a chat of `items` shows, top to bottom, for the debug log: their
// kinds and lengths, never their text (debug logs are what users attach to
// their reports). "user:<n>", "assistant:<n>", "thinking:<n>" and "line:<n>"
// (a background task's quiet line) with the characters of their text;
// "interrupted"; "compacted"; "tool:<name> <status> <n>" and "agent:<name>
// <status> <n>" with the characters of the subtitle shown; after an agent
// row, "agent-more:+N more tool uses" and an "agent-tool:<name> <status> <n>"
// per inner call it shows. Names are the tools' display names, statuses
// those of model::description(ToolStatus).
QStringList chatRowShapes(const model::ChatItemList &items, const AgentDescriptionLookup &agentDescription);

} // namespace halcyra::chat
