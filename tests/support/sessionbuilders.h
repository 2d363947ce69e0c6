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
