#include "model/hookresponse.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halcyra::model {

QJsonObject PermissionRule::permissionUpdate() const
{
    QJsonObject entry{{QStringLiteral("toolName"), toolName}};
    if (ruleContent)
        entry.insert(QStringLiteral("ruleContent"), *ruleContent);
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("addRules")},
        {QStringLiteral("rules"), QJsonArray{entry}},
        {QStringLiteral("behavior"), QStringLiteral("allow")},
        {QStringLiteral("destination"), destination},
    };
}

std::optional<QByteArray> HookResponse::jsonData() const
{
    QJsonObject object{{QStringLiteral("decision"), decision}};
    if (reason && !reason->isEmpty())
        object.insert(QStringLiteral("reason"), *reason);
    if (rule)
        object.insert(QStringLiteral("updatedPermissions"), QJsonArray{rule->permissionUpdate()});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace halcyra::model
