/*
 * Builders that pin every session and chat item to one base instant, t0 plus a few seconds, so
 * tests can compare timestamps exactly. Sessions default to one working directory, and the
 * approval and input builders only replace the phase. describe turns input options into flat
 * strings such as "1:Yes:allow", so tests can compare whole option lists in one step.
 */
#pragma once

// Small builders of sessions, chat items and cards for the approvals tests.

#include "approvals/inputrequest.h"
#include "model/sessionstate.h"
#include "sessionbuilders.h"

#include <QStringList>

namespace halcyra::testing {

inline QDateTime t0(int second = 0)
{
    // Built from a local wall-clock time and then converted to UTC, so the UTC value depends on
    // the time zone of the run, while offsets between items do not.
    return QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0)).addSecs(second).toUTC();
}

inline model::SessionState session(const QString &id, const QString &cwd = QStringLiteral("/home/u/app"))
{
    return model::SessionState::create(id, cwd, t0());
}

inline model::SessionState waitingForApproval(const QString &id, const QString &toolUseId,
                                              const QString &tool, const char *input,
                                              const QDateTime &receivedAt)
{
    model::SessionState s = session(id);
    s.phase = approvalPhase(toolUseId, tool, input, receivedAt);
    return s;
}

inline model::SessionState waitingForInput(const QString &id)
{
    model::SessionState s = session(id);
    s.phase = model::SessionPhase::waitingForInput();
    return s;
}

inline model::ChatHistoryItem assistant(const QString &id, const QString &text, int second = 0)
{
    return model::ChatHistoryItem{id, model::ChatHistoryItemType(model::AssistantChatText{text}), t0(second)};
}

// A prompt the user sent.
inline model::ChatHistoryItem user(const QString &id, const QString &text, int second = 0)
{
    return model::ChatHistoryItem{id, model::ChatHistoryItemType(model::UserChatText{text}), t0(second)};
}

inline model::ChatHistoryItem thinking(const QString &id, int second = 0)
{
    return model::ChatHistoryItem{
        id, model::ChatHistoryItemType(model::ThinkingChatText{QStringLiteral("hmm")}), t0(second)};
}

// A Bash call that ran.
inline model::ChatHistoryItem ranTool(const QString &id, int second = 0)
{
    return model::ChatHistoryItem{
        id, model::ChatHistoryItemType(toolCall(QStringLiteral("Bash"), model::ToolStatus::success)),
        t0(second)};
}

// A tool call item with its result read.
inline model::ChatHistoryItem answered(model::ChatHistoryItem item)
{
    // Dereferences toolCall(), so the item passed must already be a tool call, e.g. one from
    // question().
    model::ToolCallItem call = *item.toolCall();
    call.status = model::ToolStatus::success;
    call.result = QStringLiteral("Your questions have been answered.");
    item.type = model::ChatHistoryItemType(call);
    return item;
}

inline model::ChatHistoryItem question(const QString &id, const QString &text, const QStringList &labels)
{
    model::ToolCallItem call;
    call.name = QStringLiteral("AskUserQuestion");
    model::QuestionItem q;
    q.question = text;
    for (const QString &l : labels)
        q.options << model::QuestionOption{l, l + QStringLiteral(" it")};
    call.parsedQuestions = QList<model::QuestionItem>{q};
    return model::ChatHistoryItem{id, model::ChatHistoryItemType(call), t0()};
}

// "1:Yes:allow", "2:B:allowAndSelect=2", "2:...:allowAlways=Bash(npm test)".
inline QStringList describe(const QList<approvals::InputOption> &options)
{
    // Indexed by int(o.action), so this order has to match the action enum's values.
    static const char *names[] = {"allowAlways", "selectOption", "allowAndSelect", "allow",
                                  "deny",        "goToTerminal", "chooseInDialog", "refuseInDialog"};
    QStringList out;
    for (const auto &o : options) {
        QString s = QString::number(o.id) + u':' + o.label + u':' + QLatin1String(names[int(o.action)]);
        if (!o.key.isEmpty())
            s += u'=' + o.key;
        for (const QJsonValue &update : o.permissionUpdates) {
            // A setMode update adds "=mode(<mode>)", and each rule adds "=Tool(content)", e.g.
            // "=Bash(npm test)"; several updates or rules simply chain.
            const QJsonObject u = update.toObject();
            if (u.value(QLatin1String("type")).toString() == QLatin1String("setMode"))
                s += QStringLiteral("=mode(") + u.value(QLatin1String("mode")).toString() + u')';
            for (const QJsonValue &rule : u.value(QLatin1String("rules")).toArray())
                s += u'=' + rule.toObject().value(QLatin1String("toolName")).toString() + u'(' +
                     rule.toObject().value(QLatin1String("ruleContent")).toString() + u')';
        }
        out << s;
    }
    return out;
}

} // namespace halcyra::testing
