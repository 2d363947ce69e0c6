#pragma once

// Small builders of session values shared by the tests of several layers:
// hook events, approval phases, tool calls and chat items.

#include "model/hookevent.h"
#include "model/sessionstate.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace halcyra::testing {

// A hook event of session `sessionId` (cwd /home/u/projects/<id>).
inline model::HookEvent hook(const QString &event, const QString &status,
                             const QString &sessionId = QStringLiteral("s1"))
{
    model::HookEvent e;
    e.sessionId = sessionId;
    e.cwd = QStringLiteral("/home/u/projects/") + sessionId;
    e.setName(event);
    e.status = status;
    return e;
}

inline model::HookEvent toolHook(const QString &event, const QString &status, const QString &toolUseId,
                                 const QString &tool = QStringLiteral("Bash"),
                                 const QString &sessionId = QStringLiteral("s1"))
{
    model::HookEvent e = hook(event, status, sessionId);
    e.toolUseId = toolUseId;
    e.tool = tool;
    return e;
}

// A tool's input from its JSON text; none for nullptr.
inline std::optional<model::AnyCodableMap> toolInput(const char *json)
{
    if (!json)
        return std::nullopt;
    return model::anyCodableMapFromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Waiting for the user's answer to the tool call `toolUseId`.
inline model::SessionPhase approvalPhase(const QString &toolUseId, const QString &tool,
                                         const char *inputJson = nullptr, const QDateTime &receivedAt = {})
{
    return model::SessionPhase::waitingForApproval(
        model::PermissionContext{toolUseId, tool, toolInput(inputJson), receivedAt});
}

// A phase of `kind`; waiting for approval is waiting on a Bash call
// (toolu_1) that came at `receivedAt`.
inline model::SessionPhase phaseOfKind(model::SessionPhase::Kind kind, const QDateTime &receivedAt = {})
{
    using Kind = model::SessionPhase::Kind;
    switch (kind) {
    case Kind::waitingForApproval:
        return approvalPhase(QStringLiteral("toolu_1"), QStringLiteral("Bash"), nullptr, receivedAt);
    case Kind::idle:
        return model::SessionPhase::idle();
    case Kind::processing:
        return model::SessionPhase::processing();
    case Kind::waitingForInput:
        return model::SessionPhase::waitingForInput();
    case Kind::compacting:
        return model::SessionPhase::compacting();
    case Kind::ended:
        return model::SessionPhase::ended();
    }
    return {};
}

inline model::ToolCallItem toolCall(const QString &name, model::ToolStatus status,
                                    model::StringMap input = {})
{
    model::ToolCallItem t;
    t.name = name;
    t.status = status;
    t.input = std::move(input);
    return t;
}

inline model::ChatHistoryItem chatItem(const QString &id, model::ChatHistoryItemType type,
                                       const QDateTime &timestamp = {})
{
    return model::ChatHistoryItem{id, std::move(type), timestamp};
}

} // namespace halcyra::testing
