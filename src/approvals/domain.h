#pragma once

// The session-model values this layer reads, gathered in one place.
// Temporary local definitions until the model library provides them.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace halcyra::approvals {

using ToolInput = QJsonObject;

struct PermissionRule
{
    QString toolName;
    std::optional<QString> ruleContent;
    QString destination = QStringLiteral("localSettings");

    QJsonObject permissionUpdate() const;
    friend bool operator==(const PermissionRule &, const PermissionRule &) = default;
};

} // namespace halcyra::approvals
